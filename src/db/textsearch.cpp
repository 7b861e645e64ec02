#include "db/textsearch.h"

#include "db/store.h"

TTextSearch::TTextSearch(TViewQuery view, QString column, const TTextMatcher &matcher, bool useIndex, int probe)
    : m_view(std::move(view)), m_column(std::move(column)), m_matcher(matcher)
{
    if (useIndex)
        m_indexQuery = TStore::textIndexQuery(matcher.needle());
    m_probe = probe >= 0 ? probe : m_indexQuery.isEmpty() ? kOrderedProbe : kIndexedProbe;
}

bool TTextSearch::find(TStore *store, bool forward, qint64 anchorId, const QVariant &anchorKey, Found *found,
                       const Tick &tick) const
{
    const QString col = TStore::quoteIdentifier(m_column);
    const QString keySel = m_view.keyColumn.isEmpty() ? QStringLiteral("NULL") : m_view.keyColumn;
    auto matches = [&](const TStatement &s) {
        const QByteArrayView text = s.utf8(2);
        return !text.isNull() && m_matcher.matchesUtf8(text.data(), text.size());
    };
    auto take = [&](const TStatement &s, Found *f) {
        f->id = s.int64(0);
        f->key = m_view.keyColumn.isEmpty() ? QVariant() : s.value(1, m_view.keyType);
    };
    const auto side = forward ? TViewQuery::Side::After : TViewQuery::Side::Before;
    const TStoreRead read(store);   // one snapshot for all the queries below

    // The nearest records, in order: a match close by is found at once.
    const int probe = m_probe;
    Found last{anchorId, anchorKey};
    int walked = 0;
    bool more = false;
    for (const TViewQuery::Segment &seg : m_view.around(side, anchorId, anchorKey)) {
        std::vector<QVariant> params;
        const QString where = m_view.where(&seg, params);
        TQuery q(store, QStringLiteral("SELECT rowid, %1, %2 FROM %3 WHERE %4 ORDER BY %5 LIMIT ?")
                            .arg(keySel, col, m_view.table, where, m_view.orderBy(seg.descending)));
        q->bindAll(params);
        q->bind(int(params.size()) + 1, probe - walked);
        while (q->step()) {
            ++walked;
            if (matches(*q)) {
                take(*q, found);
                return true;
            }
            take(*q, &last);
        }
        if (walked >= probe) {
            more = true;
            break;
        }
    }
    if (!more)
        return false;

    // The rest in storage order, keeping the match nearest in the view's order: the rows
    // the index names as candidates, or else every row.
    qint64 low = 0, high = 0;
    if (tick) {
        // Apart: min() and max() in one query make SQLite read the whole table.
        TQuery range(store, QStringLiteral("SELECT (SELECT min(rowid) FROM %1), (SELECT max(rowid) FROM %1)")
                             .arg(m_view.table));
        if (range->step()) {
            low = range->int64(0);
            high = range->int64(1);
        }
    }
    const QString rows = m_indexQuery.isEmpty()
                             ? QString()
                             : QStringLiteral("rowid IN (%1) AND ")
                                   .arg(TStore::textIndexCandidates(m_view.tableName, m_column));
    for (const TViewQuery::Segment &seg : m_view.around(side, last.id, last.key)) {
        std::vector<QVariant> params;
        if (!m_indexQuery.isEmpty())
            params.push_back(m_indexQuery);
        const QString where = m_view.where(&seg, params);
        bool have = false;
        TStoreKey best;
        {
            // NOT INDEXED: the candidates are looked up by row id, the rest read straight
            // through; walking an index would read the rows in its order, all over the file.
            TQuery q(store, QStringLiteral("SELECT rowid, %1, %2 FROM %3 NOT INDEXED WHERE %4%5")
                                .arg(keySel, col, m_view.table, rows, where));
            q->bindAll(params);
            qint64 passed = 0;
            while (q->step()) {
                if (tick && (++passed & 0xfff) == 0)
                    tick(q->int64(0) - low, high - low + 1);
                if (!matches(*q))
                    continue;
                TStoreKey k = q->key(1, q->int64(0));
                const int c = have ? TStoreKey::compare(k, best, m_view.keyNoCase) : 0;
                if (!have || (forward ? c < 0 : c > 0)) {
                    best = std::move(k);
                    have = true;
                }
            }
        }
        if (have) {
            // Read the key back in its field's form.
            TQuery q(store, QStringLiteral("SELECT rowid, %1 FROM %2 WHERE rowid = ?").arg(keySel, m_view.table));
            q->bind(1, best.id);
            found->id = best.id;
            found->key = QVariant();
            if (q->step())
                take(*q, found);
            return true;
        }
    }
    return false;
}
