/*
 * Finds what differs between two stores' FILES records by merging two sorted walks, and keeps the
 * result inside the newer store for later reading. recordCatalogChanges opens both stores, settles
 * which columns can be compared, then runs walk within one transaction; Recorder writes a row per
 * difference, and the counts and date follow as meta data before the commit. Reading goes the
 * other way: TWhatsNew::open accepts a store only if the date and both tables are there, find
 * gives row ids, and row and fields load the details of one id. Both halves depend on the same
 * table names, meta keys and stored kind numbers.
 */
#include "update/whatsnew.h"

#include "catalog/catalogschema.h"
#include "db/store.h"
#include "db/work.h"
#include "update/updateerror.h"

#include <QFileInfo>
#include <QHash>
#include <optional>

using namespace catalogschema;

namespace {

const QString kChangesTable = QStringLiteral("orv_whatsnew");
const QString kChangedFieldsTable = QStringLiteral("orv_whatsnew_fields");
// Doubles as the mark of a recorded update: TWhatsNew::open returns nullptr when this is empty. An
// invalid catalog date formats as an empty string, so such a record would not be found again.
const QString kMetaDate = QStringLiteral("whatsnew:date");
const QString kMetaPrevious = QStringLiteral("whatsnew:previous");
const QString kMetaAdded = QStringLiteral("whatsnew:added");
const QString kMetaRemoved = QStringLiteral("whatsnew:removed");
const QString kMetaChanged = QStringLiteral("whatsnew:changed");
const QString kMetaUnchanged = QStringLiteral("whatsnew:unchanged");
// The category's name, compared and shown in place of its number.
const QString kCategoryField = QStringLiteral("Category");

QString q(const QString &name)
{
    return TStore::quoteIdentifier(name);
}

EUpdateError compareError(const QString &why)
{
    return EUpdateError(QStringLiteral("Cannot compare the catalogs: %1").arg(why));
}

QList<TFieldDef> filesColumns(TStore *store)
{
    return store->tableFields(kFiles);
}

// Letter case is ignored, as SQLite does with column names. An empty list gives false, which is
// how a missing old store drops out of the comparisons.
bool hasColumn(const QList<TFieldDef> &columns, const QString &name)
{
    return std::any_of(columns.begin(), columns.end(),
                       [&](const TFieldDef &f) { return f.name.compare(name, Qt::CaseInsensitive) == 0; });
}

// The label the record grid gives a field of FILES: the schema's, else its name.
QString fieldLabel(const QString &field)
{
    if (const TTableDecl *files = table(kFiles))
        for (const TFieldDecl &f : files->fields)
            if (f.name.compare(field, Qt::CaseInsensitive) == 0)
                return f.label.isEmpty() ? f.name : f.label;
    return field;
}

// A value as a statement's row holds it.
QVariant storedValue(const TStatement &row, int column)
{
    // Text and blobs are copied out of the row here, so the result stays valid after the statement
    // steps on. The switch goes by the kind of the value held, not by the column's declared type.
    switch (row.kind(column)) {
    case TStoreValueKind::Null:
        return QVariant();
    case TStoreValueKind::Integer:
        return row.int64(column);
    case TStoreValueKind::Real:
        return row.real(column);
    case TStoreValueKind::Text:
        return QString::fromUtf8(row.bytes(column));
    case TStoreValueKind::Blob:
        return row.bytes(column).toByteArray();
    }
    return QVariant();
}

// The value as the grid shows it, near enough: flags as "Yes" and "No", the rest as kept.
QString shownValue(const QVariant &value, TFieldType type)
{
    if (!value.isValid() || value.isNull())
        return QString();
    // The declared type decides first, since a flag can be held as a plain integer: 1 in a boolean
    // column shows as "Yes", in an integer column as "1". A blob is shown by its size alone, such
    // as "(2048 bytes)".
    if (type == TFieldType::ftBoolean)
        return value.toBool() ? QStringLiteral("Yes") : QStringLiteral("No");
    if (value.typeId() == QMetaType::QByteArray)
        return QStringLiteral("(%1 bytes)").arg(value.toByteArray().size());
    return value.toString();
}

// One side of the walk: FILES in the order of its file-name index.
class Walk
{
public:
    // Fixes the column layout that the rest relies on: 0 is the file name, 1 the category number,
    // and compared field i sits at i + 2. Without a category column a literal NULL holds place 1,
    // so the offsets are the same for both stores. The walk starts on its first record, and
    // atEnd() is already true for an empty table.
    Walk(TStore *store, const QStringList &compared, bool hasCategory) : m_categories(categories(store))
    {
        QString sql = QStringLiteral("SELECT %1, ").arg(q(kFileName)) + (hasCategory ? q(kFileCatID) : QStringLiteral("NULL"));
        for (const QString &c : compared)
            sql += QStringLiteral(", ") + q(c);
        // Matches the file-name index (FileName COLLATE NOCASE, then the row): no sort.
        sql += QStringLiteral(" FROM %1 ORDER BY %2 COLLATE NOCASE, rowid").arg(q(kFiles), q(kFileName));
        m_query.emplace(store, sql);
        next();
    }

    bool atEnd() const { return m_end; }
    void next() { m_end = !(*m_query)->step(); }
    const TStatement &row() const { return **m_query; }
    bool keyIsNull() const { return row().kind(0) == TStoreValueKind::Null; }
    // A view into the current row: use or copy it before next().
    QByteArrayView key() const { return row().bytes(0); }
    QString fileName() const { return QString::fromUtf8(key()); }
    QString category() const
    {
        // A NULL number and a number with no entry in the category table both give a blank name,
        // so they compare as equal.
        return row().kind(1) == TStoreValueKind::Null ? QString() : m_categories.value(row().int64(1));
    }

private:
    // Reads the whole category table into memory once, so that a record's category is a lookup
    // rather than a query. A store without the table or its columns gives an empty hash, and every
    // category is then blank.
    static QHash<qint64, QString> categories(TStore *store)
    {
        QHash<qint64, QString> names;
        if (!store->hasTable(kCategories))
            return names;
        const QList<TFieldDef> cols = store->tableFields(kCategories);
        if (!hasColumn(cols, kFileCatID) || !hasColumn(cols, kFileCatName))
            return names;
        TQuery query(store, QStringLiteral("SELECT %1, %2 FROM %3").arg(q(kFileCatID), q(kFileCatName), q(kCategories)));
        while (query->step())
            names.insert(query->int64(0), query->text(1));
        return names;
    }

    QHash<qint64, QString> m_categories;
    std::optional<TQuery> m_query;
    bool m_end = false;
};

// SQLite's NOCASE order, blanks first.
int compareKeys(const Walk &a, const Walk &b)
{
    // Two blanks give 0 - 0 = 0 and pair up; a blank against a name gives 0 - 1 = -1 and comes
    // first. This must agree with the ORDER BY in Walk: if the two orders differed, the merge
    // would step past matches and report them as removed and added.
    if (a.keyIsNull() || b.keyIsNull())
        return int(!a.keyIsNull()) - int(!b.keyIsNull());
    return TStoreKey::compareText(a.key(), b.key(), true);
}

qint64 countFiles(TStore *store)
{
    TQuery count(store, QStringLiteral("SELECT count(*) FROM %1").arg(q(kFiles)));
    return count->step() ? count->int64(0) : 0;
}

// Writes the changes into the new store as the walk finds them.
class Recorder
{
public:
    explicit Recorder(TStore *store) : m_store(store)
    {
        // Dropping first lets a store that already holds a record be compared again without mixing
        // old rows with new.
        for (const QString &t : {kChangedFieldsTable, kChangesTable})
            store->exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(q(t)));
        store->exec(QStringLiteral("CREATE TABLE %1 (Change INTEGER NOT NULL, FileName TEXT, Category TEXT, Changes TEXT)")
                        .arg(q(kChangesTable)));
        // OldValue and NewValue have no declared type, so SQLite keeps each value in the kind it
        // was bound with: an integer stays an integer and text stays text.
        store->exec(QStringLiteral("CREATE TABLE %1 (ChangeID INTEGER NOT NULL, Pos INTEGER NOT NULL, Field TEXT NOT NULL, "
                                   "OldValue, NewValue)")
                        .arg(q(kChangedFieldsTable)));
    }

    void add(TChangeKind kind, const Walk &w) { insert(kind, w.fileName(), w.category(), QString()); }

    void change(const Walk &b, const QList<TFieldChange> &fields)
    {
        // The change's own row goes in first, because its row id is the ChangeID that ties the
        // field rows to it. Pos keeps the order in which the walk found the fields.
        const qint64 id = insert(TChangeKind::Changed, b.fileName(), b.category(), describeFieldChanges(fields));
        TQuery ins(m_store, QStringLiteral("INSERT INTO %1 (ChangeID, Pos, Field, OldValue, NewValue) VALUES (?, ?, ?, ?, ?)")
                                .arg(q(kChangedFieldsTable)));
        for (qsizetype i = 0; i < fields.size(); ++i) {
            // The one prepared statement serves all the fields; SQLite takes new bindings only
            // after a reset.
            ins->reset();
            ins->bindAll({id, qint64(i), fields[i].field, fields[i].oldValue, fields[i].newValue});
            ins->step();
        }
    }

    // The orders the browser of the changes asks for most, ready.
    void finish()
    {
        // Built after the inserts, which spares updating the indexes row by row. With Change
        // fixed, this one yields names in NOCASE order and then by row id, the order find() asks
        // for by default.
        m_store->exec(QStringLiteral("CREATE INDEX %1 ON %2 (Change, FileName COLLATE NOCASE)")
                          .arg(q(kChangesTable + QStringLiteral("_ByFileName")), q(kChangesTable)));
        m_store->exec(QStringLiteral("CREATE INDEX %1 ON %2 (ChangeID)")
                          .arg(q(kChangedFieldsTable + QStringLiteral("_ByChange")), q(kChangedFieldsTable)));
    }

private:
    qint64 insert(TChangeKind kind, const QString &name, const QString &category, const QString &changes)
    {
        TQuery ins(m_store, QStringLiteral("INSERT INTO %1 (Change, FileName, Category, Changes) VALUES (?, ?, ?, ?)")
                                .arg(q(kChangesTable)));
        // The enumerators' numbers are the stored format: find() filters on them and row() casts
        // them back, so renumbering TChangeKind would misread existing stores. A null string
        // becomes SQL NULL, which is what add() leaves in Changes.
        ins->bindAll({int(kind), name, category.isNull() ? QVariant() : QVariant(category),
                      changes.isNull() ? QVariant() : QVariant(changes)});
        ins->step();
        return ins->lastInsertId();
    }

    TStore *m_store;
};

// A column that both stores have. Its position in the list also decides its column in the SELECT
// of Walk.
struct Compared {
    QString name;
    TFieldType type;
};

// Walks both indexes once, side by side.
void walk(TCatalogChanges &changes, Recorder &recorder, TStore *next, TStore *prev, const QList<Compared> &compared,
          bool categoryOld, bool categoryNew, TWorkControl *control)
{
    QStringList names;
    for (const Compared &c : compared)
        names << c.name;
    const qint64 total = countFiles(next) + (prev ? countFiles(prev) : 0);
    qint64 done = 0;
    auto step = [&](int n) {
        done += n;
        // True when this step reached or passed a multiple of 1024, so progress and cancelling
        // cost little per record. A pair counts 2 and can jump over the multiple: from 1023 to
        // 1025 the remainder is 1, less than 2, and it still reports. A test for remainder 0 would
        // miss that.
        if (control && (done & 0x3ff) < n) {
            control->checkCancelled();
            control->setProgress(std::min(done, total), total);
        }
    };
    if (control)
        control->setProgress(0, total);
    Walk b(next, names, categoryNew);
    std::optional<Walk> a;
    if (prev)
        a.emplace(prev, names, categoryOld);
    while ((a && !a->atEnd()) || !b.atEnd()) {
        // With the old side absent or used up, the remaining new records are added; with the new
        // side used up, the remaining old ones are removed. Otherwise the smaller key has no
        // partner. Old a.zip, c.zip against new b.zip, c.zip gives: a.zip removed, b.zip added,
        // c.zip compared. If the old store has a name twice and the new one once, the second is
        // removed.
        const int order = !a || a->atEnd() ? 1 : b.atEnd() ? -1 : compareKeys(*a, b);
        if (order < 0) {
            recorder.add(TChangeKind::Removed, *a);
            ++changes.removed;
            a->next();
            step(1);
        } else if (order > 0) {
            recorder.add(TChangeKind::Added, b);
            ++changes.added;
            b.next();
            step(1);
        } else {
            QList<TFieldChange> fields;
            auto differs = [&](const QString &field, TFieldType type, const QVariant &was, const QVariant &is) {
                fields << TFieldChange{field, fieldLabel(field), type, was, is, shownValue(was, type), shownValue(is, type)};
            };
            // The keys matched without regard to case, so their bytes may still differ:
            // "Readme.zip" and "README.ZIP" are one file whose FileName changed.
            if (a->key() != b.key())
                differs(kFileName, TFieldType::ftString, a->fileName(), b.fileName());
            // If just one store has the column, its names would be set against blanks and nearly
            // every record would seem changed.
            if (categoryOld && categoryNew && a->category() != b.category())
                differs(kCategoryField, TFieldType::ftString, a->category(), b.category());
            // Skips the name and category columns at 0 and 1. The stored values are compared
            // directly; QVariants and display texts are made only for those that differ.
            for (int i = 0; i < compared.size(); ++i)
                if (!a->row().sameValue(i + 2, b.row(), i + 2))
                    differs(compared[i].name, compared[i].type, storedValue(a->row(), i + 2), storedValue(b.row(), i + 2));
            if (fields.isEmpty()) {
                ++changes.unchanged;
            } else {
                recorder.change(b, fields);
                ++changes.changed;
            }
            // Both sides move on only now, as recorder.change still reads the name and category
            // from the current row. The pair counts as two records, one from each store, matching
            // how total was summed.
            a->next();
            b.next();
            step(2);
        }
    }
    if (control)
        control->setProgress(total, total);
}

QString elided(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("(blank)");
    const QString line = text.simplified();
    constexpr int kShown = 40;
    // The ellipsis counts towards the limit: 40 characters are left whole, while 41 become the
    // first 39 and "…". Line breaks and runs of blanks were already folded into single spaces, so
    // the text stays on one line.
    return line.size() <= kShown ? line : line.left(kShown - 1) + QStringLiteral("…");
}

} // namespace

QString describeFieldChanges(const QList<TFieldChange> &fields)
{
    QStringList parts;
    // The three values go in through one arg() call. Chained calls would take a "%2" inside a
    // file's own text for a placeholder.
    for (const TFieldChange &f : fields)
        parts << QStringLiteral("%1: %2 → %3").arg(f.label, elided(f.oldText), elided(f.newText));
    return parts.join(QStringLiteral("; "));
}

TCatalogChanges recordCatalogChanges(const QString &oldStore, const QString &newStore, const QDateTime &catalogDate,
                                     TWorkControl *control)
{
    TCatalogChanges changes;
    changes.catalogDate = catalogDate;
    std::unique_ptr<TStore> next;
    QList<TFieldDef> newCols;
    // The new store has to be readable, so failures here end the work as an EUpdateError; the same
    // failures on the old store further down only mean that there is no previous catalog.
    try {
        next = TStore::open(newStore);
        newCols = filesColumns(next.get());
    } catch (const EDatabaseError &e) {
        throw compareError(e.message());
    }
    if (!hasColumn(newCols, kFileName))
        throw compareError(QStringLiteral("the new store %1 has no file names").arg(newStore));
    // A damaged or foreign old store: nothing to compare with, everything is new.
    std::unique_ptr<TStore> prev;
    QList<TFieldDef> oldCols;
    if (!oldStore.isEmpty() && QFileInfo::exists(oldStore)) {
        try {
            prev = TStore::openForReading(oldStore);
            oldCols = filesColumns(prev.get());
        } catch (const EDatabaseError &) {
            prev.reset();
        }
        // Also covers a failed open, where oldCols is still empty. A store without file names has
        // no key to merge on and is dropped too.
        if (!hasColumn(oldCols, kFileName))
            prev.reset();
    }
    changes.hadPreviousCatalog = prev != nullptr;

    // The fields both catalogs have, in the new one's order; the keys compare otherwise.
    QList<Compared> compared;
    // FileName is left out because it is the merge key, and the category number because walk
    // compares the names behind it. FileID and the flag mask column are left out as well, so a
    // difference in them alone leaves a record unchanged. The type is taken from the new store.
    for (const TFieldDef &c : newCols)
        if (hasColumn(oldCols, c.name) && c.name.compare(kFileName, Qt::CaseInsensitive) != 0
            && c.name.compare(kFileID, Qt::CaseInsensitive) != 0 && c.name.compare(kFileCatID, Qt::CaseInsensitive) != 0
            && c.name.compare(TFlagMask::column(), Qt::CaseInsensitive) != 0)
            compared << Compared{c.name, c.type};
    const bool categoryNew = hasColumn(newCols, kFileCatID);
    const bool categoryOld = hasColumn(oldCols, kFileCatID);

    // The tables, rows, indexes and meta data belong to one transaction with the commit last, so
    // an exception on the way, cancelling included, leaves before anything is committed.
    try {
        TStoreTransaction tx(next.get());
        Recorder recorder(next.get());
        walk(changes, recorder, next.get(), prev.get(), compared, categoryOld, categoryNew, control);
        recorder.finish();
        // Written in UTC with milliseconds; TWhatsNew::open parses it with the same format, so the
        // two must change together.
        next->setMeta(kMetaDate, catalogDate.toUTC().toString(Qt::ISODateWithMs));
        next->setMeta(kMetaPrevious, changes.hadPreviousCatalog ? QStringLiteral("1") : QStringLiteral("0"));
        next->setMeta(kMetaAdded, QString::number(changes.added));
        next->setMeta(kMetaRemoved, QString::number(changes.removed));
        next->setMeta(kMetaChanged, QString::number(changes.changed));
        next->setMeta(kMetaUnchanged, QString::number(changes.unchanged));
        tx.commit();
    } catch (const EOperationCancelled &) {
        // Cancelling reaches the caller under its own type instead of being reworded as a failed
        // comparison.
        throw;
    } catch (const EDatabaseError &e) {
        throw compareError(e.message());
    }
    return changes;
}

// ---------------------------------------------------------------- reading

TWhatsNew::TWhatsNew(std::unique_ptr<TStore> store) : m_store(std::move(store)) {}

// Defined here because the header only declares TStore, and unique_ptr needs the complete type to
// delete it.
TWhatsNew::~TWhatsNew() = default;

QString TWhatsNew::storePath() const
{
    return m_store->path();
}

std::unique_ptr<TWhatsNew> TWhatsNew::open(const QString &storePath)
{
    // A missing file is an ordinary "nothing recorded" and gives nullptr, whereas a file that
    // exists but cannot be opened makes openForReading throw.
    if (storePath.isEmpty() || !QFileInfo::exists(storePath))
        return nullptr;
    auto store = TStore::openForReading(storePath);
    const QString date = store->meta(kMetaDate);
    if (date.isEmpty() || !store->hasTable(kChangesTable) || !store->hasTable(kChangedFieldsTable))
        return nullptr;
    std::unique_ptr<TWhatsNew> w(new TWhatsNew(std::move(store)));
    TCatalogChanges &s = w->m_summary;
    const TStore *st = w->m_store.get();
    s.catalogDate = QDateTime::fromString(date, Qt::ISODateWithMs);
    s.hadPreviousCatalog = st->meta(kMetaPrevious) == QLatin1String("1");
    // A count that is missing or not a number reads as 0.
    s.added = st->meta(kMetaAdded).toLongLong();
    s.removed = st->meta(kMetaRemoved).toLongLong();
    s.changed = st->meta(kMetaChanged).toLongLong();
    s.unchanged = st->meta(kMetaUnchanged).toLongLong();
    return w;
}

QList<qint64> TWhatsNew::find(TChangeKind kind, const QString &text, TColumn order, Qt::SortOrder direction) const
{
    const char *dir = direction == Qt::AscendingOrder ? "ASC" : "DESC";
    // Column names and directions cannot be bound as parameters, so they are picked from fixed
    // words and never come from the search text.
    const QString column = order == TColumn::Category ? QStringLiteral("Category")
                           : order == TColumn::Changes ? QStringLiteral("Changes")
                                                       : QStringLiteral("FileName");
    QString sql = QStringLiteral("SELECT rowid FROM %1 WHERE Change = ?1").arg(q(kChangesTable));
    QString pattern;
    if (!text.isEmpty()) {
        // LIKE folds the letters A to Z only, as the program's searches do.
        pattern = text;
        // The backslash has to be doubled first, or the ones put before % and _ would be doubled
        // as well. Searching for a_b% gives %a\_b\%%, which matches those four characters anywhere
        // in the text.
        pattern.replace(u'\\', QLatin1String("\\\\")).replace(u'%', QLatin1String("\\%")).replace(u'_', QLatin1String("\\_"));
        pattern = u'%' + pattern + u'%';
        // The single parameter ?2 serves all three columns. A NULL category or change line does
        // not match, but does not keep the other columns from matching.
        sql += QStringLiteral(" AND (FileName LIKE ?2 ESCAPE '\\' OR Category LIKE ?2 ESCAPE '\\'"
                              " OR Changes LIKE ?2 ESCAPE '\\')");
    }
    sql += QStringLiteral(" ORDER BY %1 COLLATE NOCASE %2").arg(column, QLatin1String(dir));
    if (order != TColumn::File)
        sql += QStringLiteral(", FileName COLLATE NOCASE %1").arg(QLatin1String(dir));
    // The row id settles the last ties, so the order is the same on every call. The direction
    // applies to all the sort keys, which makes descending the exact reverse of ascending.
    sql += QStringLiteral(", rowid %1").arg(QLatin1String(dir));
    TQuery query(m_store.get(), sql);
    query->bind(1, int(kind));
    // ?2 is in the statement only when there was a search text, and the pattern is non-empty in
    // just that case.
    if (!pattern.isEmpty())
        query->bind(2, pattern);
    QList<qint64> ids;
    while (query->step())
        ids << query->int64(0);
    return ids;
}

TWhatsNew::TRow TWhatsNew::row(qint64 id) const
{
    TQuery query(m_store.get(),
                 QStringLiteral("SELECT Change, FileName, Category, Changes FROM %1 WHERE rowid = ?").arg(q(kChangesTable)));
    query->bind(1, id);
    TRow r;
    if (!query->step())
        return r;
    // Set only once a row was found, so id 0 tells the caller that there is none.
    r.id = id;
    r.kind = TChangeKind(query->int64(0));
    r.fileName = query->text(1);
    r.category = query->text(2);
    r.changes = query->text(3);
    return r;
}

QList<TFieldChange> TWhatsNew::fields(qint64 id) const
{
    // The kinds of the catalog's fields, for showing a value as the grid does.
    QHash<QString, TFieldType> types;
    // Only the values were recorded, not their types, so these come from the store's own FILES
    // table, keyed in lower case to match names without regard to case.
    for (const TFieldDef &f : m_store->tableFields(kFiles))
        types.insert(f.name.toLower(), f.type);
    TQuery query(m_store.get(), QStringLiteral("SELECT Field, OldValue, NewValue FROM %1 WHERE ChangeID = ? ORDER BY Pos")
                                    .arg(q(kChangedFieldsTable)));
    query->bind(1, id);
    QList<TFieldChange> fields;
    while (query->step()) {
        TFieldChange f;
        f.field = query->text(0);
        f.label = fieldLabel(f.field);
        f.oldValue = storedValue(*query, 1);
        f.newValue = storedValue(*query, 2);
        // A recorded field that FILES does not have is shown as text. For a flag the type matters:
        // a stored 0 becomes "No" rather than "0".
        const TFieldType type = types.value(f.field.toLower(), TFieldType::ftString);
        f.type = type;
        f.oldText = shownValue(f.oldValue, type);
        f.newText = shownValue(f.newValue, type);
        fields << f;
    }
    return fields;
}
