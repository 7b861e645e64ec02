// The description search (Edit1 and its four buttons) and the incremental file-name
// search (Edit2).
#include "browser/orvbrowse1.h"

#include "browser/dbfieldlist.h"
#include "browser/speedbutton.h"
#include "db/catalog.h"
#include "db/textmatch.h"
#include "grid/cursors.h"
#include "grid/dialogs.h"

#include <QLineEdit>

void TForm1::Edit1Change(QObject *)
{
    TTable &files = m_tables->Table1;
    const bool hasText = !Edit1->text().isEmpty();
    if (hasText && !files.bof()) {
        TControlsSuspension suspended(&files);
        files.first();
    }
    nextbtn->setEnabled(hasText);
}

void TForm1::UpdateSearchButtons()
{
    const TTable &files = m_tables->Table1;
    const bool hasText = !Edit1->text().isEmpty();
    firstbtn->setEnabled(!files.bof());
    priorbtn->setEnabled(hasText && !files.bof());
    nextbtn->setEnabled(hasText && !files.eof());
    lastbtn->setEnabled(!files.eof());
}

void TForm1::firstbtnClick(QObject *)
{
    TTable &files = m_tables->Table1;
    {
        TControlsSuspension suspended(&files);
        files.first();
    }
    UpdateSearchButtons();
}

void TForm1::lastbtnClick(QObject *)
{
    TTable &files = m_tables->Table1;
    {
        TControlsSuspension suspended(&files);
        files.last();
    }
    UpdateSearchButtons();
}

void TForm1::FindDescription(bool forward)
{
    TTable &files = m_tables->Table1;
    {
        // The views follow once, at the end of the scan.
        TControlsSuspension suspended(&files);
        TCursorScope hourglass(crHourGlass);
        // Standing on a match means the user has seen it, so the scan starts after it;
        // the engine runs the whole scan on the worker thread, through the descriptions'
        // index where it can.
        const auto job = files.beginFindText(forward, m_tables->Table1Description, TTextMatcher(Edit1->text()));
        if (job) {
            const auto outcome = runWork(*job, [](qint64, qint64) { return QStringLiteral("Searching the descriptions…"); });
            // Cancelled: the table stays where it was, and the buttons as they were.
            if (outcome == TBackgroundWork::TOutcome::Cancelled)
                return;
            files.finishFindText(*job);
        }
    }
    UpdateSearchButtons();
    if (forward ? files.eof() : files.bof())
        dialogs::showMessage(this, forward ? QStringLiteral("End of Table") : QStringLiteral("Top of Table"));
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
    TTable &files = m_tables->Table1;
    files.setKey();
    m_tables->Table1FileName->setAsString(Edit2->text());
    // The file list centres the record a key search finds.
    files.gotoNearest();
}
