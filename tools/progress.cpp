/*
 * Runs a long piece of work while showing its progress on the error output and listening for
 * Ctrl+C. The work's signals feed a ProgressPrinter, which rewrites one line on a terminal and
 * adds occasional lines elsewhere. A signal handler only raises a flag; a timer on the event loop
 * sees it and cancels the work. Opening a catalog and printing errors are kept here for the
 * commands to share.
 */
#include "progress.h"

#include "catalog/catalogtables.h"
#include "update/progresstext.h"
#include "update/updateerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace orvcat {

namespace {

std::atomic<bool> g_interrupted{false};
bool g_wasInterrupted = false;

// Only sets the flag, because little else is allowed inside a signal handler.
void onInterrupt(int)
{
    g_interrupted = true;
}

void print(std::FILE *out, const QString &text)
{
    std::fputs(text.toUtf8().constData(), out);
    std::fflush(out);
}

} // namespace

ProgressPrinter::ProgressPrinter() : m_tty(::isatty(STDERR_FILENO) == 1)
{
    m_clock.start();
}

void ProgressPrinter::stage(const QString &text)
{
    endLine();
    m_stage = text;
    m_note.clear();
    // With -1 as "nothing shown yet", the first count of a new stage is not held back by the time
    // limits.
    m_lastShown = -1;
    m_lastPercent = -1;
    m_lastNote = -1;
    if (!m_tty)
        print(stderr, text + u'\n');
}

void ProgressPrinter::note(const QString &text)
{
    if (text == m_note)
        return;
    m_note = text;
    const qint64 now = m_clock.elapsed();
    if (m_tty) {
        const QString line = text.isEmpty() ? m_stage : text;
        // The carriage return goes back to the start of the line and the escape sequence erases
        // it, so a shorter text leaves no remains. An empty note puts the stage's text back.
        print(stderr, QStringLiteral("\r\033[K") + line);
        m_lastLine = line;
        m_open = true;
    } else if (!text.isEmpty() && (m_lastNote < 0 || now - m_lastNote >= 5000)) {
        // A log keeps every line: one every few seconds is enough to show the wait goes on.
        m_lastNote = now;
        print(stderr, QStringLiteral("  ") + text + u'\n');
    }
}

QString describeProgress(const TWorkProgress &p)
{
    // The unit follows from how the stage's text begins, so rewording a stage can turn its bytes
    // into records.
    const bool bytes = p.stage.startsWith(QLatin1String("Downloading")) || p.stage.startsWith(QLatin1String("Unpacking"));
    using progresstext::TUnit;
    // Numbers as a script reads them, whatever the locale.
    QString text = progresstext::count(p.done, p.total, bytes ? TUnit::Bytes : TUnit::Records, QLocale::c());
    if (text.isEmpty())
        text = bytes ? formatBytes(0) : QStringLiteral("0 records");
    if (const QString rate = progresstext::rate(p.rate); !rate.isEmpty())
        text += QStringLiteral(", ") + rate;
    return text;
}

void ProgressPrinter::progress(const QString &text, qint64 done, qint64 total)
{
    if (text.isEmpty())
        return;
    const qint64 now = m_clock.elapsed();
    if (m_tty) {
        const QString line = m_stage + QStringLiteral(": ") + text;
        // At most one update in 100 ms, but the final count, where done equals total, is let
        // through unless it reads the same as the line shown.
        if ((m_lastShown >= 0 && now - m_lastShown < 100 && done != total) || line == m_lastLine)
            return;
        m_lastShown = now;
        m_lastLine = line;
        print(stderr, QStringLiteral("\r\033[K") + line);
        m_open = true;
    } else {
        // Rounded down to tens: 37 of 120 gives 370 / 120 = 3, so 30. A line is printed when that
        // step changes; with an unknown total it is -1, and a line comes at most every two
        // seconds.
        const int percent = total > 0 ? int(done * 10 / total) * 10 : -1;
        if (percent >= 0 ? percent == m_lastPercent : (m_lastShown >= 0 && now - m_lastShown < 2000))
            return;
        m_lastPercent = percent;
        m_lastShown = now;
        print(stderr, QStringLiteral("  ") + text + u'\n');
    }
}

void ProgressPrinter::endLine()
{
    if (m_open)
        print(stderr, QStringLiteral("\n"));
    m_open = false;
}

TWork::TOutcome runWithProgress(TWorkRunner &runner, const QString &kind, TWorkRunner::TBody body,
                                ProgressPrinter &printer, QString *error, const TDescribeProgress &describe)
{
    // Ctrl+C cancels: what the work changes stays as it was, or resumes next time.
    g_interrupted = false;
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    TWork *work = runner.start(kind, std::move(body));
    TWorkProgress shown;
    QObject::connect(work, &TWork::progressed, [&](const TWorkProgress &p) {
        // A stage is also announced anew when only its step number changes, as two steps may share
        // a text.
        if (p.stage != shown.stage || p.step != shown.step)
            printer.stage(p.stage);
        printer.note(p.note);
        if (p.done > 0 || p.total > 0)
            printer.progress(describe(p), p.done, p.total);
        shown = p;
    });
    TWork::TOutcome outcome = TWork::TOutcome::Running;
    QObject::connect(work, &TWork::finished, qApp, [&] {
        outcome = work->outcome();
        if (error)
            *error = work->errorLine();
        QCoreApplication::exit(0);
    });
    QTimer interrupts;
    QObject::connect(&interrupts, &QTimer::timeout, [&] {
        // Reading and clearing the flag in one operation makes each interrupt cancel once, within
        // about 50 ms.
        if (g_interrupted.exchange(false)) {
            g_wasInterrupted = true;
            work->cancel();
        }
    });
    interrupts.start(50);
    // A work that ended before the loop runs has its end delivered by the loop all the same.
    QCoreApplication::exec();
    printer.endLine();
    // With the default handling back, Ctrl+C outside such a run ends the process at once.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    return outcome;
}

bool interrupted()
{
    return g_wasInterrupted;
}

void printError(const QString &message)
{
    QString line = message;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stderr, "orvcat: %s\n", line.toUtf8().constData());
}

std::unique_ptr<TCatalogTables> openCatalog(const QString &dir)
{
    // Checked first, so that a mistyped folder is named in the error before the engine is asked to
    // open it.
    if (!QDir(dir).exists())
        throw EDatabaseError(QStringLiteral("the folder %1 does not exist").arg(dir));
    auto cat = std::make_unique<TCatalogTables>(dir);
    cat->open();
    for (const QString &w : cat->takeWarnings())
        printError(QString(w).replace(u'\n', u' '));
    return cat;
}

} // namespace orvcat
