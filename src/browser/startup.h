// The program's start: the application settings, the catalog, the main window and the
// message loop.
#pragma once

#include <QString>

#include <memory>

class QApplication;
class TForm1;

// Builds the main window, which opens the catalog. When a table cannot be opened the
// window is not built: the result is empty and error holds the engine's message.
std::unique_ptr<TForm1> createMainForm(QString *error);

// Shows a progress box while the engine imports a large catalog ("Loading the catalog…
// N of M records"), appearing only when the import takes more than half a second, and
// while it waits for another program that is loading the same catalog (with a Cancel
// button: giving up leaves the catalog unopened).
void installImportProgress();

// Start-up after the application object exists: the grid unit, the application's title and
// help file, the catalog folder to fall back on (defaultCatalogDir, used when no alias
// is configured), the main window, any import warnings, then the message loop. The
// window's first activation says startupNotice, if any (TForm1::setStartupNotice).
// Returns the program's exit status: non-zero when the window could not be built.
int runProgram(QApplication &app, const QString &defaultCatalogDir, const QString &startupNotice = QString());

// A test seam: with ORVBROW_EXIT_AFTER_SHOW=1 in the environment the program answers every
// box with its second button (printing it to the error output), prints "orvbrow: shown:
// <title>" once the window has been shown and activated, and ends with status 0 (3 when
// the window never got activated). Tests of the installed program use it.
bool exitAfterShowRequested();
void answerBoxesOnOutput();
void exitAfterShow(TForm1 *form);
