#include "browser/desktopshell.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QProcess>

Q_LOGGING_CATEGORY(lcShell, "orvbrow.shell")

namespace {
TDesktopShell *g_shell = nullptr;
}

int TXdgOpenShell::open(const QString &address)
{
    // Owned by the application, so that an opener still running when the program ends is
    // reaped then (the program it opened lives on).
    auto *proc = new QProcess(QCoreApplication::instance());
    proc->setProgram(m_program);
    // The address is the one argument. xdg-open refuses an argument that starts with a
    // dash instead of acting on it, so even such an address runs nothing else.
    proc->setArguments({address});
    proc->setStandardInputFile(QProcess::nullDevice());
    proc->setProcessChannelMode(QProcess::ForwardedChannels);
    proc->start(QIODevice::NotOpen);
    if (!proc->waitForStarted(5000)) {
        qCWarning(lcShell) << "cannot start" << m_program << proc->errorString();
        delete proc;
        return kNotStarted;
    }
    if (proc->waitForFinished(verdictTimeoutMs)) {
        const bool ok = proc->exitStatus() == QProcess::NormalExit && proc->exitCode() == 0;
        if (!ok)
            qCWarning(lcShell) << m_program << "failed with status" << proc->exitCode();
        delete proc;
        return ok ? kAccepted : kRefused;
    }
    // Still running: it has the address and is busy with the program it opened. Let it
    // run on; the process object goes when it ends.
    QObject::connect(proc, &QProcess::finished, proc, &QObject::deleteLater);
    return kAccepted;
}

TDesktopShell &desktopShell()
{
    static TXdgOpenShell xdg;
    return g_shell ? *g_shell : xdg;
}

void setDesktopShell(TDesktopShell *shell)
{
    g_shell = shell;
}
