#include "browser/desktopshell.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QTimer>

#include <memory>

Q_LOGGING_CATEGORY(lcShell, "orvbrow.shell")

namespace {

TDesktopShell *g_shell = nullptr;

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isSchemeCharacter(QChar c)
{
    return isAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

} // namespace

QString withLowerCaseScheme(const QString &address)
{
    if (address.isEmpty() || !isAsciiLetter(address.front()))
        return address;
    qsizetype colon = 1;
    while (colon < address.size() && isSchemeCharacter(address.at(colon)))
        ++colon;
    if (colon == address.size() || address.at(colon) != u':')
        return address;
    QString out = address;
    for (qsizetype i = 0; i < colon; ++i)
        out[i] = out.at(i).toLower();
    return out;
}

void TXdgOpenShell::open(const QString &address, TVerdict verdict)
{
    // Owned by the application, so that an opener still running when the program ends is
    // reaped then (the program it opened lives on).
    auto *proc = new QProcess(QCoreApplication::instance());
    proc->setProgram(m_program);
    // The address is the one argument. xdg-open refuses an argument that starts with a
    // dash instead of acting on it, so even such an address runs nothing else.
    proc->setArguments({withLowerCaseScheme(address)});
    proc->setStandardInputFile(QProcess::nullDevice());
    // What the opener says goes where the program's own messages go. Opened for reading:
    // without a mode QProcess would send both channels to the null device as well, which
    // contradicts forwarding them and makes it warn on every start.
    proc->setProcessChannelMode(QProcess::ForwardedChannels);

    // The first of: the opener's exit, its failure to start, the end of the waiting time.
    auto pending = std::make_shared<TVerdict>(std::move(verdict));
    auto decide = [pending, program = m_program](int code) {
        if (!*pending)
            return;
        const TVerdict report = std::move(*pending);
        *pending = nullptr;
        if (code <= 32)
            qCWarning(lcShell) << program << (code == kNotStarted ? "could not be started" : "refused the address");
        // From the event loop, not from inside QProcess's own notification: the verdict may
        // open a modal box.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [report, code] { report(code); }, Qt::QueuedConnection);
    };
    auto *deadline = new QTimer(proc);
    deadline->setSingleShot(true);
    deadline->setInterval(verdictTimeoutMs);
    QObject::connect(deadline, &QTimer::timeout, proc, [decide] { decide(kAccepted); });
    QObject::connect(proc, &QProcess::errorOccurred, proc, [proc, decide](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        qCWarning(lcShell) << proc->errorString();
        decide(kNotStarted);
        proc->deleteLater();
    });
    QObject::connect(proc, &QProcess::finished, proc, [proc, decide](int exitCode, QProcess::ExitStatus status) {
        decide(status == QProcess::NormalExit && exitCode == 0 ? kAccepted : kRefused);
        proc->deleteLater();
    });
    deadline->start();
    proc->start(QIODevice::ReadOnly);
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
