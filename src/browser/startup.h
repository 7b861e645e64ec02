// The program's start: the application settings, the catalog, the main window and the
// message loop.
#pragma once

#include "catalog/catalogsession.h"

#include <QString>

#include <memory>

class QApplication;
class TForm1;


// Builds the main window on the session, which opens the catalog (a new session for the
// folder the alias "Orvalis" names when none is given). When a table cannot be opened the window is not
// built: the result is empty and error holds the engine's message.
// shown: the window is shown as soon as its size is known (TForm1::TStart::Shown).
std::unique_ptr<TForm1> createMainForm(QString *error, std::unique_ptr<TCatalogSession> session = nullptr,
                                       bool shown = false);

// Start-up after the application object exists: the grid unit, the application's title and
// help file, the catalog folder to fall back on (defaultCatalogDir, used when no alias
// is configured), the catalog, the main window, any import warnings, then the message loop.
// A catalog to import (the first start, a new catalog, a catalog another program is
// importing) is loaded as work before the window opens it, with a progress window on screen
// at once ("Loading the catalog… N of M records"; Cancel ends the program and changes
// nothing). The window's first activation says startupNotice, if any
// (TForm1::setStartupNotice). The catalog session is a new one for the folder the alias
// "Orvalis" names (looked up here, once) unless one is given. Returns the program's exit status: non-zero when the window could not
// be built.
int runProgram(QApplication &app, const QString &defaultCatalogDir, const QString &startupNotice = QString(),
               std::unique_ptr<TCatalogSession> session = nullptr);

// A test seam: with ORVBROW_EXIT_AFTER_SHOW=1 in the environment the program answers every
// box with its second button (printing it to the error output), prints "orvbrow: shown:
// <title>" once the window has been shown and activated, and ends with status 0 (3 when
// the window never got activated). Tests of the installed program use it.
bool exitAfterShowRequested();
void answerBoxesOnOutput();
void exitAfterShow(TForm1 *form);
