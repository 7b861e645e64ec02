// The catalog's four tables as the program declares them: field objects with their labels,
// visibility, tags and display texts, the order of each table and the links between them.
#pragma once

#include "db/datasource.h"
#include "db/flagmask.h"
#include "db/store.h"
#include "db/table.h"

#include <optional>

class TCatalogTables
{
public:
    // Declares every field and link; nothing is opened.
    explicit TCatalogTables(const QString &alias = QStringLiteral("Orvalis"));
    ~TCatalogTables();

    // Opens FILES, AUTHORS, FILESAUT and FILESCAT in this order; opening an open table does nothing.
    void open();
    // Closes the four, details first; the store goes once no other table holds it, so that
    // open() then opens the catalog as it is now (a new one after an update).
    void close();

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
};

// The store layout of a catalog: tables, field kinds and the indexes the program orders by.
struct TCatalogTableDef {
    QString name;
    QList<TFieldDef> fields;
    QList<TIndexDef> indexes;
};
const QList<TCatalogTableDef> &catalogStoreSchema();
// Creates the four empty catalog tables in a store, with the indexes below.
void createCatalogTables(TStore *store);

// What a catalog store holds beyond its tables and their orders, so that a filter or a
// search does not walk every record: an index of the files that leads with the category,
// the files' flags as a mask (catalogFlagMask) with its indexes and counts, the substring
// index of the descriptions, and statistics that make the query planner use them. Built
// over the rows already there (progress hears of the masks and of the description index,
// the longest parts); masksFilled says that every file holds its mask already (an import
// wrote it with the rows). The store's meta data "layout" then says kCatalogLayout. Stores
// made before lack some of it and work without it, more slowly.
inline constexpr char kCatalogLayout[] = "3";
void createCatalogIndexes(TStore *store, const TStore::Progress &progress = {}, bool masksFilled = false);
// Whether a store with this meta data lacks them.
bool catalogIndexesMissing(const QHash<QString, QString> &meta);

// The mask over the files' flags: the nine flag rows a filter can check, counted per
// category, in file-name order; only the fields a FILES table with these columns has
// (none when it lacks the file name or every flag).
std::optional<TFlagMaskDef> catalogFlagMask(const QStringList &filesColumns);
