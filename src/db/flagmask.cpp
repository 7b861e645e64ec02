/*
 * Packs a table's boolean columns into one integer mask per row and keeps a side table with the
 * number of rows for each pair of group and mask. Flag filters can then be counted without reading
 * the rows, and served by searching an index once per matching mask. Setup builds the column,
 * indexes, counts, triggers, statistics and a stored declaration inside one transaction. Triggers
 * follow inserts and deletes, but an update of a flag or group column must be bracketed by
 * rowChanging before the write and rowChanged after it. The remaining code loads the counts into
 * memory and weighs the mask index against a walk in order.
 */
#include "db/flagmask.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

namespace {

// Holds one row for each table set up by create, from which declared rebuilds the definition.
const char kDeclarations[] = "orv_flagmasks";

QString q(const QString &name)
{
    return TStore::quoteIdentifier(name);
}

// The collation is part of the index key: SQLite can use an index for sorting only if its
// collation is that of the ORDER BY.
QString orderSql(const TFlagMaskDef &def)
{
    return q(def.order) + (def.orderNoCase ? QStringLiteral(" COLLATE NOCASE") : QString());
}

// row is a prefix such as "new.", "old." or "t.", or empty for a plain column. Without a group
// column the SQL is NULL, so the whole table is counted under one blank group.
QString groupSql(const TFlagMaskDef &def, const QString &row)
{
    return def.group.isEmpty() ? QStringLiteral("NULL") : row + q(def.group);
}

QString rowMaskSql(const TFlagMaskDef &def, const QString &row)
{
    return TFlagMask::maskSql(def, [&](int i) { return row + q(def.flags[i]); });
}

// One more row of (group, mask) in the counts; group and mask as SQL.
QString countInSql(const TFlagMaskDef &def, const QString &group, const QString &mask)
{
    const QString counts = q(TFlagMask::countsTable(def));
    // The UPDATE handles a pair that already has a row, and the INSERT then finds it and adds
    // nothing; for a new pair the UPDATE matches nothing and the INSERT starts it at 1. The order
    // matters: reversed, a new pair would be counted twice. The group is compared with IS because
    // it may be NULL, which "=" never matches.
    return QStringLiteral("UPDATE %1 SET n = n + 1 WHERE grp IS %2 AND mask = %3; "
                          "INSERT INTO %1 (grp, mask, n) SELECT %2, %3, 1 "
                          "WHERE NOT EXISTS (SELECT 1 FROM %1 WHERE grp IS %2 AND mask = %3);")
        .arg(counts, group, mask);
}

QString countOutSql(const TFlagMaskDef &def, const QString &group, const QString &mask)
{
    // The mask is compared with IS because a row's stored mask can be NULL; it then matches no
    // counts row. A pair that drops to 0 keeps its row, and readCounts passes over it.
    return QStringLiteral("UPDATE %1 SET n = n - 1 WHERE grp IS %2 AND mask IS %3;")
        .arg(q(TFlagMask::countsTable(def)), group, mask);
}

QString triggerName(const TFlagMaskDef &def, const char *what)
{
    return def.table + QStringLiteral("_flags_") + QLatin1String(what);
}

// A number that is whole, as the integer it equals.
std::optional<qint64> wholeNumber(double v)
{
    // Below 9.0e15 a double still holds each whole number exactly, so the conversion loses
    // nothing. 3.0 gives 3, while 3.5, infinities and NaN give no value.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15)
        return qint64(v);
    return std::nullopt;
}

} // namespace

QString TFlagMask::column()
{
    return QStringLiteral("orv_flags");
}

// Flag i becomes bit i, so the order of def.flags fixes the meaning of the stored masks. With
// three flags set to true, blank and true the mask is 1 | 0 | 4 = 5. The result is never NULL,
// even if a flag is.
QString TFlagMask::maskSql(const TFlagMaskDef &def, const std::function<QString(int)> &operand)
{
    // "x IS 1" is 1 exactly where a filter's test "x = 1" passes, and 0 for false and blank.
    QStringList bits;
    for (int i = 0; i < def.flags.size(); ++i) {
        const QString bit = QStringLiteral("(%1 IS 1)").arg(operand(i));
        bits << (i == 0 ? bit : QStringLiteral("(%1 << %2)").arg(bit).arg(i));
    }
    return u'(' + bits.join(QStringLiteral(" | ")) + u')';
}

QString TFlagMask::indexName(const TFlagMaskDef &def, bool grouped)
{
    return def.table + (grouped ? QStringLiteral("_ByGroupFlags") : QStringLiteral("_ByFlags"));
}

QString TFlagMask::countsTable(const TFlagMaskDef &def)
{
    return def.table + QStringLiteral("_flag_counts");
}

bool TFlagMask::hasColumn(TStore *store, const QString &table)
{
    TQuery query(store, QStringLiteral("SELECT 1 FROM pragma_table_info(?) WHERE name = ?"));
    query->bindAll({table, column()});
    return query->step();
}

// Rows already in the table get NULL in the new column, which is how the fill in create recognizes
// them.
void TFlagMask::addColumn(TStore *store, const TFlagMaskDef &def)
{
    Q_ASSERT(!def.flags.isEmpty() && def.flags.size() <= kMaxFlags);
    if (!hasColumn(store, def.table))
        store->exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 INTEGER").arg(q(def.table), q(column())));
}

// With rowsFilled the caller states that the masks are already in place, and the fill is skipped.
// Can be run again on the same table: the counts and triggers are rebuilt and the declaration
// replaced.
void TFlagMask::create(TStore *store, const TFlagMaskDef &def, bool rowsFilled, const TStore::Progress &progress)
{
    TStoreTransaction tx(store);
    const QString table = q(def.table), mask = q(column()), counts = q(countsTable(def));
    addColumn(store, def);
    if (!rowsFilled) {
        // In steps of row ids, so that a long fill can be followed and stopped.
        qint64 low = 0, high = -1;
        {
            // Two separate subqueries let SQLite find each end of the row ids directly; min and
            // max in one SELECT would read the whole table. On an empty table both are NULL, and
            // the range stays 0 to -1, so the loop does not run.
            TQuery range(store, QStringLiteral("SELECT (SELECT min(rowid) FROM %1), (SELECT max(rowid) FROM %1)").arg(table));
            if (range->step() && !range->isNull(0)) {
                low = range->int64(0);
                high = range->int64(1);
            }
        }
        const QString fill = QStringLiteral("UPDATE %1 SET %2 = %3 WHERE rowid BETWEEN ? AND ? AND %2 IS NULL")
                                 .arg(table, mask, rowMaskSql(def, QString()));
        const qint64 step = 20000;
        // Ids 1 to 45000 are filled as 1 to 20000, 20001 to 40000 and 40001 to 45000. Progress is
        // measured in row ids, so gaps in them count too.
        for (qint64 from = low; from <= high; from += step) {
            if (progress)
                progress(from - low, high - low + 1);
            TQuery query(store, fill);
            query->bindAll({from, std::min(high, from + step - 1)});
            query->step();
        }
    }
    // With the mask first and the order column after it, the rows of a single mask are read
    // already sorted.
    store->exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3, %4)")
                    .arg(q(indexName(def, false)), table, mask, orderSql(def)));
    if (!def.group.isEmpty())
        store->exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3, %4, %5)")
                        .arg(q(indexName(def, true)), table, q(def.group), mask, orderSql(def)));

    store->exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (grp, mask INTEGER NOT NULL, n INTEGER NOT NULL)").arg(counts));
    store->exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (grp, mask)")
                    .arg(q(countsTable(def) + QStringLiteral("_ByGroup")), counts));
    // Counts left by an earlier run would otherwise be added to the new ones, as the table is kept
    // if it exists. This must follow the fill, because the counts are grouped by the stored masks.
    store->exec(QStringLiteral("DELETE FROM %1").arg(counts));
    store->exec(QStringLiteral("INSERT INTO %1 (grp, mask, n) SELECT %2, %3, count(*) FROM %4 GROUP BY 1, 2")
                    .arg(counts, groupSql(def, QString()), mask, table));

    // Dropping first matters because the body has the flag and group columns written into it, and
    // an existing trigger would keep the old list. SQLite wants each statement of a body closed by
    // a semicolon, so body must end with one.
    auto trigger = [&](const char *what, const QString &when, const QString &body) {
        const QString name = q(triggerName(def, what));
        store->exec(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(name));
        store->exec(QStringLiteral("CREATE TRIGGER %1 AFTER %2 ON %3 BEGIN %4 END").arg(name, when, table, body));
    };
    // Inside the trigger, new.* still holds the row as it was inserted, before the trigger's own
    // UPDATE sets the mask. The mask is therefore computed again from the flags for the counts.
    const QString newMask = rowMaskSql(def, QStringLiteral("new."));
    trigger("insert", QStringLiteral("INSERT"),
            QStringLiteral("UPDATE %1 SET %2 = %3 WHERE rowid = new.rowid; ").arg(table, mask, newMask)
                + countInSql(def, groupSql(def, QStringLiteral("new.")), newMask));
    trigger("delete", QStringLiteral("DELETE"),
            countOutSql(def, groupSql(def, QStringLiteral("old.")), QStringLiteral("old.") + mask));

    // Statistics as ANALYZE would write them, from the counts: without them SQLite takes
    // any index for a good one.
    qint64 rows = 0, masks = 0, pairs = 0, groups = 0;
    {
        TQuery query(store, QStringLiteral("SELECT sum(n), count(DISTINCT mask), count(*), count(DISTINCT grp) FROM %1")
                                .arg(counts));
        if (query->step()) {
            rows = query->int64(0);
            masks = query->int64(1);
            pairs = query->int64(2);
            groups = query->int64(3);
        }
    }
    if (rows > 0) {
        // The figures are the row count, then the average number of rows sharing the first column,
        // the first two, and so on. With 100000 rows and 20 masks that is 100000, 5000, 1. The
        // last 1 treats the order column as all but unique.
        store->setIndexStatistics(def.table, indexName(def, false), {rows, rows / std::max<qint64>(1, masks), 1});
        if (!def.group.isEmpty())
            store->setIndexStatistics(def.table, indexName(def, true),
                                      {rows, rows / std::max<qint64>(1, groups), rows / std::max<qint64>(1, pairs), 1});
    }

    store->exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (tbl TEXT PRIMARY KEY, flags TEXT NOT NULL, grp TEXT NOT NULL,"
                               " ord TEXT NOT NULL, nocase INTEGER NOT NULL)")
                    .arg(QLatin1String(kDeclarations)));
    TQuery declare(store, QStringLiteral("INSERT OR REPLACE INTO %1 (tbl, flags, grp, ord, nocase) VALUES (?, ?, ?, ?, ?)")
                              .arg(QLatin1String(kDeclarations)));
    // The flag names are joined with commas and split again by declared, so a column name must not
    // contain one.
    declare->bindAll({def.table, def.flags.join(u','), def.group, def.order, def.orderNoCase ? 1 : 0});
    declare->step();
    tx.commit();
}

// Gives nothing when no table was ever declared, when this one was not, or when its stored row has
// no flags, too many flags or no order column, so callers need no further checks of those.
std::optional<TFlagMaskDef> TFlagMask::declared(TStore *store, const QString &table)
{
    if (!store->hasTable(QLatin1String(kDeclarations)))
        return std::nullopt;
    TQuery query(store, QStringLiteral("SELECT flags, grp, ord, nocase FROM %1 WHERE tbl = ?").arg(QLatin1String(kDeclarations)));
    query->bind(1, table);
    if (!query->step())
        return std::nullopt;
    TFlagMaskDef def;
    def.table = table;
    def.flags = query->text(0).split(u',', Qt::SkipEmptyParts);
    def.group = query->text(1);
    def.order = query->text(2);
    def.orderNoCase = query->int64(3) != 0;
    if (def.flags.isEmpty() || def.flags.size() > kMaxFlags || def.order.isEmpty())
        return std::nullopt;
    return def;
}

// Must run before the row's flags or group are written, since it finds the pair to reduce from the
// values still stored. The row then counts nowhere until rowChanged runs, so the two calls belong
// in one transaction. An unknown rowid matches nothing and changes nothing.
void TFlagMask::rowChanging(TStore *store, const TFlagMaskDef &def, qint64 rowid)
{
    TQuery query(store, QStringLiteral("UPDATE %1 SET n = n - 1 WHERE rowid = (SELECT c.rowid FROM %1 c, %2 t"
                                       " WHERE t.rowid = ? AND c.grp IS %3 AND c.mask IS t.%4)")
                            .arg(q(countsTable(def)), q(def.table), groupSql(def, QStringLiteral("t.")), q(column())));
    query->bind(1, rowid);
    query->step();
}

// Must run after the write, and the mask is renewed first because the count reads it back. If a
// row in group 3 goes from mask 1 to 5, rowChanging takes one from (3, 1) and this adds one to (3,
// 5). The row must exist: otherwise its mask reads as NULL, which the counts table refuses.
void TFlagMask::rowChanged(TStore *store, const TFlagMaskDef &def, qint64 rowid)
{
    {
        TQuery query(store, QStringLiteral("UPDATE %1 SET %2 = %3 WHERE rowid = ?")
                                .arg(q(def.table), q(column()), rowMaskSql(def, QString())));
        query->bind(1, rowid);
        query->step();
    }
    // The row's own group and mask, read where the counts are written.
    const QString row = QStringLiteral("(SELECT %1 FROM %2 WHERE rowid = ?1)");
    // The numbered parameter ?1 may appear in both the group and the mask subquery, so a single
    // bind serves the two.
    const QString group = def.group.isEmpty() ? QStringLiteral("NULL") : row.arg(q(def.group), q(def.table));
    const QString mask = row.arg(q(column()), q(def.table));
    const QString counts = q(countsTable(def));
    TQuery add(store, QStringLiteral("UPDATE %1 SET n = n + 1 WHERE grp IS %2 AND mask = %3").arg(counts, group, mask));
    add->bind(1, rowid);
    add->step();
    // No row was updated, so this pair of group and mask is new and starts at 1.
    if (add->changes() == 0) {
        TQuery first(store, QStringLiteral("INSERT INTO %1 (grp, mask, n) VALUES (%2, %3, 1)").arg(counts, group, mask));
        first->bind(1, rowid);
        first->step();
    }
}

// A mask passes if it has the wanted bits, whatever others it has. For wanted 5, masks 5 and 7
// count and 4 does not; for wanted 0 the result is the sum over every mask.
qint64 TFlagMask::Counts::passing(quint32 wanted) const
{
    qint64 n = 0;
    for (const auto &[mask, rows] : masks)
        if ((mask & wanted) == wanted)
            n += rows;
    return n;
}

const TFlagMask::Counts &TFlagMask::Table::group(const QVariant &value) const
{
    static const Counts none;
    std::optional<qint64> number;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
        number = value.toLongLong();
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        number = wholeNumber(value.toDouble());
        if (!number) {
            const auto it = byText.constFind(QString::number(value.toDouble(), 'g', 17));
            return it == byText.constEnd() ? none : *it;
        }
        break;
    default:
        break;
    }
    if (number) {
        const auto it = byNumber.constFind(*number);
        return it == byNumber.constEnd() ? none : *it;
    }
    const auto it = byText.constFind(value.toString());
    return it == byText.constEnd() ? none : *it;
}

TFlagMask::Table TFlagMask::readCounts(TStore *store, const TFlagMaskDef &def)
{
    Table table;
    // One slot for each possible mask: 3 flags need 8. The memory doubles with each flag, which is
    // why their number is limited.
    std::vector<qint64> all(size_t(1) << def.flags.size(), 0);
    TQuery query(store, QStringLiteral("SELECT grp, mask, n FROM %1 WHERE n > 0").arg(q(countsTable(def))));
    // Rows of one group come together (the counts are built group by group and grow in
    // place): look the group up once for each run of them.
    Counts *current = nullptr;
    TStoreValueKind currentKind = TStoreValueKind::Null;
    qint64 currentNumber = 0;
    QString currentText;
    while (query->step()) {
        const quint32 mask = quint32(query->int64(1));
        const qint64 n = query->int64(2);
        if (mask < all.size())
            all[mask] += n;
        table.all.rows += n;
        const TStoreValueKind kind = query->kind(0);
        if (kind == TStoreValueKind::Null)
            continue;   // no filter asks for a blank group
        std::optional<qint64> number;
        if (kind == TStoreValueKind::Integer)
            number = query->int64(0);
        else if (kind == TStoreValueKind::Real)
            number = wholeNumber(query->real(0));
        const QString text = number ? QString() : (kind == TStoreValueKind::Real ? QString::number(query->real(0), 'g', 17)
                                                                                  : query->text(0));
        const bool same = current && (number ? currentKind == TStoreValueKind::Integer && currentNumber == *number
                                             : currentKind == TStoreValueKind::Text && currentText == text);
        if (!same) {
            // Indexing returns the existing entry when a group comes up again after another, so
            // its counts still add up. current is replaced at each lookup and is not used after a
            // later insertion, which could move the entries.
            current = number ? &table.byNumber[*number] : &table.byText[text];
            currentKind = number ? TStoreValueKind::Integer : TStoreValueKind::Text;
            currentNumber = number.value_or(0);
            currentText = text;
        }
        current->rows += n;
        current->masks.emplace_back(mask, n);
    }
    // The sums over all groups, blank ones included, are listed by ascending mask, leaving out
    // masks without rows.
    for (size_t m = 0; m < all.size(); ++m)
        if (all[m] > 0)
            table.all.masks.emplace_back(quint32(m), all[m]);
    return table;
}

// Take 100000 rows, 8 masks and a limit of 100. If 50000 rows pass, the walk costs 200 and the
// masks 12 + 250 = 262, so it walks. If 500 pass, the walk costs 20000 and the masks 14.5, so it
// searches by mask. A tie goes to the walk.
TFlagMask::Plan TFlagMask::choose(qint64 rows, qint64 passing, int masks, int limit)
{
    // In the time it takes to reach one row through the order index and test it (a table
    // lookup, 0.5 to 1.3 us on generated catalogs of 100,000 and 1,000,000 files): each mask
    // with the wanted bits costs a search of the mask index (1.1 to 1.4 us), and each entry
    // of the index read after it next to nothing. A walk passes limit rows after reading
    // about limit * rows / passing of them, all of them when fewer pass.
    constexpr double kSeekCost = 1.5;
    constexpr double kEntryCost = 0.005;
    const double walk = passing > 0 ? std::min(double(rows), double(limit) * double(rows) / double(passing))
                                    : double(rows);
    const double byMask = double(masks) * kSeekCost + double(passing) * kEntryCost;
    return byMask < walk ? Plan::Masks : Plan::Walk;
}

std::vector<quint32> TFlagMask::masksWith(quint32 wanted, int flagCount)
{
    // Shifting a 32-bit value by 32 is undefined, hence the separate case for a full set of bits.
    const quint32 all = flagCount >= 32 ? ~0u : (1u << flagCount) - 1;
    const quint32 free = all & ~wanted;
    std::vector<quint32> masks;
    masks.reserve(size_t(1) << std::popcount(free));
    // Every subset of the free bits, from all of them down to none.
    for (quint32 s = free;; s = (s - 1) & free) {
        masks.push_back(wanted | s);
        if (s == 0)
            break;
    }
    std::sort(masks.begin(), masks.end());
    return masks;
}
