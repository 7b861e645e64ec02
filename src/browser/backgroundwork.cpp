/*
 * Runs a job on a worker thread while the calling thread waits, first blocked for a short moment
 * and then in a nested event loop with a progress box. The finished handler links the two threads:
 * it raises a flag under a mutex, wakes the blocked wait and queues a quit for the loop. While the
 * loop runs, an application-wide event filter holds back input to one window, and the listed
 * actions are disabled. The worker is joined before the job's error is rethrown on the calling
 * thread.
 */
#include "browser/backgroundwork.h"

#include "db/backgroundjob.h"
#include "db/dbtypes.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QShortcut>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A count rather than a flag, because an event handled in the nested loop may call run() again;
// busy() turns false only when the outermost run() has left.
int g_busy = 0;
std::function<void(TBackgroundJob &)> g_startHook;

// How long a job may take before the event loop runs: short searches end well within it,
// and the window cannot tell the difference.
constexpr auto kQuietWait = std::chrono::milliseconds(30);

// Holds back the user's input to one window's controls (the menu bar and its menus excepted)
// and to shortcuts made for them.
class TInputHold : public QObject
{
public:
    explicit TInputHold(QWidget *window) : m_window(window) { qApp->installEventFilter(this); }
    ~TInputHold() override { qApp->removeEventFilter(this); }

protected:
    // Returning true stops an event before its receiver sees it. Types not listed, such as paint
    // and resize, pass through.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return held(qobject_cast<QWidget *>(watched));
        case QEvent::Shortcut:
            // A Shortcut event goes to the QShortcut object, so the widget it was made for is
            // found through its parent. A QAction's shortcut passes here; run() disables the
            // actions that must not fire.
            if (auto *shortcut = qobject_cast<QShortcut *>(watched))
                return held(qobject_cast<QWidget *>(shortcut->parent()));
            return false;
        default:
            return false;
        }
    }

private:
    bool held(QWidget *w) const
    {
        // The progress box is a window of its own, so its Cancel button keeps working. Once the
        // held window is destroyed the QPointer is null and nothing is held.
        if (!w || !m_window || w->window() != m_window)
            return false;
        for (QWidget *p = w; p; p = p->parentWidget())
            if (qobject_cast<QMenuBar *>(p) || qobject_cast<QMenu *>(p))
                return false;
        return true;
    }

    QPointer<QWidget> m_window;
};

} // namespace

bool TBackgroundWork::busy()
{
    return g_busy > 0;
}

void TBackgroundWork::setWorkerStartHook(std::function<void()> hook)
{
    if (hook)
        g_startHook = [hook = std::move(hook)](TBackgroundJob &) { hook(); };
    else
        g_startHook = {};
}

void TBackgroundWork::setWorkerJobHook(std::function<void(TBackgroundJob &)> hook)
{
    g_startHook = std::move(hook);
}

TBackgroundWork::TOutcome TBackgroundWork::run(TBackgroundJob &job, const Options &options)
{
    struct Busy {
        Busy() { ++g_busy; }
        ~Busy() { --g_busy; }
    } busy;
    // A job bound to this thread blocks it until the end: no hook, no input hold and no box.
    if (job.boundToCallerThread()) {
        job.run();
    } else {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        QEventLoop loop;
        job.setFinishedHandler([&] {
            {
                // Set under the lock, so the waiting thread cannot test the flag and fall asleep
                // just as it changes.
                const std::lock_guard<std::mutex> lock(mutex);
                done = true;
            }
            ended.notify_all();
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        // The worker gets its own copy, so replacing the hook while the event loop runs does not
        // touch a function in use.
        const std::function<void(TBackgroundJob &)> hook = g_startHook;
        std::thread worker([&job, hook] {
            if (hook)
                hook(job);
            job.run();
        });
        bool quick = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            quick = ended.wait_for(lock, kQuietWait, [&] { return done; });
        }
        if (!quick) {
            const TInputHold hold(options.window);
            std::vector<std::pair<QAction *, bool>> actions;
            // The earlier state is kept so that an action already disabled stays so afterwards.
            // List each action once: a second entry would record it as disabled and leave it that
            // way.
            for (QAction *a : options.disabled) {
                actions.emplace_back(a, a->isEnabled());
                a->setEnabled(false);
            }
            QProgressDialog box(options.window);
            box.setWindowTitle(QApplication::applicationName());
            box.setWindowModality(Qt::NonModal);
            // Without these two the box would reset and hide itself on reaching its maximum,
            // though the job may still be running.
            box.setAutoClose(false);
            box.setAutoReset(false);
            box.setMinimumDuration(0);
            box.setRange(0, 0);
            box.setCancelButtonText(QStringLiteral("Cancel"));
            // Wide enough for a text with a count of millions: the box does not grow while
            // it counts.
            box.setMinimumWidth(box.fontMetrics().horizontalAdvance(QString(56, u'0')));
            box.hide();   // shown when the work takes longer than a moment
            // Cancelling does not leave the loop; run() still waits for the job's finished
            // handler.
            QObject::connect(&box, &QProgressDialog::canceled, [&job] { job.cancel(); });
            auto update = [&] {
                const TBackgroundJob::Progress p = job.progress();
                const QString text = !p.text.isEmpty() ? p.text
                                   : options.label  ? options.label(p.done, p.total)
                                                    : QString();
                if (box.labelText() != text)
                    box.setLabelText(text);
                // The bar takes an int, so the qint64 counts are scaled to 1000 steps: 250 of 2000
                // gives 125. The cap holds the bar at full if done runs past total.
                if (p.total > 0 && p.text.isEmpty()) {
                    if (box.maximum() != 1000)
                        box.setRange(0, 1000);
                    box.setValue(int(std::min<qint64>(1000, p.done * 1000 / p.total)));
                } else if (box.maximum() != 0) {
                    box.setRange(0, 0);   // a busy bar: the end cannot be told
                }
            };
            QTimer poll;
            poll.setInterval(100);
            QObject::connect(&poll, &QTimer::timeout, [&] { update(); });
            QTimer show;
            show.setSingleShot(true);
            QObject::connect(&show, &QTimer::timeout, [&] {
                update();
                if (!job.finished())
                    box.show();
            });
            poll.start();
            show.start(options.showAfterMs);
            {
                // The quit may already be on its way: then the loop runs just to take it.
                std::unique_lock<std::mutex> lock(mutex);
                quick = done;
            }
            // A job that ended during the set-up skips the loop. One that ends after the test has
            // its quit queued, which exec() then takes, so the end cannot be missed.
            if (!quick)
                loop.exec();
            for (const auto &[action, enabled] : actions)
                action->setEnabled(enabled);
        }
        // The flag is raised before the worker thread has ended. The mutex, condition variable and
        // loop it refers to may go only after this join.
        worker.join();
    }
    try {
        job.rethrow();
    } catch (const EOperationCancelled &) {
        return TOutcome::Cancelled;
    }
    return TOutcome::Done;
}
