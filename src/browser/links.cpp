#include "browser/links.h"

#include "browser/desktopshell.h"
#include "catalog/catalogfiles.h"
#include "catalog/catalogsession.h"
#include "catalog/catalogtables.h"
#include "grid/dialogs.h"
#include "grid/kxvgrid2.h"
#include "update/addresses.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QUrl>

TLinks::TLinks(TCatalogSession &session, TKXVGrid2 *files, TKXVGrid2 *authors, QWidget *window)
    : QObject(window), m_session(session), m_files(files), m_authors(authors), m_window(window)
{
}

// ---------------------------------------------------------------- opening addresses

void TLinks::open(const QString &link)
{
    QString address = link;
    if (address.contains(QLatin1Char('@')))
        address.prepend(QStringLiteral("MAILTO:"));
    // The box shows exactly the text the shell will get (boxes show plain text); only the
    // scheme may reach the desktop in lower case.
    if (!dialogs::confirm(m_window, QStringLiteral("Open: ") + address + QStringLiteral(" ?"),
                          dialogs::TConfirmButtons::OkCancel))
        return;
    // The desktop answers later when its opener takes its time; the window goes on meanwhile.
    desktopShell().open(address, [window = QPointer<QWidget>(m_window), address](int code) {
        if (code <= 32 && window)
            dialogs::showMessage(window, QStringLiteral("Cannot open ") + address + QStringLiteral("!"));
    });
}

void TLinks::openFile(const QString &fileName)
{
    if (fileName.isEmpty())
        return;
    // The file-name row shows its checked button while the question is open.
    const int row = m_files->SelectedFieldIndex();
    if (row >= 0)
        m_files->SetChecked(row, true);
    const auto unmark = qScopeGuard([files = QPointer<TKXVGrid2>(m_files), row] {
        if (row >= 0 && files)
            files->SetChecked(row, false);
    });
    open(fileDownloadAddress(fileName, m_session.tables().Table1ORVDir->asString()));
}

void TLinks::openAuthorField()
{
    const TField *f = m_authors->SelectedField();
    if (!f)
        return;
    const QString text = f->asString();
    if (!text.isEmpty())
        open(text);
}

void TLinks::openFreshCatalog()
{
    // The archive Update Catalog Now fetches: the one the user named, else the download root's.
    const QUrl archive = catalogArchiveUrl();
    open(archive.isValid() ? archive.toString() : freshCatalogAddress());
}

void TLinks::openCatalogSite()
{
    open(CatalogSiteAddress());
}

void TLinks::openMakerSite()
{
    open(MakerSiteAddress());
}

// ---------------------------------------------------------------- the catalog's age

TDateTime TLinks::databaseDate() const
{
    const TTable &files = m_session.tables().Table1;
    QString folder = m_session.directory();
    // A folder name ends at its first zero character, if it holds one.
    if (const qsizetype end = folder.indexOf(QChar(u'\0')); end >= 0)
        folder.truncate(end);
    // Catalogs are made on systems that ignore case: FILES.DB, files.db and Files.DB alike.
    const QString file = findCatalogFile(folder, files.tableName());
    if (file.isEmpty())
        return 0.0;
    return toDateTimeValue(QFileInfo(file).lastModified().toLocalTime());
}

TDateTime TLinks::now() const
{
    return m_clock ? m_clock() : toDateTimeValue(QDateTime::currentDateTime());
}

void TLinks::checkAge()
{
    const TDateTime updated = databaseDate();
    // Exactly seven days is still fresh.
    if (!(now() - updated > 7.0))
        return;
    const QString question = QStringLiteral("ORV Database was last updated on ") + formatDateTimeC(fromDateTimeValue(updated))
                             + QStringLiteral("\r\n") + QStringLiteral("Get a fresh copy now?");
    if (dialogs::confirm(m_window, question, dialogs::TConfirmButtons::YesNo))
        open(freshCatalogAddress());
}
