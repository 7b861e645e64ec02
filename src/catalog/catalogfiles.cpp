/*
 * Works out where a catalog and its store live and which file names belong to a catalog. The names
 * come from the schema's tables, and TCatalogFolder matches a folder's entries against them
 * whatever their case. It lists the folder in its constructor, and lookups answer from that list,
 * so later changes on disk are not seen.
 */
#include "catalog/catalogfiles.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QStandardPaths>

namespace catalogfiles {

const QStringList &tableFiles()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const QStringList files = [] {
        QStringList names;
        for (const catalogschema::TTableDecl &t : catalogschema::tables())
            names << t.file();
        return names;
    }();
    return files;
}

const QStringList &allFiles()
{
    static const QStringList files = [] {
        QStringList names;
        for (const catalogschema::TTableDecl &t : catalogschema::tables()) {
            names << t.file();
            // A table without a blob file must add nothing: an empty entry would make
            // isCatalogFile() accept an empty name.
            if (const QString blobs = t.blobFile(); !blobs.isEmpty())
                names << blobs;
        }
        return names;
    }();
    return files;
}

bool isCatalogFile(const QString &name)
{
    return allFiles().contains(name, Qt::CaseInsensitive);
}

QString storePath(const QString &catalogDir)
{
    const QString dir = QDir(catalogDir).absolutePath();
    const QString beside = QDir(dir).filePath(kStoreFileName);
    const QFileInfo besideInfo(beside);
    const QFileInfo dirInfo(dir);
    // A store already beside the tables wins, so that a folder made read-only later still
    // finds it; a new one goes beside the tables only when the folder is writable.
    if (besideInfo.exists() || (dirInfo.isDir() && dirInfo.isWritable()))
        return beside;
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    // The first 16 hex digits (64 bits) of the path's hash give each folder its own store name.
    // Links are not resolved, so a folder reached through a link gets another store.
    const QByteArray hash = QCryptographicHash::hash(dir.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return cache + QStringLiteral("/orvbrow/stores/") + QString::fromLatin1(hash) + QStringLiteral(".sqlite");
}

} // namespace catalogfiles

TCatalogFolder::TCatalogFolder(const QString &dir)
    : m_dir(dir),
      m_entries(m_dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
{
}

QString TCatalogFolder::find(const QString &name) const
{
    // Returns the spelling found on disk; of names differing only in case, the first listed wins.
    for (const QString &e : m_entries)
        if (e.compare(name, Qt::CaseInsensitive) == 0)
            return m_dir.filePath(e);
    return QString();
}

QStringList TCatalogFolder::catalogEntries() const
{
    QStringList found;
    for (const QString &e : m_entries)
        if (catalogfiles::isCatalogFile(e))
            found << e;
    return found;
}

QString findCatalogFile(const QString &dir, const QString &name)
{
    return TCatalogFolder(dir).find(name);
}

bool folderHoldsCatalog(const QString &dir)
{
    // QDir takes an empty path as the working directory, hence the test first.
    return !dir.isEmpty() && TCatalogFolder(dir).holdsCatalog();
}

QString bundledCatalogDirectory(const QString &programFolder, const QString &buildCatalogDir)
{
    if (!programFolder.isEmpty()) {
        // For example, /usr/bin gives /usr/share/orvbrow/catalog.
        const QString installed = QDir::cleanPath(programFolder + QStringLiteral("/../share/orvbrow/catalog"));
        if (folderHoldsCatalog(installed))
            return installed;
    }
    if (folderHoldsCatalog(buildCatalogDir))
        return QDir::cleanPath(buildCatalogDir);
    return QString();
}

// Only composes the path; the folder may not exist yet.
QString userCatalogDirectory()
{
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/orvbrow/catalog");
}
