// The catalog update from the window: File › "&Update Catalog Now" runs it with a progress
// box, opens the new catalog in place of the old one and tells what is new. The same
// reopening serves a window whose catalog another program has updated.
#include "browser/orvbrowse1.h"

#include "browser/application.h"
#include "browser/updatedialogs.h"
#include "db/catalog.h"
#include "db/session.h"
#include "grid/cursors.h"
#include "grid/dialogs.h"
#include "grid/kxvgrid2.h"
#include "update/catalogupdate.h"

#include <QComboBox>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QScopedValueRollback>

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

TCatalogUpdate *TForm1::catalogUpdate() const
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
    const QString alias = m_tables->Table1.databaseName();
    TUpdateRequest request;
    request.catalogDirectory = TSession::instance().aliasDirectory(alias);
    request.alias = alias;
    request.bundledDirectory = bundledCatalogFolder();

    m_update = new TCatalogUpdate(request, this);
    m_updateBox = new TUpdateProgressDialog(this);
    connect(m_update, &TCatalogUpdate::stageChanged, m_updateBox, &TUpdateProgressDialog::setStage);
    connect(m_update, &TCatalogUpdate::progress, m_updateBox, &TUpdateProgressDialog::setProgress);
    connect(m_updateBox, &TUpdateProgressDialog::cancelRequested, m_update, &TCatalogUpdate::cancel);
    // Queued: the update is done with its signal before it goes.
    connect(m_update, &TCatalogUpdate::finished, this,
            [this](const TUpdateResult &result) { runGuarded([&] { CatalogUpdateFinished(result); }); },
            Qt::QueuedConnection);
    m_updateBox->open();
    m_update->start();
}

void TForm1::CatalogUpdateFinished(const TUpdateResult &result)
{
    if (m_updateBox) {
        m_updateBox->finish();
        m_updateBox->deleteLater();
    }
    if (m_update)
        m_update->deleteLater();
    m_update = nullptr;
    using O = TUpdateResult::TOutcome;
    switch (result.outcome) {
    case O::Cancelled:
        qCInfo(lcWindowUpdate) << result.message;
        return;
    case O::UpToDate:
        dialogs::showMessage(this, result.message);
        return;
    case O::Failed:
        dialogs::showError(this, result.message);
        return;
    case O::Updated:
        break;
    }
    ReopenCatalog();
    if (!result.warnings.isEmpty())
        dialogs::showMessage(this, result.warnings.join(QLatin1Char('\n')));
    auto *box = new TWhatsNewDialog(result, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    m_whatsNew = box;
    box->open();
}

void TForm1::ReopenCatalog()
{
    TCatalogTables &t = *m_tables;
    TTable &files = t.Table1;
    TCursorScope hourglass(crHourGlass);
    const QScopedValueRollback<bool> reopening(m_reopening, true);

    // What the user chose, by what it is rather than where it is.
    const int category = categoryOfItem(combo1->currentText());
    QStringList flags;
    for (int i = 1; i < files.fieldCount(); ++i)
        if (KXVGrid1->GetChecked(i))
            flags << files.field(i)->fieldName();
    const QString current = files.active() && !files.isEmpty() ? t.Table1FileName->asString() : QString();
    // The caption names the filter only once one was chosen; a window that still shows its own
    // caption keeps it when the same (empty) filter is applied again.
    const QString filterBefore = files.filter();
    const QString captionBefore = windowTitle();
    // A search text belongs to the files shown before.
    if (!Edit1->text().isEmpty())
        Edit1->clear();

    t.close();
    t.open();

    FillCategoryList();
    for (int i = 1; i < combo1->count(); ++i)
        if (category > 0 && categoryOfItem(combo1->itemText(i)) == category) {
            combo1->setCurrentIndex(i);
            break;
        }
    for (int i = 1; i < files.fieldCount(); ++i)
        KXVGrid1->SetChecked(i, flags.contains(files.field(i)->fieldName(), Qt::CaseInsensitive));
    ApplyFilter();
    if (files.filter() == filterBefore)
        setWindowTitle(captionBefore);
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
    // An update of ours reopens the tables itself once it is through.
    if (m_update || m_reopening)
        return false;
    {
        const auto db = m_tables->Table1.database();
        if (!db || !db->store()->fileWasReplaced())
            return false;
        qCInfo(lcWindowUpdate) << "the catalog store" << db->store()->path() << "was replaced; opening it again";
    }
    ReopenCatalog();
    dialogs::showMessage(this, QStringLiteral("The catalog was updated by another program; it is opened again."));
    return true;
}
