// Handing an address to the desktop. A result code above 32 means the desktop took it.
#pragma once

#include <QString>

class TDesktopShell
{
public:
    virtual ~TDesktopShell() = default;
    // Starts the desktop's handler for the address and returns without waiting for the
    // program it opens.
    virtual int open(const QString &address) = 0;

    static constexpr int kAccepted = 42;
    static constexpr int kNotStarted = 0;    // the opener could not be started
    static constexpr int kRefused = 2;       // the opener said it cannot open the address
};

// Runs xdg-open with the address as its one argument, never through a shell, so that no
// character of an address is interpreted.
class TXdgOpenShell : public TDesktopShell
{
public:
    explicit TXdgOpenShell(QString program = QStringLiteral("xdg-open")) : m_program(std::move(program)) {}
    int open(const QString &address) override;

    // How long to wait for the opener's own verdict before taking its silence as success
    // (some openers stay in the foreground with the program they start).
    int verdictTimeoutMs = 3000;

private:
    QString m_program;
};

// The shell the program uses; tests put a recording one in its place.
TDesktopShell &desktopShell();
void setDesktopShell(TDesktopShell *shell);   // not owned; nullptr restores xdg-open
