// Links and web commands: every address the window opens goes through OpenLink, which
// shows the address and hands it, once confirmed, to the desktop shell.
#include "browser/orvbrowse1.h"

#include "browser/desktopshell.h"
#include "db/catalog.h"
#include "grid/dialogs.h"
#include "grid/kxvgrid2.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTextDocument>
#include <QUrl>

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
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp");
    if (!url.isValid() || !web || url.host().isEmpty()) {
        qCWarning(lcAddresses) << "ignoring" << key << "in" << ini.fileName() << ": not a web address:" << value;
        return QString();
    }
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
    TWebAddresses a{kBuiltInCatalogSite, QString(), kBuiltInMakerSite};
    if (!settingsFile.isEmpty() && QFileInfo::exists(settingsFile)) {
        QSettings ini(settingsFile, QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("Addresses"));
        if (const QString v = checkedAddress(ini, QStringLiteral("CatalogSite")); !v.isEmpty())
            a.CatalogSiteAddress = v;
        if (const QString v = checkedAddress(ini, QStringLiteral("MakerSite")); !v.isEmpty())
            a.MakerSiteAddress = v;
        a.DownloadRoot = checkedAddress(ini, QStringLiteral("DownloadRoot"));
        ini.endGroup();
    }
    if (a.DownloadRoot.isEmpty())
        a.DownloadRoot = a.CatalogSiteAddress + QStringLiteral("ftp/");
    return a;
}

const TWebAddresses &webAddresses()
{
    static const TWebAddresses addresses = loadWebAddresses(programSettingsFile());
    return addresses;
}

// ---------------------------------------------------------------- opening addresses

void TForm1::OpenLink(const QString &link)
{
    QString address = link;
    if (address.contains(QLatin1Char('@')))
        address.prepend(QStringLiteral("MAILTO:"));
    // The box shows exactly the text the shell will get (boxes show plain text); only the
    // scheme may reach the desktop in lower case.
    if (!dialogs::confirm(this, QStringLiteral("Open: ") + address + QStringLiteral(" ?"),
                          dialogs::TConfirmButtons::OkCancel))
        return;
    // The desktop answers later when its opener takes its time; the window goes on meanwhile.
    desktopShell().open(address, [window = QPointer<TForm1>(this), address](int code) {
        if (code <= 32 && window)
            dialogs::showMessage(window, QStringLiteral("Cannot open ") + address + QStringLiteral("!"));
    });
}

void TForm1::OpenFileLink(const QString &fileName)
{
    if (fileName.isEmpty())
        return;
    // The file-name row shows its checked button while the question is open.
    const int row = KXVGrid1->SelectedFieldIndex();
    if (row >= 0)
        KXVGrid1->SetChecked(row, true);
    const auto unmark = qScopeGuard([this, row] {
        if (row >= 0)
            KXVGrid1->SetChecked(row, false);
    });
    QString address = fileName;
    if (!fileName.contains(QStringLiteral("://")))
        address = DownloadRoot() + m_tables->Table1ORVDir->asString() + QLatin1Char('/') + fileName;
    OpenLink(address);
}

void TForm1::KXVgrid2ButtonDown(QObject *)
{
    const TField *f = KXVGrid2->SelectedField();
    if (!f)
        return;
    const QString text = f->asString();
    if (!text.isEmpty())
        OpenLink(text);
}

void TForm1::GetNewORVDatabase1Click(QObject *)
{
    OpenLink(freshCatalogAddress());
}

void TForm1::ORVWebSite1Click(QObject *)
{
    OpenLink(CatalogSiteAddress());
}

void TForm1::TamberlinWebSite1Click(QObject *)
{
    OpenLink(MakerSiteAddress());
}
