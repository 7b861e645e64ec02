// Long work that runs off its owner's thread: a description search, "Prepare", loading a
// catalog, a catalog update, a download. One way for all of it:
//
//   owner's thread                          worker thread
//   TWorkRunner::start(kind, body) ───────▶ body(TWorkControl &)
//   TWork::progressed()  ◀──────────────── control.setStage / setProgress / setNote
//   TWork::cancel() ─────────────────────▶ control.cancelled(), its interrupts
//   TWork::finished()    ◀──────────────── the body returns or throws
//
// The owner continues in a slot connected to finished(); nothing spins a nested event loop.
// A body ends in one of three outcomes: Done, Cancelled (it threw EOperationCancelled, which
// checkCancelled() does once cancel() was called) or Failed (anything else it threw). A cancel
// that comes after the body finished its work changes nothing: the outcome stays Done.
//
// Signals of a TWork are emitted on the thread of the runner that made it, never on the worker;
// code that must not run on a worker can say so with assertNotOnWorkerThread().
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

class QThreadPool;
struct TWorkProgress;

struct TWorkProgress {
    QString stage;       // what the work does now; a new stage starts its counts afresh
    int step = 0;        // which stage that is, in the work's own numbering
    QString note;        // a passing remark, such as a wait for another program; empty when none
    qint64 done = 0;
    qint64 total = 0;    // 0: unknown
    double rate = 0;     // units per second, when the work measures it
};

// The worker's side of a work, handed to its body. Thread-safe: the body reports on the
// worker thread, the owner cancels and reads on its own.
class TWorkControl
{
public:
    // A control of its own, for work run where it is called (an import in a command-line
    // tool, a test): nothing hears of its progress unless a subclass listens.
    TWorkControl();
    virtual ~TWorkControl();
    TWorkControl(const TWorkControl &) = delete;
    TWorkControl &operator=(const TWorkControl &) = delete;

    // Asks the body to stop soon; calls the interrupts registered now. Any thread.
    void cancel();
    bool cancelled() const;
    // Throws EOperationCancelled once cancel() was called.
    void checkCancelled() const;

    void setStage(const QString &stage, int step = 0);   // counts and note start afresh
    void setProgress(qint64 done, qint64 total, double rate = 0);
    void setNote(const QString &note);
    TWorkProgress progress() const;

    // While the returned object lives, cancel() also calls interrupt (on the cancelling
    // thread): for a statement or a transfer under way that does not look at cancelled()
    // itself. A cancel that came before is passed on at once.
    class TInterrupt
    {
    public:
        TInterrupt() = default;
        TInterrupt(TInterrupt &&other) noexcept;
        TInterrupt &operator=(TInterrupt &&other) noexcept;
        ~TInterrupt();

    private:
        friend class TWorkControl;
        TInterrupt(TWorkControl *control, quint64 id) : m_control(control), m_id(id) {}
        TWorkControl *m_control = nullptr;
        quint64 m_id = 0;
    };
    [[nodiscard]] TInterrupt onCancel(std::function<void()> interrupt);

protected:
    // Called on the reporting thread after each change of progress().
    virtual void progressChanged() {}
    // Called on the reporting thread when a new stage begins, with the last progress of the
    // one before (its final count).
    virtual void stageEnded(const TWorkProgress &last) { Q_UNUSED(last); }

private:
    struct State;
    std::unique_ptr<State> d;
};

class TWork : public QObject
{
    Q_OBJECT

public:
    enum class TOutcome { Running, Done, Cancelled, Failed };
    Q_ENUM(TOutcome)

    ~TWork() override;

    // What the work is ("search", "update", …): for its owner and the log.
    const QString &kind() const { return m_kind; }
    // Running until finished() is emitted.
    TOutcome outcome() const { return m_outcome; }
    bool isFinished() const { return m_outcome != TOutcome::Running; }
    std::exception_ptr error() const { return m_error; }
    // The error for the user; empty unless Failed.
    QString errorMessage() const;
    // The same in one line, for a box or a status line, whatever a lower layer's message holds.
    QString errorLine() const { return errorMessage().replace(u'\n', u' '); }
    TWorkProgress progress() const;

    void cancel();
    bool cancelRequested() const;
    // For the owner applying a Done work's result, in a slot of finished(): the result could
    // not be applied, so the work failed after all.
    void setFailed(std::exception_ptr error);

    // Waits at most `wait`, on this thread and without an event loop, for the body to end.
    // When it has, finished() is emitted now (before this returns) and true returned; work
    // that ends within a moment thus shows nothing and lets no event through.
    bool settle(std::chrono::milliseconds wait);

    // For code that must never run on a worker thread (widgets, message boxes, the event
    // loop). Aborts in builds that check their invariants; does nothing in release builds.
    static void assertNotOnWorkerThread(const char *what);
    static bool onWorkerThread();

signals:
    // The progress changed: what it is now, at most once per turn of the event loop, and the
    // last progress of each stage that ended (so its final count is seen even when the next
    // stage came at once).
    void progressed(const TWorkProgress &progress);
    // Once, when the body has ended, just before finished(): what shows the work goes now,
    // before anything that continues from it.
    void ending();
    // Once, when the body has ended: outcome() and error() say how. The runner deletes the
    // work after the slots have run.
    void finished();

private:
    friend class TWorkRunner;
    class Control;   // a TWorkControl that reports to the work
    TWork(QString kind, QObject *parent);
    void deliver();
    void notifyProgress();

    QString m_kind;
    std::shared_ptr<Control> m_control;
    TOutcome m_outcome = TOutcome::Running;
    std::exception_ptr m_error;
};

// Starts work on threads of its own and owns each TWork until its end is delivered. Its
// owner's thread (the one that made it) receives every signal.
class TWorkRunner : public QObject
{
    Q_OBJECT

public:
    explicit TWorkRunner(QObject *parent = nullptr);
    // Cancels what still runs and waits for it.
    ~TWorkRunner() override;

    using TBody = std::function<void(TWorkControl &)>;
    enum class TWhere { Worker, Here };
    // Here: the body runs now, on this thread, before start() returns (it needs this
    // thread's connection); its end is delivered like any other (settle() delivers it at once).
    TWork *start(const QString &kind, TBody body, TWhere where = TWhere::Worker);

    // Works not yet delivered.
    QList<TWork *> running() const;
    bool isIdle() const { return running().isEmpty(); }
    void cancelAll();
    // Waits without an event loop until every body has ended; false after `wait`.
    bool waitForBodies(std::chrono::milliseconds wait);

    // Runs before each body on its worker thread (a test holds the worker there, or
    // cancels at a known moment); empty: none.
    void setStartHook(TBody hook) { m_startHook = std::move(hook); }

private:
    static void runBody(TWork::Control &control, const TBody &hook, const TBody &body);

    QThreadPool *m_pool;
    TBody m_startHook;
};

Q_DECLARE_METATYPE(TWorkProgress)
