/*
 * Keeps the records of fetched files, partial downloads and the download queue in an SQLite store
 * inside the library's folder, and works out where the files themselves lie. Record access goes
 * through store(): readers pass false and take a missing store as an empty library, while writers
 * pass true, which makes the folder, the store and its tables on first use. A file's catalog facts
 * travel through bindFile() and readFile(), which share one column order. Whether a file is held
 * is settled by its record and its size on the disk, and compare() sets records against the
 * catalog's store.
 */
#include "update/library.h"

#include "db/store.h"
#include "update/addresses.h"
#include "update/updateerror.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcLibrary, "orvbrow.library")

namespace {

const QString kOwnFolder = QStringLiteral(".orvbrow");
const QString kStoreName = QStringLiteral("library.sqlite");
const QString kSchemaKey = QStringLiteral("library:schema");

// store() runs these once, when the store has no schema mark yet. A store already marked skips
// them, so a table or column added here does not reach existing libraries by itself.
const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS library_files ("
    " path TEXT PRIMARY KEY, file_id INTEGER, file_name TEXT, orv_dir TEXT, version TEXT, date TEXT,"
    " size INTEGER, address TEXT, bytes INTEGER, sha256 TEXT, fetched TEXT, unpacked TEXT)",
    "CREATE TABLE IF NOT EXISTS library_partial ("
    " path TEXT PRIMARY KEY, address TEXT, etag TEXT, last_modified TEXT)",
    // The ids of downloads are never used again: the window tells downloads apart by them.
    "CREATE TABLE IF NOT EXISTS library_queue ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT, file_id INTEGER, file_name TEXT, orv_dir TEXT, version TEXT,"
    " date TEXT, size INTEGER, address TEXT, unpack INTEGER, state TEXT, error TEXT)",
};

// The file's columns in the order the tables keep them (after the path).
const char kFileColumns[] = "file_id, file_name, orv_dir, version, date, size, address";

// Fills seven parameters, first to first + 6, in the order of kFileColumns; a change to that list
// must be made here and in readFile() too. SQLite counts parameters from 1 but result columns from
// 0, so a file after the path is bound from 2 and read from 1.
void bindFile(TStatement &s, int first, const TComponentFile &f)
{
    s.bind(first, f.fileId);
    s.bind(first + 1, f.fileName);
    s.bind(first + 2, f.orvDir);
    s.bind(first + 3, f.version);
    if (f.date.isValid())
        s.bindText(first + 4, f.date.toString(Qt::ISODate));
    else
        s.bindNull(first + 4);
    s.bind(first + 5, f.size);
    s.bind(first + 6, f.address);
}

TComponentFile readFile(const TStatement &s, int first)
{
    TComponentFile f;
    f.fileId = s.int64(first);
    f.fileName = s.text(first + 1);
    f.orvDir = s.text(first + 2);
    f.version = s.text(first + 3);
    f.date = QDate::fromString(s.text(first + 4), Qt::ISODate);
    f.size = s.int64(first + 5);
    f.address = s.text(first + 6);
    return f;
}

// These words are what the queue table holds, and queue() turns them back into states. Renaming
// one would make rows already stored under the old word read as Queued.
const char *stateName(TQueuedDownload::TState state)
{
    switch (state) {
    case TQueuedDownload::TState::Paused: return "paused";
    case TQueuedDownload::TState::Failed: return "failed";
    case TQueuedDownload::TState::Queued: break;
    }
    return "queued";
}

TLibraryEntry readEntry(const TStatement &s)
{
    TLibraryEntry e;
    e.path = s.text(0);
    e.file = readFile(s, 1);
    e.bytes = s.int64(8);
    e.sha256 = s.text(9).toLatin1();
    e.fetched = QDateTime::fromString(s.text(10), Qt::ISODateWithMs);
    // This sets the label without shifting the clock, which is right because record() converts the
    // time to UTC before writing it.
    e.fetched.setTimeSpec(Qt::UTC);
    e.unpacked = s.text(11);
    return e;
}

QString entrySelect()
{
    return QStringLiteral("SELECT path, %1, bytes, sha256, fetched, unpacked FROM library_files").arg(QLatin1String(kFileColumns));
}

// A path of ours below the folder: relative, without "." or "..".
bool isOwnRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(u'/'))
        return false;
    // An empty part also refuses doubled and trailing slashes: "a/b.zip" passes, while "a//b",
    // "a/" and "a/../b" do not. remove() relies on this before it deletes anything.
    for (const QString &p : path.split(u'/'))
        if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String(".."))
            return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------- settings

QString TLibrarySettings::defaultFolder()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.local/share");
    return dir + QStringLiteral("/orvbrow/components");
}

TLibrarySettings TLibrarySettings::load(const QString &settingsFile)
{
    TLibrarySettings s;
    if (settingsFile.isEmpty() || !QFileInfo::exists(settingsFile))
        return s;
    QSettings ini(settingsFile, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Downloads"));
    const QString folder = ini.value(QStringLiteral("Folder")).toString().trimmed();
    if (!folder.isEmpty()) {
        // A relative folder would depend on where the program was started, so it is refused and
        // the default stays. For "~/", mid(1) keeps the slash: with the home /home/u, "~/orv"
        // becomes /home/u/orv. A bare "~" or "~name/x" is refused as well.
        if (QDir::isAbsolutePath(folder) || folder.startsWith(QLatin1String("~/")))
            s.folder = QDir::cleanPath(folder.startsWith(QLatin1String("~/")) ? QDir::homePath() + folder.mid(1) : folder);
        else
            qCWarning(lcLibrary) << "ignoring Folder in" << ini.fileName() << ": not an absolute path:" << folder;
    }
    if (ini.contains(QStringLiteral("Concurrent"))) {
        bool ok = false;
        const int n = ini.value(QStringLiteral("Concurrent")).toInt(&ok);
        // Values such as 0, 9 or "three" leave the default of 3 in place.
        if (ok && n >= 1 && n <= 8)
            s.concurrent = n;
        else
            qCWarning(lcLibrary) << "ignoring Concurrent in" << ini.fileName() << ": not a number from 1 to 8";
    }
    // Read as text so that "yes" is understood too; any other word, or no key at all, means false,
    // without a warning.
    const QString unpack = ini.value(QStringLiteral("Unpack")).toString().trimmed().toLower();
    s.unpack = unpack == QLatin1String("true") || unpack == QLatin1String("1") || unpack == QLatin1String("yes");
    ini.endGroup();
    return s;
}

QString TLibraryStatus::text() const
{
    switch (state) {
    case TState::UpdateAvailable: return QStringLiteral("Update available");
    case TState::NotInCatalog: return QStringLiteral("Not in the catalog");
    case TState::Current: break;
    }
    return QString();
}

// ---------------------------------------------------------------- the library

TLibraryHoldings::TLibraryHoldings(QString folder, const QList<TLibraryEntry> &entries) : m_folder(std::move(folder))
{
    for (const TLibraryEntry &e : entries)
        m_byPath.insert(e.path, e);
}

QString TLibraryHoldings::heldPath(const TComponentFile &file) const
{
    QString why;
    const QString path = libraryPathOf(file, &why);
    const auto e = m_byPath.constFind(path);
    // The order matters: the iterator may be read only after the test against cend(). The size on
    // the disk catches a file cut short or grown since it was recorded; its contents are not
    // hashed again, which keeps this quick for many files.
    if (path.isEmpty() || e == m_byPath.cend() || file.differsFrom(e->file)
        || QFileInfo(m_folder + u'/' + path).size() != e->bytes)
        return QString();
    return path;
}

bool TLibrary::holds(const TComponentFile &file)
{
    QString why;
    const QString path = libraryPathOf(file, &why);
    if (path.isEmpty())
        return false;
    const std::optional<TLibraryEntry> e = entry(path);
    // The one entry goes through TLibraryHoldings so that a single look-up and a bulk one follow
    // the same rule.
    return e && !TLibraryHoldings(m_folder, {*e}).heldPath(file).isEmpty();
}

// Cleaning drops a trailing slash, so the paths joined below with "/" come out with a single one:
// "/data/lib/" is kept as "/data/lib".
TLibrary::TLibrary(QString folder) : m_folder(QDir::cleanPath(std::move(folder))) {}

// Defined here because the header only declares TStore, and unique_ptr needs the complete type to
// delete it.
TLibrary::~TLibrary() = default;

QString TLibrary::storePath() const
{
    return m_folder + u'/' + kOwnFolder + u'/' + kStoreName;
}

QString TLibrary::absolutePath(const QString &path) const
{
    return m_folder + u'/' + path;
}

namespace {

// A file's own name among the library's partial and staging files: from its path, so that no
// name the catalog gives can reach another's.
QString keyOf(const QString &path)
{
    // The first 32 hex digits stand for 16 bytes of the hash. The same path gives the same key in
    // every run, which is how a later fetch finds the partial file again.
    return QString::fromLatin1(QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

} // namespace

QString TLibrary::partPath(const QString &path) const
{
    return m_folder + u'/' + kOwnFolder + QStringLiteral("/partial/") + keyOf(path) + QStringLiteral(".part");
}

QString TLibrary::stagingPath(const QString &path) const
{
    return m_folder + u'/' + kOwnFolder + QStringLiteral("/unpacking/") + keyOf(path);
}

QString TLibrary::rejectedPath(const QString &path) const
{
    return rejectedFolder() + u'/' + path;
}

QString TLibrary::rejectedFolder() const
{
    return m_folder + u'/' + kOwnFolder + QStringLiteral("/rejected");
}

TLibrary::TRejected TLibrary::rejected() const
{
    TRejected r;
    // Refused files keep their library path below this folder, so the walk goes into subfolders;
    // Hidden makes names that start with a dot count too.
    QDirIterator it(rejectedFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++r.files;
        r.bytes += it.fileInfo().size();
    }
    return r;
}

TLibrary::TRejected TLibrary::clearRejected()
{
    // The totals have to be taken first, as there is nothing left to count after the removal.
    const TRejected was = rejected();
    QDir(rejectedFolder()).removeRecursively();
    return was;
}

void TLibrary::trimRejected(qint64 maxBytes, const QString &keep)
{
    struct TAside {
        QString path;
        qint64 bytes;
        QDateTime when;
    };
    QList<TAside> all;
    qint64 total = 0;
    QDirIterator it(rejectedFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        all.append({it.filePath(), it.fileInfo().size(), it.fileInfo().lastModified()});
        total += all.last().bytes;
    }
    // The oldest go first; the one just put aside last.
    std::sort(all.begin(), all.end(), [&keep](const TAside &a, const TAside &b) {
        // When just one of the two is keep, the other sorts before it whatever their times. The
        // match is by exact text, so keep has to be spelled as the walk spells it, starting with
        // rejectedFolder().
        if ((a.path == keep) != (b.path == keep))
            return b.path == keep;
        return a.when < b.when;
    });
    for (const TAside &a : std::as_const(all)) {
        // With files of 5, 4 and 3 bytes, oldest first, and a limit of 7, the total of 12 falls to
        // 7 after the first and the loop stops. Being last does not spare keep: it goes too if it
        // alone exceeds the limit.
        if (total <= maxBytes)
            break;
        // A file that cannot be removed still counts, so the next ones are taken in its place.
        if (QFile::remove(a.path))
            total -= a.bytes;
    }
}

bool TLibrary::exists() const
{
    return QFileInfo::exists(storePath());
}

void TLibrary::checkWritable() const
{
    if (!QDir().mkpath(m_folder)) {
        // mkpath says no more than that; the first folder of the path that exists tells why.
        QString existing = m_folder;
        // Climbs one folder at a time: for /data/x/y where just /data exists, the message names
        // /data.
        while (!existing.isEmpty() && !QFileInfo::exists(existing))
            existing = QFileInfo(existing).path();
        throw EUpdateError(QStringLiteral("The library folder %1 cannot be made: %2 cannot be written")
                               .arg(m_folder, existing));
    }
    // mkpath also succeeds for a folder that is already there, whatever its permissions, so
    // writing needs a check of its own.
    if (::access(QFile::encodeName(m_folder).constData(), W_OK) != 0)
        throw EUpdateError(QStringLiteral("The library folder %1 cannot be written: %2")
                               .arg(m_folder, QString::fromLocal8Bit(std::strerror(errno))));
}

TStore *TLibrary::store(bool create)
{
    // An open connection is used again unless a write is asked for and it is read-only; then it is
    // replaced and the old one destroyed. A pointer got with store(false) must therefore not be
    // used after a later store(true).
    if (m_store && (!create || !m_store->readOnly()))
        return m_store.get();
    // Looking into a library that was never used leaves nothing behind on the disk.
    if (!create && !exists())
        return nullptr;
    try {
        // Comes before the opening so that a folder that cannot be written is reported as such,
        // not as a database error.
        if (create)
            checkWritable();
        m_store = TStore::open(storePath(), create);
        // A read-only store cannot be given its tables, which is why the readers ask hasTable()
        // before they query. The mark is written in the same transaction as the tables, so it is
        // committed together with them.
        if (!m_store->readOnly() && m_store->meta(kSchemaKey).isEmpty()) {
            TStoreTransaction tx(m_store.get());
            for (const char *sql : kSchema)
                m_store->exec(QString::fromLatin1(sql));
            m_store->setMeta(kSchemaKey, QStringLiteral("1"));
            tx.commit();
        }
    } catch (const EUpdateError &) {
        // Dropping the store makes the next call open it afresh instead of handing out one whose
        // tables may be missing.
        m_store.reset();
        throw;
    } catch (const EDatabaseError &e) {
        m_store.reset();
        throw EUpdateError(QStringLiteral("The library's store cannot be opened: %1").arg(e.message()));
    }
    // The opening may yield a read-only store even when writing was asked for. It stays in
    // m_store, where later reads can use it.
    if (create && m_store->readOnly())
        throw EUpdateError(QStringLiteral("The library's store %1 cannot be written").arg(storePath()));
    return m_store.get();
}

QList<TLibraryEntry> TLibrary::entries()
{
    QList<TLibraryEntry> out;
    TStore *s = store(false);
    if (!s || !s->hasTable(QStringLiteral("library_files")))
        return out;
    TQuery q(s, entrySelect() + QStringLiteral(" ORDER BY path"));
    while (q->step())
        out << readEntry(*q);
    return out;
}

std::optional<TLibraryEntry> TLibrary::entry(const QString &path)
{
    TStore *s = store(false);
    if (!s || !s->hasTable(QStringLiteral("library_files")))
        return std::nullopt;
    TQuery q(s, entrySelect() + QStringLiteral(" WHERE path = ?"));
    q->bind(1, path);
    if (!q->step())
        return std::nullopt;
    return readEntry(*q);
}

void TLibrary::record(const TLibraryEntry &e)
{
    TStore *s = store(true);
    // The twelve parameters are the path (1), the file's seven columns (2 to 8) and the four after
    // them (9 to 12). REPLACE drops the whole old row of that path, so nothing of an earlier
    // version, such as its unpacked folder, carries over.
    TQuery q(s, QStringLiteral("INSERT OR REPLACE INTO library_files (path, %1, bytes, sha256, fetched, unpacked)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                    .arg(QLatin1String(kFileColumns)));
    q->bind(1, e.path);
    bindFile(*q, 2, e.file);
    q->bind(9, e.bytes);
    q->bindText(10, QString::fromLatin1(e.sha256));
    q->bindText(11, e.fetched.toUTC().toString(Qt::ISODateWithMs));
    if (e.unpacked.isEmpty())
        q->bindNull(12);
    else
        q->bindText(12, e.unpacked);
    q->step();
}

// The disk is cleared before the row is deleted: if a removal fails, the exception leaves the
// entry in place and the call can be repeated. A file already gone is no error. For a path that is
// not a plain relative one the disk is left alone, but the row still goes.
void TLibrary::remove(const QString &path)
{
    const std::optional<TLibraryEntry> e = entry(path);
    if (isOwnRelativePath(path)) {
        const QString file = absolutePath(path);
        if (QFileInfo::exists(file) && !QFile::remove(file))
            throw EUpdateError(QStringLiteral("The file %1 cannot be removed").arg(file));
        // An archive that was not unpacked has an empty folder name, which the check refuses.
        // Without it absolutePath() would yield the library's own folder, and the recursive
        // removal would take everything in it.
        if (e && isOwnRelativePath(e->unpacked)) {
            QDir unpacked(absolutePath(e->unpacked));
            if (unpacked.exists() && !unpacked.removeRecursively())
                throw EUpdateError(QStringLiteral("The folder %1 cannot be removed").arg(unpacked.path()));
        }
    }
    // Without an entry there is no row to delete, and returning here avoids making a store just
    // for that.
    if (!e)
        return;
    TQuery q(store(true), QStringLiteral("DELETE FROM library_files WHERE path = ?"));
    q->bind(1, path);
    q->step();
}

TArchiveVersion TLibrary::partialVersion(const QString &path)
{
    TArchiveVersion v;
    TStore *s = store(false);
    // Without a store, table or row the result stays as constructed, with no source or validators
    // filled in.
    if (!s || !s->hasTable(QStringLiteral("library_partial")))
        return v;
    TQuery q(s, QStringLiteral("SELECT address, etag, last_modified FROM library_partial WHERE path = ?"));
    q->bind(1, path);
    if (q->step()) {
        v.source = q->text(0);
        v.etag = q->text(1).toLatin1();
        v.lastModified = q->text(2).toLatin1();
    }
    return v;
}

void TLibrary::setPartialVersion(const QString &path, const TArchiveVersion &v)
{
    // One row a path: the validators of a new download replace those of the earlier one.
    TQuery q(store(true), QStringLiteral("INSERT OR REPLACE INTO library_partial (path, address, etag, last_modified)"
                                         " VALUES (?, ?, ?, ?)"));
    q->bind(1, path);
    q->bind(2, v.source);
    q->bindText(3, QString::fromLatin1(v.etag));
    q->bindText(4, QString::fromLatin1(v.lastModified));
    q->step();
}

void TLibrary::forgetPartial(const QString &path)
{
    TStore *s = store(false);
    // There is nothing to forget without a store, and a read-only one is left as it is rather than
    // failing the caller. A writable store got its tables in store(), so hasTable() is not needed.
    // Only the record goes; the partial file itself is not touched.
    if (!s || s->readOnly())
        return;
    TQuery q(s, QStringLiteral("DELETE FROM library_partial WHERE path = ?"));
    q->bind(1, path);
    q->step();
}

TLibrary::TBatch::TBatch(TLibrary &library)
{
    try {
        // The changes made during the batch call store(true) themselves and get this same
        // connection, so they fall inside the transaction begun here. The library must outlive the
        // batch, which keeps a bare pointer to its store.
        m_store = library.store(true);
        m_store->begin();
    } catch (const EDatabaseError &e) {
        // Each change then fails (or is written) on its own, as without a batch.
        qCWarning(lcLibrary) << "the queue's changes are written one by one:" << e.message();
        m_store = nullptr;
    }
}

TLibrary::TBatch::~TBatch()
{
    if (!m_store)
        return;
    // The commit happens however the scope is left, also when an exception passes through, so
    // changes made before it are kept. A destructor must not throw, so a failed commit is logged,
    // and the rollback keeps the connection from staying inside the transaction.
    try {
        m_store->commit();
    } catch (const EDatabaseError &e) {
        qCWarning(lcLibrary) << "the queue's changes are not kept:" << e.message();
        try {
            m_store->rollback();
        } catch (const EDatabaseError &) {
        }
    }
}

QList<TQueuedDownload> TLibrary::queue()
{
    QList<TQueuedDownload> out;
    TStore *s = store(false);
    if (!s || !s->hasTable(QStringLiteral("library_queue")))
        return out;
    // Ids grow with each addition, so this is the order in which the downloads were queued. The
    // result columns are id 0, path 1, the file 2 to 8, then unpack 9, state 10 and error 11.
    TQuery q(s, QStringLiteral("SELECT id, path, %1, unpack, state, error FROM library_queue ORDER BY id")
                    .arg(QLatin1String(kFileColumns)));
    while (q->step()) {
        TQueuedDownload d;
        d.id = q->int64(0);
        d.path = q->text(1);
        d.file = readFile(*q, 2);
        d.unpack = q->int64(9) != 0;
        const QString state = q->text(10);
        d.state = state == QLatin1String("paused")   ? TQueuedDownload::TState::Paused
                  : state == QLatin1String("failed") ? TQueuedDownload::TState::Failed
                                                     : TQueuedDownload::TState::Queued;
        d.error = q->text(11);
        out << d;
    }
    return out;
}

// The id in d is not used: the table gives a new one, which is returned for later calls to
// setQueueState() and removeFromQueue(). The path is not unique here, so queuing the same file
// twice makes two rows.
qint64 TLibrary::addToQueue(const TQueuedDownload &d)
{
    TStore *s = store(true);
    TQuery q(s, QStringLiteral("INSERT INTO library_queue (path, %1, unpack, state, error) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                    .arg(QLatin1String(kFileColumns)));
    q->bind(1, d.path);
    bindFile(*q, 2, d.file);
    q->bind(9, d.unpack ? 1 : 0);
    q->bindText(10, QString::fromLatin1(stateName(d.state)));
    q->bindText(11, d.error);
    q->step();
    return q->lastInsertId();
}

void TLibrary::setQueueState(qint64 id, TQueuedDownload::TState state, const QString &error)
{
    // The error is written every time, so a change of state without one clears the message of an
    // earlier failure. An id no longer in the queue matches no row and changes nothing.
    TQuery q(store(true), QStringLiteral("UPDATE library_queue SET state = ?, error = ? WHERE id = ?"));
    q->bindText(1, QString::fromLatin1(stateName(state)));
    q->bindText(2, error);
    q->bind(3, id);
    q->step();
}

void TLibrary::removeFromQueue(qint64 id)
{
    TQuery q(store(true), QStringLiteral("DELETE FROM library_queue WHERE id = ?"));
    q->bind(1, id);
    q->step();
}

// Gives one status for each entry, in the same order, even for files the catalog no longer has;
// updatesAvailable() pairs the two lists by index and depends on that.
QList<TLibraryStatus> TLibrary::compare(const QList<TLibraryEntry> &entries, TStore *catalog)
{
    QList<TLibraryStatus> out;
    TStoreRead read(catalog);
    for (const TLibraryEntry &e : entries) {
        TLibraryStatus st;
        if (const auto now = catalogfilerecords::find(catalog, e.file)) {
            st.now = *now;
            // The catalog's record is the one asked and the library's the argument, the same
            // direction as in heldPath(). If they agree, the state stays Current.
            if (now->differsFrom(e.file, &st.differences))
                st.state = TLibraryStatus::TState::UpdateAvailable;
        } else {
            st.state = TLibraryStatus::TState::NotInCatalog;
        }
        out << st;
    }
    return out;
}

QList<std::pair<TLibraryEntry, TLibraryStatus>> TLibrary::updatesAvailable(TStore *catalog)
{
    QList<std::pair<TLibraryEntry, TLibraryStatus>> out;
    // The entries are read once and used for both the comparison and the result, so an index means
    // the same file in both lists.
    const QList<TLibraryEntry> all = entries();
    const QList<TLibraryStatus> states = compare(all, catalog);
    for (qsizetype i = 0; i < all.size(); ++i)
        if (states[i].state == TLibraryStatus::TState::UpdateAvailable)
            out.append({all[i], states[i]});
    return out;
}
