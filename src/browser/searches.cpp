#include "browser/searches.h"

#include "browser/application.h"
#include "browser/speedbutton.h"
#include "catalog/catalogsession.h"
#include "catalog/catalogtables.h"
#include "db/textmatch.h"
#include "grid/cursors.h"
#include "grid/dialogs.h"

#include <QLineEdit>
#include <QPointer>

TSearches::TSearches(TCatalogSession &session, const TControls &controls, QWidget *window)
    : QObject(window), m_session(session), m_controls(controls), m_window(window)
{
}

void TSearches::textChanged()
{
    TTable &files = m_session.tables().Table1;
    const bool hasText = !m_controls.text->text().isEmpty();
    if (hasText && !files.bof()) {
        TControlsSuspension suspended(&files);
        files.first();
    }
    m_controls.next->setEnabled(hasText);
}

void TSearches::updateButtons()
{
    const TTable &files = m_session.tables().Table1;
    const bool hasText = !m_controls.text->text().isEmpty();
    m_controls.first->setEnabled(!files.bof());
    m_controls.prior->setEnabled(hasText && !files.bof());
    m_controls.next->setEnabled(hasText && !files.eof());
    m_controls.last->setEnabled(!files.eof());
}

void TSearches::first()
{
    TTable &files = m_session.tables().Table1;
    {
        TControlsSuspension suspended(&files);
        files.first();
    }
    updateButtons();
}

void TSearches::last()
{
    TTable &files = m_session.tables().Table1;
    {
        TControlsSuspension suspended(&files);
        files.last();
    }
    updateButtons();
}

void TSearches::find(bool forward)
{
    TTable &files = m_session.tables().Table1;
    // The views follow once, at the end of the scan; the hourglass and the suspension last
    // until the search has ended, on every path.
    struct Searching {
        explicit Searching(TDataSet *files) : suspended(files) {}
        TControlsSuspension suspended;
        TCursorScope hourglass{crHourGlass};
    };
    auto searching = std::make_shared<std::unique_ptr<Searching>>(std::make_unique<Searching>(&files));
    auto ended = [self = QPointer<TSearches>(this), forward, searching](const TWork *work) {
        searching->reset();
        if (self)
            self->found(forward, work);
    };
    // Standing on a match means the user has seen it, so the scan starts after it; the
    // session runs the whole scan on the worker thread, through the descriptions' index where
    // it can.
    if (!m_session.findText(forward, TTextMatcher(m_controls.text->text()), [ended](TWork &w) { ended(&w); }))
        ended(nullptr);   // nothing to search in that direction
}

void TSearches::found(bool forward, const TWork *work)
{
    // Cancelled: the table stays where it was, and the buttons as they were.
    if (work && work->outcome() == TWork::TOutcome::Cancelled)
        return;
    if (work && work->outcome() == TWork::TOutcome::Failed) {
        // Another program put a new catalog in place before the search could read it.
        if (isStoreReplaced(work->error()))
            m_session.reopenIfReplaced();
        else
            reportException(work->error());
        return;
    }
    const TTable &files = m_session.tables().Table1;
    updateButtons();
    if (forward ? files.eof() : files.bof())
        dialogs::showMessage(m_window, forward ? QStringLiteral("End of Table") : QStringLiteral("Top of Table"));
}

void TSearches::nameChanged()
{
    TCatalogTables &t = m_session.tables();
    t.Table1.setKey();
    t.Table1FileName->setAsString(m_controls.name->text());
    // The file list centres the record a key search finds.
    t.Table1.gotoNearest();
}
