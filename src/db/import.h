// Importing a catalog folder's Paradox tables into the engine's store.
//
// The store is rebuilt when it is missing, unreadable, or when any table file changed since
// the last import (a fresh download replaces the catalog). A new store is built beside the
// old one and swapped in only when complete, so a failed import leaves the old one. One
// program at a time imports into a store (TImportLock); a second one waits for it and then
// opens what the first one built.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class TCatalogImport
{
public:
    // The four table files of a catalog, in the order they are imported.
    static const QStringList &tableFiles();

    // done/total count records over all tables; called now and then, and once at the end
    // with done == total (0 of 0 at the end of a wait for another program).
    using Progress = std::function<void(qint64 done, qint64 total)>;
    static void setProgressHandler(Progress handler);
    // Called about every 100 ms while another program imports the same catalog, with a text
    // for the user; returning false stops waiting, and the catalog is not opened.
    using Waiting = std::function<bool(const QString &text)>;
    static void setWaitingHandler(Waiting handler);

    static bool needsImport(const QString &directory, const QString &storePath);
    // Waits while another program imports into the same store. Throws EDatabaseError naming
    // the file and the reason; the old store stays. progress, when given, is called instead
    // of the handler set above; an exception it throws stops the import and passes through
    // (the half-built store is left to the caller).
    static void importCatalog(const QString &directory, const QString &storePath, const Progress &progress = {});

    // Makes every database the session opens import its folder when needed. When an
    // import fails but an older store exists, that store is used and the failure is kept
    // for takeWarnings().
    static void install();
    static QStringList takeWarnings();
};
