/*
 * Turns a view and a position in it into SQL text with the values to bind. around() yields
 * conditions that, queried in turn, walk away from a record; orderBy() gives the order to read in,
 * and where() joins one segment to the view's condition. Values must be bound in the order where()
 * appends them, as the placeholders carry no numbers.
 */
#include "db/viewquery.h"

#include "db/store.h"

std::vector<TViewQuery::Segment> TViewQuery::around(Side side, qint64 id, const QVariant &keyValue) const
{
    if (key.isEmpty()) {
        switch (side) {
        case Side::After: return {{QStringLiteral("rowid > ?"), {id}, false}};
        case Side::AtOrAfter: return {{QStringLiteral("rowid >= ?"), {id}, false}};
        case Side::Before: return {{QStringLiteral("rowid < ?"), {id}, true}};
        }
        return {};
    }
    // Blank keys sort first and comparisons leave them out, so a walk that crosses them
    // takes a second query. The range term lets SQLite search the index; the other only
    // breaks ties between equal keys.
    if (side == Side::Before) {
        if (keyValue.isNull())
            return {{QStringLiteral("%1 IS NULL AND rowid < ?").arg(key), {id}, true}};
        const QVariant sv = TStore::toStoreValue(keyValue, keyType);
        return {{QStringLiteral("%1 <= ? AND (%1 < ? OR rowid < ?)").arg(key), {sv, sv, id}, true},
                {key + QStringLiteral(" IS NULL"), {}, true}};
    }
    const QString op = side == Side::After ? QStringLiteral(">") : QStringLiteral(">=");
    if (!keyValue.isNull()) {
        const QVariant sv = TStore::toStoreValue(keyValue, keyType);
        // For key 5 and id 7, After keeps key 5 from rowid 8 on and the keys above 5; AtOrAfter
        // also keeps rowid 7. Blank keys lie behind, so no second segment follows.
        return {{QStringLiteral("%1 >= ? AND (%1 > ? OR rowid %2 ?)").arg(key, op), {sv, sv, id}, false}};
    }
    return {{QStringLiteral("%1 IS NULL AND rowid %2 ?").arg(key, op), {id}, false},
            {key + QStringLiteral(" IS NOT NULL"), {}, false}};
}

QString TViewQuery::orderBy(bool descending) const
{
    const QString dir = descending ? QStringLiteral(" DESC") : QString();
    return (key.isEmpty() ? QString() : key + dir + QStringLiteral(", ")) + QStringLiteral("rowid") + dir;
}

QString TViewQuery::where(const Segment *seg, std::vector<QVariant> &out) const
{
    QStringList terms;
    if (!condition.isEmpty())
        terms << condition;
    // Same order as the terms: the view's values before the segment's.
    out.insert(out.end(), params.begin(), params.end());
    if (seg) {
        if (!seg->where.isEmpty())
            terms << seg->where;
        out.insert(out.end(), seg->params.begin(), seg->params.end());
    }
    // A constant true keeps the result usable after WHERE when nothing restricts the rows.
    return terms.isEmpty() ? QStringLiteral("1") : terms.join(QStringLiteral(" AND "));
}
