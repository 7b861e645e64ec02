/*
 * Works out how many files each possible filter choice would leave. An expression goes through
 * TFacetFilter::parse() first: if it consists of at most one category and known flags, the counts
 * come from the store's flag mask table without reading files. Anything else is turned into one
 * grouped query over Table1's view, with the category terms taken out and applied while the groups
 * are added up. Both ways split the expression with the same helpers and fill the same TFacets,
 * categories and flags in schema order.
 */
#include "catalog/facets.h"

#include "catalog/catalogschema.h"
#include "catalog/catalogtables.h"
#include "db/flagmask.h"
#include "db/store.h"
#include "db/viewquery.h"

#include <QRegularExpression>

namespace {

// The catalog's flags in the catalog's order, as the store's mask declares them.
QStringList flagFields()
{
    QStringList out;
    // This order also fixes the order of the sum columns in the grouped query and of the flags in
    // the result.
    for (const catalogschema::TFieldDecl &f : catalogschema::table(catalogschema::kFiles)->fields)
        if (f.traits & catalogschema::kFlag)
            out << f.name;
    return out;
}

QList<TFacets::TCategory> categoriesOf(TStore *store)
{
    using namespace catalogschema;
    QList<TFacets::TCategory> out;
    // The count starts at 0 and the caller fills it in, so a category without files is still
    // listed.
    TQuery q(store, QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY rowid")
                        .arg(TStore::quoteIdentifier(kFileCatID), TStore::quoteIdentifier(kFileCatName),
                             TStore::quoteIdentifier(kCategories)));
    while (q->step())
        out.append({int(q->int64(0)), q->text(1), 0});
    return out;
}

// A top-level term of the category: "(filecatid=3)", "filecatid = 3".
const QRegularExpression &categoryTerm()
{
    // The anchors make the whole term match: "filecatid = 3" captures 3, while "filecatid=3 OR
    // D10" does not match and counts as an ordinary term.
    static const QRegularExpression re(QStringLiteral("^\\(?\\s*filecatid\\s*=\\s*(\\d+)\\s*\\)?$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The terms of the expression's top level joined by AND, outside parentheses and quotes.
QStringList topLevelTerms(const QString &expression)
{
    QStringList terms;
    int depth = 0;
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < expression.size(); ++i) {
        const QChar c = expression.at(i);
        // A doubled quote inside a literal flips the state twice and so leaves it as it was.
        if (c == u'\'' || c == u'"')
            quoted = !quoted;
        if (quoted)
            continue;
        if (c == u'(')
            ++depth;
        else if (c == u')')
            --depth;
        else if (depth == 0 && expression.mid(i, 5).compare(QLatin1String(" AND "), Qt::CaseInsensitive) == 0) {
            // In "D10 AND D30" the separator is found at 3: the term is "D10", start becomes 8,
            // and i moves to 7 so that the loop goes on at 8. In "(D10 AND D30) AND Free" the
            // inner AND is at depth 1, which leaves two terms.
            terms << expression.mid(start, i - start).trimmed();
            start = i + 5;
            i += 4;
        }
    }
    terms << expression.mid(start).trimmed();
    // An empty expression therefore gives no terms, and parse() makes of it a filter with no
    // category and no flags.
    terms.removeAll(QString());
    return terms;
}

} // namespace

QString TFacetFilter::expression() const
{
    QStringList terms;
    if (category > 0)
        terms << QStringLiteral("(filecatid=%1)").arg(category);
    terms << flags;
    return terms.join(QStringLiteral(" AND "));
}

std::optional<TFacetFilter> TFacetFilter::parse(const QString &expression, const QStringList &flagFields)
{
    TFacetFilter f;
    for (const QString &term : topLevelTerms(expression)) {
        if (const auto m = categoryTerm().match(term); m.hasMatch()) {
            if (f.category > 0)
                return std::nullopt;   // two categories: left to the engine
            f.category = m.captured(1).toInt();
            continue;
        }
        // One outer pair of parentheses is dropped: "(D30)" becomes the flag D30, but "(D10 AND
        // D30)" becomes text that is no flag's name, and the expression is left to the grouped
        // query.
        const QString bare = term.startsWith(u'(') && term.endsWith(u')') ? term.mid(1, term.size() - 2).trimmed() : term;
        const auto flag = std::find_if(flagFields.begin(), flagFields.end(),
                                       [&](const QString &name) { return name.compare(bare, Qt::CaseInsensitive) == 0; });
        if (flag == flagFields.end())
            return std::nullopt;
        // The flag is kept in the spelling of flagFields and only once, so "d30 AND D30" gives
        // just D30.
        if (!f.flags.contains(*flag))
            f.flags << *flag;
    }
    return f;
}

TFacets countFacets(TStore *store, const TFacetFilter &filter)
{
    TFacets out;
    out.filter = filter.expression();
    const auto def = TFlagMask::declared(store, catalogschema::kFiles);
    if (!def)
        throw EDatabaseError(QStringLiteral("The catalog's store keeps no counts of its flags"));
    // A flag's bit is its position in the store's declaration, not in the schema's list: the third
    // flag there has i = 2 and the bit 4. Zero means the mask does not hold the field.
    const auto bit = [&](const QString &field) {
        for (qsizetype i = 0; i < def->flags.size(); ++i)
            if (def->flags[i].compare(field, Qt::CaseInsensitive) == 0)
                return quint32(1) << i;
        return quint32(0);
    };
    quint32 wanted = 0;
    for (const QString &f : filter.flags) {
        const quint32 b = bit(f);
        // Leaving out an unknown flag would count files the filter does not pass, so this fails
        // instead.
        if (b == 0)
            throw EDatabaseError(QStringLiteral("%1 is not a flag of the catalog").arg(f));
        wanted |= b;
    }
    const TFlagMask::Table counts = TFlagMask::readCounts(store, *def);
    // The scope is the filter's category or the whole catalog. It applies to shown and to the flag
    // counts; allCategories and the categories' own counts use the flags only.
    const TFlagMask::Counts &scope = filter.category > 0 ? counts.group(filter.category) : counts.all;
    out.shown = scope.passing(wanted);
    out.allCategories = counts.all.passing(wanted);
    out.categories = categoriesOf(store);
    for (TFacets::TCategory &c : out.categories)
        c.count = counts.group(c.id).passing(wanted);
    for (const QString &field : flagFields())
        if (const quint32 b = bit(field))
            out.flags.append({field, scope.passing(wanted | b)});
    return out;
}

TFacets countFacets(TCatalogTables &tables, const QString &expression)
{
    TStore *store = tables.database()->store();
    const QStringList flags = flagFields();
    if (const auto simple = TFacetFilter::parse(expression, flags)) {
        TFacets f = countFacets(store, *simple);
        // The result carries the caller's own text, not the normalized form that expression()
        // builds.
        f.filter = expression;
        return f;
    }
    // Any other expression: the files it passes without its category terms, counted per
    // category and per flag in one pass.
    QStringList rest;
    int category = 0;
    for (const QString &term : topLevelTerms(expression)) {
        if (const auto m = categoryTerm().match(term); m.hasMatch())
            category = category == 0 ? m.captured(1).toInt() : -1;   // two: no category passes both
        else
            rest << term;
    }
    TTable &files = tables.Table1;
    const QString before = files.filter();
    const bool wasFiltered = files.filtered();
    // Table1's filter is borrowed so that the engine translates the remaining terms; the table
    // gets its own filter and state back before anything is counted.
    files.setFilter(rest.join(QStringLiteral(" AND ")));
    files.setFiltered(true);
    const TViewQuery view = files.viewQuery();
    files.setFilter(before);
    files.setFiltered(wasFiltered);

    using namespace catalogschema;
    QStringList sums;
    for (const QString &f : flags)
        sums << QStringLiteral("sum(%1 = 1)").arg(TStore::quoteIdentifier(f));
    std::vector<QVariant> params;
    const QString where = view.where(nullptr, params);
    // Column 0 is the category, column 1 the number of files, and the flags' sums start at column
    // 2. The texts are put in by a single arg() call, so a percent sign inside where is not taken
    // for a placeholder.
    TQuery q(store, QStringLiteral("SELECT %1, count(*), %2 FROM %3 WHERE %4 GROUP BY 1")
                        .arg(TStore::quoteIdentifier(kFileCatID), sums.join(QStringLiteral(", ")), view.table, where));
    q->bindAll(params);
    TFacets out;
    out.filter = expression;
    out.categories = categoriesOf(store);
    QHash<int, qint64> perCategory;
    std::vector<qint64> flagCounts(size_t(flags.size()), 0);
    while (q->step()) {
        const int id = int(q->int64(0));
        const qint64 n = q->int64(1);
        perCategory[id] += n;
        out.allCategories += n;
        // The category is applied here and not in the query, because the other categories' counts
        // are needed too. With category 3 and groups of 10 files in 3 and 4 files in 5,
        // allCategories becomes 14 and shown 10, while the two categories keep 10 and 4.
        const bool inScope = category == 0 || id == category;
        if (inScope)
            out.shown += n;
        for (qsizetype i = 0; i < flags.size(); ++i)
            if (inScope)
                flagCounts[size_t(i)] += q->int64(int(i) + 2);
    }
    // A category that no passing file belongs to has no group, and value() gives 0 for it.
    for (TFacets::TCategory &c : out.categories)
        c.count = perCategory.value(c.id);
    for (qsizetype i = 0; i < flags.size(); ++i)
        out.flags.append({flags[i], flagCounts[size_t(i)]});
    return out;
}
