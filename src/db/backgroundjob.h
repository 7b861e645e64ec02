// Long work of the engine that runs on another thread than the one that asked for it: a
// description search, "Prepare", loading a catalog. The asking thread starts it, may watch
// its progress and cancel it, and takes its result once it has finished.
#pragma once

#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>

class TStore;

class TBackgroundJob
{
public:
    TBackgroundJob() = default;
    virtual ~TBackgroundJob();
    TBackgroundJob(const TBackgroundJob &) = delete;
    TBackgroundJob &operator=(const TBackgroundJob &) = delete;

    // Does the work on the calling thread. Nothing escapes: afterwards finished() is true
    // and error() holds what the work threw (EOperationCancelled once cancel() took hold).
    // The finished handler is called last, on this thread.
    void run() noexcept;
    // Asks the work to stop soon, undoing what it began to write; any thread.
    void cancel();
    bool cancelRequested() const { return m_cancel.load(); }
    bool finished() const { return m_finished.load(); }
    std::exception_ptr error() const { return m_error; }   // after finished()
    void rethrow() const;                                   // the error, if any

    // True when the work must run on the thread that made it (it uses that thread's
    // connection: that connection has a transaction open).
    virtual bool boundToCallerThread() const { return false; }

    // Where the work stands: done of total units (total 0: unknown), and what it does now
    // when it says so (such as waiting for another program).
    struct Progress {
        qint64 done = 0;
        qint64 total = 0;
        QString text;
    };
    Progress progress() const;

    // Called on the working thread when run() ends, after finished() became true.
    void setFinishedHandler(std::function<void()> handler) { m_onFinished = std::move(handler); }
    // Called on the working thread whenever the work reports its progress (set it before
    // run()); it may cancel.
    void setProgressHandler(std::function<void(const Progress &)> handler) { m_onProgress = std::move(handler); }

protected:
    virtual void doRun() = 0;
    void reportProgress(qint64 done, qint64 total);
    void reportText(const QString &text);
    // Throws EOperationCancelled when cancel() was called.
    void checkCancelled() const;
    // The connection the work uses for a scope: cancel() stops the statement under way on
    // it, and a cancel meant for this work does not outlast the scope.
    class Connection
    {
    public:
        Connection(TBackgroundJob *job, TStore *store);
        ~Connection();
        Connection(const Connection &) = delete;
        Connection &operator=(const Connection &) = delete;

    private:
        TBackgroundJob *m_job;
        TStore *m_store;
    };

private:
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_finished{false};
    std::exception_ptr m_error;
    std::function<void()> m_onFinished;
    std::function<void(const Progress &)> m_onProgress;
    mutable std::mutex m_mutex;   // guards the progress and the connection
    Progress m_progress;
    TStore *m_connection = nullptr;
};
