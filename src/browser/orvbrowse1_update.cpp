// The catalog update from the window: File › "&Update Catalog Now" runs it with a progress
// box, opens the new catalog in place of the old one and tells what is new. The same
// reopening serves a window whose catalog another program has updated.
#include "browser/orvbrowse1.h"

#include "browser/application.h"
#include "browser/updatedialogs.h"
#include "catalog/catalogtables.h"
#include "db/session.h"
#include "grid/cursors.h"
#include "grid/dialogs.h"
#include "grid/kxvgrid2.h"
#include "update/catalogupdate.h"

#include <QComboBox>
#include <QLineEdit>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWindowUpdate, "orvbrow.window.update")

namespace {

// The category number an item of the category list starts with ("3 Components"); 0 for
// "All File Categories".
int categoryOfItem(const QString &text)
{
    bool ok = false;
    const int id = text.section(QLatin1Char(' '), 0, 0).toInt(&ok);
    return ok ? id : 0;
}

} // namespace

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

    auto result = std::make_shared<TUpdateResult>();
    TWork *work = m_session->startWork(
        TCatalogSession::TActivity::Updating,
        [request, result](TWorkControl &control) { *result = updateCatalog(request, control); }, {},
        [this, result](TWork &w) { runGuarded([&] { CatalogUpdateFinished(w, *result); }); });
    m_update = work;
    m_updateBox = new TUpdateProgressDialog(work, downloadingStage(updateSource(request)), this);
    m_updateBox->setAttribute(Qt::WA_DeleteOnClose);
    m_updateBox->open();
}

void TForm1::CatalogUpdateFinished(TWork &work, const TUpdateResult &result)
{
    m_update = nullptr;
    switch (work.outcome()) {
    case TWork::TOutcome::Cancelled:
        qCInfo(lcWindowUpdate) << updateCancelledMessage();
        return;
    case TWork::TOutcome::Failed:
        // One line, whatever a lower layer's message holds.
        dialogs::showError(this, work.errorMessage().replace(QLatin1Char('\n'), QLatin1Char(' ')));
        return;
    default:
        break;
    }
    if (result.outcome == TUpdateResult::TOutcome::UpToDate) {
        dialogs::showMessage(this, result.message);
        return;
    }
    ReopenCatalog();
    if (!result.warnings.isEmpty())
        dialogs::showMessage(this, result.warnings.join(QLatin1Char('\n')));
    auto *box = new TWhatsNewDialog(result, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // What the update changed among the components fetched into the library.
    runGuarded([&] {
        if (const QString note = LibraryUpdateNote(); !note.isEmpty())
            box->addNote(note);
    });
    box->setWindowModality(Qt::WindowModal);
    m_whatsNew = box;
    box->open();
}

void TForm1::ReopenCatalog()
{
    const TCursorScope hourglass(crHourGlass);
    m_session->reopen();
}

void TForm1::RememberChoices()
{
    TCatalogTables &t = tables();
    TTable &files = t.Table1;
    // What the user chose, by what it is rather than where it is.
    m_choices.category = categoryOfItem(combo1->currentText());
    m_choices.flags.clear();
    for (int i = 1; i < files.fieldCount(); ++i)
        if (KXVGrid1->GetChecked(i))
            m_choices.flags << files.field(i)->fieldName();
    m_choices.current = files.active() && !files.isEmpty() ? t.Table1FileName->asString() : QString();
    // The caption names the filter only once one was chosen; a window that still shows its own
    // caption keeps it when the same (empty) filter is applied again.
    m_choices.filter = files.filter();
    m_choices.caption = windowTitle();
    // A search text belongs to the files shown before.
    if (!Edit1->text().isEmpty())
        Edit1->clear();
}

void TForm1::RestoreChoices(const QString &error)
{
    if (!error.isEmpty())
        throw EDatabaseError(error);
    TCatalogTables &t = tables();
    TTable &files = t.Table1;
    FillCategoryList();
    for (int i = 1; i < combo1->count(); ++i)
        if (m_choices.category > 0 && categoryOfItem(combo1->itemText(i)) == m_choices.category) {
            combo1->setCurrentIndex(i);
            break;
        }
    for (int i = 1; i < files.fieldCount(); ++i)
        KXVGrid1->SetChecked(i, m_choices.flags.contains(files.field(i)->fieldName(), Qt::CaseInsensitive));
    ApplyFilter();
    if (files.filter() == m_choices.filter)
        setWindowTitle(m_choices.caption);
    const QString &current = m_choices.current;
    if (!current.isEmpty()) {
        files.setKey();
        t.Table1FileName->setAsString(current);
        files.gotoNearest();
        if (files.eof() || t.Table1FileName->asString().compare(current, Qt::CaseInsensitive) != 0)
            files.first();
    }
}

bool TForm1::ReopenIfReplaced()
{
    return m_session->reopenIfReplaced();
}
