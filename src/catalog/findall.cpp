#include "catalog/findall.h"

#include "catalog/catalogschema.h"
#include "db/store.h"
#include "db/work.h"

namespace {

constexpr int kBefore = 30, kAfter = 60;

} // namespace

bool describeMatch(const QString &text, const TTextMatcher &matcher, TDescriptionMatch *match)
{
    // Folding A to Z keeps every character where it was: the match is where it is found in
    // the folded text.
    const qsizetype at = TTextMatcher::foldAsciiCase(text).indexOf(matcher.needle());
    if (matcher.isEmpty() || at < 0)
        return false;
    const qsizetype length = matcher.needle().size();
    qsizetype from = std::max<qsizetype>(0, at - kBefore);
    qsizetype to = std::min<qsizetype>(text.size(), at + length + kAfter);
    QString context = text.mid(from, to - from);
    int shift = int(at - from);
    // One line, whatever the description's line breaks.
    for (QChar &c : context)
        if (c == u'\n' || c == u'\r' || c == u'\t')
            c = u' ';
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
                         const std::function<bool(const TDescriptionMatch &)> &found, TWorkControl *control)
{
    using namespace catalogschema;
    if (matcher.isEmpty())
        return;
    QHash<qint64, QString> categories;
    {
        TQuery q(store, QStringLiteral("SELECT %1, %2 FROM %3")
                            .arg(TStore::quoteIdentifier(kFileCatID), TStore::quoteIdentifier(kFileCatName),
                                 TStore::quoteIdentifier(kCategories)));
        while (q->step())
            categories.insert(q->int64(0), q->text(1));
    }
    const QString description = QStringLiteral("Description");
    const QString indexQuery = TStore::textIndexQuery(matcher.needle());
    const bool indexed = !indexQuery.isEmpty() && store->hasTextIndex(view.tableName, description);
    std::vector<QVariant> params;
    if (indexed)
        params.push_back(indexQuery);
    const QString where = view.where(nullptr, params);
    qint64 total = 0;
    if (control) {
        TQuery count(store, QStringLiteral("SELECT count(*) FROM %1%2 WHERE %3%4")
                                .arg(view.table, indexed ? QStringLiteral(" NOT INDEXED") : QString(),
                                     indexed ? QStringLiteral("rowid IN (%1) AND ")
                                                   .arg(TStore::textIndexCandidates(view.tableName, description))
                                             : QString(),
                                     where));
        count->bindAll(params);
        if (count->step())
            total = count->int64(0);
        control->setProgress(0, total);
    }
    // The candidates the index gives are few: sorted by the view's order after reading them.
    TQuery q(store, QStringLiteral("SELECT rowid, %1, %2, %3 FROM %4%5 WHERE %6%7 ORDER BY %8")
                        .arg(TStore::quoteIdentifier(kFileName), TStore::quoteIdentifier(kFileCatID),
                             TStore::quoteIdentifier(description), view.table,
                             indexed ? QStringLiteral(" NOT INDEXED") : QString(),
                             indexed ? QStringLiteral("rowid IN (%1) AND ")
                                           .arg(TStore::textIndexCandidates(view.tableName, description))
                                     : QString(),
                             where, view.orderBy(false)));
    q->bindAll(params);
    qint64 read = 0;
    TDescriptionMatch m;
    while (q->step()) {
        ++read;
        if (control && read % 512 == 0) {
            control->checkCancelled();
            control->setProgress(read, std::max(total, read));
        }
        const QString text = q->text(3);
        if (!describeMatch(text, matcher, &m))
            continue;
        m.id = q->int64(0);
        m.fileName = q->text(1);
        m.category = categories.value(q->int64(2));
        if (!found(m))
            return;
    }
    if (control)
        control->setProgress(std::max(total, read), std::max(total, read));
}
