// The first start on a machine: with no catalog folder named anywhere, the sample catalog
// that comes with the program is copied into the user's data folder and the alias
// "Orvalis" is pointed there, so that the real catalog can later be unpacked in its place.
#pragma once

#include "catalog/catalogfiles.h"

#include <QString>

// Whether the alias "Orvalis" is named by the environment variable ORVBROW_ALIAS_ORVALIS
// or by an entry in the engine's aliases.ini.
bool catalogAliasConfigured();

struct TFirstRun {
    enum class TOutcome {
        Configured,        // the alias was named already: nothing done
        NoBundledCatalog,  // nothing to copy: the engine reports the missing alias
        Adopted,           // the data folder held a catalog already: the alias now names it
        Copied,            // the sample was copied there and the alias names it
        CopyFailed,        // the sample is opened where it was installed
    };
    TOutcome outcome = TOutcome::Configured;
    // The folder the alias falls back on for this run (the bundled catalog unless the
    // alias was pointed at the data folder).
    QString catalogDirectory;
    // Said once the window is up (TForm1::setStartupNotice); empty when there is nothing to say.
    QString message;
};

// Decides and does the first-start work for the bundled catalog bundledDir (may be empty).
// Never throws: every failure ends in CopyFailed with a message saying why.
TFirstRun prepareCatalog(const QString &bundledDir);

// Copies the catalog's table files (every plain file but the engine's store) from one
// folder into another, keeping their dates; files already in the target are left alone.
// Nothing half-copied stays behind on failure. False with *error saying why.
bool copyCatalog(const QString &from, const QString &to, QString *error);
