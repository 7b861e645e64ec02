// The catalog update from the window: File › "&Update Catalog Now" runs it beside the
// window with a progress box, opens the new catalog in place of the old one and tells what is
// new; File › "&What Is New…" tells it again later. The same reopening serves a window whose
// catalog another program has updated.
#include "browser/orvbrowse1.h"

#include "browser/application.h"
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
    m_updateBox->show();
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
    if (const QString note = LibraryUpdateNote(); !note.isEmpty())
        box->addNote(note);
    m_whatsNew = box;
    box->show();
}

QString TForm1::GoToFile(const QString &fileName)
{
    using A = TCatalogSession::TActivity;
    if (m_session->activity() != A::Idle && m_session->activity() != A::Updating)
        return QStringLiteral("The window is busy; try again when its work has ended.");
    TCatalogTables &t = tables();
    TTable &files = t.Table1;
    if (!files.active())
        return QStringLiteral("The catalog is not open.");
    auto seek = [&] {
        files.setKey();
        t.Table1FileName->setAsString(fileName);
        files.gotoNearest();
        return !files.eof() && t.Table1FileName->asString().compare(fileName, Qt::CaseInsensitive) == 0;
    };
    try {
        if (seek()) {
            raise();
            activateWindow();
            return QString();
        }
        // Hidden by the filter, or not in the catalog at all (one another update replaced)?
        bool held = false;
        {
            TQuery q(files.database()->store(),
                     QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ? COLLATE NOCASE LIMIT 1")
                         .arg(TStore::quoteIdentifier(catalogschema::kFiles),
                              TStore::quoteIdentifier(catalogschema::kFileName)));
            q->bind(1, fileName);
            held = q->step();
        }
        if (!held)
            return QStringLiteral("%1 is not in the catalog the window shows.").arg(fileName);
        // Every file, as "All File Categories" without flag rows shows them.
        combo1->setCurrentIndex(0);
        for (int i = 1; i < files.fieldCount(); ++i)
            KXVGrid1->SetChecked(i, false);
        combo1Change(combo1);
        if (!seek())
            return QStringLiteral("%1 is not in the catalog the window shows.").arg(fileName);
    } catch (const EDatabaseError &e) {
        return e.message();
    }
    raise();
    activateWindow();
    return QString();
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
