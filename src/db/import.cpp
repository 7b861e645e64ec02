#include "db/import.h"

#include "db/catalog.h"
#include "db/flagmask.h"
#include "db/importlock.h"
#include "db/session.h"
#include "db/store.h"
#include "paradox/table.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

Q_LOGGING_CATEGORY(lcImport, "orvbrow.import")

namespace {

TCatalogImport::Progress g_progress;
TCatalogImport::Waiting g_waiting;
QStringList g_warnings;
std::mutex g_warningsMutex;   // a load on a thread of its own adds to them

void addWarning(const QString &text)
{
    const std::lock_guard<std::mutex> lock(g_warningsMutex);
    g_warnings << text;
}

// The handlers the session's loader uses: those set from outside.
TCatalogImport::Handlers globalHandlers(const TCatalogImport::Progress &progress = {})
{
    return {{}, progress ? progress : g_progress, g_waiting};
}

// The catalog's table files as they are named in the folder (Linux names are case
// sensitive; catalogs come from systems where they are not). One listing serves all four.
class TableFiles
{
public:
    explicit TableFiles(const QString &directory)
        : m_dir(directory), m_entries(QDir(directory).entryList(QDir::Files | QDir::NoDotAndDotDot))
    {
    }
    QString find(const QString &name) const
    {
        for (const QString &e : m_entries)
            if (e.compare(name, Qt::CaseInsensitive) == 0)
                return m_dir.filePath(e);
        return QString();
    }

private:
    QDir m_dir;
    QStringList m_entries;
};

QString metaKey(const QString &file)
{
    return QStringLiteral("source:") + file.toUpper();
}

// What identifies one version of a table file: a fresh download changes both.
QString fileStamp(const QString &path)
{
    if (path.isEmpty())
        return QString();
    const QFileInfo fi(path);
    return QStringLiteral("%1/%2").arg(fi.lastModified().toMSecsSinceEpoch()).arg(fi.size());
}

TFieldType mapType(paradox::FieldType t)
{
    using P = paradox::FieldType;
    switch (t) {
    case P::Alpha: return TFieldType::ftString;
    case P::Date: return TFieldType::ftDate;
    case P::Short: return TFieldType::ftSmallint;
    case P::Long: return TFieldType::ftInteger;
    case P::Money: return TFieldType::ftCurrency;
    case P::Number: return TFieldType::ftFloat;
    case P::Logical: return TFieldType::ftBoolean;
    case P::Memo: return TFieldType::ftMemo;
    case P::Blob: return TFieldType::ftBlob;
    case P::FmtMemo: return TFieldType::ftFmtMemo;
    case P::Ole: return TFieldType::ftParadoxOle;
    case P::Graphic: return TFieldType::ftGraphic;
    case P::Time: return TFieldType::ftTime;
    case P::Timestamp: return TFieldType::ftDateTime;
    case P::AutoInc: return TFieldType::ftAutoInc;
    case P::Bcd: return TFieldType::ftBCD;
    case P::Bytes: return TFieldType::ftBytes;
    }
    return TFieldType::ftUnknown;
}

// Binds a value of the Paradox table as its field's kind, in the store's form. Texts go from
// the code page straight to UTF-8 and dates straight to their ISO text: a million records
// make no QString and no QDate on the way. buffer is scratch space kept across calls.
void bindValue(TStatement &s, int col, const paradox::Cursor &c, int i, paradox::FieldType t, QByteArray &buffer)
{
    using P = paradox::FieldType;
    if (c.isNull(i)) {
        s.bindNull(col);
        return;
    }
    switch (t) {
    case P::Alpha:
    case P::Memo:
    case P::FmtMemo:
        c.textUtf8(i, buffer);
        s.bindUtf8(col, buffer);
        break;
    case P::Short:
    case P::Long:
    case P::AutoInc:
        s.bindInteger(col, c.integer(i));
        break;
    case P::Logical:
        s.bindBoolean(col, c.logical(i));
        break;
    case P::Number:
    case P::Money:
        s.bindReal(col, c.number(i));
        break;
    case P::Bcd:
        s.bindReal(col, c.bcd(i).toDouble());
        break;
    case P::Date: {
        int year = 0, month = 0, day = 0;
        if (c.dateParts(i, &year, &month, &day))
            s.bindDate(col, year, month, day);
        else
            s.bindDate(col, c.date(i));   // out of range: as the date reads
        break;
    }
    case P::Time:
        s.bindTime(col, c.time(i));
        break;
    case P::Timestamp:
        s.bindDateTime(col, c.timestamp(i));
        break;
    default:
        s.bindBytes(col, c.bytes(i));
        break;
    }
}

// A store's file and the files SQLite keeps beside it.
const char *const kStoreFiles[] = {"", "-wal", "-shm", "-journal"};

void removeStoreFiles(const QString &path)
{
    for (const char *suffix : kStoreFiles)
        QFile::remove(path + QLatin1String(suffix));
}

// Our turn to load a catalog into a store: the import lock, taken after another program has
// loaded it when one is at it. The handlers hear of the wait and of its end.
class ImportTurn
{
public:
    ImportTurn(const QString &storePath, const TCatalogImport::Handlers &handlers)
        : m_lock(storePath, [this, &handlers](const QString &text) {
            m_waited = true;
            return !handlers.waiting || handlers.waiting(text);
        })
    {
        if (m_waited && handlers.progress)
            handlers.progress(0, 0);
    }

private:
    bool m_waited = false;
    TImportLock m_lock;
};

QString retiredName(const QString &storePath)
{
    return storePath + QStringLiteral(".retired");
}

// Puts the store built at tmp in place of the one at storePath. The old store leaves
// together with its log and shared memory: all of them move to a retired name, the new
// store takes the old name, and the retired files are deleted. A program that still has the
// old store open keeps its open files, which stay valid for it until it closes them (it
// notices the new store before it writes, see TStore::fileWasReplaced); SQLite never folds
// into, nor deletes by name, the log of a store whose file has moved, so nothing of the old
// store ever meets the new one. A log left beside the new file would be replayed into it.
void replaceStore(const QString &tmp, const QString &storePath)
{
    const QString retired = retiredName(storePath);
    auto rename = [](const QString &from, const QString &to) {
        return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    };
    QStringList moved;   // suffixes
    auto putBack = [&] {
        for (const QString &suffix : std::as_const(moved))
            rename(retired + suffix, storePath + suffix);
    };
    for (const char *suffix : kStoreFiles) {
        const QString from = storePath + QLatin1String(suffix);
        if (!QFileInfo::exists(from))
            continue;
        QFile::remove(retired + QLatin1String(suffix));   // a left-over of a killed program
        if (!rename(from, retired + QLatin1String(suffix))) {
            const QString why = QString::fromLocal8Bit(strerror(errno));
            putBack();
            throw EDatabaseError(QStringLiteral("Cannot replace the catalog store %1: %2").arg(storePath, why));
        }
        moved << QLatin1String(suffix);
    }
    if (!rename(tmp, storePath)) {
        const QString why = QString::fromLocal8Bit(strerror(errno));
        putBack();
        throw EDatabaseError(QStringLiteral("Cannot replace the catalog store %1: %2").arg(storePath, why));
    }
    for (const char *suffix : kStoreFiles)
        QFile::remove(retired + QLatin1String(suffix));
}

} // namespace

const QStringList &TCatalogImport::tableFiles()
{
    static const QStringList files{QStringLiteral("FILES.DB"), QStringLiteral("AUTHORS.DB"),
                                   QStringLiteral("FILESAUT.DB"), QStringLiteral("FILESCAT.DB")};
    return files;
}

void TCatalogImport::setProgressHandler(Progress handler)
{
    g_progress = std::move(handler);
}

void TCatalogImport::setWaitingHandler(Waiting handler)
{
    g_waiting = std::move(handler);
}

bool TCatalogImport::needsImport(const QString &directory, const QString &storePath)
{
    const TableFiles files(directory);
    if (files.find(QStringLiteral("FILES.DB")).isEmpty())
        return !QFileInfo::exists(storePath);   // nothing to import from: use what there is
    if (!QFileInfo::exists(storePath))
        return true;
    // A quick look at the stamps: this runs on every start.
    const auto meta = TStore::readMeta(storePath);
    if (!meta || !meta->contains(QStringLiteral("imported")))
        return true;   // damaged, foreign or half-built: build a new one
    for (const QString &f : tableFiles())
        if (meta->value(metaKey(f)) != fileStamp(files.find(f)))
            return true;
    return false;
}

QString TCatalogImport::loadingStage()
{
    return QStringLiteral("Loading the catalog…");
}

QString TCatalogImport::indexingStage()
{
    return QStringLiteral("Indexing the catalog…");
}

bool TCatalogImport::needsLoad(const QString &directory, const QString &storePath)
{
    if (needsImport(directory, storePath))
        return true;
    const auto meta = TStore::readMeta(storePath);
    const QFileInfo info(storePath);
    return meta && catalogIndexesMissing(*meta) && info.isWritable() && QFileInfo(info.absolutePath()).isWritable();
}

void TCatalogImport::importCatalog(const QString &directory, const QString &storePath, const Progress &progress)
{
    importCatalog(directory, storePath, globalHandlers(progress));
}

void TCatalogImport::importCatalog(const QString &directory, const QString &storePath, const Handlers &handlers)
{
    // The import's page cache and index sorts leave tens of megabytes free in the malloc
    // arena of the thread that ran it, which glibc keeps for good; the program goes on
    // without them. First here: given back after everything below is gone.
    const struct FreedMemoryReturned {
        ~FreedMemoryReturned()
        {
#if defined(__GLIBC__)
            malloc_trim(0);
#endif
        }
    } freedMemoryReturned;
    const Progress &report = handlers.progress;
    const TableFiles files(directory);
    const QString filesDb = files.find(QStringLiteral("FILES.DB"));
    if (filesDb.isEmpty())
        throw EDatabaseError(QStringLiteral("No catalog in %1: the table FILES.DB is missing").arg(directory));
    // Two programs building the same new store would overwrite each other's file.
    const ImportTurn turn(storePath, handlers);

    struct Source {
        QString file, path, table;
        paradox::Table data;
    };
    std::vector<Source> sources;
    qint64 total = 0;
    try {
        for (const QString &f : tableFiles()) {
            const QString path = files.find(f);
            if (path.isEmpty())
                continue;   // opening that table later says it is missing
            sources.push_back(Source{f, path, QFileInfo(f).completeBaseName().toUpper(), paradox::Table::open(path)});
            total += sources.back().data.recordCount();
        }
    } catch (const paradox::Error &e) {
        throw EDatabaseError(QStringLiteral("Cannot read the catalog: %1").arg(e.message()));
    }

    const QString tmp = storePath + QStringLiteral(".new");
    removeStoreFiles(tmp);
    if (!QDir().mkpath(QFileInfo(storePath).absolutePath()))
        throw EDatabaseError(QStringLiteral("Cannot create the folder of the store %1").arg(storePath));
    qint64 done = 0;
    try {
        auto store = TStore::open(tmp, true);
        // A half-built file is thrown away on failure, so it needs no journal.
        store->exec(QStringLiteral("PRAGMA journal_mode=OFF"));
        store->exec(QStringLiteral("PRAGMA synchronous=OFF"));
        store->exec(QStringLiteral("PRAGMA cache_size=-65536"));
        TStoreTransaction tx(store.get());
        bool masksFilled = false;
        if (handlers.stage)
            handlers.stage(loadingStage());
        if (report)
            report(0, total);
        for (Source &src : sources) {
            QList<TFieldDef> defs;
            for (const paradox::Field &f : src.data.fields())
                defs << TFieldDef{f.name, mapType(f.type), f.type == paradox::FieldType::Alpha ? f.size : 0};
            store->createTable(src.table, defs);
            const int n = src.data.fieldCount();
            std::vector<paradox::FieldType> types;
            for (const paradox::Field &f : src.data.fields())
                types.push_back(f.type);
            QStringList names, values;
            for (int i = 0; i < n; ++i) {
                names << TStore::quoteIdentifier(defs[i].name);
                values << QStringLiteral("?%1").arg(i + 1);
            }
            // The files' flag mask goes in with each row, from the values bound to it, rather
            // than in a second pass that rewrites every row. A flag bound as a logical is the
            // integer the row keeps, so the mask is the one createCatalogIndexes would give.
            if (src.table == QLatin1String("FILES")) {
                QStringList columns;
                for (const TFieldDef &d : defs)
                    columns << d.name;
                const auto mask = catalogFlagMask(columns);
                const bool logical = mask && std::all_of(mask->flags.begin(), mask->flags.end(), [&](const QString &f) {
                    return types[size_t(columns.indexOf(f))] == paradox::FieldType::Logical;
                });
                if (logical) {
                    TFlagMask::addColumn(store.get(), *mask);
                    names << TStore::quoteIdentifier(TFlagMask::column());
                    values << TFlagMask::maskSql(*mask, [&](int flag) {
                        return QStringLiteral("?%1").arg(columns.indexOf(mask->flags[flag]) + 1);
                    });
                    masksFilled = true;
                }
            }
            TStatement *ins = store->prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                                 .arg(TStore::quoteIdentifier(src.table), names.join(u','),
                                                      values.join(u',')));
            QList<TIndexDef> usable;
            for (const TCatalogTableDef &def : catalogStoreSchema())
                if (def.name == src.table)
                    for (const TIndexDef &ix : def.indexes)
                        if (std::any_of(defs.begin(), defs.end(), [&](const TFieldDef &d) {
                                return d.name.compare(ix.field, Qt::CaseInsensitive) == 0;
                            }))
                            usable << ix;
            // The records as the file holds them, front to back; the indexes sort them
            // afterwards.
            std::vector<QByteArray> buffers(static_cast<size_t>(n));
            for (paradox::Cursor c = src.data.cursor(); c.next();) {
                TQuery row(ins);
                for (int i = 0; i < n; ++i)
                    bindValue(*row, i + 1, c, i, types[size_t(i)], buffers[size_t(i)]);
                row->step();
                if ((++done & 0xfff) == 0 && report)
                    report(done, total);
            }
            // Indexes after the rows: one sort instead of a million insertions into a tree.
            store->createIndexes(src.table, usable);
            store->setMeta(metaKey(src.file), fileStamp(src.path));
        }
        if (handlers.stage)
            handlers.stage(indexingStage());
        createCatalogIndexes(store.get(), report, masksFilled);
        for (const QString &f : tableFiles())
            if (files.find(f).isEmpty())
                store->setMeta(metaKey(f), QString());
        store->setMeta(QStringLiteral("imported"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        tx.commit();
        store->exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    } catch (const paradox::Error &e) {
        removeStoreFiles(tmp);
        throw EDatabaseError(QStringLiteral("Cannot read the catalog: %1").arg(e.message()));
    } catch (const EOperationCancelled &) {
        removeStoreFiles(tmp);
        throw;
    } catch (const EDatabaseError &e) {
        removeStoreFiles(tmp);
        throw EDatabaseError(QStringLiteral("Cannot import the catalog of %1: %2").arg(directory, e.message()));
    }
    if (report) {
        try {
            report(total, total);
        } catch (const EOperationCancelled &) {
            // Too late: the new store is complete, and taking it costs less than the work again.
        }
    }

    try {
        replaceStore(tmp, storePath);
    } catch (...) {
        removeStoreFiles(tmp);
        throw;
    }
    QFile::remove(tmp + QStringLiteral("-wal"));
    QFile::remove(tmp + QStringLiteral("-shm"));
    qCInfo(lcImport) << "imported" << done << "records from" << directory << "into" << storePath;
}

namespace {

// The session's loader: imports when needed; when that fails and an older store is there,
// that one is used, with a warning.
void loadInto(const QString &directory, const QString &storePath, const TCatalogImport::Handlers &handlers)
{
    if (!TCatalogImport::needsImport(directory, storePath))
        return;
    try {
        const ImportTurn turn(storePath, handlers);
        // The program we waited for may have loaded this very catalog.
        if (TCatalogImport::needsImport(directory, storePath))
            TCatalogImport::importCatalog(directory, storePath, handlers);
    } catch (const EOperationCancelled &) {
        throw;
    } catch (const EDatabaseError &e) {
        bool usable = false;
        try {
            usable = TStore::open(storePath)->hasTable(QStringLiteral("FILES"));
        } catch (const EDatabaseError &) {
        }
        if (!usable)
            throw;
        addWarning(e.message() + QStringLiteral("\nThe catalog loaded before is shown instead."));
    }
}

// A store that an earlier version built lacks the indexes of filters and searches: they
// are added to it, in its own transaction (another program reading it sees them all or
// none). One that cannot be written goes without them.
void addMissingIndexes(const QString &storePath, const TCatalogImport::Handlers &handlers)
{
    const auto meta = TStore::readMeta(storePath);
    if (!meta || !catalogIndexesMissing(*meta))
        return;
    const QFileInfo info(storePath);
    if (!info.isWritable() || !QFileInfo(info.absolutePath()).isWritable())
        return;
    const ImportTurn turn(storePath, handlers);
    auto store = TStore::open(storePath);
    if (!catalogIndexesMissing({{QStringLiteral("layout"), store->meta(QStringLiteral("layout"))}}))
        return;   // another program added them while we waited
    if (handlers.stage)
        handlers.stage(TCatalogImport::indexingStage());
    createCatalogIndexes(store.get(), handlers.progress);
    qCInfo(lcImport) << "added the search indexes to" << storePath;
}

} // namespace

void TCatalogImport::loadCatalog(const QString &directory, const QString &storePath, const Handlers &handlers)
{
    loadInto(directory, storePath, handlers);
    if (!QFileInfo::exists(storePath))
        return;
    try {
        addMissingIndexes(storePath, handlers);
    } catch (const EOperationCancelled &) {
        // Nothing was added; the next start offers it again.
        qCInfo(lcImport) << "adding the search indexes to" << storePath << "was cancelled";
    } catch (const EDatabaseError &e) {
        // The catalog works without them: filters and searches only take longer.
        qCWarning(lcImport) << "cannot add the search indexes to" << storePath << ":" << e.message();
    }
}

void TCatalogImport::install()
{
    TSession::instance().setCatalogLoader([](const QString &directory, const QString &storePath) {
        loadInto(directory, storePath, globalHandlers());
    });
}

QStringList TCatalogImport::takeWarnings()
{
    const std::lock_guard<std::mutex> lock(g_warningsMutex);
    QStringList w;
    w.swap(g_warnings);
    return w;
}

TCatalogLoadJob::TCatalogLoadJob(QString directory, QString storePath)
    : m_directory(std::move(directory)), m_storePath(std::move(storePath))
{
}

QString TCatalogLoadJob::stage() const
{
    const std::lock_guard<std::mutex> lock(m_stageMutex);
    return m_stage;
}

void TCatalogLoadJob::doRun()
{
    TCatalogImport::Handlers handlers;
    handlers.stage = [this](const QString &stage) {
        {
            const std::lock_guard<std::mutex> lock(m_stageMutex);
            m_stage = stage;
        }
        // The counts of the stage before do not belong to this one.
        reportProgress(0, 0);
    };
    handlers.progress = [this](qint64 done, qint64 total) {
        checkCancelled();
        reportText(QString());   // a wait is over once records are counted
        reportProgress(done, total);
    };
    handlers.waiting = [this](const QString &text) {
        reportText(text);
        return !cancelRequested();
    };
    TCatalogImport::loadCatalog(m_directory, m_storePath, handlers);
}
