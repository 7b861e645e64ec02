/*
 * Builds the program's web addresses by laying checked settings over built-in values, and turns
 * them into the URLs of catalog files and of the catalog archive. loadWebAddresses() does the
 * merging; webAddresses() keeps one result for the whole run, while catalogArchiveUrl() without
 * arguments loads again at each call. Every site or root address taken from the settings ends in
 * "/", so the other functions append paths by plain concatenation.
 */
#include "update/addresses.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcAddresses, "orvbrow.addresses")

namespace {

const QString kBuiltInCatalogSite = QStringLiteral("https://www.orvalis.example/");
const QString kBuiltInMakerSite = QStringLiteral("https://www.tamberlin.example/");

// A configured address, or empty when it is not one the program should open by itself:
// the settings file may be edited by hand, and a typo must not turn the menu commands into
// something else than a web page.
QString checkedAddress(const QSettings &ini, const QString &key)
{
    const QString value = ini.value(key).toString().trimmed();
    if (value.isEmpty())
        return QString();
    // Strict parsing makes a malformed address invalid, where the tolerant mode would try to
    // repair it.
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp");
    if (!url.isValid() || !web || url.host().isEmpty()) {
        qCWarning(lcAddresses) << "ignoring" << key << "in" << ini.fileName() << ": not a web address:" << value;
        return QString();
    }
    // Callers append relative paths directly, so the closing slash is added here when the setting
    // lacks it.
    return value.endsWith(QLatin1Char('/')) ? value : value + QLatin1Char('/');
}

} // namespace

QString programSettingsFile()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.config");
    return dir + QStringLiteral("/orvbrow/orvbrow.ini");
}

TWebAddresses loadWebAddresses(const QString &settingsFile)
{
    TWebAddresses a{kBuiltInCatalogSite, QString(), kBuiltInMakerSite, QString()};
    if (!settingsFile.isEmpty() && QFileInfo::exists(settingsFile)) {
        QSettings ini(settingsFile, QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("Addresses"));
        if (const QString v = checkedAddress(ini, QStringLiteral("CatalogSite")); !v.isEmpty())
            a.CatalogSiteAddress = v;
        if (const QString v = checkedAddress(ini, QStringLiteral("MakerSite")); !v.isEmpty())
            a.MakerSiteAddress = v;
        // A missing or rejected setting leaves this empty, and the default below fills it in.
        a.DownloadRoot = checkedAddress(ini, QStringLiteral("DownloadRoot"));
        const QString archive = ini.value(QStringLiteral("CatalogArchive")).toString().trimmed();
        if (!archive.isEmpty()) {
            // Parsed only as a check: the text itself is stored and parsed again when the URL is
            // needed.
            if (catalogArchiveUrlFromUserInput(archive).isValid())
                a.CatalogArchive = archive;
            else
                qCWarning(lcAddresses) << "ignoring CatalogArchive in" << ini.fileName()
                                       << ": not an http, https or file address:" << archive;
        }
        ini.endGroup();
    }
    // This must follow the settings block, so that a replaced CatalogSite also moves the default
    // download area.
    if (a.DownloadRoot.isEmpty())
        a.DownloadRoot = a.CatalogSiteAddress + QStringLiteral("ftp/");
    return a;
}

const TWebAddresses &webAddresses()
{
    // Initialised once, on the first call; later edits of the settings file don't reach this copy.
    static const TWebAddresses addresses = loadWebAddresses(programSettingsFile());
    return addresses;
}

QString fileDownloadAddress(const QString &fileName, const QString &orvDir, const QString &downloadRoot)
{
    if (fileName.contains(QStringLiteral("://")))
        return fileName;
    return downloadRoot + orvDir + QLatin1Char('/') + fileName;
}

QUrl catalogArchiveUrl(const TWebAddresses &addresses)
{
    if (!addresses.CatalogArchive.isEmpty())
        return catalogArchiveUrlFromUserInput(addresses.CatalogArchive);
    return QUrl(addresses.DownloadRoot + QStringLiteral("resource/orv_db.zip"));
}

QUrl catalogArchiveUrl()
{
    // Only CatalogArchive is taken from this new reading. The fallback uses the run's fixed
    // DownloadRoot, so a changed root counts after a restart.
    const TWebAddresses now = loadWebAddresses(programSettingsFile());
    if (!now.CatalogArchive.isEmpty())
        return catalogArchiveUrlFromUserInput(now.CatalogArchive);
    return QUrl(freshCatalogAddress());
}

QUrl catalogArchiveUrlFromUserInput(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return QUrl();
    // A scheme of two letters or more makes an address; anything else is a file's path.
    const qsizetype colon = t.indexOf(QLatin1Char(':'));
    // With "C:/a.zip" the colon is at index 1, so it is a path; with "file:/a.zip" it is at 4, so
    // it is an address. In "dir/a:b.zip" a slash comes before the colon, which makes it a path
    // again. No colon gives -1, also a path.
    const bool address = colon > 1 && !t.left(colon).contains(QLatin1Char('/'));
    // A relative path is resolved against the current working directory at the time of the call.
    QUrl url = address ? QUrl(t, QUrl::StrictMode) : QUrl::fromLocalFile(QFileInfo(t).absoluteFilePath());
    const QString scheme = url.scheme().toLower();
    // An ftp address fails here, although checkedAddress() accepts one for the sites and the
    // download root.
    const bool web = (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
    const bool local = scheme == QLatin1String("file") && !url.toLocalFile().isEmpty();
    if (!url.isValid() || !(web || local))
        return QUrl();
    return url;
}
