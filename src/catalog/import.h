// Importing a catalog folder's Paradox tables into the engine's store, and opening a catalog.
//
// The store is rebuilt when it is missing, unreadable, or when any table file changed since
// the last import (a fresh download replaces the catalog). A new store is built beside the
// old one and put in its place only when complete (replaceStore: journaled, so a kill
// leaves one of them whole), so a failed import leaves the old one. One program at a time
// imports into a store (TImportLock); a second one waits for it and then opens what the first
// one built.
//
// Long imports take a TWorkControl (nullptr: none): they say their stage
// (loadingStage(), then indexingStage()) and count its records, say when they wait for another
// program (a note), and stop with EOperationCancelled once it is cancelled.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class TDatabase;
class TStore;
class TWorkControl;

// When a catalog's search indexes (createCatalogIndexes: the category index, the flag masks'
// indexes and counts, the descriptions' index) are built: with its tables, or later, beside a
// window that browses the tables meanwhile (TCatalogImport::addSearchIndexes). The tables'
// own orders come with the tables either way.
// Later leaves the rows of the detail tables (the authors of the files, read only through the
// current file) for then too: the tables are there, empty, until then.
enum class TSearchIndexes { WithTables, Later };

class TCatalogImport
{
public:
    static QString loadingStage();    // "Loading the catalog…": the records, in file order
    static QString indexingStage();   // "Indexing the catalog…": the descriptions' index

    static bool needsImport(const QString &directory, const QString &storePath);
    // Whether loadCatalog() would do anything long: import, add indexes an older store lacks, or
    // wait for another program that holds the import lock while it replaces the catalog.
    // Later: adding indexes does not count.
    static bool needsLoad(const QString &directory, const QString &storePath,
                          TSearchIndexes indexes = TSearchIndexes::WithTables);

    // Imports the tables of directory into a new store put in place of the one at storePath.
    // Waits while another program imports into the same store. Throws EDatabaseError naming
    // the file and the reason; the old store stays. Gives what the user should hear of a
    // catalog that was imported all the same, one message each: a missing blob file (its
    // memos are blank), dates the store cannot hold (left blank).
    static QStringList importCatalog(const QString &directory, const QString &storePath,
                                     TWorkControl *control = nullptr,
                                     TSearchIndexes indexes = TSearchIndexes::WithTables);

    // Brings the store up to date for opening the catalog: finishes (or undoes) an update a
    // killed program left, imports when needed (its warnings, or the failure when an older
    // store is kept instead, added to warnings), and gives a store an earlier version built the indexes it
    // lacks, when it can be written (a cancel there lets the catalog open without them).
    // Later: what it imports has no search indexes yet, and none are added.
    static void loadCatalog(const QString &directory, const QString &storePath, TWorkControl *control = nullptr,
                            QStringList *warnings = nullptr, TSearchIndexes indexes = TSearchIndexes::WithTables);

    // Whether the store lacks its search indexes and can be given them.
    static bool searchIndexesMissing(const QString &storePath);
    // The same for a store open already (no connection of its own for the look).
    static bool searchIndexesMissing(TStore *store);
    // Gives the store the search indexes it lacks, and the rows of the detail tables (the
    // files' authors) an import left for later from the table files in directory, in one
    // transaction of a connection of its own (readers see all of it or nothing); waits while
    // another program imports into it. Throws EOperationCancelled (nothing added) or
    // EDatabaseError.
    static void addSearchIndexes(const QString &directory, const QString &storePath, TWorkControl *control = nullptr);
};

// Whether opening a catalog looks at its folder and store first (loadCatalog()), or its
// caller did so a moment ago and found nothing to do (the start's needsLoad()).
enum class TStoreLook { First, DoneJustNow };

// Opens the catalog in a folder as it is now: loadCatalog(), then its database with both
// connections, a database of its own (two catalogs open side by side). Throws EDatabaseError.
std::shared_ptr<TDatabase> openCatalogFolder(const QString &folder, TWorkControl *control = nullptr,
                                             QStringList *warnings = nullptr,
                                             TSearchIndexes indexes = TSearchIndexes::WithTables,
                                             TStoreLook look = TStoreLook::First);
