// The catalog's four tables as the program declares them (from catalogschema): field
// objects with their labels, visibility, tags and display texts, the order of each table
// and the links between them.
#pragma once

#include "db/datasource.h"
#include "catalog/import.h"
#include "db/table.h"

#include <QStringList>
#include <memory>

class TCatalogTables
{
public:
    // Declares every field and link for the catalog in folder; nothing is opened.
    explicit TCatalogTables(const QString &folder);
    ~TCatalogTables();

    // Opens FILES, AUTHORS, FILESAUT and FILESCAT in this order on the catalog in the folder
    // as it is now (openCatalogFolder: an interrupted update is finished and changed table
    // files are imported first, here on this thread). Opening open tables does nothing.
    // What the import had to say goes to warnings(). With TStoreLook::DoneJustNow the
    // folder and the store are not looked at again.
    void open(TStoreLook look = TStoreLook::First);
    // Whether open() builds search indexes a store lacks before it opens (the default), or
    // leaves them for later (TCatalogImport::addSearchIndexes).
    void setSearchIndexes(TSearchIndexes when) { m_searchIndexes = when; }
    // The same on a database that is open already.
    void open(std::shared_ptr<TDatabase> db);
    // The catalog's folder; another one counts from the next open() (a catalog an update
    // moved to a folder the user can write).
    const QString &folder() const { return m_folder; }
    void setFolder(const QString &folder);
    // Closes the four, details first; the database goes with the last table that holds it,
    // so that open() then opens the catalog as it is now (a new one after an update).
    void close();
    bool isOpen() const { return Table1.active(); }
    // Reads the detail tables (the current file's authors) again: rows came into them since
    // they were opened.
    void refreshDetails();
    // The database the tables read, while open.
    std::shared_ptr<TDatabase> database() const { return Table1.database(); }
    // What opening had to say (a failed import that left the older catalog), once.
    QStringList takeWarnings();

    TTable Table1;   // FILES.DB, by "ByFileName"
    TTable Table4;   // AUTHORS.DB, read-only, by AuthorID, detail of Table5
    TTable Table5;   // FILESAUT.DB, read-only, by FileID, detail of Table1
    TTable Table6;   // FILESCAT.DB, read-only, primary order
    TDataSource DataSource1{&Table1};
    TDataSource DataSource3{&Table5};
    TDataSource DataSource4{&Table4};
    TDataSource DataSource5;

    TField *Table1FileName, *Table1FileID, *Table1ORVDir, *Table1FileCatID, *Table1Category;
    TField *Table1D10, *Table1D20, *Table1D30, *Table1D40, *Table1C10, *Table1C30, *Table1J10;
    TField *Table1FileVersion, *Table1Created, *Table1Changed, *Table1FileSize, *Table1Free;
    TField *Table1WithSource, *Table1Description, *Table1Condition;
    TField *Table4AuthorName, *Table4AuthorID, *Table4URL, *Table4PageTitle, *Table4Contact;
    TField *Table4Email, *Table4SiteCatID, *Table4Property;
    TField *Table6FileCatID, *Table6FileCatName;

private:
    QString m_folder;
    TSearchIndexes m_searchIndexes = TSearchIndexes::WithTables;
    QStringList m_warnings;
};
