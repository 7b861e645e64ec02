/*
 * Downloads catalog files into the library and reports what the library holds against the catalog.
 * The fetch command gathers its names and the files of its filter into one list, then works
 * through that list one file at a time, sharing a single runner and progress printer. The library
 * command prints each entry with its standing in the catalog. Both pick the folder the same way,
 * parse their words before opening anything, and return -1 for a wrong command line. Results go to
 * standard output and errors to the error output, so a script can keep the two apart.
 */
#include "fetch.h"

#include "commandline.h"
#include "progress.h"

#include "catalog/catalogtables.h"
#include "db/session.h"
#include "update/addresses.h"
#include "update/fetch.h"
#include "update/library.h"
#include "update/updateerror.h"

#include <QDir>
#include <QLocale>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <cstdio>

namespace orvcat {

namespace {

// An empty argument means the folder from the saved settings. Any other is resolved against the
// current directory and cleaned, so "../lib" given in /srv/a becomes /srv/lib.
QString libraryFolder(const QString &given)
{
    return given.isEmpty() ? TLibrarySettings::load(programSettingsFile()).folder
                           : QDir::cleanPath(QDir(given).absolutePath());
}

void printOut(const QString &line)
{
    // Flushed line by line, so that results come out in step with the progress on the error output
    // even when standard output is a pipe.
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// The count is grouped the English way whatever the user's locale: 1234567 gives "1,234,567
// bytes".
QString bytesText(qint64 n)
{
    return QLocale(QLocale::English).toString(n) + QStringLiteral(" bytes");
}

} // namespace

// Returns 0 when every file is in the library, kSomeNotFetched when some are not, and
// kFetchCancelled as soon as one download is cancelled. Exceptions are left to the caller.
int runFetch(const QStringList &args)
{
    const auto line = parseCommandLine(args, {"--all-shown", "--to"}, {"--unpack"});
    if (!line || line->words.isEmpty())
        return -1;
    const QString dir = line->words.first(), to = line->value("--to"), filter = line->value("--all-shown");
    const QStringList names = line->words.mid(1);
    // has() is asked as well as value(), because a filter given as an empty string still counts as
    // given.
    const bool allShown = line->has("--all-shown"), unpack = line->has("--unpack");
    if (names.isEmpty() && !allShown)
        return -1;

    // Set before the catalog is opened, so that the info messages of the orvbrow categories do not
    // mix with the command's own lines.
    QLoggingCategory::setFilterRules(QStringLiteral("orvbrow.*.info=false"));
    const std::unique_ptr<TCatalogTables> cat = openCatalog(dir);
    TStore *store = cat->database()->store();
    const TLibrarySettings settings = [&] {
        TLibrarySettings s = TLibrarySettings::load(programSettingsFile());
        s.folder = libraryFolder(to);
        // The option can only switch unpacking on; without it the saved setting decides.
        s.unpack = unpack || s.unpack;
        return s;
    }();

    // What to fetch, in the order given: the names, then the files the filter passes.
    QList<TComponentFile> files;
    int failed = 0;
    for (const QString &name : std::as_const(names)) {
        // One name may bring several records, and all of them are fetched. An unknown name counts
        // as a failure but does not stop the others.
        const QList<TComponentFile> found = catalogfilerecords::named(store, name);
        if (found.isEmpty()) {
            printError(QStringLiteral("%1 is not in the catalog").arg(name));
            ++failed;
        }
        files << found;
    }
    if (allShown) {
        // The filter is set and switched on before viewQuery() is taken, since the query is to
        // describe the filtered view.
        TTable &t = cat->Table1;
        t.setFilter(filter);
        t.setFiltered(true);
        files << catalogfilerecords::ofView(store, t.viewQuery());
    }

    TLibrary library(settings.folder);
    // Checked ahead of the loop, so that a folder that cannot be written to shows up before the
    // first download.
    library.checkWritable();
    // What another program fetches meanwhile is not fetched again either.
    const QDateTime started = QDateTime::currentDateTimeUtc();
    const TLibraryHoldings have = library.holdings();
    ProgressPrinter printer;
    TWorkRunner runner;
    int fetched = 0;
    for (const TComponentFile &file : std::as_const(files)) {
        // A file fetched before, of which the catalog still says the same, is not fetched again.
        if (const QString held = have.heldPath(file); !held.isEmpty()) {
            printOut(QStringLiteral("%1 is in the library already: %2").arg(file.displayName(), library.absolutePath(held)));
            ++fetched;
            continue;
        }
        TFetchRequest request;
        request.file = file;
        request.libraryFolder = settings.folder;
        request.unpack = settings.unpack;
        request.heldSince = started;
        TFetchResult result;
        QString error;
        // The body refers to request and result on this stack frame. That holds because
        // runWithProgress returns only once the work has finished.
        const TWork::TOutcome outcome = runWithProgress(
            runner, QStringLiteral("download"),
            [&request, &result](TWorkControl &control) { result = fetchComponent(request, control); }, printer, &error);
        // Cancelling ends the whole command: the files left in the list are not tried, and the
        // failures so far are not summed up.
        if (outcome == TWork::TOutcome::Cancelled) {
            printError(QStringLiteral("cancelled; %1 resumes from where it stopped next time").arg(file.displayName()));
            return kFetchCancelled;
        }
        if (outcome == TWork::TOutcome::Failed) {
            printError(error);
            ++failed;
            continue;
        }
        ++fetched;
        const TLibraryEntry &e = result.entry;
        // No tries means that nothing had to be downloaded, though the holdings read before the
        // loop did not show the file.
        if (result.tries == 0) {
            printOut(QStringLiteral("%1 is in the library already: %2").arg(file.displayName(), library.absolutePath(e.path)));
            continue;
        }
        QString line = QStringLiteral("Fetched %1: %2, SHA-256 %3")
                           .arg(library.absolutePath(e.path), bytesText(e.bytes), QString::fromLatin1(e.sha256));
        if (!e.unpacked.isEmpty())
            line += QStringLiteral(", unpacked into %1").arg(library.absolutePath(e.unpacked));
        printOut(line);
    }
    // With three names, one unknown and two fetched, this says "1 of 3 files could not be fetched"
    // and returns 3.
    if (failed > 0) {
        printError(QStringLiteral("%1 of %2 files could not be fetched").arg(failed).arg(failed + fetched));
        return kSomeNotFetched;
    }
    return 0;
}

int runLibrary(const QStringList &args)
{
    const auto line = parseCommandLine(args, {"--to"}, {"--clear-rejected"});
    if (!line || line->words.size() != 1)
        return -1;
    const QString dir = line->words.first(), to = line->value("--to");
    QLoggingCategory::setFilterRules(QStringLiteral("orvbrow.*.info=false"));
    const std::unique_ptr<TCatalogTables> cat = openCatalog(dir);
    TLibrary library(libraryFolder(to));
    // What was refused and put aside, said last (and taken away when asked).
    const auto tellRejected = qScopeGuard([&library, clear = line->has("--clear-rejected")] {
        // Runs on every way out of the function, the early return for an empty library included.
        // It is declared after the library it refers to, so it runs before that is destroyed.
        const TLibrary::TRejected r = clear ? library.clearRejected() : library.rejected();
        if (r.files > 0)
            printOut(QStringLiteral("%1 refused %2 (%3) %4 %5.")
                         .arg(r.files)
                         .arg(r.files == 1 ? QStringLiteral("file") : QStringLiteral("files"), bytesText(r.bytes),
                              clear ? QStringLiteral("taken away from") : QStringLiteral("put aside in"),
                              library.rejectedFolder()));
    });
    const QList<TLibraryEntry> entries = library.entries();
    if (entries.isEmpty()) {
        printOut(QStringLiteral("The library in %1 holds no files.").arg(library.folder()));
        return 0;
    }
    const QList<TLibraryStatus> states = TLibrary::compare(entries, cat->database()->store());
    int updates = 0;
    // Entries and states are paired by position, so compare() has to give one state per entry in
    // the same order.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const TLibraryEntry &e = entries[i];
        printOut(QStringLiteral("%1  version %2  %3  %4  SHA-256 %5  fetched %6")
                     .arg(e.path, e.file.version.trimmed().isEmpty() ? QStringLiteral("-") : e.file.version.trimmed(),
                          e.file.date.toString(Qt::ISODate), bytesText(e.bytes), QString::fromLatin1(e.sha256),
                          e.fetched.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
        const TLibraryStatus &st = states[i];
        if (st.state == TLibraryStatus::TState::UpdateAvailable) {
            ++updates;
            printOut(QStringLiteral("  update available: %1").arg(st.differences.join(QStringLiteral(", "))));
        } else if (st.state == TLibraryStatus::TState::NotInCatalog) {
            printOut(QStringLiteral("  not in the catalog any more"));
        }
        if (!QFileInfo::exists(library.absolutePath(e.path)))
            printOut(QStringLiteral("  the file is missing from the library's folder"));
    }
    // The number is filled in first and the two texts together in one call, so a folder name that
    // holds "%3" is not taken for a placeholder.
    printOut(QStringLiteral("%1 files in %2; %3 with an update in the catalog.")
                 .arg(entries.size())
                 .arg(library.folder(), updates == 0 ? QStringLiteral("none") : QString::number(updates)));
    return 0;
}

} // namespace orvcat
