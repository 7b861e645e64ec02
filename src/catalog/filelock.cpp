/*
 * Keeps an exclusive flock on one descriptor, m_fd, which stays open only while the lock is held:
 * a failed attempt closes it and sets it back to -1, the value isLocked() relies on.
 */
#include "catalog/filelock.h"

#include <QFile>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

bool TFileLock::open()
{
    if (m_fd >= 0)
        return true;
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    return m_fd >= 0;
}

bool TFileLock::tryLock()
{
    if (!open())
        return false;
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    ::close(m_fd);
    m_fd = -1;
    return false;
}

bool TFileLock::lock(const std::function<bool()> &waiting)
{
    if (!open())
        return false;
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        // Another holder or a signal is worth a new try; any other error would not pass by
        // waiting.
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        if (waiting && !waiting())
            break;
        QThread::msleep(200);
    }
    ::close(m_fd);
    m_fd = -1;
    return false;
}

void TFileLock::unlock()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
