#include "browser/catalogwrites.h"

#include "browser/application.h"
#include "browser/dbfieldlist.h"
#include "catalog/catalogsession.h"
#include "grid/cursors.h"
#include "grid/dialogs.h"

TCatalogWrites::TCatalogWrites(TCatalogSession &session, TDBFieldList *list, QWidget *window)
    : QObject(window), m_session(session), m_window(window)
{
    list->OnBeforeDelete = [this](QObject *) { return mayDelete(); };
    // Another program put a new catalog in place while the question was asked: nothing was
    // deleted, and the window shows the new catalog.
    list->OnDeleteFailed = [this](QObject *, std::exception_ptr error) { return deleteFailed(error); };
}

void TCatalogWrites::prepare()
{
    // Changes go into the catalog the window shows, never into one another program replaced.
    if (m_session.reopenIfReplaced())
        return;
    TTable &files = m_session.tables().Table1;
    // Destroyed in reverse: the views come back, then the cursor; both last until the work
    // has ended, on every path.
    struct Preparing {
        explicit Preparing(TDataSet *files) : suspended(files) {}
        TCursorScope hourglass{crHourGlass};
        TControlsSuspension suspended;
    };
    auto preparing = std::make_shared<std::unique_ptr<Preparing>>(std::make_unique<Preparing>(&files));
    m_session.prepareFlags([this, preparing](TWork &w) {
        preparing->reset();
        // Cancelled: nothing was written. A record that could not be saved is the error; a
        // catalog another program replaced meanwhile got nothing, and is opened again.
        if (w.outcome() != TWork::TOutcome::Failed)
            return;
        if (isStoreReplaced(w.error()))
            m_session.reopenIfReplaced();
        else
            reportException(w.error());
    });
}

QString TCatalogWrites::prepareBlockedBecause() const
{
    if (m_session.updateWork())
        return QStringLiteral("The catalog is being updated; Prepare waits until it has ended");
    if (m_session.indexingWork())
        return QStringLiteral("The catalog is being indexed for searches; Prepare waits until that has ended");
    return QString();
}

bool TCatalogWrites::mayDelete()
{
    // No write into a catalog that is being replaced: the deleted file would come back.
    if (m_session.updateWork()) {
        dialogs::showMessage(m_window, QStringLiteral("The catalog is being updated; files can be deleted once the "
                                                      "update has ended."));
        return false;
    }
    // The indexes are built in one transaction over the store: a delete would wait for it.
    if (m_session.indexingWork()) {
        dialogs::showMessage(m_window, QStringLiteral("The catalog is being indexed for searches; files can be deleted "
                                                      "once that has ended."));
        return false;
    }
    bool go = false;
    runGuarded([&] { go = !m_session.reopenIfReplaced(); });
    return go;
}

bool TCatalogWrites::deleteFailed(std::exception_ptr error)
{
    if (!isStoreReplaced(error))
        return false;
    runGuarded([&] { m_session.reopenIfReplaced(); });
    return true;
}
