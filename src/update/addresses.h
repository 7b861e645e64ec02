// The web addresses the program opens and the address of the catalog archive, from the
// program's settings file. Shared by the window's web commands and the catalog update.
#pragma once

#include <QString>
#include <QUrl>

// The web addresses the program opens. Each is an absolute address ending in "/", fixed for
// the whole run (CatalogArchive is read again for each update: catalogArchiveUrl()). Built-in values; the program's settings file may replace them:
//   [Addresses]
//   CatalogSite=https://...     the catalog's web site
//   MakerSite=https://...       the maker's web site
//   DownloadRoot=https://...    the download area; CatalogSite + "ftp/" unless given
//   CatalogArchive=URL          where "Update Catalog Now" fetches the catalog archive
//                               (http, https or a local file: address); DownloadRoot +
//                               "resource/orv_db.zip" unless given
// A web address that is not an http, https or ftp address with a host is ignored (with a
// warning).
struct TWebAddresses {
    QString CatalogSiteAddress;
    QString DownloadRoot;
    QString MakerSiteAddress;
    QString CatalogArchive;   // empty: the archive below DownloadRoot
};
// The program's own settings: orvbrow.ini beside the engine's aliases.ini, in
// $XDG_CONFIG_HOME/orvbrow.
QString programSettingsFile();
// The addresses from a settings file (the built-in ones where it has none or is missing).
TWebAddresses loadWebAddresses(const QString &settingsFile);
// The addresses of this run, read from programSettingsFile() on first use.
const TWebAddresses &webAddresses();
inline const QString &CatalogSiteAddress() { return webAddresses().CatalogSiteAddress; }
inline const QString &DownloadRoot() { return webAddresses().DownloadRoot; }
inline const QString &MakerSiteAddress() { return webAddresses().MakerSiteAddress; }
// The catalog archive below DownloadRoot(): what "&Get New ORV Database" opens.
inline QString freshCatalogAddress() { return DownloadRoot() + QStringLiteral("resource/orv_db.zip"); }

// The address of a file of the catalog, as the file-name button opens it and a download
// fetches it: a name holding "://" is a complete address, used as it is; any other lies in
// the file's folder below the download root: downloadRoot + orvDir + "/" + name, the folder
// used as the catalog has it (not trimmed).
QString fileDownloadAddress(const QString &fileName, const QString &orvDir, const QString &downloadRoot);
inline QString fileDownloadAddress(const QString &fileName, const QString &orvDir)
{
    return fileDownloadAddress(fileName, orvDir, DownloadRoot());
}

// Where the catalog update fetches the archive from: the CatalogArchive setting, else
// the archive below the addresses' DownloadRoot.
QUrl catalogArchiveUrl(const TWebAddresses &addresses);
// The same for an update starting now: the CatalogArchive setting as the settings file says
// it at this moment (a changed setting counts from the next update on, without a restart),
// else freshCatalogAddress().
QUrl catalogArchiveUrl();
// An address given by the user (command line, setting): a URL with a scheme, or a local
// path. Invalid when it is neither or its scheme is not http, https or file.
QUrl catalogArchiveUrlFromUserInput(const QString &text);
