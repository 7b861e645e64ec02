/*
 * Builds the About box's list by asking the libraries themselves at run time. If reaching
 * libarchive throws, the error's message stands in for its version, so the list still has its row.
 */
#include "update/libraries.h"

#include "update/archivelib.h"
#include "update/updateerror.h"

#include <sqlite3.h>

#include <QtGlobal>

QList<TLibrary> usedLibraries()
{
    QString archive;
    try {
        archive = QString::fromLatin1(archiveLib().version_string());
        // libarchive puts its name before the number: "libarchive 3.6.2" loses its first 11
        // characters and becomes "3.6.2".
        if (archive.startsWith(QLatin1String("libarchive ")))
            archive = archive.mid(11);
    } catch (const EUpdateError &e) {
        archive = e.message();
    }
    return {
        {QStringLiteral("Qt"), QString::fromLatin1(qVersion())},
        {QStringLiteral("SQLite"), QString::fromLatin1(sqlite3_libversion())},
        {QStringLiteral("libarchive"), archive},
    };
}
