#include "update.h"

#include "update/addresses.h"
#include "catalog/catalogfiles.h"
#include "db/work.h"
#include "update/catalogupdate.h"
#include "update/updateerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace orvcat {

namespace {

const int kListed = 25;   // files listed of each kind; the rest is counted

std::atomic<bool> g_interrupted{false};

void onInterrupt(int)
{
    g_interrupted = true;
}

void print(std::FILE *out, const QString &text)
{
    std::fputs(text.toUtf8().constData(), out);
    std::fflush(out);
}

// Progress on the error output: one line that updates itself on a terminal, a plain line
// now and then otherwise (a log keeps every line).
class ProgressPrinter
{
public:
    ProgressPrinter() : m_tty(::isatty(STDERR_FILENO) == 1) { m_clock.start(); }

    void stage(const QString &text)
    {
        endLine();
        m_stage = text;
        m_lastShown = -1;
        m_lastPercent = -1;
        if (!m_tty)
            print(stderr, text + u'\n');
    }

    void progress(qint64 done, qint64 total, double rate)
    {
        const qint64 now = m_clock.elapsed();
        const bool bytes = m_stage.startsWith(QLatin1String("Downloading")) || m_stage.startsWith(QLatin1String("Unpacking"));
        QString text = bytes ? formatBytes(done) : QString::number(done);
        if (total > 0)
            text += QStringLiteral(" of ") + (bytes ? formatBytes(total) : QStringLiteral("%1 records").arg(total));
        else if (!bytes)
            text += QStringLiteral(" records");
        if (rate > 0)
            text += QStringLiteral(", %1/s").arg(formatBytes(qint64(rate)));
        if (m_tty) {
            const QString line = m_stage + QStringLiteral(": ") + text;
            if ((m_lastShown >= 0 && now - m_lastShown < 100 && done != total) || line == m_lastLine)
                return;
            m_lastShown = now;
            m_lastLine = line;
            print(stderr, QStringLiteral("\r\033[K") + line);
            m_open = true;
        } else {
            const int percent = total > 0 ? int(done * 10 / total) * 10 : -1;
            if (percent >= 0 ? percent == m_lastPercent : (m_lastShown >= 0 && now - m_lastShown < 2000))
                return;
            m_lastPercent = percent;
            m_lastShown = now;
            print(stderr, QStringLiteral("  ") + text + u'\n');
        }
    }

    void endLine()
    {
        if (m_open)
            print(stderr, QStringLiteral("\n"));
        m_open = false;
    }

private:
    bool m_tty;
    bool m_open = false;
    QString m_stage;
    QString m_lastLine;
    QElapsedTimer m_clock;
    qint64 m_lastShown = -1;
    int m_lastPercent = -1;
};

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

    // Ctrl+C cancels: the catalog stays as it was.
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);

    // The engine's notes would break the progress line; the outcome says what matters.
    QLoggingCategory::setFilterRules(QStringLiteral("orvbrow.*.info=false"));
    ProgressPrinter printer;
    TWorkRunner runner;
    TUpdateResult r;
    TWork *update = runner.start(QStringLiteral("update"), [&request, &r](TWorkControl &control) {
        r = updateCatalog(request, control);
    });
    TWorkProgress shown;
    QObject::connect(update, &TWork::progressed, [&](const TWorkProgress &p) {
        if (p.stage != shown.stage || p.step != shown.step)
            printer.stage(p.stage);
        if (p.done > 0 || p.total > 0)
            printer.progress(p.done, p.total > 0 ? p.total : -1, p.rate);
        shown = p;
    });
    TWork::TOutcome outcome = TWork::TOutcome::Running;
    QString error;
    QObject::connect(update, &TWork::finished, qApp, [&] {
        outcome = update->outcome();
        error = update->errorMessage();
        QCoreApplication::exit(0);
    });
    QTimer interrupts;
    QObject::connect(&interrupts, &QTimer::timeout, [&] {
        if (g_interrupted.exchange(false))
            update->cancel();
    });
    interrupts.start(50);
    QCoreApplication::exec();
    printer.endLine();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);

    switch (outcome) {
    case TWork::TOutcome::Cancelled:
        std::fprintf(stderr, "orvcat: %s\n", updateCancelledMessage().toUtf8().constData());
        return 1;
    case TWork::TOutcome::Failed:
        std::fprintf(stderr, "orvcat: %s\n", error.replace(u'\n', u' ').toUtf8().constData());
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
