#include "catalog/filelock.h"

#include <QFile>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

bool TFileLock::open()
{
    if (m_fd >= 0)
        return true;
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    return m_fd >= 0;
}

TFileLock::TAttempt TFileLock::attempt()
{
    if (!open())
        return TAttempt::Failed;
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK || errno == EINTR;
        unlock();
        return held ? TAttempt::Held : TAttempt::Failed;
    }
    // The holder before may have removed the file as it let go: the lock is then on a file
    // nobody else opens any more, and the one at the path is the one to take.
    struct stat locked {}, there {};
    if (::fstat(m_fd, &locked) != 0 || ::stat(QFile::encodeName(m_path).constData(), &there) != 0
        || locked.st_dev != there.st_dev || locked.st_ino != there.st_ino) {
        unlock();
        return TAttempt::Again;
    }
    return TAttempt::Locked;
}

bool TFileLock::tryLock()
{
    for (;;) {
        switch (attempt()) {
        case TAttempt::Locked: return true;
        case TAttempt::Again: continue;
        case TAttempt::Held:
        case TAttempt::Failed: return false;
        }
    }
}

bool TFileLock::lock(const std::function<bool()> &waiting)
{
    for (;;) {
        switch (attempt()) {
        case TAttempt::Locked: return true;
        case TAttempt::Again: continue;
        case TAttempt::Failed: return false;
        case TAttempt::Held: break;
        }
        if (waiting && !waiting())
            return false;
        QThread::msleep(200);
    }
}

void TFileLock::unlock()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void TFileLock::unlockAndRemove()
{
    if (m_fd >= 0)
        ::unlink(QFile::encodeName(m_path).constData());
    unlock();
}
