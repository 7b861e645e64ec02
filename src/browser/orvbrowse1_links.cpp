// Links and web commands: every address the window opens goes through OpenLink, which
// shows the address and hands it, once confirmed, to the desktop shell.
#include "browser/orvbrowse1.h"

#include "browser/desktopshell.h"
#include "catalog/catalogtables.h"
#include "grid/dialogs.h"
#include "grid/kxvgrid2.h"

#include <QPointer>
#include <QScopeGuard>
#include <QTextDocument>
#include <QUrl>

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
    OpenLink(fileDownloadAddress(fileName, tables().Table1ORVDir->asString()));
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
    // The archive Update Catalog Now fetches: the one the user named, else the download root's.
    const QUrl archive = catalogArchiveUrl();
    OpenLink(archive.isValid() ? archive.toString() : freshCatalogAddress());
}

void TForm1::ORVWebSite1Click(QObject *)
{
    OpenLink(CatalogSiteAddress());
}

void TForm1::TamberlinWebSite1Click(QObject *)
{
    OpenLink(MakerSiteAddress());
}
