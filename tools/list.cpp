#include "list.h"

#include "catalog/catalogtables.h"
#include "db/textmatch.h"

#include <QDir>
#include <cstdio>

namespace orvcat {

int runList(const QStringList &args)
{
    QString dir, filter, search, near;
    bool hasFilter = false, hasSearch = false, hasNear = false, countOnly = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--filter") && i + 1 < args.size()) {
            filter = args[++i];
            hasFilter = true;
        } else if (a == QLatin1String("--search") && i + 1 < args.size()) {
            search = args[++i];
            hasSearch = true;
        } else if (a == QLatin1String("--near") && i + 1 < args.size()) {
            near = args[++i];
            hasNear = true;
        } else if (a == QLatin1String("--count")) {
            countOnly = true;
        } else if (dir.isEmpty() && !a.startsWith(QLatin1String("--"))) {
            dir = a;
        } else {
            return -1;
        }
    }
    if (dir.isEmpty())
        return -1;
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
