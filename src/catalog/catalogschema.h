// The catalog's four tables, declared once: each field with its kind and size, how the
// program shows it (label, flag, button, hidden) and the indexes the program orders by.
// The declaration makes both the field objects of the tables (TCatalogTables) and the
// store's tables (createCatalogTables, the import).
#pragma once

#include "db/flagmask.h"
#include "db/store.h"

#include <QList>
#include <QString>
#include <optional>

namespace catalogschema {

// Names the program's code refers to.
inline const QString kFiles = QStringLiteral("FILES");
inline const QString kAuthors = QStringLiteral("AUTHORS");
inline const QString kFilesAuthors = QStringLiteral("FILESAUT");
inline const QString kCategories = QStringLiteral("FILESCAT");
inline const QString kFileName = QStringLiteral("FileName");
inline const QString kFileID = QStringLiteral("FileID");
inline const QString kFileCatID = QStringLiteral("FileCatID");
inline const QString kORVDir = QStringLiteral("ORVDir");
inline const QString kFileVersion = QStringLiteral("FileVersion");
inline const QString kCreated = QStringLiteral("Created");
inline const QString kChanged = QStringLiteral("Changed");
inline const QString kFileSize = QStringLiteral("FileSize");
inline const QString kFileCatName = QStringLiteral("FileCatName");
inline const QString kByFileName = QStringLiteral("ByFileName");
// The index a filter on a category reads (not one the tables order by).
inline const QString kByCategoryIndex = QStringLiteral("FILES_ByCategory");

enum TFieldTrait : unsigned {
    kPlain = 0,
    kButton = 1,     // tag -1: the record grid gives the row a button
    kFlag = 2,       // a yes/no flag the filter can check: tag -1, shown as "Yes;No"
    kHidden = 4,     // not a row of the grid
    kRequired = 8,   // a record cannot be saved without it
};

struct TFieldDecl {
    QString name;
    TFieldType type;
    int size = 0;
    unsigned traits = kPlain;
    QString label;             // empty: the name
    int displayWidth = 0;      // 0: the kind's default
    // A field the store does not keep: the value of lookupResult in lookupTable's record
    // whose lookupKey equals this record's keyField.
    QString lookupTable, keyField, lookupKey, lookupResult;
    bool isLookup() const { return !lookupTable.isEmpty(); }
};

// A table whose records follow the current record of another: those whose fields equal the
// master's fields of the same names, in the order of those fields.
struct TLinkDecl {
    QString master;   // the master table's name; empty: no master
    QString fields;   // "FileID"
};

struct TTableDecl {
    QString name;   // in the store
    QList<TFieldDecl> fields;
    QList<TIndexDef> indexes;
    TLinkDecl link;
    bool readOnly = false;   // the program only reads it
    // The Paradox table file it comes from ("FILES.DB") and, when it has memo fields, the
    // blob file beside it ("FILES.MB"; else empty): both named after the table.
    QString file() const;
    QString blobFile() const;
    // The fields the store keeps, in order.
    QList<TFieldDef> storeFields() const;
};

// "FILES.DB", "FILES.MB": the file names of a table of that name.
QString tableFileName(const QString &table);
QString blobFileName(const QString &table);

// FILES, AUTHORS, FILESAUT, FILESCAT, in this order (the import's).
const QList<TTableDecl> &tables();
// The table of that store name (any letter case); nullptr when it is none of the four.
const TTableDecl *table(const QString &name);

} // namespace catalogschema

// Creates the four empty catalog tables in a store, with their indexes and the catalog's
// own (createCatalogIndexes).
void createCatalogTables(TStore *store);

// What a catalog store holds beyond its tables and their orders, so that a filter or a
// search does not walk every record: an index of the files that leads with the category,
// the files' flags as a mask (catalogFlagMask) with its indexes and counts, the substring
// index of the descriptions, and statistics that make the query planner use them. Built
// over the rows already there (progress hears of the masks and of the description index,
// the longest parts); masksFilled says that every file holds its mask already (an import
// wrote it with the rows). The store's meta data "layout" then says kCatalogLayout. Stores
// made before lack some of it and work without it, more slowly.
inline constexpr char kCatalogLayout[] = "4";
// The meta data key the store sets once a file was deleted or edited in it (layout 4 on).
inline constexpr char kEditedKey[] = "catalog:edited";
// Set by an import that filled the files' flag masks with the rows and left the rest of the
// search indexes for later.
inline constexpr char kMasksFilledKey[] = "catalog:masks-filled";
// Set by an import that left the detail tables' rows (the authors of the files) for later too.
inline constexpr char kDetailsLaterKey[] = "catalog:details-later";
void createCatalogIndexes(TStore *store, const TStore::Progress &progress = {}, bool masksFilled = false);
// Whether a store with this meta data lacks them.
bool catalogIndexesMissing(const QHash<QString, QString> &meta);

// The mask over the files' flags: the flag rows a filter can check (the declared flags),
// counted per category, in file-name order; only the fields a FILES table with these columns
// has (none when it lacks the file name or every flag).
std::optional<TFlagMaskDef> catalogFlagMask(const QStringList &filesColumns);
