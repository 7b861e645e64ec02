// Components fetched from the window: "&Download" the current file, "Download &All Shown" the
// files the filter passes, the Downloads window, and the way back from the library to the
// catalog. The file-name row's link stays as it was: it opens the address in the desktop's
// browser after a question.
#include "browser/orvbrowse1.h"

#include "browser/application.h"
#include "browser/navigator.h"
#include "browser/besidewindow.h"
#include "browser/downloadswindow.h"
#include "browser/whatsnewdialog.h"
#include "catalog/catalogtables.h"
#include "db/session.h"
#include "db/store.h"
#include "grid/accessnotify.h"
#include "grid/dialogs.h"
#include "grid/kxvgrid2.h"
#include "update/componentfile.h"
#include "update/downloadqueue.h"
#include "update/updateerror.h"

#include <QComboBox>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>

// The files Download All Shown offers: those shown that the library does not hold as the
// catalog describes them.
struct TShownFiles {
    qsizetype count = 0;   // shown
    QList<TComponentFile> wanted;
    qint64 bytes = 0;      // of the wanted, as the catalog gives their sizes
};

// Picks the queue that everything here shares. One set in m_downloads wins; otherwise the form
// makes its own on the first call, restores it once and returns that same object from then on.
TDownloadQueue &TForm1::downloadQueue()
{
    if (m_downloads)
        return *m_downloads;
    if (!m_ownDownloads) {
        m_ownDownloads = std::make_unique<TDownloadQueue>(TLibrarySettings::load(programSettingsFile()));
        m_ownDownloads->restore();
    }
    return *m_ownDownloads;
}

TDownloadsWindow *TForm1::downloadsWindow()
{
    if (!m_downloadsWindow) {
        m_downloadsWindow = std::make_unique<TDownloadsWindow>(&downloadQueue(), m_session.get());
        m_downloadsWindow->setFont(font());
        connect(m_downloadsWindow.get(), &TDownloadsWindow::showInCatalog, this,
                [this](const TLibraryEntry &e) { runGuarded([&] { ShowFileInCatalog(e.file); }); });
    }
    return m_downloadsWindow.get();
}

void TForm1::ShowDownloads(bool activate)
{
    TDownloadsWindow *w = downloadsWindow();
    if (!activate && !w->isVisible())
        w->setAttribute(Qt::WA_ShowWithoutActivating, true);
    // Beside the main window, not over its list; where the user put it before.
    showBeside(w, this, QStringLiteral("Downloads"));
    w->setAttribute(Qt::WA_ShowWithoutActivating, false);
    if (activate) {
        w->raise();
        w->activateWindow();
    }
}

void TForm1::Downloads1Click(QObject *)
{
    ShowDownloads(true);
}

std::optional<TComponentFile> TForm1::CurrentComponentFile() const
{
    return m_navigator->currentFile();
}

void TForm1::Download1Click(QObject *)
{
    const std::optional<TComponentFile> file = CurrentComponentFile();
    if (!file)
        return;
    TDownloadQueue &queue = downloadQueue();
    if (queue.library().holds(*file)
        && !dialogs::confirm(this, QStringLiteral("%1 (version %2) is in the library already. Download it again?")
                                       .arg(file->displayName(), file->version.trimmed())))
        return;
    const QList<qint64> ids = queue.enqueue({*file});
    ShowDownloads(false);
    downloadsWindow()->choose(ids);
    // The keyboard stays here; the screen reader hears where the download went.
    announce(DownloadBtn, QStringLiteral("%1 queued for download; Ctrl+J shows the Downloads window")
                              .arg(file->displayName()));
}

// Works in two steps: a worker lists the files and sorts out those already held, then
// DownloadAllShownListed asks the user and fills the queue. Nothing is queued before that answer.
void TForm1::DownloadAllShown1Click(QObject *)
{
    if (!m_session->canStart(TCatalogSession::TActivity::Listing) || !tables().isOpen())
        return;
    // The view and the database pointer are taken here and captured by value, so the worker does
    // not touch the form's tables, and its shared pointer keeps the database alive while it runs.
    const TViewQuery view = tables().Table1.viewQuery();
    const std::shared_ptr<TDatabase> db = tables().database();
    auto shown = std::make_shared<TShownFiles>();
    // What the library holds is read here, once; which of the shown files it holds is told
    // beside the listing, off the window's thread (they may be a million).
    m_session->startWork(
        TCatalogSession::TActivity::Listing,
        [db, view, shown, have = downloadQueue().library().holdings()](TWorkControl &control) {
            control.setStage(QStringLiteral("Listing the files shown"));
            QList<TComponentFile> files;
            db->useWorkerConnection([&](TStore *store) {
                TWorkConnection use(control, store);
                files = catalogfilerecords::ofView(store, view, &control);
            });
            // Counts before the held files are dropped; the difference from the wanted ones later
            // gives the number held.
            shown->count = files.size();
            for (const TComponentFile &f : std::as_const(files))
                if (have.heldPath(f).isEmpty()) {
                    shown->wanted << f;
                    // A negative size counts as zero, so it cannot lower the total: sizes 500, -1
                    // and 300 give 800.
                    shown->bytes += std::max<qint64>(0, f.size);
                }
        },
        {}, [this, shown](TWork &work) { runGuarded([&] { DownloadAllShownListed(work, *shown); }); });
}

void TForm1::DownloadAllShownListed(TWork &work, const TShownFiles &shown)
{
    switch (work.outcome()) {
    case TWork::TOutcome::Cancelled:
        return;
    case TWork::TOutcome::Failed:
        dialogs::showError(this, work.errorLine());
        return;
    default:
        break;
    }
    if (shown.count == 0) {
        dialogs::showMessage(this, QStringLiteral("No files are shown."));
        return;
    }
    const QList<TComponentFile> &wanted = shown.wanted;
    const qint64 bytes = shown.bytes;
    const qsizetype held = shown.count - wanted.size();
    if (wanted.isEmpty()) {
        dialogs::showMessage(this, shown.count == 1
                                       ? QStringLiteral("The file shown is in the library already.")
                                       : QStringLiteral("The %1 files shown are in the library already.")
                                             .arg(QLocale().toString(shown.count)));
        return;
    }
    QString question = wanted.size() == 1
                           ? QStringLiteral("Download the file shown, %1 (%2)?").arg(wanted.first().displayName(), formatBytes(bytes))
                           : QStringLiteral("Download the %1 files shown (%2)?")
                                 .arg(QLocale().toString(wanted.size()), formatBytes(bytes));
    if (held > 0)
        question += held == 1 ? QStringLiteral(" One more is in the library already.")
                              : QStringLiteral(" %1 more are in the library already.").arg(QLocale().toString(held));
    if (!dialogs::confirm(this, question))
        return;
    // Where the work went, and what Pause and Cancel act on now.
    const QList<qint64> ids = downloadQueue().enqueue(wanted);
    ShowDownloads(true);
    downloadsWindow()->choose(ids);
    downloadsWindow()->QueueList->setFocus();
}

void TForm1::ShowFileInCatalog(const TComponentFile &file)
{
    PageControl1->setCurrentWidget(TabSheet1);
    if (const QString error = GoToFile(file.fileName); !error.isEmpty()) {
        if (isHidden())
            show();
        raise();
        dialogs::showMessage(this, error);
        return;
    }
    KXVGrid1->setFocus(Qt::OtherFocusReason);
}

QString libraryUpdateNote(const QString &libraryFolder, const QString &catalogStore)
{
    TLibrary library(libraryFolder);
    if (!library.exists())
        return QString();
    const auto store = TStore::openForReading(catalogStore);
    const auto updates = library.updatesAvailable(store.get());
    if (updates.isEmpty())
        return QString();
    QStringList names;
    for (const auto &[entry, status] : updates)
        if (names.size() < 5)
            names << entry.file.displayName();
    if (updates.size() > names.size())
        names << QStringLiteral("… and %1 more").arg(updates.size() - names.size());
    return QStringLiteral("Update available for %1 of the components you fetched: %2. The Library page of the "
                          "Downloads window fetches them (Fetch Updates).")
        .arg(updates.size())
        .arg(names.join(QStringLiteral(", ")));
}

void TForm1::AddLibraryUpdateNote(TWhatsNewDialog *box)
{
    if (!tables().isOpen())
        return;
    // Every fetched file against the catalog: off the window's thread, told when known.
    const QString libraryFolder = downloadQueue().library().folder();
    const QString catalogStore = tables().database()->store()->path();
    auto note = std::make_shared<QString>();
    if (!m_sideWork)
        m_sideWork = new TWorkRunner(this);
    TWork *work = m_sideWork->start(QStringLiteral("library note"), [libraryFolder, catalogStore, note](TWorkControl &) {
        *note = libraryUpdateNote(libraryFolder, catalogStore);
    });
    QPointer<TWhatsNewDialog> target = box;
    connect(work, &TWork::finished, box, [target, note] {
        if (target && !note->isEmpty())
            target->addNote(*note);
    });
}
