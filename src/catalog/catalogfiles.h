// The files of a catalog: the six it is published as, found in a folder without regard to
// letter case (catalogs come from systems that ignore it), the store the engine keeps
// beside them, and the folders catalogs live in.
#pragma once

#include "catalog/catalogschema.h"

#include <QDir>
#include <QString>
#include <QStringList>

namespace catalogfiles {

// The four tables and the two blob files, named after the schema's tables.
inline const QString kFilesTable = catalogschema::tableFileName(catalogschema::kFiles);
inline const QString kAuthorsTable = catalogschema::tableFileName(catalogschema::kAuthors);
inline const QString kFilesAuthorsTable = catalogschema::tableFileName(catalogschema::kFilesAuthors);
inline const QString kCategoriesTable = catalogschema::tableFileName(catalogschema::kCategories);
inline const QString kFilesBlobs = catalogschema::blobFileName(catalogschema::kFiles);
inline const QString kAuthorsBlobs = catalogschema::blobFileName(catalogschema::kAuthors);

// The alias the program finds its catalog by, once, at its start.
inline const QString kCatalogAlias = QStringLiteral("Orvalis");

// The four table files, in import order.
const QStringList &tableFiles();
// All six, in upper case: each table file, and its blob file after it.
const QStringList &allFiles();
// Whether name is one of the six, in any letter case.
bool isCatalogFile(const QString &name);

// The engine's store of a catalog folder: "orvbrow-store.sqlite" beside the tables when the
// folder is writable (or the store is already there), else a file of its own in the user's
// cache folder.
inline const QString kStoreFileName = QStringLiteral("orvbrow-store.sqlite");
QString storePath(const QString &catalogDir);

} // namespace catalogfiles

// One listing of a catalog folder, asked for its files by name in any letter case. Several
// spellings of one name: the first in name order.
class TCatalogFolder
{
public:
    explicit TCatalogFolder(const QString &dir);
    // The file's path, empty when there is none.
    QString find(const QString &name) const;
    bool holdsCatalog() const { return !find(catalogfiles::kFilesTable).isEmpty(); }
    // Every entry whose name is one of the six, in name order (several spellings each).
    QStringList catalogEntries() const;
    const QDir &dir() const { return m_dir; }

private:
    QDir m_dir;
    QStringList m_entries;
};

// The file of a catalog folder whose name is name in any letter case; empty when none.
QString findCatalogFile(const QString &dir, const QString &name);
// Whether dir holds a FILES.DB (in any letter case).
bool folderHoldsCatalog(const QString &dir);

// The sample catalog that comes with the program: installed beside it as
// <programFolder>/../share/orvbrow/catalog, or, in the build tree, buildCatalogDir. The
// first of them that holds FILES.DB; empty when neither does.
QString bundledCatalogDirectory(const QString &programFolder, const QString &buildCatalogDir);

// The folder the first start copies the sample into: the user's generic data folder
// ($XDG_DATA_HOME, normally ~/.local/share) followed by "orvbrow/catalog".
QString userCatalogDirectory();
