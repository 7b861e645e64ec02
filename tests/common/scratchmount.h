// Faults made real for tests: a small file system of our own that can be filled or made
// read-only, and SQLite's own check of a store.
#pragma once

#include <QFile>
#include <QString>
#include <algorithm>
#include <sqlite3.h>
#include <sys/mount.h>

// Needs the right to mount (root in the CI container); tests skip without it.
class ScratchMount
{
public:
    explicit ScratchMount(const QString &dir, int kilobytes)
        : m_dir(dir)
    {
        const QByteArray opts = "size=" + QByteArray::number(kilobytes) + "k";
        m_ok = ::mount("orvbrow-test", QFile::encodeName(dir).constData(), "tmpfs", 0, opts.constData()) == 0;
    }
    ~ScratchMount()
    {
        if (m_ok)
            ::umount2(QFile::encodeName(m_dir).constData(), MNT_DETACH);
    }
    bool ok() const { return m_ok; }
    bool makeReadOnly()
    {
        return ::mount("orvbrow-test", QFile::encodeName(m_dir).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                       nullptr) == 0;
    }
    // Leaves about `left` bytes free.
    void fill(qint64 left)
    {
        QFile f(m_dir + QStringLiteral("/filler"));
        f.open(QIODevice::WriteOnly);
        const QByteArray chunk(4096, 'x');
        while (f.write(chunk) == chunk.size())
            f.flush();
        f.close();
        f.resize(std::max<qint64>(0, f.size() - left));
    }

private:
    QString m_dir;
    bool m_ok = false;
};

// "ok" for a sound store, else what SQLite found.
inline QString integrity(const QString &storePath)
{
    sqlite3 *db = nullptr;
    QString result = QStringLiteral("cannot open");
    if (sqlite3_open_v2(QFile::encodeName(storePath).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
    }
    sqlite3_close_v2(db);
    return result;
}
