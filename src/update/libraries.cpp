/*
 * Asks Qt, SQLite and libarchive for their versions at run time and cuts libarchive's leading
 * name, so "libarchive 3.6.2" becomes "3.6.2".
 */
#include "update/libraries.h"

#include <archive.h>
#include <sqlite3.h>

#include <QtGlobal>

QList<TLibrary> usedLibraries()
{
    QString archive = QString::fromLatin1(archive_version_string());
    if (archive.startsWith(QLatin1String("libarchive ")))
        archive = archive.mid(11);
    return {
        {QStringLiteral("Qt"), QString::fromLatin1(qVersion())},
        {QStringLiteral("SQLite"), QString::fromLatin1(sqlite3_libversion())},
        {QStringLiteral("libarchive"), archive},
    };
}
