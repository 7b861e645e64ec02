/*
 * Replaces a catalog, its tables and its store, by renames inside the catalog folder, so that a
 * stop part way can be finished or undone. A TStagingFolder holds the new files in a hidden,
 * locked subfolder; swapCatalog plans the moves that take the old files out and bring the new ones
 * in, writes the plan to a journal, then runs it. recoverCatalogFolder reads a journal left
 * behind, works out from the files themselves how far the moves came, and carries on from there.
 * The journal must be on disk before the first move and go only after the last.
 */
#include "update/swap.h"

#include "db/importlock.h"
#include "db/store.h"
#include "update/catalogfolders.h"
#include "update/filelock.h"
#include "update/updateerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSwap, "orvbrow.update")

namespace {

const char kJournal[] = "orvbrow-update.journal";
const char kStagingPrefix[] = ".orvbrow-update-";
// Has to match the journal's first line to the byte. If it is changed, recoverCatalogFolder
// discards a journal written before the change instead of finishing its swap.
const char kJournalMagic[] = "orvbrow catalog swap 1";

QByteArray fsName(const QString &path)
{
    return QFile::encodeName(path);
}

bool present(const QString &path)
{
    struct stat st;
    return ::lstat(fsName(path).constData(), &st) == 0;
}

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Never replaces what is at the target: a file that appeared there is someone else's.
int renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray f = fsName(from), t = fsName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: check, then rename.
    if (present(to))
        return EEXIST;
    return ::rename(f.constData(), t.constData()) == 0 ? 0 : errno;
}

// Puts renames, creations and removals in the folder on disk, which syncing a file's contents does
// not do for its name. It is best effort: a failure is not reported.
void syncDirectory(const QString &dir)
{
    const int fd = ::open(fsName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

struct Move {
    QString from, to;   // relative to the catalog folder
};

// The order of the moves is part of the plan: old files go out before new ones take their names.
// An empty staging name tells finishJournal to leave the staging folder alone.
struct Journal {
    QString staging;    // relative to the catalog folder
    QList<Move> moves;
};

// One line per fact, fields parted by tabs, for example "move", "FILES.DB" and
// ".orvbrow-update-Ab12Cd/old/FILES.DB". The text goes to a .tmp file, is synced and then renamed,
// so a journal under its real name has its full contents. Throws when that fails, before a file of
// the catalog has moved.
void writeJournal(const QString &catalogDir, const Journal &journal)
{
    QByteArray text = QByteArray(kJournalMagic) + '\n' + "staging\t" + journal.staging.toUtf8() + '\n';
    for (const Move &m : journal.moves)
        text += "move\t" + m.from.toUtf8() + '\t' + m.to.toUtf8() + '\n';
    text += "end\n";
    const QString path = QDir(catalogDir).filePath(QLatin1String(kJournal));
    const QString tmp = path + QStringLiteral(".tmp");
    const int fd = ::open(fsName(tmp).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        throw EUpdateError(QStringLiteral("Cannot write the update journal in %1: %2").arg(catalogDir, errnoText(errno)));
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!ok || ::rename(fsName(tmp).constData(), fsName(path).constData()) != 0) {
        const int e = ok ? errno : err;
        QFile::remove(tmp);
        throw EUpdateError(e == ENOSPC ? QStringLiteral("The disk is full: the catalog in %1 cannot be replaced").arg(catalogDir)
                                       : QStringLiteral("Cannot write the update journal in %1: %2").arg(catalogDir, errnoText(e)));
    }
    // The rename itself has to reach the disk before the caller's first move, or a power cut could
    // leave moved files and no journal.
    syncDirectory(catalogDir);
}

// Empty journal (no moves) when the file is missing; throws when it is not ours or cut.
bool readJournal(const QString &catalogDir, Journal *journal)
{
    QFile f(QDir(catalogDir).filePath(QLatin1String(kJournal)));
    if (!f.exists())
        return false;
    if (!f.open(QIODevice::ReadOnly))
        throw EUpdateError(QStringLiteral("Cannot read the update journal %1: %2").arg(f.fileName(), f.errorString()));
    const QList<QByteArray> lines = f.readAll().split('\n');
    bool ended = false;
    if (lines.value(0) != kJournalMagic)
        throw EUpdateError(QStringLiteral("The update journal %1 is not one this program writes").arg(f.fileName()));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> parts = lines[i].split('\t');
        const auto text = [&](int k) { return QString::fromUtf8(parts.value(k)); };
        if (parts.first() == "staging" && parts.size() == 2)
            journal->staging = text(1);
        else if (parts.first() == "move" && parts.size() == 3)
            journal->moves << Move{text(1), text(2)};
        else if (parts.first() == "end")
            ended = true;
    }
    // The journal arrives whole by a rename; a cut one was never acted on.
    if (!ended)
        throw EUpdateError(QStringLiteral("The update journal %1 is incomplete").arg(f.fileName()));
    return true;
}

// A log of the old store may vanish between the journal and its move (SQLite deletes it
// when the last program using the store closes it): its move counts as done.
bool isStoreLog(const Move &m)
{
    return m.from.endsWith(QLatin1String("-wal")) || m.from.endsWith(QLatin1String("-shm"))
        || m.from.endsWith(QLatin1String("-journal"));
}

// How many moves were done: the moves run in order, and a later move may fill the place an
// earlier one emptied (a new FILES.DB where the old one was), so the last move whose target
// is there and whose source is gone marks the point reached.
qsizetype movesDone(const QDir &dir, const QList<Move> &moves)
{
    // With the moves FILES.DB to old/FILES.DB, store to old/store, new/FILES.DB to FILES.DB and
    // new/store to store, a stop after three leaves the last source in place, so i = 3 fails; at i
    // = 2 FILES.DB is there and new/FILES.DB is gone, so 3 is returned. Move 0 alone would look
    // undone, as its source name is filled again.
    for (qsizetype i = moves.size() - 1; i >= 0; --i)
        if (present(dir.filePath(moves[i].to)) && !present(dir.filePath(moves[i].from)))
            return i + 1;
    return 0;
}

// Undoes the first `done` moves, last first. Returns the first failure, empty when none.
QString rollBack(const QDir &dir, const QList<Move> &moves, qsizetype done)
{
    // A new file has to leave its name before the old one can return to it: in the other order
    // renameNoReplace would answer EEXIST.
    for (qsizetype i = done - 1; i >= 0; --i) {
        const QString from = dir.filePath(moves[i].from), to = dir.filePath(moves[i].to);
        if (!present(to) && isStoreLog(moves[i]))
            continue;
        if (const int err = renameNoReplace(to, from))
            return QStringLiteral("cannot move %1 back: %2").arg(moves[i].to, errnoText(err));
    }
    return QString();
}

// Does the moves from `done` on.
QString rollForward(const QDir &dir, const QList<Move> &moves, qsizetype done)
{
    for (qsizetype i = done; i < moves.size(); ++i) {
        const Move &m = moves[i];
        if (!present(dir.filePath(m.from)) && isStoreLog(m))
            continue;
        if (const int err = renameNoReplace(dir.filePath(m.from), dir.filePath(m.to)))
            return QStringLiteral("cannot move %1 to %2: %3").arg(m.from, m.to, errnoText(err));
    }
    return QString();
}

void finishJournal(const QString &catalogDir, const Journal &journal)
{
    // The moves must be on disk before the journal goes, or a power cut could leave them half done
    // with nothing to tell recovery about them.
    syncDirectory(catalogDir);
    QFile::remove(QDir(catalogDir).filePath(QLatin1String(kJournal)));
    syncDirectory(catalogDir);
    if (!journal.staging.isEmpty() && !journal.staging.contains(QLatin1Char('/')))
        QDir(QDir(catalogDir).filePath(journal.staging)).removeRecursively();
}

} // namespace

// Holds the program at a named point, such as "swap-2" before the third move, when the environment
// variable names it. It does not return once the name matches: the process has to be ended from
// outside.
void pauseForTest(const QString &point)
{
    static const QByteArray wanted = qgetenv("ORVBROW_TEST_PAUSE_AT");
    if (wanted.isEmpty() || wanted != point.toUtf8())
        return;
    std::fprintf(stderr, "orvbrow: paused at %s\n", wanted.constData());
    std::fflush(stderr);
    for (;;)
        QThread::sleep(1);
}

bool storeWasReplaced(TStore *store)
{
    return store && store->fileWasReplaced();
}

// ---------------------------------------------------------------- TStagingFolder

TStagingFolder::TStagingFolder(const QString &catalogDir)
{
    QByteArray templ = fsName(QDir(catalogDir).filePath(QLatin1String(kStagingPrefix))) + "XXXXXX";
    if (!::mkdtemp(templ.data())) {
        const int err = errno;
        if (err == EACCES || err == EROFS || err == EPERM)
            throw EUpdateError(QStringLiteral("The catalog folder %1 is read-only: the new catalog cannot be put there")
                                   .arg(catalogDir));
        if (err == ENOENT)
            throw EUpdateError(QStringLiteral("The catalog folder %1 does not exist").arg(catalogDir));
        if (err == ENOSPC)
            throw EUpdateError(QStringLiteral("The disk of %1 is full").arg(catalogDir));
        throw EUpdateError(QStringLiteral("Cannot make a temporary folder in %1: %2").arg(catalogDir, errnoText(err)));
    }
    m_path = QFile::decodeName(templ);
    // Held as long as this object lives. recoverCatalogFolder in another process tries the same
    // lock and leaves the folder alone while it is taken.
    m_owner = std::make_unique<TFileLock>(m_path + QStringLiteral("/owner.lock"));
    if (!m_owner->tryLock() || !QDir().mkdir(newTablesDir())) {
        // The destructor does not run when the constructor throws, so the folder is removed by
        // hand.
        QDir(m_path).removeRecursively();
        throw EUpdateError(QStringLiteral("Cannot make a temporary folder in %1").arg(catalogDir));
    }
}

TStagingFolder::~TStagingFolder()
{
    if (present(m_path))
        QDir(m_path).removeRecursively();
}

// ---------------------------------------------------------------- the lock

std::unique_ptr<TImportLock> holdImportLock(const QString &storePath, const std::function<bool(const QString &)> &waiting)
{
    // Being stopped by waiting() and failing to get the lock both arrive as EDatabaseError; this
    // flag tells them apart. The first becomes EUpdateCancelled, the second a null result that the
    // caller has to expect. Without a waiting function the wait goes on.
    bool stopped = false;
    try {
        return std::make_unique<TImportLock>(storePath, [&](const QString &text) {
            stopped = waiting && !waiting(text);
            return !stopped;
        });
    } catch (const EDatabaseError &e) {
        if (stopped)
            throw EUpdateCancelled();
        qCWarning(lcSwap) << "no import lock for" << storePath << ":" << e.message();
        return nullptr;
    }
}

// ---------------------------------------------------------------- swap and recovery

void swapCatalog(const QString &catalogDir, const QString &storePath, const TStagingFolder &staging)
{
    const QDir dir(catalogDir);
    // The journal names files relative to one folder, so the store has to lie directly in it.
    if (QFileInfo(storePath).absolutePath() != QFileInfo(catalogDir).absoluteFilePath())
        throw EUpdateError(QStringLiteral("The store of %1 is not beside its tables (%2); the catalog is not replaced")
                               .arg(catalogDir, storePath));
    const QString stagingName = dir.relativeFilePath(staging.path());
    const QString oldDir = staging.path() + QStringLiteral("/old");
    if (!QDir().mkpath(oldDir))
        throw EUpdateError(QStringLiteral("Cannot make a temporary folder in %1").arg(catalogDir));

    Journal journal;
    journal.staging = stagingName;
    // The old catalog moves out first: every spelling of the six names, then the store with
    // the files that belong to it.
    QHash<QString, QString> spelling;   // upper-case name -> the old file's name
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // On a file system that tells case apart, both files.db and FILES.DB can be there; both move
    // out, or an old table would stay beside the new ones.
    for (const QString &e : entries)
        for (const QString &name : catalogFileNames())
            if (e.compare(name, Qt::CaseInsensitive) == 0) {
                journal.moves << Move{e, stagingName + QStringLiteral("/old/") + e};
                if (!spelling.contains(name))
                    spelling.insert(name, e);
            }
    const QString storeName = QFileInfo(storePath).fileName();
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        const QString f = storeName + QLatin1String(suffix);
        // Only files that exist get a move, because a missing source other than a log stops the
        // run. A catalog without a store is thus replaced as well.
        if (present(dir.filePath(f)))
            journal.moves << Move{f, stagingName + QStringLiteral("/old/") + f};
    }
    // Then the new one moves in, the store last.
    const QStringList fresh = QDir(staging.newTablesDir()).entryList(QDir::Files, QDir::Name);
    // A new FILES.DB goes in as Files.db if the old one was spelled so; a table the old catalog
    // lacked keeps its own name.
    for (const QString &f : fresh)
        journal.moves << Move{stagingName + QStringLiteral("/new/") + f, spelling.value(f.toUpper(), f)};
    // A log beside the new store may hold data not yet in the main file, and the plan moves the
    // main file alone.
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        if (present(staging.newStorePath() + QLatin1String(suffix)))
            throw EUpdateError(QStringLiteral("The new catalog store is still in use; the catalog is not replaced"));
    journal.moves << Move{dir.relativeFilePath(staging.newStorePath()), storeName};

    writeJournal(catalogDir, journal);
    for (qsizetype i = 0; i < journal.moves.size(); ++i) {
        pauseForTest(QStringLiteral("swap-%1").arg(i));
        const Move &m = journal.moves[i];
        if (!present(dir.filePath(m.from)) && isStoreLog(m))
            continue;
        if (const int err = renameNoReplace(dir.filePath(m.from), dir.filePath(m.to))) {
            const QString undo = rollBack(dir, journal.moves, i);
            if (!undo.isEmpty())
                throw EUpdateError(QStringLiteral("Cannot replace the catalog in %1 (%2), and %3; it is put right "
                                                  "the next time the catalog is opened")
                                       .arg(catalogDir, errnoText(err), undo));
            // The empty Journal keeps the staging folder out of this call: it still belongs to the
            // caller's TStagingFolder, which removes it.
            finishJournal(catalogDir, Journal{});
            throw EUpdateError(QStringLiteral("Cannot replace %1 in %2: %3; the old catalog is kept")
                                   .arg(m.to, catalogDir, errnoText(err)));
        }
    }
    pauseForTest(QStringLiteral("swap-done"));
    finishJournal(catalogDir, journal);
    qCInfo(lcSwap) << "replaced the catalog in" << catalogDir << "with" << fresh;
}

void recoverCatalogFolder(const QString &catalogDir)
{
    const QDir dir(catalogDir);
    Journal journal;
    bool have = false;
    try {
        have = readJournal(catalogDir, &journal);
    } catch (const EUpdateError &e) {
        // Written by rename: a journal that is not whole was never acted on.
        qCWarning(lcSwap) << e.message() << "- removed";
        QFile::remove(dir.filePath(QLatin1String(kJournal)));
    }
    QFile::remove(dir.filePath(QLatin1String(kJournal)) + QStringLiteral(".tmp"));
    if (have) {
        // The new catalog was complete before the journal was written: finish the swap.
        const qsizetype done = movesDone(dir, journal.moves);
        const QString why = rollForward(dir, journal.moves, done);
        if (!why.isEmpty()) {
            qCWarning(lcSwap) << "cannot finish the interrupted catalog update in" << catalogDir << ":" << why;
            // Counted anew, since rollForward may have done some moves before it failed.
            const QString undo = rollBack(dir, journal.moves, movesDone(dir, journal.moves));
            // The throw leaves the journal for another try and skips the clean-up below, which
            // would delete the files still lying in the staging folder.
            if (!undo.isEmpty())
                throw EUpdateError(QStringLiteral("An interrupted catalog update in %1 can be neither finished (%2) nor "
                                                  "undone (%3)")
                                       .arg(catalogDir, why, undo));
            qCInfo(lcSwap) << "undid the interrupted catalog update in" << catalogDir;
        } else {
            qCInfo(lcSwap) << "finished the interrupted catalog update in" << catalogDir;
        }
        finishJournal(catalogDir, journal);
    }
    // Staging folders of updates that ended without cleaning up; a live one keeps its lock.
    const QStringList stale = dir.entryList({QLatin1String(kStagingPrefix) + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    // This has to come after the journal is dealt with: the staging folder of an interrupted swap
    // has a free lock too, and its files are needed until then.
    for (const QString &s : stale) {
        TFileLock owner(dir.filePath(s) + QStringLiteral("/owner.lock"));
        if (owner.tryLock())
            QDir(dir.filePath(s)).removeRecursively();
    }
}
