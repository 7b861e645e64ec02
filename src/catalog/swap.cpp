#include "catalog/swap.h"

#include "catalog/catalogfiles.h"
#include "catalog/filelock.h"
#include "catalog/importlock.h"
#include "db/dbtypes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSwap, "orvbrow.swap")

namespace {

// The journal of the store a catalog folder holds keeps the name it always had; a store of
// its own elsewhere (a read-only catalog's, in the cache folder beside others) is named in
// its journal's.
const char kJournal[] = "orvbrow-update.journal";
const char kStagingPrefix[] = ".orvbrow-update-";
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

struct Journal {
    QString staging;       // relative to the journal's folder: removed with all it holds
    QList<Move> moves;
    QStringList removed;   // files removed once the moves are done, relative
};

QString journalPath(const QString &storePath)
{
    const QFileInfo store(storePath);
    const QString name = store.fileName() == catalogfiles::kStoreFileName ? QLatin1String(kJournal)
                                                                           : store.fileName() + QStringLiteral(".journal");
    return store.absoluteDir().filePath(name);
}

void writeJournal(const QString &path, const Journal &journal)
{
    const QString catalogDir = QFileInfo(path).absolutePath();
    QByteArray text = QByteArray(kJournalMagic) + '\n' + "staging\t" + journal.staging.toUtf8() + '\n';
    for (const Move &m : journal.moves)
        text += "move\t" + m.from.toUtf8() + '\t' + m.to.toUtf8() + '\n';
    for (const QString &r : journal.removed)
        text += "remove\t" + r.toUtf8() + '\n';
    text += "end\n";
    const QString tmp = path + QStringLiteral(".tmp");
    const int fd = ::open(fsName(tmp).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        throw EDatabaseError(QStringLiteral("Cannot write the update journal in %1: %2").arg(catalogDir, errnoText(errno)));
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!ok || ::rename(fsName(tmp).constData(), fsName(path).constData()) != 0) {
        const int e = ok ? errno : err;
        QFile::remove(tmp);
        throw EDatabaseError(e == ENOSPC ? QStringLiteral("The disk is full: the catalog in %1 cannot be replaced").arg(catalogDir)
                                       : QStringLiteral("Cannot write the update journal in %1: %2").arg(catalogDir, errnoText(e)));
    }
    syncDirectory(catalogDir);
}

// False when the file is missing; throws when it is not ours or cut.
bool readJournal(const QString &path, Journal *journal)
{
    QFile f(path);
    if (!f.exists())
        return false;
    if (!f.open(QIODevice::ReadOnly))
        throw EDatabaseError(QStringLiteral("Cannot read the update journal %1: %2").arg(f.fileName(), f.errorString()));
    const QList<QByteArray> lines = f.readAll().split('\n');
    bool ended = false;
    if (lines.value(0) != kJournalMagic)
        throw EDatabaseError(QStringLiteral("The update journal %1 is not one this program writes").arg(f.fileName()));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> parts = lines[i].split('\t');
        const auto text = [&](int k) { return QString::fromUtf8(parts.value(k)); };
        if (parts.first() == "staging" && parts.size() == 2)
            journal->staging = text(1);
        else if (parts.first() == "move" && parts.size() == 3)
            journal->moves << Move{text(1), text(2)};
        else if (parts.first() == "remove" && parts.size() == 2)
            journal->removed << text(1);
        else if (parts.first() == "end")
            ended = true;
    }
    // The journal arrives whole by a rename; a cut one was never acted on.
    if (!ended)
        throw EDatabaseError(QStringLiteral("The update journal %1 is incomplete").arg(f.fileName()));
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
    for (qsizetype i = moves.size() - 1; i >= 0; --i)
        if (present(dir.filePath(moves[i].to)) && !present(dir.filePath(moves[i].from)))
            return i + 1;
    return 0;
}

// Undoes the first `done` moves, last first. Returns the first failure, empty when none.
QString rollBack(const QDir &dir, const QList<Move> &moves, qsizetype done)
{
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

// Names in a journal stay inside its folder: a journal that says otherwise is not acted on.
bool insideFolder(const QString &relative)
{
    return !relative.isEmpty() && !relative.startsWith(QLatin1Char('/')) && !relative.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

void finishJournal(const QString &path, const Journal &journal)
{
    const QDir dir = QFileInfo(path).absoluteDir();
    syncDirectory(dir.path());
    QFile::remove(path);
    syncDirectory(dir.path());
    for (const QString &r : journal.removed)
        if (insideFolder(r))
            QFile::remove(dir.filePath(r));
    if (!journal.staging.isEmpty() && !journal.staging.contains(QLatin1Char('/')))
        QDir(dir.filePath(journal.staging)).removeRecursively();
}

// Does the moves of a journal written by now, in order; on a failure puts back what was
// moved and throws.
void runJournal(const QString &path, const Journal &journal, const TSwapCheckpoint &checkpoint, const QString &what)
{
    const QDir dir = QFileInfo(path).absoluteDir();
    for (qsizetype i = 0; i < journal.moves.size(); ++i) {
        if (checkpoint)
            checkpoint(QStringLiteral("swap-%1").arg(i));
        const Move &m = journal.moves[i];
        if (!present(dir.filePath(m.from)) && isStoreLog(m))
            continue;
        if (const int err = renameNoReplace(dir.filePath(m.from), dir.filePath(m.to))) {
            const QString undo = rollBack(dir, journal.moves, i);
            if (!undo.isEmpty())
                throw EDatabaseError(QStringLiteral("Cannot replace %1 (%2), and %3; it is put right the next time "
                                                    "the catalog is opened")
                                         .arg(what, errnoText(err), undo));
            finishJournal(path, Journal{});
            throw EDatabaseError(QStringLiteral("Cannot replace %1 in %2: %3; the old catalog is kept")
                                     .arg(m.to, dir.path(), errnoText(err)));
        }
    }
    if (checkpoint)
        checkpoint(QStringLiteral("swap-done"));
    finishJournal(path, journal);
}

const char *const kStoreSuffixes[] = {"", "-wal", "-shm", "-journal"};

} // namespace

// ---------------------------------------------------------------- TStagingFolder

TStagingFolder::TStagingFolder(const QString &catalogDir)
{
    QByteArray templ = fsName(QDir(catalogDir).filePath(QLatin1String(kStagingPrefix))) + "XXXXXX";
    if (!::mkdtemp(templ.data())) {
        const int err = errno;
        if (err == EACCES || err == EROFS || err == EPERM)
            throw EDatabaseError(QStringLiteral("The catalog folder %1 is read-only: the new catalog cannot be put there")
                                   .arg(catalogDir));
        if (err == ENOENT)
            throw EDatabaseError(QStringLiteral("The catalog folder %1 does not exist").arg(catalogDir));
        if (err == ENOSPC)
            throw EDatabaseError(QStringLiteral("The disk of %1 is full").arg(catalogDir));
        throw EDatabaseError(QStringLiteral("Cannot make a temporary folder in %1: %2").arg(catalogDir, errnoText(err)));
    }
    m_path = QFile::decodeName(templ);
    // The lock comes into place already held: a recovery that looks in between finds a
    // folder without a lock file (one it leaves alone while it is young), never a free one.
    const QString lock = m_path + QStringLiteral("/owner.lock");
    m_owner = std::make_unique<TFileLock>(lock + QStringLiteral(".new"));
    if (!m_owner->tryLock() || ::rename(fsName(lock + QStringLiteral(".new")).constData(), fsName(lock).constData()) != 0
        || !QDir().mkdir(newTablesDir())) {
        QDir(m_path).removeRecursively();
        throw EDatabaseError(QStringLiteral("Cannot make a temporary folder in %1").arg(catalogDir));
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
    bool stopped = false;
    try {
        return std::make_unique<TImportLock>(storePath, [&](const QString &text) {
            stopped = waiting && !waiting(text);
            return !stopped;
        });
    } catch (const EDatabaseError &e) {
        if (stopped)
            throw EOperationCancelled();
        qCWarning(lcSwap) << "no import lock for" << storePath << ":" << e.message();
        return nullptr;
    }
}

// ---------------------------------------------------------------- swap and recovery

void swapCatalog(const QString &catalogDir, const QString &storePath, const TStagingFolder &staging,
                 const TSwapCheckpoint &checkpoint)
{
    const QDir dir(catalogDir);
    if (QFileInfo(storePath).absolutePath() != QFileInfo(catalogDir).absoluteFilePath())
        throw EDatabaseError(QStringLiteral("The store of %1 is not beside its tables (%2); the catalog is not replaced")
                                 .arg(catalogDir, storePath));
    const QString stagingName = dir.relativeFilePath(staging.path());
    const QString oldDir = staging.path() + QStringLiteral("/old");
    if (!QDir().mkpath(oldDir))
        throw EDatabaseError(QStringLiteral("Cannot make a temporary folder in %1").arg(catalogDir));

    Journal journal;
    journal.staging = stagingName;
    // The old catalog moves out first: every spelling of the six names, then the store with
    // the files that belong to it.
    QHash<QString, QString> spelling;   // upper-case name -> the old file's name
    for (const QString &e : TCatalogFolder(catalogDir).catalogEntries()) {
        journal.moves << Move{e, stagingName + QStringLiteral("/old/") + e};
        if (!spelling.contains(e.toUpper()))
            spelling.insert(e.toUpper(), e);
    }
    const QString storeName = QFileInfo(storePath).fileName();
    for (const char *suffix : kStoreSuffixes) {
        const QString f = storeName + QLatin1String(suffix);
        if (present(dir.filePath(f)))
            journal.moves << Move{f, stagingName + QStringLiteral("/old/") + f};
    }
    // Then the new one moves in, the store last.
    const QStringList fresh = QDir(staging.newTablesDir()).entryList(QDir::Files, QDir::Name);
    for (const QString &f : fresh)
        journal.moves << Move{stagingName + QStringLiteral("/new/") + f, spelling.value(f.toUpper(), f)};
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        if (present(staging.newStorePath() + QLatin1String(suffix)))
            throw EDatabaseError(QStringLiteral("The new catalog store is still in use; the catalog is not replaced"));
    journal.moves << Move{dir.relativeFilePath(staging.newStorePath()), storeName};

    const QString path = journalPath(storePath);
    writeJournal(path, journal);
    runJournal(path, journal, checkpoint, QStringLiteral("the catalog in %1").arg(catalogDir));
    qCInfo(lcSwap) << "replaced the catalog in" << catalogDir << "with" << fresh;
}

void replaceStore(const QString &newStore, const QString &storePath, const TSwapCheckpoint &checkpoint)
{
    const QFileInfo store(storePath);
    const QDir dir = store.absoluteDir();
    if (QFileInfo(newStore).absoluteDir() != dir)
        throw EDatabaseError(QStringLiteral("The new store %1 is not beside %2").arg(newStore, storePath));
    const QString storeName = store.fileName();
    const QString retired = storeName + QStringLiteral(".retired");
    Journal journal;
    // The old store leaves together with its log and shared memory under a retired name, and
    // is deleted once the new one is in place. A log left beside the new file would be
    // replayed into it.
    for (const char *suffix : kStoreSuffixes) {
        const QString from = storeName + QLatin1String(suffix);
        QFile::remove(dir.filePath(retired + QLatin1String(suffix)));   // a left-over of a killed program
        if (!present(dir.filePath(from)))
            continue;
        journal.moves << Move{from, retired + QLatin1String(suffix)};
        journal.removed << retired + QLatin1String(suffix);
    }
    journal.moves << Move{QFileInfo(newStore).fileName(), storeName};
    const QString path = journalPath(storePath);
    writeJournal(path, journal);
    runJournal(path, journal, checkpoint, QStringLiteral("the catalog store %1").arg(storePath));
}

bool catalogNeedsRecovery(const QString &catalogDir, const QString &storePath)
{
    if (present(journalPath(storePath)) || present(journalPath(storePath) + QStringLiteral(".tmp")))
        return true;
    return !QDir(catalogDir)
                .entryList({QLatin1String(kStagingPrefix) + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)
                .isEmpty();
}

void recoverCatalog(const QString &catalogDir, const QString &storePath)
{
    const QString path = journalPath(storePath);
    const QDir dir = QFileInfo(path).absoluteDir();
    Journal journal;
    bool have = false;
    try {
        have = readJournal(path, &journal);
    } catch (const EDatabaseError &e) {
        // Written by rename: a journal that is not whole was never acted on.
        qCWarning(lcSwap) << e.message() << "- removed";
        QFile::remove(path);
    }
    QFile::remove(path + QStringLiteral(".tmp"));
    const auto outside = [](const Move &m) { return !insideFolder(m.from) || !insideFolder(m.to); };
    if (have && std::any_of(journal.moves.begin(), journal.moves.end(), outside)) {
        qCWarning(lcSwap) << "the update journal" << path << "names files outside its folder - removed";
        QFile::remove(path);
        have = false;
    }
    if (have) {
        // What comes in was complete before the journal was written: finish the swap.
        const qsizetype done = movesDone(dir, journal.moves);
        const QString why = rollForward(dir, journal.moves, done);
        if (!why.isEmpty()) {
            qCWarning(lcSwap) << "cannot finish the interrupted catalog update in" << dir.path() << ":" << why;
            const QString undo = rollBack(dir, journal.moves, movesDone(dir, journal.moves));
            if (!undo.isEmpty())
                throw EDatabaseError(QStringLiteral("An interrupted catalog update in %1 can be neither finished (%2) "
                                                    "nor undone (%3)")
                                         .arg(dir.path(), why, undo));
            qCInfo(lcSwap) << "undid the interrupted catalog update in" << dir.path();
            journal.removed.clear();   // what was to go is back in its place
        } else {
            qCInfo(lcSwap) << "finished the interrupted catalog update in" << dir.path();
        }
        finishJournal(path, journal);
    }
    // Staging folders of updates that ended without cleaning up; a live one keeps its lock.
    const QDir catalog(catalogDir);
    const QStringList stale =
        catalog.entryList({QLatin1String(kStagingPrefix) + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &s : stale) {
        const QString lock = catalog.filePath(s) + QStringLiteral("/owner.lock");
        // Without its lock file a folder is being made this moment, or was left by a program
        // killed while making it: only the latter is old.
        if (!present(lock)
            && QFileInfo(catalog.filePath(s)).lastModified().secsTo(QDateTime::currentDateTime()) < 600)
            continue;
        TFileLock owner(lock);
        if (owner.tryLock())
            QDir(catalog.filePath(s)).removeRecursively();
    }
}
