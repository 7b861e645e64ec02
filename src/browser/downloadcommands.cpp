/*
 * Takes download requests from the main window to the queue and looks after the Downloads window
 * that shows them. Queue and window are made on first use, and the window keeps the queue it was
 * built with, so setQueue() belongs before the first call that needs either. A single file goes
 * straight to the queue; a whole view is first listed by background work, whose result listed()
 * turns into a question and then into queued files. When the main window closes, the downloads are
 * paused or left to the Downloads window.
 */
#include "browser/downloadcommands.h"

#include "browser/application.h"
#include "browser/besidewindow.h"
#include "browser/downloadswindow.h"
#include "browser/navigator.h"
#include "browser/whatsnewdialog.h"
#include "catalog/catalogsession.h"
#include "catalog/catalogtables.h"
#include "db/store.h"
#include "grid/accessnotify.h"
#include "grid/dialogs.h"
#include "update/addresses.h"
#include "update/downloadqueue.h"
#include "update/updateerror.h"

#include <QLocale>
#include <QPointer>
#include <QTreeWidget>

// The files Download All Shown offers: those shown that the library does not hold as the
// catalog describes them.
struct TShownFiles {
    qsizetype count = 0;   // shown
    QList<TComponentFile> wanted;
    qint64 bytes = 0;      // of the wanted, as the catalog gives their sizes
};

namespace {

// Runs on a worker thread, so it opens a library and a store of its own from the two paths. An
// empty result means there is nothing to tell: no library yet, or no update.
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
    // Five names at most: with 8 updates the line starts with the count 8, names five and ends in
    // "… and 3 more".
    if (updates.size() > names.size())
        names << QStringLiteral("… and %1 more").arg(updates.size() - names.size());
    // The names are filled in last, so a percent sign in one of them is not taken for a place to
    // fill.
    return QStringLiteral("Update available for %1 of the components you fetched: %2. The Library page of the "
                          "Downloads window fetches them (Fetch Updates).")
        .arg(updates.size())
        .arg(names.join(QStringLiteral(", ")));
}

} // namespace

TDownloadCommands::TDownloadCommands(TCatalogSession &session, TNavigator &navigator, QWidget *window,
                                     QWidget *announcer)
    : QObject(window), m_session(session), m_navigator(navigator), m_main(window), m_announcer(announcer)
{
}

// Defined here because the header only declares the queue and window classes, and the owning
// pointers need the complete types to delete them.
TDownloadCommands::~TDownloadCommands() = default;

TDownloadQueue &TDownloadCommands::queue()
{
    // A queue given from outside wins, even over one made here earlier.
    if (m_queue)
        return *m_queue;
    if (!m_ownQueue) {
        m_ownQueue = std::make_unique<TDownloadQueue>(TLibrarySettings::load(programSettingsFile()));
        m_ownQueue->restore();
    }
    return *m_ownQueue;
}

// Unlike queue(), this makes nothing, so asking has no side effect.
TDownloadQueue *TDownloadCommands::queueInUse() const
{
    return m_queue ? m_queue : m_ownQueue.get();
}

TDownloadsWindow *TDownloadCommands::window()
{
    if (!m_window) {
        m_window = std::make_unique<TDownloadsWindow>(&queue(), &m_session);
        m_window->setFont(m_main->font());
        connect(m_window.get(), &TDownloadsWindow::showInCatalog, this,
                [this](const TLibraryEntry &e) { emit showInCatalog(e.file); });
    }
    return m_window.get();
}

void TDownloadCommands::show(bool activate)
{
    TDownloadsWindow *w = window();
    // Set only when the window is about to appear, and taken back below, so that a later ordinary
    // show activates it again.
    if (!activate && !w->isVisible())
        w->setAttribute(Qt::WA_ShowWithoutActivating, true);
    // Beside the main window, not over its list; where the user put it before.
    showBeside(w, m_main, QStringLiteral("Downloads"));
    w->setAttribute(Qt::WA_ShowWithoutActivating, false);
    if (activate) {
        w->raise();
        w->activateWindow();
    }
}

void TDownloadCommands::downloadCurrent()
{
    const std::optional<TComponentFile> file = m_navigator.currentFile();
    if (!file)
        return;
    TDownloadQueue &q = queue();
    // The question comes up only for a file the library holds; a no leaves the queue as it was.
    if (q.library().holds(*file)
        && !dialogs::confirm(m_main, QStringLiteral("%1 (version %2) is in the library already. Download it again?")
                                         .arg(file->displayName(), file->version.trimmed())))
        return;
    const QList<qint64> ids = q.enqueue({*file});
    show(false);
    window()->choose(ids);
    // The keyboard stays here; the screen reader hears where the download went.
    announce(m_announcer, QStringLiteral("%1 queued for download; Ctrl+J shows the Downloads window")
                              .arg(file->displayName()));
}

void TDownloadCommands::downloadAllShown()
{
    TCatalogTables &tables = m_session.tables();
    if (!m_session.canStart(TCatalogSession::TActivity::Listing) || !tables.isOpen())
        return;
    const TViewQuery view = tables.Table1.viewQuery();
    // The work holds its own share of the database, which therefore stays alive until the listing
    // ends, even if the session lets go of it meanwhile.
    const std::shared_ptr<TDatabase> db = tables.database();
    // Filled by the worker and read by listed() after the work has ended; shared, because this
    // method returns long before that.
    auto shown = std::make_shared<TShownFiles>();
    // The files shown and what the library holds are read beside the window, each on a
    // connection of its own (they may be a million, and as many fetched).
    m_session.startWork(
        TCatalogSession::TActivity::Listing,
        [db, view, shown, libraryFolder = queue().library().folder()](TWorkControl &control) {
            control.setStage(QStringLiteral("Listing the files shown"));
            TLibrary library(libraryFolder);
            const TLibraryHoldings have = library.holdings();
            QList<TComponentFile> files;
            db->useWorkerConnection([&](TStore *store) {
                TWorkConnection use(control, store);
                files = catalogfilerecords::ofView(store, view, &control);
            });
            shown->count = files.size();
            for (const TComponentFile &f : std::as_const(files))
                if (have.heldPath(f).isEmpty()) {
                    shown->wanted << f;
                    // A negative size counts as nothing: sizes 100, -1 and 50 add up to 150,
                    // though all three files are wanted.
                    shown->bytes += std::max<qint64>(0, f.size);
                }
        },
        {}, [self = QPointer<TDownloadCommands>(this), shown](TWork &work) {
            // This object may be gone by the time the work ends; its result is then dropped.
            if (self)
                runGuarded([&] { self->listed(work, *shown); });
        });
}

void TDownloadCommands::listed(TWork &work, const TShownFiles &shown)
{
    // A cancelled listing ends silently, a failed one shows its error, and any other outcome goes
    // on to the question.
    switch (work.outcome()) {
    case TWork::TOutcome::Cancelled:
        return;
    case TWork::TOutcome::Failed:
        dialogs::showError(m_main, work.errorLine());
        return;
    default:
        break;
    }
    if (shown.count == 0) {
        dialogs::showMessage(m_main, QStringLiteral("No files are shown."));
        return;
    }
    const QList<TComponentFile> &wanted = shown.wanted;
    const qint64 bytes = shown.bytes;
    // What is shown but not wanted is held: of 10 files shown with 7 wanted, the question offers 7
    // and adds that 3 more are in the library already.
    const qsizetype held = shown.count - wanted.size();
    if (wanted.isEmpty()) {
        dialogs::showMessage(m_main, shown.count == 1
                                         ? QStringLiteral("The file shown is in the library already.")
                                         : QStringLiteral("The %1 files shown are in the library already.")
                                               .arg(QLocale().toString(shown.count)));
        return;
    }
    // Name and size are filled in by one call, so a "%2" inside a file name stays as it is.
    QString question = wanted.size() == 1
                           ? QStringLiteral("Download the file shown, %1 (%2)?").arg(wanted.first().displayName(), formatBytes(bytes))
                           : QStringLiteral("Download the %1 files shown (%2)?")
                                 .arg(QLocale().toString(wanted.size()), formatBytes(bytes));
    if (held > 0)
        question += held == 1 ? QStringLiteral(" One more is in the library already.")
                              : QStringLiteral(" %1 more are in the library already.").arg(QLocale().toString(held));
    if (!dialogs::confirm(m_main, question))
        return;
    // Where the work went, and what Pause and Cancel act on now.
    const QList<qint64> ids = queue().enqueue(wanted);
    // Unlike downloadCurrent(), this moves the keyboard to the Downloads window, onto the queue
    // list with the new rows chosen.
    show(true);
    window()->choose(ids);
    window()->QueueList->setFocus();
}

void TDownloadCommands::addLibraryUpdateNote(TWhatsNewDialog *box)
{
    if (!m_session.tables().isOpen())
        return;
    // Every fetched file against the catalog: off the window's thread, told when known.
    const QString libraryFolder = queue().library().folder();
    // Only the paths go to the worker, taken here while the tables are known to be open.
    const QString catalogStore = m_session.tables().database()->store()->path();
    auto note = std::make_shared<QString>();
    // One runner serves every later note; as a child of this object it goes with it.
    if (!m_sideWork)
        m_sideWork = new TWorkRunner(this);
    TWork *work = m_sideWork->start(QStringLiteral("library note"), [libraryFolder, catalogStore, note](TWorkControl &) {
        *note = libraryUpdateNote(libraryFolder, catalogStore);
    });
    QPointer<TWhatsNewDialog> target = box;
    // With the box as the receiver, closing and deleting it before the work ends drops the
    // connection, and the note with it.
    connect(work, &TWork::finished, box, [target, note] {
        if (target && !note->isEmpty())
            target->addNote(*note);
    });
}

void TDownloadCommands::windowClosing()
{
    // Downloads under way may stop with the window, or go on in the Downloads window, which
    // keeps the program running until it is closed too.
    TDownloadQueue *q = queueInUse();
    // Asks for a queue in use only: closing a window that never downloaded must not make one and
    // restore its downloads.
    if (!q || !q->isActive())
        return;
    // Stays false unless the user says yes, so a question that ends in any other way lets the
    // downloads go on.
    bool stop = false;
    runGuarded([&] {
        // Waiting downloads count too: 2 running and 3 waiting ask about 5.
        const int under = q->runningCount() + q->count(TDownloadQueue::TState::Queued);
        stop = dialogs::confirm(
            m_main, under == 1 ? QStringLiteral("A download is under way. Stop it? (It can be resumed later; if not "
                                                "stopped, it goes on in the Downloads window.)")
                               : QStringLiteral("%1 downloads are under way. Stop them? (They can be resumed later; if "
                                                "not stopped, they go on in the Downloads window.)")
                                     .arg(under));
    });
    if (stop) {
        q->pauseAll();
        // Looks at the member instead of calling window(), which would build a window just to hide
        // it.
        if (m_window)
            m_window->hide();
    } else {
        // Makes the window if there is none yet, so that downloads left running stay visible and
        // can be stopped there.
        show(false);
    }
}
