#include "catalog/importlock.h"

#include "db/dbtypes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// flock() locks belong to an open file, so a second open of the lock file in the same
// program would wait for itself: the program keeps one open file per lock and counts.
struct Held {
    int fd = -1;
    int depth = 0;
    std::thread::id owner;
};
std::mutex g_mutex;
QHash<QString, Held> g_held;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Opens the lock file and takes its lock without waiting: the open file, or -1 when
// another program holds it.
int tryLockFile(const QString &path, const QString &storePath)
{
    const QByteArray name = QFile::encodeName(path);
    auto refuse = [&](int error) {
        return EDatabaseError(QStringLiteral("Cannot load the catalog into %1: the lock file %2 cannot be made (%3)")
                                  .arg(storePath, path, systemError(error)));
    };
    for (;;) {
        int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0 && (errno == EACCES || errno == EROFS))
            fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);   // one left where we cannot write
        if (fd < 0)
            throw refuse(errno);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK || error == EINTR)
                return -1;
            throw refuse(error);
        }
        // A holder removes the file as it lets go: a lock on a file that is no longer at the
        // path excludes nobody, so take the one that is there now.
        struct stat locked {}, named {};
        if (::fstat(fd, &locked) == 0 && ::stat(name.constData(), &named) == 0 && locked.st_dev == named.st_dev
            && locked.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
}

} // namespace

QString TImportLock::lockPath(const QString &storePath)
{
    const QFileInfo store(storePath);
    // One name per file within the program, however the folder was reached.
    const QString dir = QFileInfo(store.absolutePath()).canonicalFilePath();
    return (dir.isEmpty() ? store.absolutePath() : dir) + u'/' + store.fileName() + QStringLiteral(".lock");
}

TImportLock::TImportLock(const QString &storePath, std::function<bool(const QString &)> waiting)
{
    QDir().mkpath(QFileInfo(storePath).absolutePath());
    m_key = lockPath(storePath);
    const auto me = std::this_thread::get_id();
    for (;;) {
        {
            const std::lock_guard<std::mutex> guard(g_mutex);
            const auto it = g_held.find(m_key);
            if (it != g_held.end()) {
                if (it->owner == me) {
                    ++it->depth;
                    return;
                }
            } else if (const int fd = tryLockFile(m_key, storePath); fd >= 0) {
                g_held.insert(m_key, Held{fd, 1, me});
                return;
            }
        }
        if (waiting && !waiting(QStringLiteral("Waiting for another program to finish loading the catalog…")))
            throw EDatabaseError(QStringLiteral("Stopped waiting for another program to finish loading the catalog "
                                                "into %1")
                                     .arg(storePath));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

TImportLock::~TImportLock()
{
    const std::lock_guard<std::mutex> guard(g_mutex);
    const auto it = g_held.find(m_key);
    if (it == g_held.end() || --it->depth > 0)
        return;
    // Removed while still held, so that nobody takes the lock of a file about to go.
    ::unlink(QFile::encodeName(m_key).constData());
    ::close(it->fd);
    g_held.erase(it);
}

bool TImportLock::heldElsewhere(const QString &storePath)
{
    const QString path = lockPath(storePath);
    {
        const std::lock_guard<std::mutex> guard(g_mutex);
        if (g_held.contains(path))
            return g_held.value(path).owner != std::this_thread::get_id();
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;   // no lock file: nobody holds it
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);   // drops our lock, if we took it
    return held;
}
