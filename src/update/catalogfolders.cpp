/*
 * Finds the folders a catalog can live in and the table files inside them. A folder counts as a
 * catalog once a FILES.DB is found in it, and bundledCatalogDirectory() applies that test to each
 * candidate in turn. File lookups ignore letter case.
 */
#include "update/catalogfolders.h"

#include <QDir>
#include <QStandardPaths>

QString bundledCatalogDirectory(const QString &programFolder, const QString &buildCatalogDir)
{
    // With an empty program folder the relative path would start at the file system's root, so the
    // installed place is skipped.
    if (!programFolder.isEmpty()) {
        const QString installed =
            QDir::cleanPath(programFolder + QStringLiteral("/../share/orvbrow/catalog"));
        if (folderHoldsCatalog(installed))
            return installed;
    }
    if (folderHoldsCatalog(buildCatalogDir))
        return QDir::cleanPath(buildCatalogDir);
    return QString();
}

QString userCatalogDirectory()
{
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/orvbrow/catalog");
}

bool folderHoldsCatalog(const QString &dir)
{
    // Catalogs come from Windows: the name's case is whatever the archive had (name
    // filters ignore case).
    return !dir.isEmpty() && !QDir(dir).entryList({QStringLiteral("FILES.DB")}, QDir::Files).isEmpty();
}

const QStringList &catalogFileNames()
{
    static const QStringList names{QStringLiteral("FILES.DB"),    QStringLiteral("FILES.MB"),
                                   QStringLiteral("AUTHORS.DB"),  QStringLiteral("AUTHORS.MB"),
                                   QStringLiteral("FILESAUT.DB"), QStringLiteral("FILESCAT.DB")};
    return names;
}

QString findCatalogFile(const QString &dir, const QString &name)
{
    // The name serves as a wildcard filter, which ignores case unless QDir::CaseSensitive is
    // given.
    const QStringList entries = QDir(dir).entryList({name}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    return entries.isEmpty() ? QString() : QDir(dir).filePath(entries.first());
}
