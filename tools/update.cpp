/*
 * Runs a catalog update and prints what it changed, or prints the record of the last update alone.
 * runUpdate builds a request, runs it as cancellable work with a progress display, and afterwards
 * opens the updated catalog's store to report the changes. runWhatsNew opens the store of the
 * given folder in the same way and shares the text printer, with JSON as its other form. The
 * update's result is filled inside the work and read only once the outcome is neither failed nor
 * cancelled.
 */
#include "update.h"

#include "commandline.h"
#include "progress.h"

#include "update/addresses.h"
#include "catalog/catalogfiles.h"
#include "db/work.h"
#include "update/catalogupdate.h"
#include "update/updateerror.h"
#include "update/whatsnew.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QLoggingCategory>
#include <cstdio>

namespace orvcat {

namespace {

const int kListed = 25;   // files listed of each kind; the rest is counted

// A changed file reads "  NAME  (CATEGORY): CHANGES"; an empty category or change text drops out
// together with its punctuation.
QString lineOf(const TWhatsNew::TRow &r)
{
    QString line = QStringLiteral("  ") + r.fileName;
    if (!r.category.isEmpty())
        line += QStringLiteral("  (") + r.category + u')';
    if (!r.changes.isEmpty())
        line += QStringLiteral(": ") + r.changes;
    return line;
}

// The changes of one kind: the first kListed, or all of them.
void printList(const TWhatsNew &news, TChangeKind kind, bool all)
{
    const QList<qint64> ids = news.find(kind);
    if (ids.isEmpty())
        return;
    // Indexed by the kind's integer value, with slot 0 left blank, so the order must follow
    // TChangeKind, here and in printWhatsNewJson.
    static const char *const titles[] = {"", "Added", "Removed", "Changed"};
    std::printf("%s:\n", titles[int(kind)]);
    // With 40 files and all unset, 25 are listed and a last line counts the other 15; with exactly
    // 25 there is no such line.
    const qsizetype shown = all ? ids.size() : std::min<qsizetype>(ids.size(), kListed);
    for (qsizetype i = 0; i < shown; ++i)
        std::printf("%s\n", lineOf(news.row(ids[i])).toUtf8().constData());
    if (ids.size() > shown)
        std::printf("  … and %lld more\n", static_cast<long long>(ids.size() - shown));
}

// What is new as text: the catalog's date, the counts, and the files of each kind.
void printWhatsNew(const TWhatsNew &news, bool all)
{
    const TCatalogChanges &c = news.summary();
    std::printf("The catalog is dated %s.\n",
                c.catalogDate.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")).toUtf8().constData());
    if (!c.hadPreviousCatalog)
        std::printf("There was no catalog before: %lld files.\n", static_cast<long long>(c.added));
    else
        std::printf("What is new: %lld files added, %lld removed, %lld changed (%lld unchanged).\n",
                    static_cast<long long>(c.added), static_cast<long long>(c.removed),
                    static_cast<long long>(c.changed), static_cast<long long>(c.unchanged));
    // Without a catalog before, the list of the added is the whole catalog.
    if (!c.hadPreviousCatalog && !all)
        return;
    for (TChangeKind kind : {TChangeKind::Added, TChangeKind::Removed, TChangeKind::Changed})
        printList(news, kind, all);
}

QJsonValue jsonValue(const QVariant &value, TFieldType type)
{
    // Tested first, so that an empty Boolean comes out as null and not as false.
    if (!value.isValid() || value.isNull())
        return QJsonValue::Null;
    // Decided by the field's type and not by the variant's, so a Boolean held as a number still
    // comes out as true or false.
    if (type == TFieldType::ftBoolean)
        return value.toBool();
    switch (value.typeId()) {
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double:
        return value.toDouble();
    default:
        return value.toString();
    }
}

// What is new for scripts: one JSON object per change, a line each.
void printWhatsNewJson(const TWhatsNew &news)
{
    static const char *const names[] = {"", "added", "removed", "changed"};
    for (TChangeKind kind : {TChangeKind::Added, TChangeKind::Removed, TChangeKind::Changed}) {
        // A kind without changes adds no line, so an update that changed nothing gives empty
        // output, not an empty array.
        for (const qint64 id : news.find(kind)) {
            const TWhatsNew::TRow r = news.row(id);
            QJsonObject o{{QStringLiteral("change"), QLatin1String(names[int(kind)])},
                          {QStringLiteral("file"), r.fileName},
                          {QStringLiteral("category"), r.category.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                                            : QJsonValue(r.category)}};
            if (kind == TChangeKind::Changed) {
                QJsonArray fields;
                for (const TFieldChange &f : news.fields(id))
                    fields.append(QJsonObject{{QStringLiteral("field"), f.field},
                                              {QStringLiteral("label"), f.label},
                                              {QStringLiteral("old"), jsonValue(f.oldValue, f.type)},
                                              {QStringLiteral("new"), jsonValue(f.newValue, f.type)}});
                o.insert(QStringLiteral("fields"), fields);
            }
            std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
        }
    }
}

} // namespace

int runUpdate(const QStringList &args)
{
    const auto line = parseCommandLine(args, {"--from"});
    if (!line || line->words.size() != 1)
        return -1;
    const QString dir = line->words.first(), from = line->value("--from");

    TUpdateRequest request;
    request.catalogDirectory = dir;
    // An empty --from counts as not given and leaves the request's source at its default. The
    // address is checked before the work starts, so a bad one costs no download.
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
    // request and r are captured by reference and must outlive the work, which is why they are
    // locals of the function that waits for its end. The C locale keeps the format of the numbers
    // independent of the user's settings.
    const TWork::TOutcome outcome = runWithProgress(
        runner, QStringLiteral("update"), [&request, &r](TWorkControl &control) { r = updateCatalog(request, control); },
        printer, &error, [](const TWorkProgress &p) { return describeUpdateProgress(p, QLocale::c()); });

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
    // An up-to-date catalog is a success too: status 0, with its message and no list of changes.
    if (r.outcome == TUpdateResult::TOutcome::UpToDate) {
        std::printf("%s\n", r.message.toUtf8().constData());
        return 0;
    }
    // The folder comes from the result and not from dir, since the new catalog may have been put
    // elsewhere; the store below is found from it for the same reason.
    std::printf("The catalog in %s was updated.\n", r.catalogDirectory.toUtf8().constData());
    for (QString w : r.warnings)
        std::fprintf(stderr, "orvcat: warning: %s\n", w.replace(u'\n', u' ').toUtf8().constData());
    if (!r.movedNotice.isEmpty())
        std::printf("%s\n", r.movedNotice.toUtf8().constData());
    // What the update recorded in the new store, as "orvcat whatsnew" prints it.
    const std::unique_ptr<TWhatsNew> news = TWhatsNew::open(catalogfiles::storePath(r.catalogDirectory));
    // The update has succeeded by now, so a store without a record only leaves out this report and
    // the status stays 0.
    if (news)
        printWhatsNew(*news, false);
    return 0;
}

int runWhatsNew(const QStringList &args)
{
    const auto line = parseCommandLine(args, {}, {"--all", "--json"});
    if (!line || line->words.size() != 1)
        return -1;
    const QString dir = line->words.first();
    const bool all = line->has("--all"), json = line->has("--json");
    if (!QFileInfo(dir).isDir()) {
        std::fprintf(stderr, "orvcat: the catalog folder %s does not exist\n", dir.toUtf8().constData());
        return 1;
    }
    const std::unique_ptr<TWhatsNew> news = TWhatsNew::open(catalogfiles::storePath(QDir(dir).absolutePath()));
    // Here a missing record is an error with status 1, unlike after an update, because the record
    // is all that was asked for.
    if (!news) {
        std::fprintf(stderr, "orvcat: no update of the catalog in %s has been recorded\n", dir.toUtf8().constData());
        return 1;
    }
    // --json takes precedence over --all, which then has no effect: the JSON form lists every
    // change in either case.
    if (json)
        printWhatsNewJson(*news);
    else
        printWhatsNew(*news, all);
    return 0;
}

} // namespace orvcat
