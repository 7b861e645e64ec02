// The window's entry points for its commands, under the names of the events they serve; each
// hands the command to the feature that does it.
#include "browser/orvbrowse1.h"

#include "browser/catalogfilter.h"
#include "browser/catalogupdater.h"
#include "browser/catalogwrites.h"
#include "browser/downloadcommands.h"
#include "browser/links.h"
#include "browser/navigator.h"
#include "browser/searches.h"
#include "browser/updatedialogs.h"
#include "browser/whatsnewdialog.h"
#include "catalog/catalogtables.h"
#include "grid/dialogs.h"
#include "grid/kxvgrid2.h"

#include <QLineEdit>
#include <QTabWidget>

// ---------------------------------------------------------------- the catalog filter

void TForm1::ApplyFilter()
{
    m_filter->apply();
}

void TForm1::combo1Change(QObject *)
{
    m_filter->categoryChanged();
}

// The row picked in the files grid decides the action: the file-name row opens that file's link,
// and a row of another field goes to the filter as a toggle.
void TForm1::KXVgrid1ButtonDown(QObject *)
{
    TTable &files = tables().Table1;
    const int i = KXVGrid1->SelectedFieldIndex();
    // The grid's row number serves directly as a field index, so it must lie between 0 and
    // fieldCount() - 1. With 5 fields, 0 to 4 pass, while -1 and 5 end the click here with nothing
    // done.
    if (i < 0 || i >= files.fieldCount())
        return;
    TField *f = files.field(i);
    // The file name is recognised by comparing field pointers after a lookup by name, so it may
    // stand at any position in the table. Returning inside this branch keeps the file name from
    // also being toggled as a filter flag.
    if (f == files.findField(QStringLiteral("filename"))) {
        OpenFileLink(f->asString());
        return;
    }
    m_filter->toggle(i);
}

// ---------------------------------------------------------------- searches

void TForm1::Edit1Change(QObject *) { m_searches->textChanged(); }
void TForm1::UpdateSearchButtons() { m_searches->updateButtons(); }
// True searches forward and false backward: nextbtnClick and priorbtnClick make the same call with
// a fixed direction.
void TForm1::FindDescription(bool forward) { m_searches->find(forward); }
void TForm1::firstbtnClick(QObject *) { m_searches->first(); }
void TForm1::priorbtnClick(QObject *) { m_searches->find(false); }
void TForm1::nextbtnClick(QObject *) { m_searches->find(true); }
void TForm1::lastbtnClick(QObject *) { m_searches->last(); }
void TForm1::Edit2Change(QObject *) { m_searches->nameChanged(); }

// ---------------------------------------------------------------- links and freshness

void TForm1::OpenLink(const QString &address) { m_links->open(address); }
void TForm1::OpenFileLink(const QString &fileName) { m_links->openFile(fileName); }
void TForm1::KXVgrid2ButtonDown(QObject *) { m_links->openAuthorField(); }
void TForm1::GetNewORVDatabase1Click(QObject *) { m_links->openFreshCatalog(); }
void TForm1::ORVWebSite1Click(QObject *) { m_links->openCatalogSite(); }
void TForm1::TamberlinWebSite1Click(QObject *) { m_links->openMakerSite(); }
TDateTime TForm1::GetDatabaseDate() { return m_links->databaseDate(); }
void TForm1::CheckCatalogAge() { m_links->checkAge(); }
TDateTime TForm1::Now() const { return m_links->now(); }

// ---------------------------------------------------------------- writes

void TForm1::booleans1Click(QObject *) { m_writes->prepare(); }
void TForm1::PrepareBooleans() { m_writes->prepare(); }

// ---------------------------------------------------------------- the update

void TForm1::UpdateCatalogNow1Click(QObject *) { m_updater->update(); }
void TForm1::WhatIsNew1Click(QObject *) { m_updater->showWhatsNew(); }
TWork *TForm1::catalogUpdate() const { return m_updater->work(); }
TUpdateProgressDialog *TForm1::updateProgressDialog() const { return m_updater->progressBox(); }
TWhatsNewDialog *TForm1::whatsNewDialog() const { return m_updater->whatsNewBox(); }

bool TForm1::ReopenIfReplaced()
{
    return m_session->reopenIfReplaced();
}

// ---------------------------------------------------------------- going to a file

QString TForm1::GoToFile(const QString &fileName)
{
    // The navigator reports failure as text, and an empty string means the file was reached. On
    // failure the window is left as it was and the text goes back to the caller, who has to tell
    // the user.
    const QString error = m_navigator->goToFile(fileName);
    if (error.isEmpty()) {
        if (isHidden())
            show();
        // Raising changes the stacking order only; the keyboard comes with the separate
        // activation.
        raise();
        activateWindow();
    }
    return error;
}

// Brings the catalog page to the front, moves to the file, and gives the grid the keyboard only if
// the move succeeded.
void TForm1::ShowFileInCatalog(const TComponentFile &file)
{
    PageControl1->setCurrentWidget(TabSheet1);
    // GoToFile raises the window only on success, so the failure path shows and raises it itself
    // before the message box opens on it.
    if (const QString error = GoToFile(file.fileName); !error.isEmpty()) {
        if (isHidden())
            show();
        raise();
        dialogs::showMessage(this, error);
        return;
    }
    KXVGrid1->setFocus(Qt::OtherFocusReason);
}

void TForm1::RememberChoices()
{
    // The title is handed over here because RestoreChoices gets it back from restore() as the
    // caption.
    m_navigator->remember(windowTitle());
    // A search text belongs to the files shown before.
    if (!Edit1->text().isEmpty())
        Edit1->clear();
}

void TForm1::RestoreChoices(const QString &error)
{
    // An error is thrown before anything is restored, so the title stays unchanged and the caller
    // must be ready for the exception.
    if (!error.isEmpty())
        throw EDatabaseError(error);
    // No value means the present title stays; an empty caption is still a value and would be set.
    if (const std::optional<QString> caption = m_navigator->restore())
        setWindowTitle(*caption);
}

// ---------------------------------------------------------------- downloads

void TForm1::setDownloadQueue(TDownloadQueue *queue) { m_downloadCommands->setQueue(queue); }
TDownloadQueue &TForm1::downloadQueue() { return m_downloadCommands->queue(); }
TDownloadsWindow *TForm1::downloadsWindow() { return m_downloadCommands->window(); }
bool TForm1::hasDownloadsWindow() const { return m_downloadCommands->hasWindow(); }
void TForm1::ShowDownloads(bool activate) { m_downloadCommands->show(activate); }
void TForm1::Downloads1Click(QObject *) { m_downloadCommands->show(true); }
// The result may hold no file, so callers must test it before use.
std::optional<TComponentFile> TForm1::CurrentComponentFile() const { return m_navigator->currentFile(); }
void TForm1::Download1Click(QObject *) { m_downloadCommands->downloadCurrent(); }
void TForm1::DownloadAllShown1Click(QObject *) { m_downloadCommands->downloadAllShown(); }
