// Long work from the command line: its progress on the error output (one line that updates
// itself on a terminal, a plain line now and then in a log), Ctrl+C to cancel it.
#pragma once

#include "db/work.h"

#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <memory>

class TCatalogTables;

namespace orvcat {

class ProgressPrinter
{
public:
    ProgressPrinter();

    void stage(const QString &text);
    // What the work waits for ("Waiting for HOST… 12 s"), in place of the stage while it
    // lasts; empty: it goes on.
    void note(const QString &text);
    // text tells done of total (a total of 0 or less: not known).
    void progress(const QString &text, qint64 done, qint64 total);
    void endLine();

private:
    bool m_tty;
    bool m_open = false;
    QString m_stage;
    QString m_note;
    QString m_lastLine;
    QElapsedTimer m_clock;
    qint64 m_lastShown = -1;
    qint64 m_lastNote = -1;
    int m_lastPercent = -1;
};

// How a work's count reads on the progress line.
using TDescribeProgress = std::function<QString(const TWorkProgress &)>;
// Bytes while the stage downloads or unpacks, records otherwise; total and rate when known.
QString describeProgress(const TWorkProgress &p);

// Runs body as work of runner to its end on this thread's event loop, printing its stages
// and counts; Ctrl+C or SIGTERM cancels it. The outcome, and for Failed the error's one line.
TWork::TOutcome runWithProgress(TWorkRunner &runner, const QString &kind, TWorkRunner::TBody body,
                                ProgressPrinter &printer, QString *error,
                                const TDescribeProgress &describe = describeProgress);
// Whether Ctrl+C or SIGTERM came while the last work ran.
bool interrupted();

// Prints "orvcat: <message>" as one line on the error output.
void printError(const QString &message);

// The catalog in dir, opened through the engine as the browser opens it (imported first when
// it needs to be); its warnings on the error output. Throws EDatabaseError when dir is no
// folder.
std::unique_ptr<TCatalogTables> openCatalog(const QString &dir);

} // namespace orvcat
