// orvcat: command-line tools around the catalog tables.
#include "catalog_generator.h"
#include "dump.h"
#include "list.h"
#include "update.h"

#include "db/dbtypes.h"
#include "paradox/error.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>

namespace {

void printError(const QString &message)
{
    // One line, whatever the message holds.
    QString line = message;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stderr, "orvcat: %s\n", line.toUtf8().constData());
}

int runDump(const QStringList &args)
{
    if (args.size() != 1)
        return -1;
    orvcat::dumpTable(args.first(), stdout, stderr);
    return 0;
}

int runSample(const QStringList &args)
{
    orvcat::CatalogOptions options;
    QString dir;
    bool haveFiles = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--files") && i + 1 < args.size()) {
            bool ok = false;
            options.files = args[++i].toULongLong(&ok);
            if (!ok || options.files > 10000000) {
                printError(QStringLiteral("--files needs a number from 0 to 10000000"));
                return 1;
            }
            haveFiles = true;
        } else if (args[i] == QLatin1String("--seed") && i + 1 < args.size()) {
            bool ok = false;
            options.seed = args[++i].toULongLong(&ok, 0);
            if (!ok)
                return -1;
        } else if (dir.isEmpty() && !args[i].startsWith(QLatin1String("--"))) {
            dir = args[i];
        } else {
            return -1;
        }
    }
    if (!haveFiles || dir.isEmpty())
        return -1;
    QElapsedTimer timer;
    timer.start();
    const orvcat::CatalogSummary s = orvcat::generateCatalog(dir, options);
    std::fprintf(stderr, "orvcat: wrote %llu files, %llu authors, %llu links, %llu categories to %s in %.1f s\n",
                 static_cast<unsigned long long>(s.files), static_cast<unsigned long long>(s.authors),
                 static_cast<unsigned long long>(s.links), static_cast<unsigned long long>(s.categories),
                 dir.toUtf8().constData(), double(timer.elapsed()) / 1000.0);
    return 0;
}

struct Subcommand
{
    const char *name;
    const char *usage;
    int (*run)(const QStringList &args);   // -1: wrong arguments, show the usage
};

const Subcommand kSubcommands[] = {
    {"dump", "dump FILE.DB            print a table as JSON Lines", runDump},
    {"sample", "sample --files N DIR    write a generated catalog of N files into DIR", runSample},
    {"list", "list DIR [--filter EXPR] [--search TEXT] [--near PREFIX] [--count]\n"
             "                         file names in index order as the browser's engine sees them",
     orvcat::runList},
    {"update", "update DIR [--from URL]  bring the catalog in DIR up to date from the catalog archive\n"
               "                         (the address of File, Get New ORV Database unless given)",
     orvcat::runUpdate},
};

int usage(std::FILE *out)
{
    std::fprintf(out, "usage:\n");
    for (const Subcommand &c : kSubcommands)
        std::fprintf(out, "  orvcat %s\n", c.usage);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    if (args.isEmpty())
        return usage(stderr);
    const QString name = args.takeFirst();
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        usage(stdout);
        return 0;
    }
    for (const Subcommand &c : kSubcommands) {
        if (name != QLatin1String(c.name))
            continue;
        try {
            const int rc = c.run(args);
            if (rc < 0) {
                std::fprintf(stderr, "usage: orvcat %s\n", c.usage);
                return 2;
            }
            return rc;
        } catch (const paradox::Error &e) {
            printError(e.message());
            return 1;
        } catch (const EDatabaseError &e) {
            printError(e.message());
            return 1;
        } catch (const std::bad_alloc &) {
            printError(QStringLiteral("out of memory"));
            return 1;
        }
    }
    printError(QStringLiteral("unknown command \"%1\"").arg(name));
    return usage(stderr);
}
