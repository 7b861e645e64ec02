// Handing an address to the desktop. A result code above 32 means the desktop took it.
#pragma once

#include <QString>

#include <functional>

class TDesktopShell
{
public:
    // Receives the result code of one request, exactly once, on the window's thread.
    using TVerdict = std::function<void(int code)>;

    virtual ~TDesktopShell() = default;
    // Starts the desktop's handler for the address and returns at once, without waiting for
    // the handler or the program it opens. The verdict follows, either before open() returns
    // or later from the event loop.
    virtual void open(const QString &address, TVerdict verdict) = 0;

    static constexpr int kAccepted = 42;
    static constexpr int kNotStarted = 0;    // the opener could not be started
    static constexpr int kRefused = 2;       // the opener said it cannot open the address
};

// The address with its URI scheme (the letters, digits, "+", "-" and "." before the first
// ":", starting with a letter) in lower case, every other character unchanged; an address
// without a scheme is returned as it is. Schemes are case-insensitive, but desktop openers
// match their handlers by the exact lower-case name.
QString withLowerCaseScheme(const QString &address);

// Runs xdg-open with the address (its scheme in lower case) as its one argument, never
// through a shell, so that no character of an address is interpreted.
class TXdgOpenShell : public TDesktopShell
{
public:
    explicit TXdgOpenShell(QString program = QStringLiteral("xdg-open")) : m_program(std::move(program)) {}
    void open(const QString &address, TVerdict verdict) override;

    // How long the opener's exit status counts as its verdict. An opener still running then
    // has accepted: some stay in the foreground with the program they start.
    int verdictTimeoutMs = 3000;

private:
    QString m_program;
};

// The shell the program uses; tests put a recording one in its place.
TDesktopShell &desktopShell();
void setDesktopShell(TDesktopShell *shell);   // not owned; nullptr restores xdg-open
