/*
 * Searches the descriptions of a view's files for a text and reports each match with a piece of
 * its surroundings. findAllDescriptions() reads in two stages within one snapshot: first a limited
 * number of rows in the view's order, then what follows the last of them, narrowed by the text
 * index where it can be used. Both stages pass their rows to the same lambda, which keeps the
 * place reached and the progress and lets describeMatch() decide. The search ends early when the
 * callback returns false.
 */
#include "catalog/findall.h"

#include "catalog/catalogschema.h"
#include "db/store.h"
#include "db/work.h"

namespace {

// Characters of context kept before the start of the match and after its end.
constexpr int kBefore = 30, kAfter = 60;

} // namespace

bool describeMatch(const QString &text, const TTextMatcher &matcher, TDescriptionMatch *match)
{
    // Folding A to Z keeps every character where it was: the match is where it is found in
    // the folded text.
    const qsizetype at = TTextMatcher::foldAsciiCase(text).indexOf(matcher.needle());
    // An empty needle would be found at position 0 of any text, hence the separate test. On false,
    // *match is left untouched.
    if (matcher.isEmpty() || at < 0)
        return false;
    const qsizetype length = matcher.needle().size();
    // With a text of 200 characters and a needle of 5 found at 100, the piece runs from 70 to 165
    // and the match starts at 30 in it. Found at 10, the piece starts at 0 and the match stays at
    // 10.
    qsizetype from = std::max<qsizetype>(0, at - kBefore);
    qsizetype to = std::min<qsizetype>(text.size(), at + length + kAfter);
    QString context = text.mid(from, to - from);
    int shift = int(at - from);
    // One line, whatever the description's line breaks.
    for (QChar &c : context)
        if (c == u'\n' || c == u'\r' || c == u'\t')
            c = u' ';
    // The ellipsis puts one character before the match, so 30 becomes 31. The line breaks replaced
    // above shift nothing, since each became exactly one space.
    if (from > 0) {
        context.prepend(u'…');
        ++shift;
    }
    if (to < text.size())
        context.append(u'…');
    match->context = context;
    match->matchAt = shift;
    match->matchLength = int(length);
    return true;
}

void findAllDescriptions(TStore *store, const TViewQuery &view, const TTextMatcher &matcher,
                         const std::function<bool(const TDescriptionMatch &)> &found, TWorkControl *control,
                         int orderedFirst)
{
    using namespace catalogschema;
    if (matcher.isEmpty())
        return;
    // The names are read once into memory, so the row queries need no join; a file whose category
    // is not listed gets an empty name.
    QHash<qint64, QString> categories;
    {
        TQuery q(store, QStringLiteral("SELECT %1, %2 FROM %3")
                            .arg(TStore::quoteIdentifier(kFileCatID), TStore::quoteIdentifier(kFileCatName),
                                 TStore::quoteIdentifier(kCategories)));
        while (q->step())
            categories.insert(q->int64(0), q->text(1));
    }
    const QString description = QStringLiteral("Description");
    // The index is used only if the needle yields an index query and the store has the index. It
    // merely narrows the candidates: describeMatch() still tests each row.
    const QString indexQuery = TStore::textIndexQuery(matcher.needle());
    const bool indexed = !indexQuery.isEmpty() && store->hasTextIndex(view.tableName, description);
    const QString keySel = view.keyColumn.isEmpty() ? QStringLiteral("NULL") : view.keyColumn;
    // Without a key column a NULL holds its place, so the column numbers used in take() stay the
    // same: 2 is the file name, 3 the category, 4 the description.
    const QString columns = QStringLiteral("rowid, %1, %2, %3, %4")
                                .arg(keySel, TStore::quoteIdentifier(kFileName), TStore::quoteIdentifier(kFileCatID),
                                     TStore::quoteIdentifier(description));
    const TStoreRead snapshot(store);   // one snapshot for all the queries below
    qint64 total = 0;
    // The total serves the progress alone, so the counting query is skipped when there is no
    // control.
    if (control) {
        std::vector<QVariant> params;
        const QString where = view.where(nullptr, params);
        TQuery count(store, QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(view.table, where));
        count->bindAll(params);
        if (count->step())
            total = count->int64(0);
        control->setProgress(0, total);
    }
    qint64 read = 0, lastId = 0;
    QVariant lastKey;
    TDescriptionMatch m;
    bool stopped = false;
    // One row: a match is told; false once the caller wants no more.
    const auto take = [&](const TStatement &row) {
        ++read;
        // The place is noted for every row, match or not, because the second stage continues after
        // the last row read and not after the last match.
        lastId = row.int64(0);
        lastKey = view.keyColumn.isEmpty() ? QVariant() : row.value(1, view.keyType);
        if (control && read % 512 == 0) {
            control->checkCancelled();
            control->setProgress(read, std::max(total, read));
        }
        // A row without a match returns true, which means go on.
        if (!describeMatch(row.text(4), matcher, &m))
            return true;
        m.id = lastId;
        m.fileName = row.text(2);
        m.category = categories.value(row.int64(3));
        return found(m);
    };
    // The first files in the view's order, read in order: the first matches of a common text
    // come at once.
    {
        std::vector<QVariant> params;
        const QString where = view.where(nullptr, params);
        TQuery q(store, QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %4 LIMIT %5")
                            .arg(columns, view.table, where, view.orderBy(false))
                            .arg(orderedFirst));
        q->bindAll(params);
        while (!stopped && q->step())
            stopped = !take(*q);
    }
    // The rest after the last of those: through the index's candidates where the text allows
    // it (few, sorted after reading), else walked in order.
    if (!stopped && read == orderedFirst) {
        // This runs only if the first stage filled its limit. With orderedFirst at 200 and 150
        // rows read, the view is already exhausted.
        for (const TViewQuery::Segment &seg : view.around(TViewQuery::Side::After, lastId, lastKey)) {
            std::vector<QVariant> params;
            // The index query is bound first because the candidates' condition stands before the
            // view's own in the statement.
            if (indexed)
                params.push_back(indexQuery);
            const QString where = view.where(&seg, params);
            // NOT INDEXED keeps the engine from walking an index of the table and testing each row
            // against the candidates; it fetches the candidates by rowid and sorts them.
            TQuery q(store, QStringLiteral("SELECT %1 FROM %2%3 WHERE %4%5 ORDER BY %6")
                                .arg(columns, view.table, indexed ? QStringLiteral(" NOT INDEXED") : QString(),
                                     indexed ? QStringLiteral("rowid IN (%1) AND ")
                                                   .arg(TStore::textIndexCandidates(view.tableName, description))
                                             : QString(),
                                     where, view.orderBy(seg.descending)));
            q->bindAll(params);
            while (!stopped && q->step())
                stopped = !take(*q);
            if (stopped)
                break;
        }
    }
    // Through the index far fewer rows may be read than were counted, so the end is reported
    // explicitly: with a total of 10000 and 700 read, progress goes to 10000 of 10000. A search
    // stopped by the callback ends the same way.
    if (control)
        control->setProgress(std::max(total, read), std::max(total, read));
}
