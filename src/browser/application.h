// The program's application object and its settings: the general error report for every
// error that escapes a handler, the help file setting, and the guard that runs handler
// bodies.
#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <utility>

class QWidget;

// The text of an error as the user sees it: the engine's message for an EDatabaseError,
// what() for any other standard exception, a fixed text for anything else.
QString exceptionText(std::exception_ptr error);

// The general error report: a message box with the error's text (through the dialogs
// helper, so tests can answer it). The program goes on afterwards.
void reportException(std::exception_ptr error);

// Runs a handler body; an error ends the body and goes to the general error report.
// Handlers connected to Qt signals and grid events are wrapped in this, so no exception
// ever unwinds through Qt's own frames.
template <typename Fn>
void runGuarded(Fn &&body) noexcept
{
    try {
        std::forward<Fn>(body)();
    } catch (...) {
        reportException(std::current_exception());
    }
}

// A slot that runs body guarded: connect(sender, &Signal, context, guarded([this] { ... })).
template <typename Fn>
auto guarded(Fn body)
{
    return [body = std::move(body)](auto &&...) { runGuarded(body); };
}

// The application object. notify() is the last line of defence: an error that a handler
// did not route through runGuarded is reported here instead of ending the program.
class TOrvApplication : public QApplication
{
    Q_OBJECT

public:
    TOrvApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};

// The application's help file: "Orvbrow.hlp" at start-up, then the file beside the program
// (FormCreate). The help viewer reads it.
QString applicationHelpFile();
void setApplicationHelpFile(const QString &file);

// The sample catalog that comes with the program (empty when there is none). Updating a
// catalog folder that is this sample, and cannot be written, puts the new catalog into the
// user's data folder and moves the alias there.
QString bundledCatalogFolder();
void setBundledCatalogFolder(const QString &folder);

// The help file beside the program: the program's folder, one separator, "orvbrow.hlp".
// A root folder ("/" or "C:/") keeps its separator and gets no second one.
QString helpFileInFolder(const QString &programFolder);

// The help file of the program in programFolder: the one beside it (the build tree), else the
// one an installation under a prefix puts in <prefix>/share/orvbrow (programFolder being
// <prefix>/bin), else the one beside it, which the help viewer then reports as missing.
QString programHelpFile(const QString &programFolder);
