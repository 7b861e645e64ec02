// The catalog update from the window: File › "&Update Catalog Now" runs it beside the
// window with a progress box, opens the new catalog in place of the old one and tells what is
// new; File › "&What Is New…" tells it again later. The same reopening serves a window whose
// catalog another program has updated.
#include "browser/orvbrowse1.h"

#include "browser/application.h"
#include "browser/navigator.h"
#include "browser/besidewindow.h"
#include "browser/updatedialogs.h"
#include "browser/whatsnewdialog.h"
#include "catalog/catalogfiles.h"
#include "catalog/catalogschema.h"
#include "catalog/catalogtables.h"
#include "db/session.h"
#include "db/store.h"
#include "grid/dialogs.h"
#include "grid/kxvgrid2.h"
#include "update/catalogupdate.h"

#include <QComboBox>
#include <QLineEdit>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWindowUpdate, "orvbrow.window.update")

TWork *TForm1::catalogUpdate() const
{
    return m_update;
}

TUpdateProgressDialog *TForm1::updateProgressDialog() const
{
    return m_updateBox;
}

TWhatsNewDialog *TForm1::whatsNewDialog() const
{
    return m_whatsNew;
}

void TForm1::UpdateCatalogNow1Click(QObject *)
{
    if (m_update) {
        if (m_updateBox) {
            m_updateBox->raise();
            m_updateBox->activateWindow();
        }
        return;
    }
    TUpdateRequest request;
    request.catalogDirectory = m_session->directory();
    request.alias = m_session->alias();
    request.bundledDirectory = bundledCatalogFolder();
    // The settings as they are now: an address changed since the start counts.
    request.source = updateSource(request);

    auto result = std::make_shared<TUpdateResult>();
    TWork *work = m_session->startWork(
        TCatalogSession::TActivity::Updating,
        [request, result](TWorkControl &control) { *result = updateCatalog(request, control); }, {},
        [this, result](TWork &w) { runGuarded([&] { CatalogUpdateFinished(w, *result); }); });
    m_update = work;
    m_updateBox = new TUpdateProgressDialog(work, downloadingStage(request.source), this);
    m_updateBox->setAttribute(Qt::WA_DeleteOnClose);
    // Beside the window, which stays in use: not over its list and search boxes.
    showBeside(m_updateBox, this, QStringLiteral("UpdateProgress"));
}

void TForm1::CatalogUpdateFinished(TWork &work, const TUpdateResult &result)
{
    m_update = nullptr;
    if (m_closeAfterWork)
        return;   // the window goes; the next start opens the catalog as it is
    switch (work.outcome()) {
    case TWork::TOutcome::Cancelled:
        qCInfo(lcWindowUpdate) << updateCancelledMessage();
        return;
    case TWork::TOutcome::Failed:
        dialogs::showError(this, work.errorLine());
        return;
    default:
        break;
    }
    if (result.outcome == TUpdateResult::TOutcome::UpToDate) {
        dialogs::showMessage(this, result.message);
        return;
    }
    // Once the window's own work (a search) has ended: its result belongs to the old catalog.
    m_session->reopenAfterUpdate([this, warnings = result.warnings, moved = result.movedNotice](const QString &error) {
        if (!error.isEmpty() || m_closeAfterWork)
            return;   // said by the reopening; or the window goes
        runGuarded([&] {
            if (!warnings.isEmpty())
                dialogs::showMessage(this, warnings.join(QLatin1Char('\n')));
            ShowWhatsNew(moved);
        });
    });
}

void TForm1::WhatIsNew1Click(QObject *)
{
    ShowWhatsNew(QString());
}

void TForm1::ShowWhatsNew(const QString &movedNotice)
{
    std::unique_ptr<TWhatsNew> changes = TWhatsNew::open(catalogfiles::storePath(m_session->directory()));
    if (!changes) {
        dialogs::showMessage(this, QStringLiteral("No update of this catalog has been recorded: what is new is kept "
                                                  "by File, Update Catalog Now."));
        return;
    }
    if (m_whatsNew)
        m_whatsNew->close();
    auto *box = new TWhatsNewDialog(std::move(changes), movedNotice,
                                    [this](const QString &name) { return GoToFile(name); }, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // What the update changed among the components fetched into the library.
    AddLibraryUpdateNote(box);
    m_whatsNew = box;
    showBeside(box, this, QStringLiteral("WhatsNew"));
}

QString TForm1::GoToFile(const QString &fileName)
{
    const QString error = m_navigator->goToFile(fileName);
    if (error.isEmpty()) {
        if (isHidden())
            show();
        raise();
        activateWindow();
    }
    return error;
}

void TForm1::RememberChoices()
{
    m_navigator->remember(windowTitle());
    // A search text belongs to the files shown before.
    if (!Edit1->text().isEmpty())
        Edit1->clear();
}

void TForm1::RestoreChoices(const QString &error)
{
    if (!error.isEmpty())
        throw EDatabaseError(error);
    if (const std::optional<QString> caption = m_navigator->restore())
        setWindowTitle(*caption);
}

bool TForm1::ReopenIfReplaced()
{
    return m_session->reopenIfReplaced();
}
