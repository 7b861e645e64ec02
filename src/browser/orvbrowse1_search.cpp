// The description search (Edit1 and its four buttons) and the incremental file-name
// search (Edit2).
#include "browser/orvbrowse1.h"

#include "browser/dbfieldlist.h"
#include "browser/speedbutton.h"
#include "browser/application.h"
#include "catalog/catalogtables.h"
#include "db/textmatch.h"
#include "grid/cursors.h"
#include "grid/dialogs.h"

#include <QLineEdit>

void TForm1::Edit1Change(QObject *)
{
    TTable &files = tables().Table1;
    const bool hasText = !Edit1->text().isEmpty();
    if (hasText && !files.bof()) {
        TControlsSuspension suspended(&files);
        files.first();
    }
    nextbtn->setEnabled(hasText);
}

void TForm1::UpdateSearchButtons()
{
    const TTable &files = tables().Table1;
    const bool hasText = !Edit1->text().isEmpty();
    firstbtn->setEnabled(!files.bof());
    priorbtn->setEnabled(hasText && !files.bof());
    nextbtn->setEnabled(hasText && !files.eof());
    lastbtn->setEnabled(!files.eof());
}

void TForm1::firstbtnClick(QObject *)
{
    TTable &files = tables().Table1;
    {
        TControlsSuspension suspended(&files);
        files.first();
    }
    UpdateSearchButtons();
}

void TForm1::lastbtnClick(QObject *)
{
    TTable &files = tables().Table1;
    {
        TControlsSuspension suspended(&files);
        files.last();
    }
    UpdateSearchButtons();
}

void TForm1::FindDescription(bool forward)
{
    TTable &files = tables().Table1;
    // The views follow once, at the end of the scan; the hourglass and the suspension last
    // until the search has ended, on every path.
    struct Searching {
        explicit Searching(TDataSet *files) : suspended(files) {}
        TControlsSuspension suspended;
        TCursorScope hourglass{crHourGlass};
    };
    auto searching = std::make_shared<std::unique_ptr<Searching>>(std::make_unique<Searching>(&files));
    auto ended = [this, forward, searching](const TWork *work) {
        searching->reset();
        // Cancelled: the table stays where it was, and the buttons as they were.
        if (work && work->outcome() == TWork::TOutcome::Cancelled)
            return;
        if (work && work->outcome() == TWork::TOutcome::Failed) {
            // Another program put a new catalog in place before the search could read it.
            if (isStoreReplaced(work->error()))
                ReopenIfReplaced();
            else
                reportException(work->error());
            return;
        }
        const TTable &files = tables().Table1;
        UpdateSearchButtons();
        if (forward ? files.eof() : files.bof())
            dialogs::showMessage(this, forward ? QStringLiteral("End of Table") : QStringLiteral("Top of Table"));
    };
    // Standing on a match means the user has seen it, so the scan starts after it; the
    // session runs the whole scan on the worker thread, through the descriptions' index where
    // it can.
    if (!m_session->findText(forward, TTextMatcher(Edit1->text()), [ended](TWork &w) { ended(&w); }))
        ended(nullptr);   // nothing to search in that direction
}

void TForm1::nextbtnClick(QObject *)
{
    FindDescription(true);
}

void TForm1::priorbtnClick(QObject *)
{
    FindDescription(false);
}

void TForm1::Edit2Change(QObject *)
{
    TTable &files = tables().Table1;
    files.setKey();
    tables().Table1FileName->setAsString(Edit2->text());
    // The file list centres the record a key search finds.
    files.gotoNearest();
}
