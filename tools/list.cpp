/*
 * Prints the names of a catalog's files, or just their number, in the order the table yields them.
 * The folder goes into an environment variable before the tables open, then the filter is set and
 * the start position found, and a loop walks to the end, testing the search text record by record.
 */
#include "list.h"

#include "commandline.h"

#include "catalog/catalogtables.h"
#include "db/textmatch.h"

#include <QDir>
#include <cstdio>

namespace orvcat {

int runList(const QStringList &args)
{
    const auto line = parseCommandLine(args, {"--filter", "--search", "--near"}, {"--count"});
    if (!line || line->words.size() != 1)
        return -1;
    const QString dir = line->words.first(), filter = line->value("--filter"), search = line->value("--search"),
                  near = line->value("--near");
    const bool hasFilter = line->has("--filter"), hasSearch = line->has("--search"), hasNear = line->has("--near"),
               countOnly = line->has("--count");
    if (!QDir(dir).exists()) {
        std::fprintf(stderr, "orvcat: the folder %s does not exist\n", dir.toUtf8().constData());
        return 1;
    }
    // The alias names the folder for this run only.
    qputenv("ORVBROW_ALIAS_ORVALIS", QDir(dir).absolutePath().toLocal8Bit());
    TCatalogTables cat;
    cat.open();
    for (const QString &w : cat.takeWarnings())
        std::fprintf(stderr, "orvcat: %s\n", QString(w).replace(u'\n', u' ').toUtf8().constData());
    TTable &files = cat.Table1;
    if (hasFilter) {
        files.setFilter(filter);
        files.setFiltered(true);
    }
    if (hasNear) {
        // setKey makes the assignment below fill the search key instead of a record's field, so it
        // must come first. The prefix only sets the starting point: later names are listed even
        // when they do not begin with it.
        files.setKey();
        cat.Table1FileName->setAsString(near);
        files.gotoNearest();
    } else {
        files.first();
    }
    const TTextMatcher matcher(search);
    qint64 count = 0;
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

} // namespace orvcat
