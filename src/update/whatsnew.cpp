#include "update/whatsnew.h"

#include "catalog/catalogschema.h"
#include "db/store.h"
#include "update/updateerror.h"

#include <QFileInfo>
#include <QHash>
#include <memory>
#include <optional>

using namespace catalogschema;

namespace {

// A store opened to be read only (TStore::openForReading): the comparison must not change
// a byte of the old store, which another program may have open.
std::unique_ptr<TStore> openStore(const QString &path)
{
    try {
        return TStore::openForReading(path);
    } catch (const EDatabaseError &e) {
        throw EUpdateError(QStringLiteral("Cannot compare the catalogs: %1").arg(e.message()));
    }
}

QStringList columns(TStore *store, const QString &table)
{
    QStringList names;
    for (const TFieldDef &f : store->tableFields(table))
        names << f.name;
    return names;
}

QHash<qint64, QString> categories(TStore *store)
{
    QHash<qint64, QString> names;
    const QStringList cols = columns(store, kCategories);
    if (!cols.contains(kFileCatID, Qt::CaseInsensitive) || !cols.contains(kFileCatName, Qt::CaseInsensitive))
        return names;
    TQuery q(store, QStringLiteral("SELECT %1, %2 FROM %3")
                        .arg(TStore::quoteIdentifier(kFileCatID), TStore::quoteIdentifier(kFileCatName),
                             TStore::quoteIdentifier(kCategories)));
    while (q->step())
        names.insert(q->int64(0), q->text(1));
    return names;
}

// One side of the walk: FILES in the order of its file-name index.
class Walk
{
public:
    Walk(TStore *store, const QStringList &compared, bool hasCategory)
        : m_categories(categories(store))
    {
        const QString name = TStore::quoteIdentifier(kFileName);
        QString sql = QStringLiteral("SELECT %1, ").arg(name)
                      + (hasCategory ? TStore::quoteIdentifier(kFileCatID) : QStringLiteral("NULL"));
        for (const QString &c : compared)
            sql += QStringLiteral(", ") + TStore::quoteIdentifier(c);
        // Matches the file-name index (FileName COLLATE NOCASE, then the row): no sort.
        sql += QStringLiteral(" FROM %1 ORDER BY %2 COLLATE NOCASE, rowid").arg(TStore::quoteIdentifier(kFiles), name);
        m_query.emplace(store, sql);
        next();
    }

    bool atEnd() const { return m_end; }
    void next() { m_end = !(*m_query)->step(); }
    const TStatement &row() const { return **m_query; }
    bool keyIsNull() const { return row().kind(0) == TStoreValueKind::Null; }
    QByteArrayView key() const { return row().bytes(0); }
    QString category() const
    {
        return row().kind(1) == TStoreValueKind::Null ? QString() : m_categories.value(row().int64(1));
    }
    TFileChange change() const { return TFileChange{QString::fromUtf8(key()), category(), {}}; }

private:
    QHash<qint64, QString> m_categories;
    std::optional<TQuery> m_query;
    bool m_end = false;
};

// SQLite's NOCASE order, blanks first.
int compareKeys(const Walk &a, const Walk &b)
{
    if (a.keyIsNull() || b.keyIsNull())
        return int(!a.keyIsNull()) - int(!b.keyIsNull());
    return TStoreKey::compareText(a.key(), b.key(), true);
}

void keep(QList<TFileChange> &list, qint64 &count, int limit, const TFileChange &change)
{
    if (list.size() < limit)
        list << change;
    ++count;
}

// Walks both indexes once, side by side.
void walk(TCatalogChanges &changes, TStore *next, TStore *prev, const QStringList &compared, bool categoryOld,
          bool categoryNew, int listLimit)
{
    Walk b(next, compared, categoryNew);
    if (!prev) {
        for (; !b.atEnd(); b.next())
            keep(changes.addedFiles, changes.added, listLimit, b.change());
        return;
    }
    Walk a(prev, compared, categoryOld);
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
                c.fields << kFileName;
            if (categoryOld && categoryNew && a.category() != c.category)
                c.fields << QStringLiteral("Category");
            for (int i = 0; i < compared.size(); ++i)
                if (!a.row().sameValue(i + 2, b.row(), i + 2))
                    c.fields << compared[i];
            if (c.fields.isEmpty())
                ++changes.unchanged;
            else
                keep(changes.changedFiles, changes.changed, listLimit, c);
            a.next();
            b.next();
        }
    }
}

} // namespace

TCatalogChanges compareCatalogStores(const QString &oldStore, const QString &newStore, int listLimit)
{
    TCatalogChanges changes;
    const std::unique_ptr<TStore> next = openStore(newStore);
    QStringList newCols;
    try {
        newCols = columns(next.get(), kFiles);
    } catch (const EDatabaseError &e) {
        throw EUpdateError(QStringLiteral("Cannot compare the catalogs: %1").arg(e.message()));
    }
    if (!newCols.contains(kFileName, Qt::CaseInsensitive))
        throw EUpdateError(QStringLiteral("Cannot compare the catalogs: the new store %1 has no file names").arg(newStore));
    std::unique_ptr<TStore> prev;
    QStringList oldCols;
    if (!oldStore.isEmpty() && QFileInfo::exists(oldStore)) {
        try {
            prev = openStore(oldStore);
            oldCols = columns(prev.get(), kFiles);
        } catch (const EUpdateError &) {
            prev.reset();   // a damaged old store: nothing to compare with
        } catch (const EDatabaseError &) {
            prev.reset();
        }
        if (!oldCols.contains(kFileName, Qt::CaseInsensitive))
            prev.reset();
    }
    changes.hadPreviousCatalog = prev != nullptr;

    // The fields both catalogs have, in the new one's order; the keys compare otherwise.
    QStringList compared;
    for (const QString &c : newCols)
        if (oldCols.contains(c, Qt::CaseInsensitive) && c.compare(kFileName, Qt::CaseInsensitive) != 0
            && c.compare(kFileID, Qt::CaseInsensitive) != 0 && c.compare(kFileCatID, Qt::CaseInsensitive) != 0)
            compared << c;
    const bool categoryNew = newCols.contains(kFileCatID, Qt::CaseInsensitive);
    const bool categoryOld = oldCols.contains(kFileCatID, Qt::CaseInsensitive);

    try {
        walk(changes, next.get(), prev.get(), compared, categoryOld, categoryNew, listLimit);
    } catch (const EDatabaseError &e) {
        throw EUpdateError(QStringLiteral("Cannot compare the catalogs: %1").arg(e.message()));
    }
    return changes;
}
