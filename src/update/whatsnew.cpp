#include "update/whatsnew.h"

#include "update/updateerror.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <cstring>
#include <memory>
#include <sqlite3.h>

namespace {

// A connection of our own that only reads: the comparison must not change a byte of the
// old store, which another program may have open. Opened for writing all the same: a
// read-only connection leaves the log files it had to make beside the store, while the
// last ordinary connection to close removes them again.
class ReadOnlyStore
{
public:
    explicit ReadOnlyStore(const QString &path) : m_path(path)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK
            || sqlite3_exec(m_db, "PRAGMA query_only=1", nullptr, nullptr, nullptr) != SQLITE_OK)
            fail();
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~ReadOnlyStore() { sqlite3_close_v2(m_db); }
    ReadOnlyStore(const ReadOnlyStore &) = delete;
    ReadOnlyStore &operator=(const ReadOnlyStore &) = delete;

    [[noreturn]] void fail() const
    {
        throw EUpdateError(QStringLiteral("Cannot compare the catalogs: the store %1 cannot be read (%2)")
                               .arg(m_path, m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory")));
    }
    sqlite3_stmt *prepare(const QByteArray &sql) const
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.constData(), int(sql.size()), &st, nullptr) != SQLITE_OK)
            fail();
        return st;
    }
    QStringList columns(const char *table) const
    {
        QStringList names;
        sqlite3_stmt *st = prepare(QByteArray("PRAGMA table_info(") + table + ")");
        while (sqlite3_step(st) == SQLITE_ROW)
            names << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)));
        sqlite3_finalize(st);
        return names;
    }
    QHash<qint64, QString> categories() const
    {
        QHash<qint64, QString> names;
        const QStringList cols = columns("FILESCAT");
        if (!cols.contains(QStringLiteral("FileCatID"), Qt::CaseInsensitive)
            || !cols.contains(QStringLiteral("FileCatName"), Qt::CaseInsensitive))
            return names;
        sqlite3_stmt *st = prepare("SELECT FileCatID, FileCatName FROM FILESCAT");
        while (sqlite3_step(st) == SQLITE_ROW)
            names.insert(sqlite3_column_int64(st, 0),
                         QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1))));
        sqlite3_finalize(st);
        return names;
    }

private:
    QString m_path;
    sqlite3 *m_db = nullptr;
};

QByteArray quoted(const QString &name)
{
    QByteArray q = name.toUtf8();
    q.replace('"', "\"\"");
    return '"' + q + '"';
}

// One side of the walk: FILES in the order of its file-name index.
class Walk
{
public:
    Walk(const ReadOnlyStore &store, const QStringList &compared, bool hasCategory)
        : m_categories(store.categories()), m_hasCategory(hasCategory)
    {
        QByteArray sql = "SELECT FileName, " + QByteArray(hasCategory ? "FileCatID" : "NULL");
        for (const QString &c : compared)
            sql += ", " + quoted(c);
        // Matches the index FILES_ByFileName (FileName COLLATE NOCASE, then the row): no sort.
        sql += " FROM FILES ORDER BY FileName COLLATE NOCASE, rowid";
        m_st = store.prepare(sql);
        next();
    }
    ~Walk() { sqlite3_finalize(m_st); }

    bool atEnd() const { return m_end; }
    void next() { m_end = sqlite3_step(m_st) != SQLITE_ROW; }
    sqlite3_stmt *row() const { return m_st; }
    QByteArray key() const
    {
        const auto *p = static_cast<const char *>(sqlite3_column_blob(m_st, 0));
        return p ? QByteArray(p, sqlite3_column_bytes(m_st, 0)) : QByteArray();
    }
    bool keyIsNull() const { return sqlite3_column_type(m_st, 0) == SQLITE_NULL; }
    QString category() const
    {
        return sqlite3_column_type(m_st, 1) == SQLITE_NULL ? QString() : m_categories.value(sqlite3_column_int64(m_st, 1));
    }
    TFileChange change() const { return TFileChange{QString::fromUtf8(key()), category(), {}}; }

private:
    sqlite3_stmt *m_st = nullptr;
    QHash<qint64, QString> m_categories;
    bool m_hasCategory;
    bool m_end = false;
};

// SQLite's NOCASE order: ASCII letters folded, bytes compared, the shorter first.
int compareKeys(const Walk &a, const Walk &b)
{
    if (a.keyIsNull() || b.keyIsNull())
        return int(!a.keyIsNull()) - int(!b.keyIsNull());
    sqlite3_stmt *x = a.row(), *y = b.row();
    const auto *px = static_cast<const char *>(sqlite3_column_blob(x, 0));
    const int nx = sqlite3_column_bytes(x, 0);
    const auto *py = static_cast<const char *>(sqlite3_column_blob(y, 0));
    const int ny = sqlite3_column_bytes(y, 0);
    const int n = std::min(nx, ny);
    const int r = n ? sqlite3_strnicmp(px, py, n) : 0;
    return r ? r : nx - ny;
}

bool sameValue(sqlite3_stmt *a, sqlite3_stmt *b, int col)
{
    const int ta = sqlite3_column_type(a, col), tb = sqlite3_column_type(b, col);
    if (ta == SQLITE_NULL || tb == SQLITE_NULL)
        return ta == tb;
    const bool na = ta == SQLITE_INTEGER || ta == SQLITE_FLOAT, nb = tb == SQLITE_INTEGER || tb == SQLITE_FLOAT;
    if (na && nb)
        return ta == SQLITE_INTEGER && tb == SQLITE_INTEGER ? sqlite3_column_int64(a, col) == sqlite3_column_int64(b, col)
                                                            : sqlite3_column_double(a, col) == sqlite3_column_double(b, col);
    if (na != nb)
        return false;
    const void *pa = sqlite3_column_blob(a, col);
    const int la = sqlite3_column_bytes(a, col);
    const void *pb = sqlite3_column_blob(b, col);
    const int lb = sqlite3_column_bytes(b, col);
    return la == lb && (la == 0 || std::memcmp(pa, pb, size_t(la)) == 0);
}

void keep(QList<TFileChange> &list, qint64 &count, int limit, const TFileChange &change)
{
    if (list.size() < limit)
        list << change;
    ++count;
}

} // namespace

TCatalogChanges compareCatalogStores(const QString &oldStore, const QString &newStore, int listLimit)
{
    TCatalogChanges changes;
    ReadOnlyStore next(newStore);
    const QStringList newCols = next.columns("FILES");
    if (!newCols.contains(QStringLiteral("FileName"), Qt::CaseInsensitive))
        next.fail();
    std::unique_ptr<ReadOnlyStore> prev;
    QStringList oldCols;
    if (!oldStore.isEmpty() && QFileInfo::exists(oldStore)) {
        try {
            prev = std::make_unique<ReadOnlyStore>(oldStore);
            oldCols = prev->columns("FILES");
        } catch (const EUpdateError &) {
            prev.reset();   // a damaged old store: nothing to compare with
        }
        if (!oldCols.contains(QStringLiteral("FileName"), Qt::CaseInsensitive))
            prev.reset();
    }
    changes.hadPreviousCatalog = prev != nullptr;

    // The fields both catalogs have, in the new one's order; the keys compare otherwise.
    QStringList compared;
    for (const QString &c : newCols)
        if (oldCols.contains(c, Qt::CaseInsensitive) && c.compare(QLatin1String("FileName"), Qt::CaseInsensitive) != 0
            && c.compare(QLatin1String("FileID"), Qt::CaseInsensitive) != 0
            && c.compare(QLatin1String("FileCatID"), Qt::CaseInsensitive) != 0)
            compared << c;
    const bool categoryNew = newCols.contains(QStringLiteral("FileCatID"), Qt::CaseInsensitive);
    const bool categoryOld = oldCols.contains(QStringLiteral("FileCatID"), Qt::CaseInsensitive);

    Walk b(next, compared, categoryNew);
    if (!prev) {
        for (; !b.atEnd(); b.next())
            keep(changes.addedFiles, changes.added, listLimit, b.change());
        return changes;
    }
    Walk a(*prev, compared, categoryOld);
    while (!a.atEnd() || !b.atEnd()) {
        const int order = a.atEnd() ? 1 : b.atEnd() ? -1 : compareKeys(a, b);
        if (order < 0) {
            keep(changes.removedFiles, changes.removed, listLimit, a.change());
            a.next();
        } else if (order > 0) {
            keep(changes.addedFiles, changes.added, listLimit, b.change());
            b.next();
        } else {
            TFileChange c = b.change();
            if (a.key() != b.key())
                c.fields << QStringLiteral("FileName");
            if (categoryOld && categoryNew && a.category() != c.category)
                c.fields << QStringLiteral("Category");
            for (int i = 0; i < compared.size(); ++i)
                if (!sameValue(a.row(), b.row(), i + 2))
                    c.fields << compared[i];
            if (c.fields.isEmpty())
                ++changes.unchanged;
            else
                keep(changes.changedFiles, changes.changed, listLimit, c);
            a.next();
            b.next();
        }
    }
    return changes;
}
