#include "db/import.h"

#include "db/catalog.h"
#include "db/session.h"
#include "db/store.h"
#include "paradox/table.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <cstdio>
#include <sqlite3.h>

Q_LOGGING_CATEGORY(lcImport, "orvbrow.import")

namespace {

TCatalogImport::Progress g_progress;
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

void bindText(sqlite3_stmt *st, int col, const QString &s)
{
    const QByteArray u = s.toUtf8();
    sqlite3_bind_text64(st, col, u.constData(), sqlite3_uint64(u.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void bindValue(sqlite3_stmt *st, int col, const paradox::Cursor &c, int i, paradox::FieldType t)
{
    using P = paradox::FieldType;
    if (c.isNull(i)) {
        sqlite3_bind_null(st, col);
        return;
    }
    switch (t) {
    case P::Alpha:
    case P::Memo:
    case P::FmtMemo:
        bindText(st, col, c.text(i));
        break;
    case P::Short:
    case P::Long:
    case P::AutoInc:
        sqlite3_bind_int64(st, col, c.integer(i));
        break;
    case P::Logical:
        sqlite3_bind_int(st, col, c.logical(i) ? 1 : 0);
        break;
    case P::Number:
    case P::Money:
        sqlite3_bind_double(st, col, c.number(i));
        break;
    case P::Bcd:
        sqlite3_bind_double(st, col, c.bcd(i).toDouble());
        break;
    case P::Date:
        bindText(st, col, c.date(i).toString(Qt::ISODate));
        break;
    case P::Time:
        bindText(st, col, c.time(i).toString(Qt::ISODateWithMs));
        break;
    case P::Timestamp: {
        const QDateTime dt = c.timestamp(i);
        bindText(st, col, dt.date().toString(Qt::ISODate) + u'T' + dt.time().toString(Qt::ISODateWithMs));
        break;
    }
    default: {
        const QByteArray b = c.bytes(i);
        sqlite3_bind_blob64(st, col, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
        break;
    }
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

void removeStoreFiles(const QString &path)
{
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

// The old store may have a write-ahead log; a log left beside the new file would be
// replayed into it. Fold it into the old file first, and refuse when someone uses it.
void retireOldStore(const QString &storePath)
{
    if (!QFileInfo::exists(storePath))
        return;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(storePath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        int logFrames = 0, done = 0;
        const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &done);
        sqlite3_close_v2(db);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            throw EDatabaseError(QStringLiteral("The catalog store %1 is in use by another program; close it and "
                                                "start again to load the new catalog")
                                     .arg(storePath));
    } else if (db) {
        sqlite3_close_v2(db);
    }
    QFile::remove(storePath + QStringLiteral("-wal"));
    QFile::remove(storePath + QStringLiteral("-shm"));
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

bool TCatalogImport::needsImport(const QString &directory, const QString &storePath)
{
    const TableFiles files(directory);
    if (files.find(QStringLiteral("FILES.DB")).isEmpty())
        return !QFileInfo::exists(storePath);   // nothing to import from: use what there is
    if (!QFileInfo::exists(storePath))
        return true;
    // A quick look at the stamps, on a connection of its own that sets nothing up: this
    // runs on every start.
    sqlite3 *db = nullptr;
    QHash<QString, QString> meta;
    bool readable = false;
    if (sqlite3_open_v2(QFile::encodeName(storePath).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT key, value FROM orv_meta", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW)
                meta.insert(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))),
                            QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1))));
            readable = sqlite3_finalize(st) == SQLITE_OK;
        }
    }
    sqlite3_close_v2(db);
    if (!readable || !meta.contains(QStringLiteral("imported")))
        return true;   // damaged, foreign or half-built: build a new one
    for (const QString &f : tableFiles())
        if (meta.value(metaKey(f)) != fileStamp(files.find(f)))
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
            sqlite3_stmt *st = ins->handle();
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
                for (int i = 0; i < n; ++i)
                    bindValue(st, i + 1, c, i, types[size_t(i)]);
                const int rc = sqlite3_step(st);
                sqlite3_reset(st);
                if (rc != SQLITE_DONE)
                    store->check(rc, QStringLiteral("import"));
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
        retireOldStore(storePath);
    } catch (...) {
        removeStoreFiles(tmp);
        throw;
    }
    if (std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(storePath).constData()) != 0) {
        const QString why = QString::fromLocal8Bit(strerror(errno));
        removeStoreFiles(tmp);
        throw EDatabaseError(QStringLiteral("Cannot replace the catalog store %1: %2").arg(storePath, why));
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
