#include "catalog/import.h"

#include "catalog/catalogfiles.h"
#include "catalog/catalogschema.h"
#include "catalog/importlock.h"
#include "catalog/swap.h"
#include "db/flagmask.h"
#include "db/session.h"
#include "db/store.h"
#include "db/work.h"
#include "paradox/table.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

Q_LOGGING_CATEGORY(lcImport, "orvbrow.import")

namespace {

QString metaKey(const QString &file)
{
    return QStringLiteral("source:") + file.toUpper();
}

// The blob file that holds the memos of a table file.
QString blobFileOf(const QString &table)
{
    return QFileInfo(table).completeBaseName() + QStringLiteral(".MB");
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
// make no QString and no QDate on the way. buffer is kept across calls, unchanged until the
// record has gone in.
// A value the store cannot hold is bound blank; false then, with its text in refused.
bool bindValue(TStatement &s, int col, const paradox::Cursor &c, int i, paradox::FieldType t, QByteArray &buffer,
               QString *refused)
{
    using P = paradox::FieldType;
    if (c.isNull(i)) {
        s.bindNull(col);
        return true;
    }
    // The store keeps dates as ISO text of four-digit years.
    const auto storable = [](int year) { return year >= 1 && year <= 9999; };
    switch (t) {
    case P::Alpha:
    case P::Memo:
    case P::FmtMemo:
        // Each record's texts are bound again before it goes in, and the buffer is kept.
        c.textUtf8(i, buffer);
        s.bindUtf8Kept(col, buffer);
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
        c.dateParts(i, &year, &month, &day);
        if (!storable(year)) {
            *refused = QStringLiteral("the date %1").arg(paradox::isoDate(year, month, day));
            s.bindNull(col);
            return false;
        }
        s.bindDate(col, year, month, day);
        break;
    }
    case P::Time:
        s.bindTime(col, c.time(i));
        break;
    case P::Timestamp: {
        int year = 0, month = 0, day = 0, ms = 0;
        if (c.timestampParts(i, &year, &month, &day, &ms) && !storable(year)) {
            *refused = QStringLiteral("the date and time %1T%2")
                           .arg(paradox::isoDate(year, month, day),
                                QTime::fromMSecsSinceStartOfDay(ms).toString(Qt::ISODateWithMs));
            s.bindNull(col);
            return false;
        }
        s.bindDateTime(col, c.timestamp(i));
        break;
    }
    default:
        s.bindBytes(col, c.bytes(i));
        break;
    }
    return true;
}

// The values an import had to leave blank, told to the user in one warning that names the
// first few of them.
class RefusedValues
{
public:
    void add(const QString &table, qint64 record, const QString &field, const QString &value)
    {
        if (++m_count <= kNamed)
            m_lines << QStringLiteral("%1, record %2, field %3: %4").arg(table, QString::number(record), field, value);
    }
    QString warning() const
    {
        if (m_count == 0)
            return QString();
        QString text = QStringLiteral("The catalog holds dates from the year 1 to 9999 only, so these values "
                                      "were left blank:\n")
                       + m_lines.join(QLatin1Char('\n'));
        if (m_count > kNamed)
            text += QStringLiteral("\n… and %1 more").arg(m_count - kNamed);
        return text;
    }

private:
    static constexpr qint64 kNamed = 10;
    qint64 m_count = 0;
    QStringList m_lines;
};

// A store's file and the files SQLite keeps beside it.
const char *const kStoreFiles[] = {"", "-wal", "-shm", "-journal"};

void removeStoreFiles(const QString &path)
{
    for (const char *suffix : kStoreFiles)
        QFile::remove(path + QLatin1String(suffix));
}

// Our turn to load a catalog into a store: the import lock, taken after another program has
// loaded it when one is at it. The control hears of the wait (a note) and may end it: that
// is a cancel like any other.
class ImportTurn
{
public:
    ImportTurn(const QString &storePath, TWorkControl *control)
    {
        bool waited = false;
        try {
            m_lock.emplace(storePath, [&](const QString &text) {
                waited = true;
                if (!control)
                    return true;
                control->setNote(text);
                return !control->cancelled();
            });
        } catch (const EDatabaseError &) {
            if (control && control->cancelled())
                throw EOperationCancelled();
            throw;
        }
        if (waited && control)
            control->setNote(QString());
    }

private:
    std::optional<TImportLock> m_lock;
};

} // namespace

namespace {

using TMeta = std::optional<QHash<QString, QString>>;

// The store's meta data, read once for all the looks at it; none when there is no store.
TMeta storeMeta(const QString &storePath)
{
    return QFileInfo::exists(storePath) ? TStore::readMeta(storePath) : std::nullopt;
}

// A quick look at the stamps: this runs on every start.
bool importNeeded(const TCatalogFolder &files, const QString &storePath, const TMeta &meta)
{
    if (!files.holdsCatalog())
        return !QFileInfo::exists(storePath);   // nothing to import from: use what there is
    if (!meta || !meta->contains(QStringLiteral("imported")))
        return true;   // missing, damaged, foreign or half-built: build a new one
    for (const QString &f : catalogfiles::tableFiles()) {
        if (meta->value(metaKey(f)) != fileStamp(files.find(f)))
            return true;
        // A blob file that turns up, goes or changes later changes what the table reads
        // (stores from before blob files were noted have no stamp for them).
        const QString mb = metaKey(blobFileOf(f));
        if (meta->contains(mb) && meta->value(mb) != fileStamp(files.find(blobFileOf(f))))
            return true;
    }
    return false;
}

// A table file of the catalog, open for reading.
struct Source {
    QString file, path, table;
    paradox::Table data;
};

// The tables read only through a master's current record (declared with a link).
bool isDetailTable(const QString &table)
{
    const catalogschema::TTableDecl *decl = catalogschema::table(table);
    return decl && !decl->link.master.isEmpty();
}

QList<TFieldDef> fieldDefs(const paradox::Table &data)
{
    QList<TFieldDef> defs;
    for (const paradox::Field &f : data.fields())
        defs << TFieldDef{f.name, mapType(f.type), f.type == paradox::FieldType::Alpha ? f.size : 0};
    return defs;
}

// The orders the schema declares for the table that it has the fields of.
QList<TIndexDef> usableIndexes(const QString &table, const QList<TFieldDef> &defs)
{
    QList<TIndexDef> usable;
    if (const catalogschema::TTableDecl *decl = catalogschema::table(table))
        for (const TIndexDef &ix : decl->indexes)
            if (std::any_of(defs.begin(), defs.end(),
                            [&](const TFieldDef &d) { return d.name.compare(ix.field, Qt::CaseInsensitive) == 0; }))
                usable << ix;
    return usable;
}

// The table with its orders and no rows, its files' stamps noted already: what the store
// will hold of them (once their rows came) is what the folder holds now.
void createEmpty(TStore *store, const Source &src, const TCatalogFolder &files)
{
    const QList<TFieldDef> defs = fieldDefs(src.data);
    store->createTable(src.table, defs);
    store->createIndexes(src.table, usableIndexes(src.table, defs));
    store->setMeta(metaKey(src.file), fileStamp(src.path));
    if (src.data.info().hasBlobFields())
        store->setMeta(metaKey(blobFileOf(src.file)), fileStamp(files.find(blobFileOf(src.file))));
}

// The records of a table file into the store (the table made first unless it is there, empty,
// already), its orders after them, and its files' stamps; counted records go to counted.
void importRows(TStore *store, Source &src, const TCatalogFolder &files, bool &masksFilled, RefusedValues &refused,
                const std::function<void(qint64 records)> &counted)
{
    const QList<TFieldDef> defs = fieldDefs(src.data);
    const bool made = store->hasTable(src.table);
    if (!made)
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
    if (src.table == catalogschema::kFiles) {
        QStringList columns;
        for (const TFieldDef &d : defs)
            columns << d.name;
        const auto mask = catalogFlagMask(columns);
        const bool logical = mask && std::all_of(mask->flags.begin(), mask->flags.end(), [&](const QString &f) {
            return types[size_t(columns.indexOf(f))] == paradox::FieldType::Logical;
        });
        if (logical) {
            TFlagMask::addColumn(store, *mask);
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
    // The records as the file holds them, front to back; the indexes sort them
    // afterwards (a table made before has them: its rows go in the indexes' order).
    std::vector<QByteArray> buffers(static_cast<size_t>(n));
    QString value;
    qint64 pending = 0;
    for (paradox::Cursor c = src.data.cursor(); c.next();) {
        TQuery row(ins);
        for (int i = 0; i < n; ++i) {
            if (!bindValue(*row, i + 1, c, i, types[size_t(i)], buffers[size_t(i)], &value))
                refused.add(src.file, c.position() + 1, src.data.fields()[i].name, value);
        }
        row->step();
        if (++pending == 0x1000)
            counted(std::exchange(pending, 0));
    }
    counted(pending);
    // Indexes after the rows: one sort instead of a million insertions into a tree.
    if (!made)
        store->createIndexes(src.table, usableIndexes(src.table, defs));
    store->setMeta(metaKey(src.file), fileStamp(src.path));
    if (src.data.info().hasBlobFields())
        store->setMeta(metaKey(blobFileOf(src.file)), fileStamp(files.find(blobFileOf(src.file))));
}

bool indexesToAdd(const QString &storePath, const TMeta &meta)
{
    if (!meta || !catalogIndexesMissing(*meta))
        return false;
    const QFileInfo info(storePath);
    return info.isWritable() && QFileInfo(info.absolutePath()).isWritable();
}

} // namespace

bool TCatalogImport::needsImport(const QString &directory, const QString &storePath)
{
    return importNeeded(TCatalogFolder(directory), storePath, storeMeta(storePath));
}

QString TCatalogImport::loadingStage()
{
    return QStringLiteral("Loading the catalog…");
}

QString TCatalogImport::indexingStage()
{
    return QStringLiteral("Indexing the catalog…");
}

bool TCatalogImport::needsLoad(const QString &directory, const QString &storePath, TSearchIndexes indexes)
{
    const TMeta meta = storeMeta(storePath);
    // Another program loading or replacing this catalog is waited for.
    return importNeeded(TCatalogFolder(directory), storePath, meta)
        || (indexes == TSearchIndexes::WithTables && indexesToAdd(storePath, meta))
        || (catalogNeedsRecovery(directory, storePath) && TImportLock::heldElsewhere(storePath));
}

QStringList TCatalogImport::importCatalog(const QString &directory, const QString &storePath, TWorkControl *control,
                                          TSearchIndexes indexes)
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
    auto report = [control](qint64 done, qint64 total) {
        if (control) {
            control->checkCancelled();
            control->setProgress(done, total);
        }
    };
    const TCatalogFolder files(directory);
    if (!files.holdsCatalog())
        throw EDatabaseError(QStringLiteral("No catalog in %1: the table %2 is missing").arg(directory, catalogfiles::kFilesTable));
    // Two programs building the same new store would overwrite each other's file.
    const ImportTurn turn(storePath, control);

    std::vector<Source> sources;
    qint64 total = 0;
    QStringList warnings;   // given once the new store is in place
    try {
        for (const QString &f : catalogfiles::tableFiles()) {
            const QString path = files.find(f);
            if (path.isEmpty())
                continue;   // opening that table later says it is missing
            sources.push_back(Source{f, path, QFileInfo(f).completeBaseName().toUpper(), paradox::Table::open(path)});
            total += sources.back().data.recordCount();
            warnings << sources.back().data.warnings();
        }
    } catch (const paradox::Error &e) {
        throw EDatabaseError(QStringLiteral("Cannot read the catalog: %1").arg(e.message()));
    }

    const QString tmp = storePath + QStringLiteral(".new");
    removeStoreFiles(tmp);
    if (!QDir().mkpath(QFileInfo(storePath).absolutePath()))
        throw EDatabaseError(QStringLiteral("Cannot create the folder of the store %1").arg(storePath));
    qint64 done = 0;
    RefusedValues refused;
    try {
        auto store = TStore::open(tmp, true);
        // A half-built file is thrown away on failure, so it needs no journal.
        store->exec(QStringLiteral("PRAGMA journal_mode=OFF"));
        store->exec(QStringLiteral("PRAGMA synchronous=OFF"));
        store->exec(QStringLiteral("PRAGMA cache_size=-65536"));
        TStoreTransaction tx(store.get());
        bool masksFilled = false, detailsLater = false;
        if (control)
            control->setStage(loadingStage());
        report(0, total);
        for (Source &src : sources) {
            // The tables the window reads only through the current file (its authors) come
            // with the search indexes: empty until then, so that the window opens on the rest.
            if (indexes == TSearchIndexes::Later && isDetailTable(src.table)) {
                createEmpty(store.get(), src, files);
                detailsLater = true;
                continue;
            }
            importRows(store.get(), src, files, masksFilled, refused, [&](qint64 records) {
                done += records;
                report(done, total);
            });
        }
        // Each stage's count ends at its total: the records are all read.
        report(total, total);
        if (indexes == TSearchIndexes::WithTables) {
            if (control)
                control->setStage(indexingStage());
            createCatalogIndexes(store.get(), report, masksFilled);
        } else {
            // Built later: the masks are there already; the detail tables' rows come then.
            if (masksFilled)
                store->setMeta(QLatin1String(kMasksFilledKey), QStringLiteral("1"));
            if (detailsLater)
                store->setMeta(QLatin1String(kDetailsLaterKey), QStringLiteral("1"));
        }
        for (const QString &f : catalogfiles::tableFiles())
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
    // A cancel now comes too late: the new store is complete, and taking it costs less than
    // the work again.
    try {
        replaceStore(tmp, storePath);
    } catch (...) {
        removeStoreFiles(tmp);
        throw;
    }
    QFile::remove(tmp + QStringLiteral("-wal"));
    QFile::remove(tmp + QStringLiteral("-shm"));
    qCInfo(lcImport) << "imported" << done << "records from" << directory << "into" << storePath;
    if (const QString w = refused.warning(); !w.isEmpty())
        warnings << w;
    for (const QString &w : std::as_const(warnings))
        qCWarning(lcImport).noquote() << w;
    return warnings;
}

namespace {

// Imports when needed; when that fails and an older store is there, that one is used, with a
// warning.
void loadInto(const QString &directory, const QString &storePath, TWorkControl *control, QStringList *warnings,
              TSearchIndexes indexes)
{
    try {
        const ImportTurn turn(storePath, control);
        // The program we waited for may have loaded this very catalog.
        if (TCatalogImport::needsImport(directory, storePath)) {
            const QStringList told = TCatalogImport::importCatalog(directory, storePath, control, indexes);
            if (warnings)
                *warnings << told;
        }
    } catch (const EOperationCancelled &) {
        throw;
    } catch (const EDatabaseError &e) {
        bool usable = false;
        try {
            usable = TStore::open(storePath)->hasTable(catalogschema::kFiles);
        } catch (const EDatabaseError &) {
        }
        if (!usable)
            throw;
        if (warnings)
            *warnings << e.message() + QStringLiteral("\nThe catalog loaded before is shown instead.");
    }
}

// A store that an earlier version built lacks the indexes of filters and searches: they
// are added to it, in its own transaction (another program reading it sees them all or
// none), with the rows of the detail tables an import left for later. One that cannot be
// written goes without them.
void addMissingIndexes(const QString &directory, const QString &storePath, TWorkControl *control)
{
    if (!indexesToAdd(storePath, storeMeta(storePath)))
        return;
    const ImportTurn turn(storePath, control);
    auto store = TStore::open(storePath);
    if (!catalogIndexesMissing({{QStringLiteral("layout"), store->meta(QStringLiteral("layout"))}}))
        return;   // another program added them while we waited
    if (control)
        control->setStage(TCatalogImport::indexingStage());
    TStoreTransaction tx(store.get());
    if (store->meta(QLatin1String(kDetailsLaterKey)) == QLatin1String("1")) {
        const TCatalogFolder files(directory);
        RefusedValues refused;
        bool masks = false;
        try {
            for (const catalogschema::TTableDecl &decl : catalogschema::tables()) {
                const QString path = files.find(decl.file());
                if (!isDetailTable(decl.name) || path.isEmpty())
                    continue;
                Source src{decl.file(), path, decl.name, paradox::Table::open(path)};
                const qint64 total = src.data.recordCount();
                qint64 done = 0;
                importRows(store.get(), src, files, masks, refused, [&](qint64 records) {
                    if (control) {
                        control->checkCancelled();
                        control->setProgress(done += records, total);
                    }
                });
            }
        } catch (const paradox::Error &e) {
            throw EDatabaseError(QStringLiteral("Cannot read the catalog: %1").arg(e.message()));
        }
        if (const QString w = refused.warning(); !w.isEmpty())
            qCWarning(lcImport).noquote() << w;
        store->setMeta(QLatin1String(kDetailsLaterKey), QString());
    }
    createCatalogIndexes(
        store.get(),
        [control](qint64 done, qint64 total) {
            if (control) {
                control->checkCancelled();
                control->setProgress(done, total);
            }
        },
        store->meta(QLatin1String(kMasksFilledKey)) == QLatin1String("1"));
    tx.commit();
    qCInfo(lcImport) << "added the search indexes to" << storePath;
}

} // namespace

bool TCatalogImport::searchIndexesMissing(const QString &storePath)
{
    return indexesToAdd(storePath, storeMeta(storePath));
}

bool TCatalogImport::searchIndexesMissing(TStore *store)
{
    return indexesToAdd(store->path(), TMeta(QHash<QString, QString>{
                                           {QStringLiteral("layout"), store->meta(QStringLiteral("layout"))}}));
}

void TCatalogImport::addSearchIndexes(const QString &directory, const QString &storePath, TWorkControl *control)
{
    addMissingIndexes(directory, storePath, control);
}

void TCatalogImport::loadCatalog(const QString &directory, const QString &storePath, TWorkControl *control,
                                 QStringList *warnings, TSearchIndexes indexes)
{
    // An update a killed program left is finished (or undone) before anything reads the
    // folder. A folder that cannot hold the lock file cannot have been swapped either.
    if (catalogNeedsRecovery(directory, storePath)) {
        bool stopped = false;
        const auto lock = holdImportLock(storePath, [&](const QString &text) {
            if (!control)
                return true;
            control->setNote(text);
            stopped = control->cancelled();
            return !stopped;
        });
        if (control)
            control->setNote(QString());
        recoverCatalog(directory, storePath);
    }
    // One look at the folder and the store's meta data decides; a new store has every index.
    const TMeta meta = storeMeta(storePath);
    if (importNeeded(TCatalogFolder(directory), storePath, meta)) {
        loadInto(directory, storePath, control, warnings, indexes);
        if (!QFileInfo::exists(storePath))
            return;
    } else if (!indexesToAdd(storePath, meta)) {
        return;
    }
    if (indexes == TSearchIndexes::Later)
        return;
    try {
        addMissingIndexes(directory, storePath, control);
    } catch (const EOperationCancelled &) {
        // Nothing was added; the next start offers it again.
        qCInfo(lcImport) << "adding the search indexes to" << storePath << "was cancelled";
    } catch (const EDatabaseError &e) {
        // The catalog works without them: filters and searches only take longer.
        qCWarning(lcImport) << "cannot add the search indexes to" << storePath << ":" << e.message();
    }
}

namespace {

// The catalog of the folder brought up to date, then open: open(storePath) opens its store.
std::shared_ptr<TDatabase> openCatalogIn(const QString &dir, TWorkControl *control, QStringList *warnings,
                                         TSearchIndexes indexes, TStoreLook look,
                                         const std::function<std::shared_ptr<TDatabase>(const QString &)> &open)
{
    const QString storePath = catalogfiles::storePath(dir);
    if (look == TStoreLook::First)
        TCatalogImport::loadCatalog(dir, storePath, control, warnings, indexes);
    try {
        if (!QFileInfo::exists(storePath))
            throw EDatabaseError(
                QStringLiteral("No catalog in %1: the table %2 is missing").arg(dir, catalogfiles::kFilesTable));
        return open(storePath);
    } catch (const EDatabaseError &) {
        // Another program may be in the middle of putting a new catalog in place: once it is
        // through (its lock), the store is there again.
        if (!catalogNeedsRecovery(dir, storePath))
            throw;
    }
    {
        const auto lock = holdImportLock(storePath);
        recoverCatalog(dir, storePath);
    }
    return open(storePath);
}

} // namespace

std::shared_ptr<TDatabase> openCatalogFolder(const QString &folder, TWorkControl *control, QStringList *warnings,
                                             TSearchIndexes indexes, TStoreLook look)
{
    const QString dir = QDir::cleanPath(QDir(folder).absolutePath());
    if (!QFileInfo(dir).isDir())
        throw EDatabaseError(QStringLiteral("The folder %1 does not exist").arg(dir));
    return openCatalogIn(dir, control, warnings, indexes, look, [&](const QString &storePath) {
        return TDatabase::open(catalogfiles::kCatalogAlias, dir, storePath);
    });
}
