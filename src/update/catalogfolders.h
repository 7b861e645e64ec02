// Where catalogs live: the sample that comes with the program, the user's own catalog
// folder, and the table files a catalog folder holds.
#pragma once

#include <QString>
#include <QStringList>

// The sample catalog that comes with the program: installed beside it as
// <programFolder>/../share/orvbrow/catalog, or, in the build tree, buildCatalogDir. The
// first of them that holds FILES.DB; empty when neither does.
QString bundledCatalogDirectory(const QString &programFolder, const QString &buildCatalogDir);

// The folder the first start copies the sample into: the user's generic data folder
// ($XDG_DATA_HOME, normally ~/.local/share) followed by "orvbrow/catalog".
QString userCatalogDirectory();

// Whether dir holds a FILES.DB (in any letter case).
bool folderHoldsCatalog(const QString &dir);

// The six files of a catalog in upper case: the four tables and the two blob files.
const QStringList &catalogFileNames();
// The file of a catalog folder whose name is name in any letter case (several spellings:
// the first in name order); empty when there is none.
QString findCatalogFile(const QString &dir, const QString &name);
