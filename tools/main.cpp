// orvcat: command-line tools around the catalog tables.
#include "catalog_generator.h"
#include "commandline.h"
#include "dump.h"
#include "fetch.h"
#include "list.h"
#include "update.h"

#include "db/dbtypes.h"
#include "paradox/error.h"

#include "orvversion.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>
#include <iterator>

namespace {

// Goes to the error output, leaving standard output to a command's data. A message "a", newline,
// "b" is printed as "orvcat: a b".
void printError(const QString &message)
{
    // One line, whatever the message holds.
    QString line = message;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stderr, "orvcat: %s\n", line.toUtf8().constData());
}

// Options are not parsed here: the single argument is the path, whatever it looks like. A failure
// in dumpTable leaves as an exception for main to report, possibly after part of the dump was
// printed.
int runDump(const QStringList &args)
{
    if (args.size() != 1)
        return -1;
    orvcat::dumpTable(args.first(), stdout, stderr);
    return 0;
}

// Writes a generated catalog and reports its size and time on the error output.
int runSample(const QStringList &args)
{
    const auto line = orvcat::parseCommandLine(args, {"--files", "--seed"});
    // The number of files is written as an option but is required, so leaving it out shows the
    // usage.
    if (!line || line->words.size() != 1 || !line->has("--files"))
        return -1;
    const QString dir = line->words.first();
    orvcat::CatalogOptions options;
    bool ok = false;
    options.files = line->value("--files").toULongLong(&ok);
    // Text that is no number, a negative number or one above the limit gets its own message and
    // status 1, not the usage. Zero is accepted; 10000001 is refused.
    if (!ok || options.files > 10000000) {
        printError(QStringLiteral("--files needs a number from 0 to 10000000"));
        return 1;
    }
    if (line->has("--seed")) {
        // Base 0 lets the prefix choose the base, so "0x10" and "16" are the same seed and a
        // leading 0 alone means octal. Without the option the default seed of CatalogOptions
        // stays.
        options.seed = line->value("--seed").toULongLong(&ok, 0);
        if (!ok)
            return -1;
    }
    QElapsedTimer timer;
    timer.start();
    const orvcat::CatalogSummary s = orvcat::generateCatalog(dir, options);
    std::fprintf(stderr, "orvcat: wrote %llu files, %llu authors, %llu links, %llu categories to %s in %.1f s\n",
                 static_cast<unsigned long long>(s.files), static_cast<unsigned long long>(s.authors),
                 static_cast<unsigned long long>(s.links), static_cast<unsigned long long>(s.categories),
                 dir.toUtf8().constData(), double(timer.elapsed()) / 1000.0);
    return 0;
}

// One row of the command table. The same row serves the dispatch in main, the usage lines and the
// help, so a command is added by adding a row.
struct Subcommand
{
    // Compared exactly, with case, against the first word of the command line.
    const char *name;
    const char *synopsis;   // the arguments after the command's name
    const char *summary;
    // Gets the words after the command's name. A result of 0 or more becomes the exit status of
    // the process as it is.
    int (*run)(const QStringList &args);   // -1: wrong arguments, show the usage
};

// The order here is the order in the usage and in the help. It does not matter to the dispatch, as
// the names differ.
const Subcommand kSubcommands[] = {
    {"dump", "FILE.DB", "print a table as JSON Lines: a first line with its name, fields and number of records, "
            "then one line per record, an array of its values", runDump},
    {"sample", "--files N [--seed S] DIR", "write a generated catalog of N files into DIR", runSample},
    {"list", "DIR [--filter EXPR] [--search TEXT] [--near PREFIX] [--count]",
     "print the names of the files of the catalog in DIR in index order, as the browser's engine sees them "
     "(the catalog is imported first when it needs to be)",
     orvcat::runList},
    {"facets", "DIR [--filter EXPR] [--json]",
     "print how many files the filter passes, how many each category would show in place of the filter's, and how "
     "many each flag would leave checked as well, as the browser's category list and flag rows tell",
     orvcat::runFacets},
    {"update", "DIR [--from URL]",
     "bring the catalog in DIR up to date from the catalog archive: download, unpack, import, compare, and only "
     "then put the new catalog in place",
     orvcat::runUpdate},
    {"whatsnew", "DIR [--all] [--json]",
     "print what the last update brought to the catalog in DIR: its date, the numbers of files added, removed and "
     "changed, and those files, each change with its old and new values",
     orvcat::runWhatsNew},
    {"fetch", "DIR NAME... [--all-shown FILTER] [--to FOLDER] [--unpack]",
     "download the files of the catalog in DIR with these names (or that the filter passes) into the library, as "
     "the browser's Download command does: each checked against the catalog's size, with its SHA-256 recorded",
     orvcat::runFetch},
    {"library", "DIR [--to FOLDER] [--clear-rejected]",
     "print the files fetched into the library, with their version, date, size and SHA-256, which of them the "
     "catalog in DIR now describes otherwise (an update is available), and what was refused and put aside",
     orvcat::runLibrary},
};

// The help's other sections: a term and what it means. The manual page orvcat(1) holds the
// same entries (a test compares them), and may say more after each.
struct Entry
{
    const char *term;
    const char *text;
};

// Text for the help only. What a command accepts is decided by the lists its run function passes
// to parseCommandLine, so a new option has to be added in both places.
const Entry kOptions[] = {
    {"--files N", "sample: the number of files to write, from 0 to 10000000"},
    {"--seed S", "sample: the seed of the generator (decimal, or hexadecimal after 0x); the same seed writes the "
                 "same catalog"},
    {"--filter EXPR", "list: only the files that pass EXPR, in the engine's syntax, for example "
                      "\"(filecatid=3) AND D30\"; facets: the filter to count for"},
    {"--search TEXT", "list: only the files whose description holds TEXT (letters A to Z compared without case)"},
    {"--near PREFIX", "list: start at the record a key search for PREFIX reaches"},
    {"--count", "list: print the number of files instead of their names"},
    {"--from URL", "update: fetch the archive from URL (an http, https or file address, or a file name) instead "
                   "of the address of File, Get New ORV Database"},
    {"--all", "whatsnew: list every file added, removed and changed, not the first 25 of each"},
    {"--json", "whatsnew: print one JSON object per change instead, a line each, with every change (for scripts); "
               "facets: print one JSON object with every count"},
    {"--all-shown FILTER", "fetch: also every file that passes FILTER, in the engine's syntax (as the browser's "
                           "Download All Shown fetches the files its filter shows)"},
    {"--to FOLDER", "fetch, library: the library in FOLDER instead of the one the settings name"},
    {"--unpack", "fetch: unpack each zip archive into a folder beside it"},
    {"--clear-rejected", "library: take away the refused files put aside in the library's .orvbrow/rejected/"},
    {"-h, --help", "print this help and exit"},
    {"--version", "print the version and exit"},
};

// Help text as well: nothing here reads these variables. A default named in a text has to be kept
// in step with the code that applies it.
const Entry kEnvironment[] = {
    {"XDG_CONFIG_HOME", "the folder of orvbrow/orvbrow.ini, whose [Addresses] CatalogArchive names the archive's "
                        "address for good, [Addresses] DownloadRoot where the files are fetched from and [Downloads] "
                        "Folder the library (default ~/.config)"},
    {"XDG_CACHE_HOME", "the folder of orvbrow/stores/, where the store of a read-only catalog folder is kept "
                       "(default ~/.cache)"},
    {"XDG_DATA_HOME", "the folder of orvbrow/catalog, where update puts the new catalog when DIR is the read-only "
                      "sample that comes with the program, and of orvbrow/components, the library (default "
                      "~/.local/share)"},
    {"https_proxy, http_proxy, no_proxy", "the proxy update and fetch download through"},
};

// The numbers are typed out as text, so 3 and 4 have to follow kSomeNotFetched and kFetchCancelled
// when those change.
const Entry kExitStatus[] = {
    {"0", "done (for update also when the catalog was up to date)"},
    {"1", "failed (update also when cancelled with Ctrl+C; whatsnew also when no update is recorded); one line on the "
          "error output says why"},
    {"2", "wrong usage; the usage goes to the error output"},
    {"3", "fetch: some of the files could not be fetched (one line on the error output each says why); the others "
          "are in the library"},
    {"4", "fetch: cancelled with Ctrl+C; the files fetched before are in the library, the one under way resumes "
          "from where it stopped the next time"},
};

// A term on a line of its own, its text below it, indented and wrapped to fit 80 columns.
void printEntry(const char *term, const char *text)
{
    std::printf("  %s\n", term);
    QString line;
    // Runs of spaces count as one, since empty parts are dropped.
    for (const QString &word : QString::fromUtf8(text).split(u' ', Qt::SkipEmptyParts)) {
        // Six columns of indent, the line so far, a space and the word may reach column 79. With
        // 60 characters in the line, a word of 12 still fits (6 + 60 + 1 + 12 = 79) and one of 13
        // starts a new line. A word too long for any line is printed whole, because an empty line
        // never breaks.
        if (!line.isEmpty() && 6 + line.size() + 1 + word.size() > 79) {
            std::printf("      %s\n", line.toUtf8().constData());
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // The loop prints a line only when the next word overflows it, so the last one is always left
    // to print here.
    std::printf("      %s\n", line.toUtf8().constData());
}

// The range is half open, as std::begin and std::end give it; end itself is not read.
void printSection(const char *title, const Entry *begin, const Entry *end)
{
    std::printf("\n%s:\n", title);
    for (const Entry *e = begin; e != end; ++e)
        printEntry(e->term, e->text);
}

// Returns the status for wrong usage, so that main can print and return in one statement. The
// stream is a parameter because help() prints the same lines to standard output, ignoring the
// result.
int usage(std::FILE *out)
{
    std::fprintf(out, "usage:\n");
    for (const Subcommand &c : kSubcommands)
        std::fprintf(out, "  orvcat %s %s\n", c.name, c.synopsis);
    std::fprintf(out, "  orvcat --help\n  orvcat --version\n");
    return 2;
}

void help()
{
    std::printf("orvcat: command-line tools around the catalog of the ORV Browser.\n\n");
    usage(stdout);
    std::printf("\nCommands:\n");
    for (const Subcommand &c : kSubcommands)
        printEntry(c.name, c.summary);
    printSection("Options", std::begin(kOptions), std::end(kOptions));
    printSection("Environment", std::begin(kEnvironment), std::end(kEnvironment));
    printSection("Exit status", std::begin(kExitStatus), std::end(kExitStatus));
    std::printf("\nSee orvcat(1) for more.\n");
}

} // namespace

// Takes the command's name off the arguments, finds its row and runs it. Exceptions of the listed
// types end here as one line on the error output and an exit status.
int main(int argc, char *argv[])
{
    // Has to exist before the arguments are read, and lives as long as the command, since
    // runWithProgress runs its event loop.
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    if (args.isEmpty())
        return usage(stderr);
    const QString name = args.takeFirst();
    // Help and version are recognized only as the first word. In "orvcat list --help" the word
    // goes to the parser of list, which refuses it, and the usage of list is shown with status 2.
    if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
        help();
        return 0;
    }
    if (name == QLatin1String("--version")) {
        std::printf("orvcat %s\n", ORV_VERSION);
        return 0;
    }
    for (const Subcommand &c : kSubcommands) {
        if (name != QLatin1String(c.name))
            continue;
        try {
            // The call stands inside the try block, so whatever a command throws while it parses,
            // opens or works reaches the handlers below.
            const int rc = c.run(args);
            // A negative result never becomes the exit status. It stands for wrong arguments,
            // answered with the usage of this one command rather than the full list.
            if (rc < 0) {
                std::fprintf(stderr, "usage: orvcat %s %s\n", c.name, c.synopsis);
                return 2;
            }
            return rc;
        } catch (const paradox::Error &e) {
            printError(e.message());
            return 1;
        } catch (const EDatabaseError &e) {
            printError(e.message());
            return 1;
        } catch (const EOperationCancelled &) {
            printError(QStringLiteral("cancelled"));
            return orvcat::kFetchCancelled;
        } catch (const std::bad_alloc &) {
            printError(QStringLiteral("out of memory"));
            return 1;
        }
    }
    // Reached only when no row matched, as a match returns from inside the loop.
    printError(QStringLiteral("unknown command \"%1\"").arg(name));
    return usage(stderr);
}
