/*
 * Prints the file names of a catalog, or the counts behind its filter choices. Both commands parse
 * their words, open the catalog through openCatalog and write to standard output, returning -1 for
 * wrong arguments before anything is opened. The listing walks the table's own cursor, so filter
 * and starting point are set on the table and only the text search is done here, record by record.
 */
#include "list.h"

#include "commandline.h"
#include "progress.h"

#include "catalog/catalogtables.h"
#include "catalog/facets.h"
#include "db/textmatch.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace orvcat {

int runList(const QStringList &args)
{
    const auto line = parseCommandLine(args, {"--filter", "--search", "--near"}, {"--count"});
    if (!line || line->words.size() != 1)
        return -1;
    const QString dir = line->words.first(), filter = line->value("--filter"), search = line->value("--search"),
                  near = line->value("--near");
    // Whether an option was given is kept apart from its value, so an empty filter or prefix is
    // still applied.
    const bool hasFilter = line->has("--filter"), hasSearch = line->has("--search"), hasNear = line->has("--near"),
               countOnly = line->has("--count");
    const std::unique_ptr<TCatalogTables> catalog = openCatalog(dir);
    TCatalogTables &cat = *catalog;
    TTable &files = cat.Table1;
    if (hasFilter) {
        files.setFilter(filter);
        files.setFiltered(true);
    }
    if (hasNear) {
        // The key search runs after the filter is on. It only chooses where the walk starts: the
        // listing goes on to the end of the table, past names that no longer begin with the
        // prefix.
        files.setKey();
        cat.Table1FileName->setAsString(near);
        files.gotoNearest();
    } else {
        files.first();
    }
    const TTextMatcher matcher(search);
    qint64 count = 0;
    // A skipped record still advances, since continue goes through files.next().
    for (; !files.isEmpty() && !files.eof(); files.next()) {
        if (hasSearch && !matcher.matches(cat.Table1Description->asString()))
            continue;
        ++count;
        if (!countOnly)
            std::printf("%s\n", cat.Table1FileName->asString().toUtf8().constData());
    }
    if (countOnly)
        std::printf("%lld\n", static_cast<long long>(count));
    return 0;
}

int runFacets(const QStringList &args)
{
    const auto line = parseCommandLine(args, {"--filter"}, {"--json"});
    if (!line || line->words.size() != 1)
        return -1;
    const QString dir = line->words.first(), filter = line->value("--filter");
    // The catalog is a temporary that is closed at the end of this statement, so the result must
    // not point into it.
    const TFacets f = countFacets(*openCatalog(dir), filter);
    // The JSON form is one object on one line. It carries the filter, which the text form leaves
    // out, while the text form adds the count for all categories.
    if (line->has("--json")) {
        QJsonArray categories, flags;
        for (const TFacets::TCategory &c : f.categories)
            categories.append(QJsonObject{{"id", c.id}, {"name", c.name}, {"count", c.count}});
        for (const TFacets::TFlag &g : f.flags)
            flags.append(QJsonObject{{"field", g.field}, {"count", g.count}});
        const QJsonObject o{{"filter", f.filter}, {"shown", f.shown}, {"categories", categories}, {"flags", flags}};
        std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
        return 0;
    }
    std::printf("%lld files shown\n", static_cast<long long>(f.shown));
    std::printf("%8lld  All File Categories\n", static_cast<long long>(f.allCategories));
    for (const TFacets::TCategory &c : f.categories)
        std::printf("%8lld  %d %s\n", static_cast<long long>(c.count), c.id, c.name.toUtf8().constData());
    for (const TFacets::TFlag &g : f.flags)
        std::printf("%8lld  with %s\n", static_cast<long long>(g.count), g.field.toUtf8().constData());
    return 0;
}

} // namespace orvcat
