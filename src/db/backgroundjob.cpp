/*
 * Runs one piece of work under a catch-all and passes its outcome, progress and cancellation
 * between the working thread and the one that asked. The two flags are atomic; the progress and
 * the connection share one mutex, so cancel() interrupts a store only while a Connection scope has
 * it registered.
 */
#include "db/backgroundjob.h"

#include "db/dbtypes.h"
#include "db/store.h"

TBackgroundJob::~TBackgroundJob() = default;

void TBackgroundJob::run() noexcept
{
    try {
        checkCancelled();
        doRun();
    } catch (...) {
        // Stored before m_finished turns true, so a thread that has seen finished() can read the
        // error without the mutex.
        m_error = std::current_exception();
    }
    m_finished.store(true);
    if (m_onFinished)
        m_onFinished();
}

void TBackgroundJob::cancel()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_cancel.store(true);
    if (m_connection)
        m_connection->interrupt();
}

void TBackgroundJob::rethrow() const
{
    if (m_error)
        std::rethrow_exception(m_error);
}

TBackgroundJob::Progress TBackgroundJob::progress() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress;
}

void TBackgroundJob::reportProgress(qint64 done, qint64 total)
{
    Progress now;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_progress.done = done;
        m_progress.total = total;
        // The handler gets a copy outside the lock: it may call cancel(), which takes the same
        // mutex.
        now = m_progress;
    }
    if (m_onProgress)
        m_onProgress(now);
}

void TBackgroundJob::reportText(const QString &text)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_progress.text = text;
}

void TBackgroundJob::checkCancelled() const
{
    if (m_cancel.load())
        throw EOperationCancelled();
}

TBackgroundJob::Connection::Connection(TBackgroundJob *job, TStore *store)
    : m_job(job), m_store(store)
{
    const std::lock_guard<std::mutex> lock(job->m_mutex);
    // A cancel that came before the connection was known still counts.
    if (job->m_cancel.load())
        store->interrupt();
    job->m_connection = store;
}

TBackgroundJob::Connection::~Connection()
{
    const std::lock_guard<std::mutex> lock(m_job->m_mutex);
    m_job->m_connection = nullptr;
    m_store->clearInterrupt();
}
