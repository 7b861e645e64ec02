// Importing a catalog folder's Paradox tables into the engine's store.
//
// The store is rebuilt when it is missing, unreadable, or when any table file changed since
// the last import (a fresh download replaces the catalog). A new store is built beside the
// old one and swapped in only when complete, so a failed import leaves the old one. One
// program at a time imports into a store (TImportLock); a second one waits for it and then
// opens what the first one built.
#pragma once

#include "db/backgroundjob.h"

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
    // Whether loadCatalog() would do anything: import, or add indexes an older store lacks.
    static bool needsLoad(const QString &directory, const QString &storePath);
    // Waits while another program imports into the same store. Throws EDatabaseError naming
    // the file and the reason; the old store stays. progress, when given, is called instead
    // of the handler set above; an exception it throws stops the import and passes through
    // (the half-built store is left to the caller). Gives what the user should hear of a
    // catalog that was imported all the same, one message each: a missing blob file (its
    // memos are blank), dates the store cannot hold (left blank). The session's loader
    // passes them on to takeWarnings().
    static QStringList importCatalog(const QString &directory, const QString &storePath,
                                     const Progress &progress = {});

    // What an import says while it runs, to a caller that watches it from another thread:
    // the stage it is in (one of the texts below), done and total records of that stage, and
    // the wait for another program (as the waiting handler: false gives up). Each handler
    // is called on the importing thread.
    struct Handlers {
        std::function<void(const QString &stage)> stage;
        Progress progress;
        Waiting waiting;
    };
    static QString loadingStage();    // "Loading the catalog…": the records, in file order
    static QString indexingStage();   // "Indexing the catalog…": the descriptions' index
    static QStringList importCatalog(const QString &directory, const QString &storePath, const Handlers &handlers);
    // Brings the store up to date as the session's loader does (importing when needed, its
    // warnings for takeWarnings(); an older store when that fails, with a warning), and gives a store
    // that an earlier version built the indexes it lacks (createCatalogIndexes), when it
    // can be written. For the program's start, on a thread of its own.
    static void loadCatalog(const QString &directory, const QString &storePath, const Handlers &handlers);

    // Makes every database the session opens import its folder when needed. The import's
    // warnings are kept for takeWarnings(); when an import fails but an older store exists,
    // that store is used and the failure is kept there too.
    static void install();
    static QStringList takeWarnings();
};

// TCatalogImport::loadCatalog as work for another thread. Its progress counts the records
// of the stage it is in (stage()); while it waits for another program, its progress text
// says so. A cancel stops the import (EOperationCancelled; the store stays as it was) or
// the wait (the error of TImportLock); a cancel while indexes are added to an older store
// lets the catalog open without them.
class TCatalogLoadJob : public TBackgroundJob
{
public:
    TCatalogLoadJob(QString directory, QString storePath);
    QString stage() const;

protected:
    void doRun() override;

private:
    QString m_directory, m_storePath;
    mutable std::mutex m_stageMutex;
    QString m_stage;
};
