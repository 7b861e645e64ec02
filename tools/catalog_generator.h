// A deterministic generator of realistic catalogs: FILES, AUTHORS, FILESAUT and FILESCAT
// as Paradox tables. The same options always give byte-identical files.
#pragma once

#include <QString>

namespace orvcat {

struct CatalogOptions
{
    quint64 files = 2000;
    quint64 seed = 0x0F11E5CA7A10ull;
};

struct CatalogSummary
{
    quint64 files = 0;
    quint64 authors = 0;
    quint64 links = 0;        // FILESAUT records
    quint64 categories = 0;
};

// Writes FILES.DB/.MB, AUTHORS.DB/.MB, FILESAUT.DB and FILESCAT.DB into dir, creating it
// when needed. Throws paradox::Error on failure.
CatalogSummary generateCatalog(const QString &dir, const CatalogOptions &options = {});

// The category names, in FileCatID order (ID = position + 1).
const QStringList &catalogCategoryNames();

} // namespace orvcat
