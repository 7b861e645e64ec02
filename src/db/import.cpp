#include "db/import.h"

#include "db/catalog.h"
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

Q_LOGGING_CATEGORY(lcImport, "orvbrow.import")

namespace {

TCatalogImport::Progress g_progress;
TCatalogImport::Waiting g_waiting;
QStringList g_warnings;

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

// Binds a value of the Paradox table as its field's kind; the store keeps it in its form.
void bindValue(TStatement &s, int col, const paradox::Cursor &c, int i, paradox::FieldType t)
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
        s.bindText(col, c.text(i));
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
    case P::Date:
        s.bindDate(col, c.date(i));
        break;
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

// The order of a table's records as its index gives it. Rows stored in that order make
// every walk in index order (browsing, searching, "Prepare") read the file front to back.
std::vector<qint64> indexOrder(const paradox::Table &table, const TIndexDef *index)
{
    const qint64 n = table.recordCount();
    std::vector<qint64> order(static_cast<size_t>(n));
    for (qint64 i = 0; i < n; ++i)
        order[size_t(i)] = i;
    const int col = index ? table.info().indexOf(index->field) : -1;
    if (col < 0)
        return order;
    const paradox::FieldType type = table.fields()[col].type;
    const bool text = type == paradox::FieldType::Alpha;
    struct Key {
        bool null;
        double number;
        QByteArray bytes;
    };
    std::vector<Key> keys(static_cast<size_t>(n));
    for (paradox::Cursor c = table.cursor(); c.next();) {
        Key &k = keys[size_t(c.position())];
        k.null = c.isNull(col);
        if (k.null)
            continue;
        if (text) {
            k.bytes = c.text(col).toUtf8();
            if (index->caseInsensitive)
                for (char &ch : k.bytes)
                    if (ch >= 'A' && ch <= 'Z')
                        ch = char(ch + 32);
        } else {
            k.number = c.number(col);
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](qint64 a, qint64 b) {
        const Key &x = keys[size_t(a)], &y = keys[size_t(b)];
        if (x.null != y.null)
            return x.null;
        if (x.null)
            return false;
        return text ? x.bytes < y.bytes : x.number < y.number;
    });
    return order;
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
    explicit ImportTurn(const QString &storePath)
        : m_lock(storePath, [this](const QString &text) {
            m_waited = true;
            return !g_waiting || g_waiting(text);
        })
    {
        if (m_waited && g_progress)
            g_progress(0, 0);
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

void TCatalogImport::importCatalog(const QString &directory, const QString &storePath, const Progress &progress)
{
    const Progress &report = progress ? progress : g_progress;
    const TableFiles files(directory);
    const QString filesDb = files.find(QStringLiteral("FILES.DB"));
    if (filesDb.isEmpty())
        throw EDatabaseError(QStringLiteral("No catalog in %1: the table FILES.DB is missing").arg(directory));
    // Two programs building the same new store would overwrite each other's file.
    const ImportTurn turn(storePath);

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
        for (Source &src : sources) {
            QList<TFieldDef> defs;
            for (const paradox::Field &f : src.data.fields())
                defs << TFieldDef{f.name, mapType(f.type), f.type == paradox::FieldType::Alpha ? f.size : 0};
            store->createTable(src.table, defs);
            QString marks;
            for (int i = 0; i < defs.size(); ++i)
                marks += i ? QStringLiteral(",?") : QStringLiteral("?");
            TStatement *ins = store->prepare(
                QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(TStore::quoteIdentifier(src.table), marks));
            const int n = src.data.fieldCount();
            std::vector<paradox::FieldType> types;
            for (const paradox::Field &f : src.data.fields())
                types.push_back(f.type);
            QList<TIndexDef> usable;
            for (const TCatalogTableDef &def : catalogStoreSchema())
                if (def.name == src.table)
                    for (const TIndexDef &ix : def.indexes)
                        if (std::any_of(defs.begin(), defs.end(), [&](const TFieldDef &d) {
                                return d.name.compare(ix.field, Qt::CaseInsensitive) == 0;
                            }))
                            usable << ix;
            const std::vector<qint64> order = indexOrder(src.data, usable.isEmpty() ? nullptr : &usable.first());
            paradox::Cursor c = src.data.cursor();
            for (const qint64 position : order) {
                c.seek(position);
                TQuery row(ins);
                for (int i = 0; i < n; ++i)
                    bindValue(*row, i + 1, c, i, types[size_t(i)]);
                row->step();
                if ((++done & 0x3fff) == 0 && report)
                    report(done, total);
            }
            // Indexes after the rows: one sort instead of a million insertions into a tree.
            store->createIndexes(src.table, usable);
            store->setMeta(metaKey(src.file), fileStamp(src.path));
        }
        for (const QString &f : tableFiles())
            if (files.find(f).isEmpty())
                store->setMeta(metaKey(f), QString());
        store->setMeta(QStringLiteral("imported"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        tx.commit();
        store->exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    } catch (const paradox::Error &e) {
        removeStoreFiles(tmp);
        throw EDatabaseError(QStringLiteral("Cannot read the catalog: %1").arg(e.message()));
    } catch (const EDatabaseError &e) {
        removeStoreFiles(tmp);
        throw EDatabaseError(QStringLiteral("Cannot import the catalog of %1: %2").arg(directory, e.message()));
    }
    if (report)
        report(total, total);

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

void TCatalogImport::install()
{
    TSession::instance().setCatalogLoader([](const QString &directory, const QString &storePath) {
        if (!needsImport(directory, storePath))
            return;
        try {
            const ImportTurn turn(storePath);
            // The program we waited for may have loaded this very catalog.
            if (needsImport(directory, storePath))
                importCatalog(directory, storePath);
        } catch (const EDatabaseError &e) {
            bool usable = false;
            try {
                usable = TStore::open(storePath)->hasTable(QStringLiteral("FILES"));
            } catch (const EDatabaseError &) {
            }
            if (!usable)
                throw;
            g_warnings << e.message() + QStringLiteral("\nThe catalog loaded before is shown instead.");
        }
    });
}

QStringList TCatalogImport::takeWarnings()
{
    QStringList w;
    w.swap(g_warnings);
    return w;
}
