/*
 * Runs a body on a pool thread and brings its progress and end back to the owner's thread.
 * TWorkRunner::start() makes a TWork and a Control that both sides share; the body writes into the
 * Control, which posts queued calls to the TWork, whose methods then read the Control and emit the
 * signals. runBody() turns a return or an exception into an outcome, and deliver() publishes it
 * once, through the event loop or early through settle(). Two mutexes are at work: the one in
 * State guards progress and interrupts, the one in Control guards the outcome, the notices and the
 * pointer to the TWork.
 */
#include "db/work.h"

#include "db/dbtypes.h"

#include <QLoggingCategory>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

Q_LOGGING_CATEGORY(lcWork, "orvbrow.work")

namespace {

thread_local bool t_onWorker = false;

} // namespace

// ---------------------------------------------------------------- TWorkControl

struct TWorkControl::State {
    mutable std::mutex mutex;
    std::atomic<bool> cancelled{false};
    TWorkProgress progress;
    quint64 nextInterrupt = 1;
    std::map<quint64, std::function<void()>> interrupts;
};

TWorkControl::TWorkControl() : d(std::make_unique<State>()) {}

TWorkControl::~TWorkControl() = default;

void TWorkControl::cancel()
{
    // Held while the interrupts run, so a TInterrupt destroyed on another thread waits until its
    // function is no longer being called. An interrupt must therefore not call setStage(),
    // progress() or onCancel() on this control: the mutex is not recursive.
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->cancelled = true;
    for (const auto &[id, interrupt] : d->interrupts)
        interrupt();
}

bool TWorkControl::cancelled() const
{
    return d->cancelled.load();
}

void TWorkControl::checkCancelled() const
{
    if (d->cancelled.load())
        throw EOperationCancelled();
}

void TWorkControl::setStage(const QString &stage, int step)
{
    TWorkProgress last;
    {
        const std::lock_guard<std::mutex> lock(d->mutex);
        last = std::exchange(d->progress, TWorkProgress{stage, step, {}, 0, 0, 0});
    }
    // Outside the lock, since an override may call progress(), which takes it. The ended stage
    // goes first so that the notice from progressChanged() finds it: a stage left at 120 of 120
    // still reports that count although progress() already shows zero.
    if (!last.stage.isEmpty() && (last.done > 0 || last.total > 0))
        stageEnded(last);
    progressChanged();
}

void TWorkControl::setProgress(qint64 done, qint64 total, double rate)
{
    {
        const std::lock_guard<std::mutex> lock(d->mutex);
        d->progress.done = done;
        d->progress.total = total;
        d->progress.rate = rate;
    }
    progressChanged();
}

void TWorkControl::setNote(const QString &note)
{
    {
        const std::lock_guard<std::mutex> lock(d->mutex);
        if (d->progress.note == note)
            return;
        d->progress.note = note;
    }
    progressChanged();
}

TWorkProgress TWorkControl::progress() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->progress;
}

TWorkControl::TInterrupt TWorkControl::onCancel(std::function<void()> interrupt)
{
    // The flag is tested and the interrupt registered under one lock, so a cancel() from another
    // thread comes either before, and is passed on here, or after, and finds it in the map.
    const std::lock_guard<std::mutex> lock(d->mutex);
    if (d->cancelled)
        interrupt();
    const quint64 id = d->nextInterrupt++;
    d->interrupts.emplace(id, std::move(interrupt));
    return TInterrupt(this, id);
}

TWorkControl::TInterrupt::TInterrupt(TInterrupt &&other) noexcept
    : m_control(std::exchange(other.m_control, nullptr)), m_id(other.m_id)
{
}

TWorkControl::TInterrupt &TWorkControl::TInterrupt::operator=(TInterrupt &&other) noexcept
{
    if (this != &other) {
        this->~TInterrupt();
        m_control = std::exchange(other.m_control, nullptr);
        m_id = other.m_id;
    }
    return *this;
}

// Takes the control's mutex, so the control must outlive this object. A moved-from or default one
// has no control and unregisters nothing.
TWorkControl::TInterrupt::~TInterrupt()
{
    if (!m_control)
        return;
    const std::lock_guard<std::mutex> lock(m_control->d->mutex);
    m_control->d->interrupts.erase(m_id);
    m_control = nullptr;
}

// ---------------------------------------------------------------- TWork

// The control a runner's work hands its body: it passes progress to the TWork on the owner's
// thread, and keeps the outcome until the owner takes it.
class TWork::Control : public TWorkControl
{
public:
    explicit Control(TWork *work) : m_work(work) {}

    // On the worker, as the body ends. The delivery is posted before anyone waiting can see
    // the end: the owner may delete the work as soon as it has delivered it.
    void end(TOutcome outcome, std::exception_ptr error)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_outcome = outcome;
            m_error = std::move(error);
            // Posted under the lock, so that detach() cannot clear the pointer, and ~TWork()
            // cannot go on, between the test and the call.
            if (m_work)
                QMetaObject::invokeMethod(m_work, &TWork::deliver, Qt::QueuedConnection);
        }
        m_ended.notify_all();
    }
    bool waitEnded(std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_ended.wait_for(lock, wait, [this] { return m_outcome != TOutcome::Running; });
    }
    std::pair<TOutcome, std::exception_ptr> ended() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return {m_outcome, m_error};
    }
    void detach()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_work = nullptr;
    }
    // The notice's arrival: the stages ended since the last one, in order; the next report
    // sends a notice again.
    std::vector<TWorkProgress> takeProgressNotice()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared together with the list, so a report made after this sends a notice of its own.
        m_noticePending = false;
        return std::exchange(m_stagesEnded, {});
    }

protected:
    void progressChanged() override
    {
        // One notice on its way at a time: a body reporting thousands of times a second
        // costs the owner one slot call per turn of its loop.
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (std::exchange(m_noticePending, true))
            return;
        if (m_work)
            QMetaObject::invokeMethod(m_work, &TWork::notifyProgress, Qt::QueuedConnection);
    }

    void stageEnded(const TWorkProgress &last) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stagesEnded.push_back(last);
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    TWork *m_work;
    TOutcome m_outcome = TOutcome::Running;
    std::exception_ptr m_error;
    bool m_noticePending = false;
    std::vector<TWorkProgress> m_stagesEnded;
};

TWork::TWork(QString kind, QObject *parent)
    : QObject(parent), m_kind(std::move(kind)), m_control(std::make_shared<Control>(this))
{
}

TWork::~TWork()
{
    // Neither cancels nor waits: the pool's closure shares the control, so a body still running
    // can go on reporting, to nobody.
    m_control->detach();
}

QString TWork::errorMessage() const
{
    if (!m_error)
        return QString();
    try {
        std::rethrow_exception(m_error);
    } catch (const EDatabaseError &e) {
        return e.message();
    } catch (const std::bad_alloc &) {
        return QStringLiteral("Out of memory");
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

TWorkProgress TWork::progress() const
{
    return m_control->progress();
}

void TWork::cancel()
{
    if (!isFinished())
        m_control->cancel();
}

bool TWork::cancelRequested() const
{
    return m_control->cancelled();
}

void TWork::setFailed(std::exception_ptr error)
{
    Q_ASSERT(isFinished());
    // finished() is not emitted again: slots that run after the caller's see Failed, earlier ones
    // have already seen the old outcome.
    m_outcome = TOutcome::Failed;
    m_error = std::move(error);
}

bool TWork::settle(std::chrono::milliseconds wait)
{
    if (isFinished())
        return true;
    if (!m_control->waitEnded(wait))
        return false;
    deliver();
    return true;
}

void TWork::deliver()
{
    assertNotOnWorkerThread("TWork::deliver");
    if (isFinished())
        return;   // settle() delivered it already
    auto [outcome, error] = m_control->ended();
    if (outcome == TOutcome::Running)
        return;
    // Set before the signals, so that slots can read the outcome and a second call returns early.
    m_outcome = outcome;
    m_error = std::move(error);
    if (m_outcome == TOutcome::Failed)
        qCInfo(lcWork) << m_kind << "failed:" << errorMessage();
    emit ending();
    emit finished();
    deleteLater();
}

void TWork::notifyProgress()
{
    const std::vector<TWorkProgress> ended = m_control->takeProgressNotice();
    if (isFinished())
        return;
    for (const TWorkProgress &p : ended)
        emit progressed(p);
    emit progressed(progress());
}

bool TWork::onWorkerThread()
{
    return t_onWorker;
}

void TWork::assertNotOnWorkerThread(const char *what)
{
#ifdef ORV_CHECK_INVARIANTS
    if (t_onWorker) {
        std::fprintf(stderr, "orvbrow: %s called on a worker thread\n", what);
        std::abort();
    }
#else
    Q_UNUSED(what);
#endif
}

// ---------------------------------------------------------------- TWorkRunner

TWorkRunner::TWorkRunner(QObject *parent) : QObject(parent), m_pool(new QThreadPool(this))
{
    // The few works of one owner run side by side (a search beside an update and downloads).
    m_pool->setMaxThreadCount(8);
}

TWorkRunner::~TWorkRunner()
{
    // Bodies must be over before the members go. Ends still queued are not delivered: the works
    // are deleted as children of the runner without finished().
    cancelAll();
    m_pool->waitForDone();
}

void TWorkRunner::runBody(TWork::Control &control, const TBody &hook, const TBody &body)
{
    TWork::TOutcome outcome = TWork::TOutcome::Done;
    std::exception_ptr error;
    try {
        if (hook)
            hook(control);
        // A work cancelled while it waited for a thread, or during the hook, ends here as
        // Cancelled without entering its body. The hook runs inside the try, so what it throws
        // decides the outcome too.
        control.checkCancelled();
        body(control);
    } catch (const EOperationCancelled &) {
        outcome = TWork::TOutcome::Cancelled;
    } catch (...) {
        outcome = TWork::TOutcome::Failed;
        error = std::current_exception();
    }
    control.end(outcome, std::move(error));
}

TWork *TWorkRunner::start(const QString &kind, TBody body, TWhere where)
{
    TWork::assertNotOnWorkerThread("TWorkRunner::start");
    auto *work = new TWork(kind, this);
    std::shared_ptr<TWork::Control> control = work->m_control;
    if (where == TWhere::Here) {
        // The hook is skipped, and the end is only queued, so the caller can still connect to
        // finished() after start() returns.
        runBody(*control, {}, body);
        return work;
    }
    // The closure holds the control, not the work, which may be deleted meanwhile. The hook is
    // copied now, so a later setStartHook() affects only later starts.
    m_pool->start([control, body = std::move(body), hook = m_startHook] {
        t_onWorker = true;
        runBody(*control, hook, body);
        t_onWorker = false;
    });
    return work;
}

QList<TWork *> TWorkRunner::running() const
{
    QList<TWork *> works;
    // A delivered work stays a child until deleteLater() takes effect, hence the test.
    for (TWork *w : findChildren<TWork *>(Qt::FindDirectChildrenOnly))
        if (!w->isFinished())
            works << w;
    return works;
}

void TWorkRunner::cancelAll()
{
    for (TWork *w : running())
        w->cancel();
}

bool TWorkRunner::waitForBodies(std::chrono::milliseconds wait)
{
    // Even after true, a finished() may still wait in the event queue, so running() can still list
    // works.
    return m_pool->waitForDone(int(wait.count()));
}
