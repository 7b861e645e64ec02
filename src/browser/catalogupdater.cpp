#include "browser/catalogupdater.h"

#include "browser/application.h"
#include "browser/besidewindow.h"
#include "browser/updatedialogs.h"
#include "browser/whatsnewdialog.h"
#include "catalog/catalogfiles.h"
#include "catalog/catalogsession.h"
#include "grid/dialogs.h"
#include "update/catalogupdate.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWindowUpdate, "orvbrow.window.update")

TCatalogUpdater::TCatalogUpdater(TCatalogSession &session, TGoToFile goToFile, QWidget *window)
    : QObject(window), m_session(session), m_goToFile(std::move(goToFile)), m_window(window)
{
}

TCatalogUpdater::~TCatalogUpdater()
{
    delete m_whatsNew;
}

QString TCatalogUpdater::blockedBecause() const
{
    if (m_session.updateWork())
        return QStringLiteral("The catalog is being updated; its progress box shows how far");
    if (m_session.indexingWork())
        return QStringLiteral("The catalog is being indexed for searches; it can be updated once that has ended");
    return QString();
}

void TCatalogUpdater::update()
{
    if (m_work) {
        if (m_box) {
            m_box->raise();
            m_box->activateWindow();
        }
        return;
    }
    TUpdateRequest request;
    request.catalogDirectory = m_session.directory();
    request.bundledDirectory = bundledCatalogFolder();
    // The settings as they are now: an address changed since the start counts.
    request.source = updateSource(request);

    auto result = std::make_shared<TUpdateResult>();
    TWork *work = m_session.startWork(
        TCatalogSession::TActivity::Updating,
        [request, result](TWorkControl &control) { *result = updateCatalog(request, control); }, {},
        [this, result](TWork &w) { runGuarded([&] { finished(w, *result); }); });
    m_work = work;
    m_box = new TUpdateProgressDialog(work, downloadingStage(request.source), m_window);
    m_box->setAttribute(Qt::WA_DeleteOnClose);
    // Beside the window, which stays in use: not over its list and search boxes.
    showBeside(m_box, m_window, QStringLiteral("UpdateProgress"));
}

void TCatalogUpdater::finished(TWork &work, const TUpdateResult &result)
{
    m_work = nullptr;
    if (m_closing)
        return;   // the window goes; the next start opens the catalog as it is
    switch (work.outcome()) {
    case TWork::TOutcome::Cancelled:
        qCInfo(lcWindowUpdate) << updateCancelledMessage();
        return;
    case TWork::TOutcome::Failed:
        dialogs::showError(m_window, work.errorLine());
        return;
    default:
        break;
    }
    if (result.outcome == TUpdateResult::TOutcome::UpToDate) {
        dialogs::showMessage(m_window, result.message);
        return;
    }
    // A catalog the update had to move (its folder could not be written) is opened where it is now.
    if (!result.catalogDirectory.isEmpty())
        m_session.setDirectory(result.catalogDirectory);
    // Once the window's own work (a search) has ended: its result belongs to the old catalog.
    m_session.reopenAfterUpdate([this, warnings = result.warnings, moved = result.movedNotice](const QString &error) {
        if (!error.isEmpty() || m_closing)
            return;   // said by the reopening; or the window goes
        runGuarded([&] {
            if (!warnings.isEmpty())
                dialogs::showMessage(m_window, warnings.join(QLatin1Char('\n')));
            showWhatsNew(moved);
        });
    });
}

void TCatalogUpdater::showWhatsNew(const QString &movedNotice)
{
    std::unique_ptr<TWhatsNew> changes = TWhatsNew::open(catalogfiles::storePath(m_session.directory()));
    if (!changes) {
        dialogs::showMessage(m_window, QStringLiteral("No update of this catalog has been recorded: what is new is "
                                                      "kept by File, Update Catalog Now."));
        return;
    }
    if (m_whatsNew)
        m_whatsNew->close();
    // A window of its own, not one kept above the main window: Go to File brings the main
    // window forward (window managers keep a dialog above the window it belongs to, and give
    // that window no focus while it is there).
    auto *box = new TWhatsNewDialog(std::move(changes), movedNotice, m_goToFile);
    box->setFont(m_window->font());
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_whatsNew = box;
    emit whatsNewShown(box);
    showBeside(box, m_window, QStringLiteral("WhatsNew"));
}
