// An exclusive lock on a file (flock), held by an open file: the system drops it when the
// program ends in any way, so a lock left by a killed program is free again at once.
#pragma once

#include <QString>
#include <functional>

class TFileLock
{
public:
    explicit TFileLock(QString path) : m_path(std::move(path)) {}
    ~TFileLock() { unlock(); }
    TFileLock(const TFileLock &) = delete;
    TFileLock &operator=(const TFileLock &) = delete;

    // Creates the file when missing. False when it cannot be opened or another holds it.
    bool tryLock();
    // Waits for the lock; waiting() is called about every 200 ms while another holds
    // it and stops the wait by returning false. False when the file cannot be opened or
    // the wait was stopped.
    bool lock(const std::function<bool()> &waiting);
    void unlock();
    // Removes the file and lets go, so that no lock file stays behind; a program waiting
    // for it then takes a new one.
    void unlockAndRemove();
    bool isLocked() const { return m_fd >= 0; }
    const QString &path() const { return m_path; }

private:
    enum class TAttempt { Locked, Held, Again, Failed };
    TAttempt attempt();
    bool open();
    QString m_path;
    int m_fd = -1;
};
