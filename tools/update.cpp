#include "update.h"

#include "progress.h"

#include "update/addresses.h"
#include "catalog/catalogfiles.h"
#include "db/work.h"
#include "update/catalogupdate.h"
#include "update/updateerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <cstdio>

namespace orvcat {

namespace {

const int kListed = 25;   // files listed of each kind; the rest is counted

void printList(const char *title, const QList<TFileChange> &files, qint64 count, bool withFields)
{
    if (count == 0)
        return;
    std::printf("%s:\n", title);
    for (qsizetype i = 0; i < files.size() && i < kListed; ++i) {
        const TFileChange &f = files[i];
        QString line = QStringLiteral("  ") + f.fileName;
        if (!f.category.isEmpty())
            line += QStringLiteral("  (") + f.category + u')';
        if (withFields && !f.fields.isEmpty())
            line += QStringLiteral(": ") + f.fields.join(QStringLiteral(", "));
        std::printf("%s\n", line.toUtf8().constData());
    }
    if (count > kListed)
        std::printf("  … and %lld more\n", static_cast<long long>(count - kListed));
}

} // namespace

int runUpdate(const QStringList &args)
{
    QString dir, from;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--from") && i + 1 < args.size())
            from = args[++i];
        else if (dir.isEmpty() && !args[i].startsWith(QLatin1String("--")))
            dir = args[i];
        else
            return -1;
    }
    if (dir.isEmpty())
        return -1;

    TUpdateRequest request;
    request.catalogDirectory = dir;
    request.listLimit = kListed;
    if (!from.isEmpty()) {
        request.source = catalogArchiveUrlFromUserInput(from);
        if (!request.source.isValid()) {
            std::fprintf(stderr, "orvcat: --from needs an http, https or file address or a file name, not \"%s\"\n",
                         from.toUtf8().constData());
            return 1;
        }
    }
    // orvcat sits beside orvbrow when installed: the sample they share lies in ../share.
    request.bundledDirectory = bundledCatalogDirectory(QCoreApplication::applicationDirPath(), QString());

    // The engine's notes would break the progress line; the outcome says what matters.
    QLoggingCategory::setFilterRules(QStringLiteral("orvbrow.*.info=false"));
    ProgressPrinter printer;
    TWorkRunner runner;
    TUpdateResult r;
    QString error;
    const TWork::TOutcome outcome = runWithProgress(
        runner, QStringLiteral("update"), [&request, &r](TWorkControl &control) { r = updateCatalog(request, control); },
        printer, &error);

    switch (outcome) {
    case TWork::TOutcome::Cancelled:
        std::fprintf(stderr, "orvcat: %s\n", updateCancelledMessage().toUtf8().constData());
        return 1;
    case TWork::TOutcome::Failed:
        printError(error);
        return 1;
    default:
        break;
    }
    if (r.outcome == TUpdateResult::TOutcome::UpToDate) {
        std::printf("%s\n", r.message.toUtf8().constData());
        return 0;
    }
    const TCatalogChanges &c = r.changes;
    std::printf("The catalog in %s was updated.\n", r.catalogDirectory.toUtf8().constData());
    for (QString w : r.warnings)
        std::fprintf(stderr, "orvcat: warning: %s\n", w.replace(u'\n', u' ').toUtf8().constData());
    if (!r.movedNotice.isEmpty())
        std::printf("%s\n", r.movedNotice.toUtf8().constData());
    std::printf("The catalog is dated %s.\n",
                r.catalogDate.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")).toUtf8().constData());
    if (!c.hadPreviousCatalog)
        std::printf("There was no catalog before: %lld files.\n", static_cast<long long>(c.added));
    else
        std::printf("What is new: %lld files added, %lld removed, %lld changed (%lld unchanged).\n",
                    static_cast<long long>(c.added), static_cast<long long>(c.removed),
                    static_cast<long long>(c.changed), static_cast<long long>(c.unchanged));
    if (c.hadPreviousCatalog) {
        printList("Added", c.addedFiles, c.added, false);
        printList("Removed", c.removedFiles, c.removed, false);
        printList("Changed", c.changedFiles, c.changed, true);
    }
    return 0;
}

} // namespace orvcat
