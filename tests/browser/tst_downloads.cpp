// Components fetched from the window, against a server on the loopback address that the
// settings name as the download root: "Download" (Ctrl+D and its button) fetches the address
// the file-name row's link opens, "Download All Shown" asks with the count and size first, the
// Downloads window follows and controls the queue and lists the library (sorted, back to the
// catalog, removed), a catalog update says which fetched files changed and one command
// fetches them, closing the main window asks about the downloads under way, and every
// control is named and reached from the keyboard.
#include "../update/fetchfixture.h"
#include "browserfixture.h"
#include "testmain.h"
#include "windowfixture.h"

#include "browser/accessibility.h"
#include "browser/downloadswindow.h"
#include "browser/orvbrowse1.h"
#include "browser/whatsnewdialog.h"
#include "grid/kxvgrid2.h"
#include "update/addresses.h"

#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTreeWidget>

using namespace fixture;
using dialogs::TDialogKind;
using TState = TDownloadQueue::TState;

// Runs the main window against a copied catalog, a local server and scripted dialog answers, and
// follows each fetch from the command through the queue to the library on disk. The server and
// both catalogs are built once; the working folder, the dialogs and the queue are new for each
// case. A test registers what the server has through served, opens the window, moves to the file
// and gives the command. Windows are locals of the tests, so they go before cleanup destroys the
// queue they use.
class TstDownloads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void downloadFetchesWhatTheLinkOpens_data();
    void downloadFetchesWhatTheLinkOpens();
    void downloadAgainAsks_data();
    void downloadAgainAsks();
    void downloadAllShownAsksFirst_data();
    void downloadAllShownAsksFirst();
    void queuePageFollowsAndControls();
    void rowsFollowACommandOfMany();
    void libraryPageSortsRemovesAndGoesBack();
    void updateAvailableAfterACatalogUpdate();
    void closingTheMainWindowAsks_data();
    void closingTheMainWindowAsks();
    void keyboardAndScreenReader();
    void stateChangesAreSaid();

private:
    QString catalog() const { return m_work->filePath(QStringLiteral("catalog")); }
    QString library() const { return m_work->filePath(QStringLiteral("library")); }
    std::unique_ptr<TForm1> openWindow();
    // The catalog's record of a file (by FileID order: 0 is the first), served by the server.
    TComponentFile served(int record, Route::Mode mode = Route::Mode::Whole);
    void goTo(TForm1 &form, const QString &name);
    QTreeWidgetItem *queueRow(TDownloadsWindow *w, const QString &name);
    QTreeWidgetItem *libraryRow(TDownloadsWindow *w, const QString &name);

    // Lives for the whole run: settings folders and the old and new catalogs. m_work holds what a
    // case may change.
    QTemporaryDir m_base;
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<Server> m_server;
    std::unique_ptr<TScriptedDialogs> m_boxes;
    std::unique_ptr<TDownloadQueue> m_queue;
    QByteArray m_archive;
};

// The order matters: the XDG folders are redirected before the settings are read, and the server
// exists before its address goes into the ini file.
void TstDownloads::initTestCase()
{
    qputenv("no_proxy", "127.0.0.1,localhost");
    // Each folder is named after its own variable, which is why the ini path below begins with
    // XDG_CONFIG_HOME. This keeps the run away from the user's settings, data and cache.
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(var, m_base.filePath(QString::fromLatin1(var)).toUtf8());
    m_server = std::make_unique<Server>();
    const QString ini = m_base.filePath(QStringLiteral("XDG_CONFIG_HOME/orvbrow/orvbrow.ini"));
    QDir().mkpath(QFileInfo(ini).absolutePath());
    QVERIFY(writeFile(ini, "[Addresses]\nDownloadRoot=" + m_server->url(QStringLiteral("/")).toUtf8()
                               + "\nCatalogArchive=" + m_server->url(QStringLiteral("/orv_db.zip")).toUtf8() + "\n"));
    // Shows that the program reads this ini file; if it did not, the fetches would go to another
    // address than the test server.
    QCOMPARE(DownloadRoot(), m_server->url(QStringLiteral("/")));
    orvcat::generateCatalog(m_base.filePath(QStringLiteral("old")), {40, 7});
    editCatalog(m_base.filePath(QStringLiteral("old")), m_base.filePath(QStringLiteral("new")), 0);
    m_archive = zip(catalogEntries(m_base.filePath(QStringLiteral("new"))));
}

// Gives each case its own copy of the old catalog, imported again, because a test may replace the
// catalog or fill the library.
void TstDownloads::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QDir().mkpath(catalog());
    const QDir old(m_base.filePath(QStringLiteral("old")));
    for (const QString &name : old.entryList(QDir::Files))
        QFile::copy(old.filePath(name), QDir(catalog()).filePath(name));
    TCatalogImport::importCatalog(catalog(), catalogfiles::storePath(catalog()));
    m_boxes = std::make_unique<TScriptedDialogs>();
    // The server outlives the cases, so its routes and counts are emptied: downloadAgainAsks
    // compares requests with 1 and 2 and needs it to start at 0.
    m_server->routes.clear();
    m_server->headers.clear();
    m_server->paths.clear();
    m_server->requests = 0;
    TLibrarySettings settings;
    settings.folder = library();
    m_queue = std::make_unique<TDownloadQueue>(settings);
    // Short waits between attempts, so that a fetch that fails gets to its final state within the
    // tests' time limits.
    m_queue->setRetryDelays({10, 10, 10});
}

// The queue goes first, while the scripted dialogs are still there to answer. m_work is kept until
// the next init or the end of the run.
void TstDownloads::cleanup()
{
    m_queue.reset();
    m_boxes.reset();
}

// The window gets a plain pointer to the queue, which the test object keeps and which therefore
// has to outlive the window. It is set before show, so no command runs without it.
std::unique_ptr<TForm1> TstDownloads::openWindow()
{
    auto form = std::make_unique<TForm1>(catalog());
    form->setDownloadQueue(m_queue.get());
    form->show();
    if (!QTest::qWaitForWindowActive(form.get()))
        qWarning("the window was not activated");
    return form;
}

// Finds the record by its place in FileID order, puts a file body under the address the catalog
// implies and returns the catalog's description for the test to compare with. A place past the
// last record gives an empty description and no route.
TComponentFile TstDownloads::served(int record, Route::Mode mode)
{
    auto store = TStore::openForReading(catalogfiles::storePath(catalog()));
    TQuery q(store.get(), QStringLiteral("SELECT FileName FROM FILES ORDER BY FileID LIMIT 1 OFFSET ?"));
    q->bind(1, record);
    if (!q->step())
        return {};
    const TComponentFile f = catalogfilerecords::named(store.get(), q->text(0)).value(0);
    // The body has the catalog's size and is made from the FileID, so a test can build the same
    // bytes again and compare checksums.
    Route r{200, fileBody(f.size, quint32(f.fileId)), "application/zip", "\"" + QByteArray::number(f.fileId) + '"', mode};
    // Range requests are what lets a paused download go on from the bytes it has;
    // queuePageFollowsAndControls looks for that header.
    r.ranges = true;
    // The pace in Slow mode. Tests that need another one change the route stored in
    // m_server->routes, not this local copy.
    r.slowBytes = 16384;
    m_server->routes.insert(QStringLiteral("/%1/%2").arg(f.orvDir, f.fileName), r);
    return f;
}

// Searches through the key, which stops on a neighbouring name when the wanted one is absent; the
// comparison catches that. A failed comparison leaves goTo but not the calling test, which goes on
// with the failure recorded.
void TstDownloads::goTo(TForm1 &form, const QString &name)
{
    TCatalogTables &t = form.tables();
    t.Table1.setKey();
    t.Table1FileName->setAsString(name);
    t.Table1.gotoNearest();
    QCOMPARE(t.Table1FileName->asString(), name);
}

// First row with that file name, or nullptr. The pointer is good as long as the list keeps the
// row, so tests look it up again after a removal or a reread.
QTreeWidgetItem *TstDownloads::queueRow(TDownloadsWindow *w, const QString &name)
{
    for (int i = 0; i < w->QueueList->topLevelItemCount(); ++i)
        if (w->QueueList->topLevelItem(i)->text(TDownloadsWindow::qcFile) == name)
            return w->QueueList->topLevelItem(i);
    return nullptr;
}

QTreeWidgetItem *TstDownloads::libraryRow(TDownloadsWindow *w, const QString &name)
{
    for (int i = 0; i < w->LibraryList->topLevelItemCount(); ++i)
        if (w->LibraryList->topLevelItem(i)->text(TDownloadsWindow::lcName) == name)
            return w->LibraryList->topLevelItem(i);
    return nullptr;
}

// ---------------------------------------------------------------- the commands

void TstDownloads::downloadFetchesWhatTheLinkOpens_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("Ctrl+D") << true;
    QTest::newRow("the Download button") << false;
}

// Link and download are run on the same record so their addresses can be compared: the one handed
// to the desktop has to be the one queued.
void TstDownloads::downloadFetchesWhatTheLinkOpens()
{
    QFETCH(bool, byKey);
    const TComponentFile file = served(2);
    auto form = openWindow();
    goTo(*form, file.fileName);

    // The link opens its address in the desktop's browser after a question, as before.
    TRecordingShell shell;
    m_boxes->answers << true;
    form->OpenFileLink(file.fileName);
    QCOMPARE(shell.opened.size(), 1);
    QCOMPARE(m_boxes->texts(TDialogKind::Confirm).value(0), QStringLiteral("Open: %1 ?").arg(shell.opened[0]));

    if (byKey)
        QTest::keyClick(form.get(), Qt::Key_D, Qt::ControlModifier);
    else
        form->DownloadBtn->click();
    QCOMPARE(m_queue->items().size(), 1);
    const TDownloadQueue::TItem item = m_queue->items().first();
    QCOMPARE(item.file.address, shell.opened[0]);
    QCOMPARE(item.file.fileName, file.fileName);
    QCOMPARE(item.file.version, file.version);
    QCOMPARE(item.file.size, file.size);
    QVERIFY(form->hasDownloadsWindow());
    QVERIFY(form->downloadsWindow()->isVisible());
    QVERIFY(waitForState(*m_queue, item.id, TState::Done));
    const auto entry = TLibrary(library()).entry(QStringLiteral("%1/%2").arg(file.orvDir, file.fileName));
    QVERIFY(entry);
    QCOMPARE(entry->sha256, sha256Hex(fileBody(file.size, quint32(file.fileId))));
    QCOMPARE(m_boxes->calls.size(), size_t(1));   // the link's question, nothing more
}

void TstDownloads::downloadAgainAsks_data()
{
    QTest::addColumn<bool>("again");
    QTest::newRow("yes: fetched again") << true;
    QTest::newRow("no: nothing") << false;
}

void TstDownloads::downloadAgainAsks()
{
    QFETCH(bool, again);
    const TComponentFile file = served(4);
    auto form = openWindow();
    goTo(*form, file.fileName);
    form->Download1->trigger();
    QVERIFY(waitForState(*m_queue, m_queue->items().first().id, TState::Done));
    m_boxes->answers << again;
    form->Download1->trigger();
    QCOMPARE(m_boxes->texts(TDialogKind::Confirm),
             QStringList{QStringLiteral("%1 (version %2) is in the library already. Download it again?")
                             .arg(file.fileName, file.version.trimmed())});
    QCOMPARE(m_queue->count(TState::Queued) + m_queue->count(TState::Running), again ? 1 : 0);
    // One request for the first fetch and one more after yes. After no the count is 1 already, so
    // this passes at once.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests, again ? 2 : 1, 20000);
}

void TstDownloads::downloadAllShownAsksFirst_data()
{
    QTest::addColumn<int>("held");     // files of the view fetched before; -1: all of them
    QTest::addColumn<bool>("answer");
    QTest::newRow("none held, yes") << 0 << true;
    QTest::newRow("none held, no") << 0 << false;
    QTest::newRow("one held, yes") << 1 << true;
    QTest::newRow("all held: nothing to ask") << -1 << true;
}

// Works out the expected question from the store by itself: the category of the first file, its
// files by name, how many are held, the sum of the rest. With 5 files and 1 held the question
// speaks of 4 files and adds the sentence about one more.
void TstDownloads::downloadAllShownAsksFirst()
{
    QFETCH(int, held);
    QFETCH(bool, answer);
    // The files of the category of the first file, each served.
    auto form = openWindow();
    TCatalogTables &t = form->tables();
    const TComponentFile first = served(0);
    int category = 0;
    QList<TComponentFile> shown;
    {
        TQuery q(t.database()->store(), QStringLiteral("SELECT FileCatID FROM FILES WHERE FileID = ?"));
        q->bind(1, first.fileId);
        QVERIFY(q->step());
        category = int(q->int64(0));
        TQuery all(t.database()->store(),
                   QStringLiteral("SELECT FileID FROM FILES WHERE FileCatID = ? ORDER BY FileName COLLATE NOCASE"));
        all->bind(1, category);
        // Takes the FileIDs to run from 1 without gaps, while served counts records from 0: FileID
        // 8 is record 7.
        while (all->step())
            shown << served(int(all->int64(0)) - 1);
    }
    QVERIFY2(shown.size() >= 2, "the category has too few files");
    const int alreadyHeld = held < 0 ? int(shown.size()) : held;
    for (int i = 0; i < alreadyHeld; ++i)
        QVERIFY(waitForState(*m_queue, m_queue->enqueue({shown[i]}).value(0), TState::Done));
    // Finished items leave the queue but stay in the library, so the checks of items() below count
    // what the command itself adds.
    m_queue->clearFinished();
    const int requests = m_server->requests;

    form->combo1->setCurrentIndex(category);
    form->combo1Change(form->combo1);
    QCOMPARE(form->windowTitle(), QStringLiteral("(filecatid=%1)").arg(category));
    m_boxes->answers << answer;
    form->DownloadAllBtn->click();
    waitIdle(*form);
    if (held < 0) {
        QCOMPARE(m_boxes->texts(TDialogKind::Message),
                 QStringList{QStringLiteral("The %1 files shown are in the library already.").arg(shown.size())});
        QVERIFY(m_queue->items().isEmpty());
        return;
    }
    qint64 bytes = 0;
    // The held files were taken from the front of shown, so the rest begins at alreadyHeld, and
    // its last file is the one named when a single file is left.
    for (qsizetype i = alreadyHeld; i < shown.size(); ++i)
        bytes += shown[i].size;
    const qsizetype wanted = shown.size() - alreadyHeld;
    QString question = wanted == 1 ? QStringLiteral("Download the file shown, %1 (%2)?")
                                         .arg(shown.last().fileName, formatBytes(bytes))
                                   : QStringLiteral("Download the %1 files shown (%2)?").arg(wanted).arg(formatBytes(bytes));
    if (alreadyHeld == 1)
        question += QStringLiteral(" One more is in the library already.");
    QCOMPARE(m_boxes->texts(TDialogKind::Confirm), QStringList{question});
    if (!answer) {
        QVERIFY(m_queue->items().isEmpty());
        // Leaves a moment for a fetch that should not happen to reach the server before the count
        // is compared.
        QTest::qWait(50);
        QCOMPARE(m_server->requests, requests);
        return;
    }
    QCOMPARE(m_queue->items().size(), wanted);
    QTRY_COMPARE_WITH_TIMEOUT(m_queue->count(TState::Done), int(wanted), 30000);
    // Files held before and files fetched now add up to the whole view; the next check shows that
    // those held were not fetched again.
    QCOMPARE(TLibrary(library()).entries().size(), shown.size());
    QCOMPARE(m_server->requests - requests, int(wanted));
}

// ---------------------------------------------------------------- the Downloads window

void TstDownloads::queuePageFollowsAndControls()
{
    // Slow mode keeps the downloads unfinished long enough for rate, time left, pause and cancel
    // to be seen.
    const TComponentFile slow = served(6, Route::Mode::Slow);
    const TComponentFile other = served(7, Route::Mode::Slow);
    auto form = openWindow();
    goTo(*form, slow.fileName);
    form->Download1->trigger();
    TDownloadsWindow *w = form->downloadsWindow();
    QCOMPARE(w->Pages->currentWidget(), w->QueuePage);
    QTreeWidgetItem *row = queueRow(w, slow.fileName);
    QVERIFY(row);
    // What the row says as the download goes on.
    QTRY_VERIFY_WITH_TIMEOUT(!row->text(TDownloadsWindow::qcRate).isEmpty(), 20000);
    QCOMPARE(row->text(TDownloadsWindow::qcState), QStringLiteral("Downloading"));
    QVERIFY2(row->text(TDownloadsWindow::qcReceived).endsWith(QStringLiteral(" of ") + formatBytes(slow.size)),
             qPrintable(row->text(TDownloadsWindow::qcReceived)));
    QVERIFY(row->text(TDownloadsWindow::qcRate).endsWith(QLatin1String("/s")));
    QTRY_VERIFY(!row->text(TDownloadsWindow::qcTimeLeft).isEmpty());

    // The buttons act on the rows chosen; the first row is chosen at once, for the keyboard.
    QCOMPARE(w->QueueList->currentItem(), row);
    QVERIFY(row->isSelected());
    QVERIFY(w->PauseBtn->isEnabled() && w->CancelBtn->isEnabled() && !w->ResumeBtn->isEnabled());
    w->QueueList->clearSelection();
    QVERIFY(!w->PauseBtn->isEnabled());
    row->setSelected(true);
    w->PauseBtn->click();
    const qint64 id = m_queue->items().first().id;
    QVERIFY(waitForState(*m_queue, id, TState::Paused));
    QCOMPARE(row->text(TDownloadsWindow::qcState), QStringLiteral("Paused"));
    QVERIFY(w->ResumeBtn->isEnabled() && !w->PauseBtn->isEnabled());
    // Raises the pace in the stored route from 16384 to 1048576 (1 << 20), so that the resumed
    // part finishes quickly.
    m_server->routes[QStringLiteral("/%1/%2").arg(slow.orvDir, slow.fileName)].slowBytes = 1 << 20;
    w->ResumeBtn->click();
    QVERIFY(waitForState(*m_queue, id, TState::Done));
    QCOMPARE(row->text(TDownloadsWindow::qcState), QStringLiteral("Done"));
    QCOMPARE(row->text(TDownloadsWindow::qcReceived), QStringLiteral("%1 of %1").arg(formatBytes(slow.size)));
    // A range header in the last request means the download went on from the bytes kept at the
    // pause instead of starting over.
    QVERIFY(m_server->headers.last().contains("range"));

    // Cancel asks, then takes the download and its bytes away.
    goTo(*form, other.fileName);
    form->Download1->trigger();
    QTreeWidgetItem *second = queueRow(w, other.fileName);
    QVERIFY(second);
    // Some bytes have to have arrived, or the check below that cancelling leaves nothing on disk
    // would prove little.
    QTRY_VERIFY_WITH_TIMEOUT(m_queue->items().last().received > 0, 20000);
    w->QueueList->clearSelection();
    second->setSelected(true);
    m_boxes->answers << true;
    w->CancelBtn->click();
    QCOMPARE(m_boxes->texts(TDialogKind::Confirm).last(),
             QStringLiteral("Cancel the download of %1? What it fetched so far is deleted.").arg(other.fileName));
    // The row goes when the stopped work has ended, which may be after click returns, hence the
    // retry.
    QTRY_VERIFY(!queueRow(w, other.fileName));
    QCOMPARE(libraryFiles(library()), QStringList{QStringLiteral("%1/%2").arg(slow.orvDir, slow.fileName)});
    w->ClearBtn->click();
    QCOMPARE(w->QueueList->topLevelItemCount(), 0);
}

// Rows added in another order than the queue's items (a choice mixing files queued before
// with new ones) show each item's state after one command over all of them.
void TstDownloads::rowsFollowACommandOfMany()
{
    QList<TComponentFile> files;
    for (int i = 0; i < 150; ++i) {
        const QString name = QStringLiteral("m%1.zip").arg(i);
        // The test counts on no download reaching Done while the commands run, since rowsSay would
        // then find neither the wanted state nor a working one.
        m_server->routes.insert(QStringLiteral("/many/") + name, Route{200, fileBody(1000), "application/octet-stream", {}, Route::Mode::Silent});
        files << servedFile(*m_server, QStringLiteral("many"), name, 1000);
    }
    TDownloadsWindow w(m_queue.get(), nullptr);
    w.show();
    // Files 1, 3 and so on up to 149, 75 in all, enter the queue first and are paused. The second
    // enqueue names all 150 in number order, so files queued before and new ones alternate in it.
    QList<TComponentFile> odd;
    for (qsizetype i = 1; i < files.size(); i += 2)
        odd << files[i];
    m_queue->pause(m_queue->enqueue(odd));
    // Returns an id for the files queued before too, and sets them waiting again, as the first
    // rowsSay below requires.
    const QList<qint64> ids = m_queue->enqueue(files);
    const auto rowsSay = [&](const QString &state) {
        for (qint64 id : ids) {
            const TDownloadQueue::TItem *item = m_queue->item(id);
            const QTreeWidgetItem *row = queueRow(&w, item->file.fileName);
            // The row is compared with its own item first: a row showing its neighbour's state
            // fails here even where the command's state would match.
            if (!row || row->text(TDownloadsWindow::qcState) != downloadStateText(item->state))
                return false;
            // Those whose work runs or is stopping say so; the others what the command made them.
            const bool working = item->state == TState::Running || item->state == TState::Pausing
                                 || item->state == TState::Cancelling;
            if (!working && row->text(TDownloadsWindow::qcState) != state)
                return false;
        }
        return true;
    };
    QVERIFY(rowsSay(QStringLiteral("Waiting")));
    m_queue->pause(ids);
    QVERIFY(rowsSay(QStringLiteral("Paused")));
    m_queue->resume(ids);
    QVERIFY(rowsSay(QStringLiteral("Waiting")));
    m_queue->cancel(ids);
    QTRY_COMPARE(w.QueueList->topLevelItemCount(), 0);
}

void TstDownloads::libraryPageSortsRemovesAndGoesBack()
{
    QList<TComponentFile> files;
    for (int record : {1, 8, 12})
        files << served(record);
    for (qint64 id : m_queue->enqueue(files))
        QVERIFY(waitForState(*m_queue, id, TState::Done));
    auto form = openWindow();
    form->Downloads1->trigger();
    TDownloadsWindow *w = form->downloadsWindow();
    QVERIFY(w->isVisible());
    w->showLibrary();
    // Read beside the window.
    QTRY_VERIFY(!w->readingLibrary());
    QCOMPARE(w->LibraryList->topLevelItemCount(), 3);
    const QTreeWidgetItem *row = libraryRow(w, files[1].fileName);
    QVERIFY(row);
    QCOMPARE(row->text(TDownloadsWindow::lcVersion), files[1].version.trimmed());
    QCOMPARE(row->text(TDownloadsWindow::lcDate), files[1].date.toString(Qt::ISODate));
    // The text has English digit grouping, such as 12,345, whatever the locale of the machine.
    QCOMPARE(row->text(TDownloadsWindow::lcSize), QLocale(QLocale::English).toString(files[1].size));
    QCOMPARE(row->text(TDownloadsWindow::lcFolder), QStringLiteral("%1/%2").arg(library(), files[1].orvDir));
    QCOMPARE(row->text(TDownloadsWindow::lcChecksum), QString::fromLatin1(sha256Hex(fileBody(files[1].size, quint32(files[1].fileId)))));
    QCOMPARE(row->text(TDownloadsWindow::lcStatus), QString());
    QCOMPARE(w->LibrarySummary->text(), QStringLiteral("3 files in %1.").arg(library()));
    // A row is chosen at once, so that the keyboard acts on it.
    QCOMPARE(w->LibraryList->currentItem(), w->LibraryList->topLevelItem(0));
    QVERIFY(w->ShowInCatalogBtn->isEnabled());

    // Sorted by any column; sizes as numbers.
    for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        w->LibraryList->sortByColumn(TDownloadsWindow::lcSize, order);
        // The number behind the text is kept in a role of its own. By text 9,000 would come after
        // 10,000; by number it comes before.
        QList<qint64> sizes;
        for (int i = 0; i < 3; ++i)
            sizes << w->LibraryList->topLevelItem(i)->data(TDownloadsWindow::lcSize, Qt::UserRole + 1).toLongLong();
        QList<qint64> expected = sizes;
        std::sort(expected.begin(), expected.end());
        if (order == Qt::DescendingOrder)
            std::reverse(expected.begin(), expected.end());
        QCOMPARE(sizes, expected);
    }

    // Show in Catalog: the main window goes to the file, out of a filter that hid it.
    const int free = form->tables().Table1.findField(QStringLiteral("Free"))->index();
    // Limits the view to files marked Free, to hide one that Show in Catalog then has to reach.
    form->KXVGrid1->SetChecked(free, true);
    form->ApplyFilter();
    // Ends as the last of the three whose Free is 0, one the filter hides; files[0] serves when
    // none is.
    TComponentFile hidden = files[0];
    for (const TComponentFile &f : files) {
        TQuery q(form->tables().database()->store(), QStringLiteral("SELECT Free FROM FILES WHERE FileID = ?"));
        q->bind(1, f.fileId);
        if (q->step() && q->int64(0) == 0)
            hidden = f;
    }
    w->LibraryList->clearSelection();
    libraryRow(w, hidden.fileName)->setSelected(true);
    w->ShowInCatalogBtn->click();
    QCOMPARE(form->tables().Table1FileName->asString(), hidden.fileName);
    QCOMPARE(form->PageControl1->currentWidget(), form->TabSheet1);

    // Remove asks, then deletes the file and its record.
    w->LibraryList->clearSelection();
    libraryRow(w, files[2].fileName)->setSelected(true);
    m_boxes->answers << true;
    w->RemoveBtn->click();
    QCOMPARE(m_boxes->texts(TDialogKind::Confirm).last(),
             QStringLiteral("Remove %1 from the library? Its file is deleted.").arg(files[2].fileName));
    // Removal starts a new read of the library beside the window; counting rows before it ends
    // could still see the old three.
    QTRY_VERIFY(!w->readingLibrary());
    QCOMPARE(w->LibraryList->topLevelItemCount(), 2);
    QVERIFY(!libraryRow(w, files[2].fileName));
    QCOMPARE(TLibrary(library()).entries().size(), 2);
    QVERIFY(!QFileInfo::exists(QStringLiteral("%1/%2/%3").arg(library(), files[2].orvDir, files[2].fileName)));
}

void TstDownloads::updateAvailableAfterACatalogUpdate()
{
    // Record 5 gets another version from the catalog update, record 0 stays as it is.
    const TComponentFile changed = served(5), same = served(0);
    for (qint64 id : m_queue->enqueue({changed, same}))
        QVERIFY(waitForState(*m_queue, id, TState::Done));
    m_queue->clearFinished();
    auto form = openWindow();
    TDownloadsWindow *w = form->downloadsWindow();
    w->refreshLibrary();
    QTRY_VERIFY(!w->readingLibrary());
    QVERIFY(!w->FetchUpdatesBtn->isEnabled());

    // The address named as CatalogArchive in the ini file. init clears the routes, so the test
    // that updates has to put the archive there.
    m_server->routes.insert(QStringLiteral("/orv_db.zip"), Route{200, m_archive});
    form->UpdateCatalogNow1->trigger();
    // The update is fetched, unpacked and imported before the dialog appears, which explains the
    // long limit.
    QTRY_VERIFY_WITH_TIMEOUT(form->whatsNewDialog(), 120000);
    TWhatsNewDialog *news = form->whatsNewDialog();
    // Worked out beside the window, told when known.
    QTRY_COMPARE(news->notes(),
             QStringList{QStringLiteral("Update available for 1 of the components you fetched: %1. The Library page of "
                                        "the Downloads window fetches them (Fetch Updates).")
                             .arg(changed.fileName)});
    news->close();

    QTreeWidgetItem *row = libraryRow(w, changed.fileName);
    QVERIFY(row);
    // The one arg fills both %1: for version 1.0 the text gives 1.0 and then 1.0a, the new
    // catalog's version being the old one with an a added.
    QCOMPARE(row->text(TDownloadsWindow::lcStatus),
             QStringLiteral("Update available (version %1 → %1a)").arg(changed.version.trimmed()));
    QCOMPARE(libraryRow(w, same.fileName)->text(TDownloadsWindow::lcStatus), QString());
    QVERIFY(w->LibrarySummary->text().endsWith(QLatin1String("; 1 with an update available.")));
    QVERIFY(w->FetchUpdatesBtn->isEnabled());

    // One command fetches every one of them, as the catalog now describes it.
    w->FetchUpdatesBtn->click();
    QCOMPARE(w->Pages->currentWidget(), w->QueuePage);
    QCOMPARE(m_queue->items().size(), 1);
    // The item carries the new catalog's version, so the command looked the file up again instead
    // of repeating the old download.
    QCOMPARE(m_queue->items().first().file.version, changed.version + QStringLiteral("a"));
    QVERIFY(waitForState(*m_queue, m_queue->items().first().id, TState::Done));
    QTRY_COMPARE(libraryRow(w, changed.fileName)->text(TDownloadsWindow::lcStatus), QString());
    QVERIFY(!w->FetchUpdatesBtn->isEnabled());
    // Still two entries: the new fetch took the place of the old one.
    QCOMPARE(TLibrary(library()).entries().size(), 2);
}

void TstDownloads::closingTheMainWindowAsks_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("stop them") << true;
    QTest::newRow("let them go on") << false;
}

// The two windows treat no differently. In the main window it lets the download go on and the
// window still closes; in the Downloads window, the last one open, it keeps that window open. A
// yes closes either window and pauses the download rather than cancelling it.
void TstDownloads::closingTheMainWindowAsks()
{
    QFETCH(bool, stop);
    const TComponentFile slow = served(9, Route::Mode::Slow);
    // Slower than served sets it (2048 against 16384), so the download is still running when the
    // last question comes.
    m_server->routes[QStringLiteral("/%1/%2").arg(slow.orvDir, slow.fileName)].slowBytes = 2048;
    auto form = openWindow();
    goTo(*form, slow.fileName);
    form->Download1->trigger();
    const qint64 id = m_queue->items().first().id;
    QTRY_VERIFY_WITH_TIMEOUT(m_queue->item(id)->state == TState::Running, 20000);
    TDownloadsWindow *w = form->downloadsWindow();
    // Hidden first, so that its being visible after the main window closes is the doing of that
    // close.
    w->hide();

    m_boxes->answers << stop;
    QVERIFY(form->close());
    QCOMPARE(m_boxes->texts(TDialogKind::Confirm),
             QStringList{QStringLiteral("A download is under way. Stop it? (It can be resumed later; if not stopped, it "
                                        "goes on in the Downloads window.)")});
    QVERIFY(!form->isVisible());
    if (stop) {
        QVERIFY(waitForState(*m_queue, id, TState::Paused));
        QVERIFY(!w->isVisible());
        return;
    }
    // The Downloads window keeps the program and the download going; closing it, the last
    // window, asks again.
    QVERIFY(w->isVisible());
    QCOMPARE(m_queue->item(id)->state, TState::Running);
    m_boxes->answers << false;
    QVERIFY(!w->close());
    QVERIFY(w->isVisible());
    QCOMPARE(m_queue->item(id)->state, TState::Running);
    m_boxes->answers << true;
    QVERIFY(w->close());
    QCOMPARE(m_boxes->texts(TDialogKind::Confirm).last(),
             QStringLiteral("Stop the download under way? What it fetched so far is kept, and it can be resumed later."));
    QVERIFY(waitForState(*m_queue, id, TState::Paused));
}

// ---------------------------------------------------------------- keyboard and screen reader

void TstDownloads::keyboardAndScreenReader()
{
    installAccessibility();
    auto form = openWindow();
    setAccessibleNames(form.get());
    // The main window's new buttons, by their captions, with their keys.
    const QList<std::pair<QPushButton *, QString>> buttons = {{form->DownloadBtn, "Download"},
                                                             {form->DownloadAllBtn, "Download All Shown"},
                                                             {form->DownloadsBtn, "Downloads"}};
    for (const auto &[button, name] : buttons) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(button);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QVERIFY(!iface->text(QAccessible::Description).isEmpty());
    }
    QCOMPARE(form->Download1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));
    QCOMPARE(form->Downloads1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_J));
    QTest::keyClick(form.get(), Qt::Key_J, Qt::ControlModifier);
    TDownloadsWindow *w = form->downloadsWindow();
    QVERIFY(w->isVisible());
    // Moving the focus by key needs an active window, so unlike openWindow this insists on it.
    QVERIFY(QTest::qWaitForWindowActive(w));

    // Every control of the Downloads window is named, without its mnemonic mark.
    const QList<QWidget *> controls = {w, w->Pages, w->QueuePage, w->QueueList, w->PauseBtn, w->ResumeBtn,
                                       w->CancelBtn, w->RetryBtn, w->QueueFolderBtn, w->ClearBtn, w->LibraryPage,
                                       w->LibraryList, w->LibrarySummary, w->ShowInCatalogBtn, w->LibraryFolderBtn,
                                       w->RemoveBtn, w->FetchUpdatesBtn, w->CloseBtn};
    for (QWidget *c : controls) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(c);
        QVERIFY(iface);
        const QString name = iface->text(QAccessible::Name);
        QVERIFY2(!name.isEmpty() && !name.contains(u'&'), c->metaObject()->className());
    }
    // A window of the program's, as the main window is; not a filler inside one.
    QCOMPARE(QAccessible::queryAccessibleInterface(w)->role(), QAccessible::Window);
    QVERIFY(!QAccessible::queryAccessibleInterface(w->QueueList)->text(QAccessible::Description).isEmpty());
    QCOMPARE(QAccessible::queryAccessibleInterface(w->QueueList)->role(), QAccessible::Tree);
    // Each caption has a mnemonic of its own.
    QStringList captions;
    // Buttons and page tabs are checked together because their Alt keys share one window; two
    // captions with the same letter would make the key ambiguous.
    for (QPushButton *b : w->findChildren<QPushButton *>())
        captions << b->text();
    for (int i = 0; i < w->Pages->count(); ++i)
        captions << w->Pages->tabText(i);
    QSet<QKeySequence> keys;
    for (const QString &c : captions) {
        const QKeySequence key = QKeySequence::mnemonic(c);
        QVERIFY2(!key.isEmpty(), qPrintable(c));
        QVERIFY2(!keys.contains(key), qPrintable(c));
        keys << key;
    }
    // The pages by their mnemonics, and Tab through a page's controls in order.
    QTest::keyClick(w, Qt::Key_L, Qt::AltModifier);
    QCOMPARE(w->Pages->currentWidget(), w->LibraryPage);
    QTest::keyClick(w, Qt::Key_Q, Qt::AltModifier);
    QCOMPARE(w->Pages->currentWidget(), w->QueuePage);
    w->QueueList->setFocus();
    QTRY_VERIFY(w->QueueList->hasFocus());
    // Disabled buttons are passed over: with nothing queued, Tab goes from the list to Close,
    // then to the pages' tabs and back.
    QList<QWidget *> reached;
    for (int i = 0; i < 3; ++i) {
        // Sent to whichever widget has the focus now, as a real Tab would be; the third press
        // comes back to the list, so the circle is complete.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget();
    }
    QCOMPARE(reached, (QList<QWidget *>{w->CloseBtn, w->Pages->tabBar(), w->QueueList}));
    // With a download chosen, its buttons come between.
    const TComponentFile file = served(3, Route::Mode::Slow);
    m_queue->enqueue({file});
    w->QueueList->topLevelItem(0)->setSelected(true);
    w->QueueList->setFocus();
    QTest::keyClick(w->QueueList, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->PauseBtn);
    // Resume lies between the two but is off for a running download, so Tab goes on to Cancel.
    QTest::keyClick(w->PauseBtn, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->CancelBtn);
    QTest::keyClick(w, Qt::Key_P, Qt::AltModifier);
    QVERIFY(waitForState(*m_queue, m_queue->items().first().id, TState::Paused));
}

namespace {

// What the notifications of the program say, in order.
QStringList g_said;
// Takes just the showing of a notification and drops other accessibility events. A notification
// with one child says its text through that child, otherwise by its own name.
void recordSaid(QAccessibleEvent *event)
{
    QAccessibleInterface *iface = event->accessibleInterface();
    if (event->type() != QAccessible::ObjectShow || !iface || iface->role() != QAccessible::Notification)
        return;
    QAccessibleInterface *text = iface->childCount() == 1 ? iface->child(0) : iface;
    g_said << text->text(QAccessible::Name);
}

} // namespace

// What a sighted user sees change is said: the download queued from the keyboard, its end,
// a failure with its reason.
void TstDownloads::stateChangesAreSaid()
{
    const TComponentFile good = served(2);
    const TComponentFile missing = served(3);
    // served has registered the file; taking its route away makes the server answer 404 for a file
    // the catalog still lists.
    m_server->routes.remove(QStringLiteral("/%1/%2").arg(missing.orvDir, missing.fileName));
    auto form = openWindow();
    g_said.clear();
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(&recordSaid);
    // Restores the handler even when a failed check returns early; a later test would otherwise go
    // on filling g_said.
    const auto restore = qScopeGuard([previous] { QAccessible::installUpdateHandler(previous); });
    goTo(*form, good.fileName);
    form->Download1->trigger();
    // Said before trigger returns, so there is no retry here, unlike the messages that follow the
    // server's answer.
    QVERIFY(g_said.contains(QStringLiteral("%1 queued for download; Ctrl+J shows the Downloads window").arg(good.fileName)));
    QTRY_VERIFY_WITH_TIMEOUT(g_said.contains(QStringLiteral("%1: Done").arg(good.fileName)), 20000);
    goTo(*form, missing.fileName);
    form->Download1->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(g_said.begin(), g_said.end(), [&](const QString &t) {
                                 return t.startsWith(QStringLiteral("%1 failed: ").arg(missing.fileName))
                                        && t.contains(QLatin1String("404"));
                             }),
                             20000);
    // The queue shows the new download chosen, for the buttons.
    TDownloadsWindow *w = form->downloadsWindow();
    QCOMPARE(w->chosenDownloads(), QList<qint64>{m_queue->items().last().id});
}

// moc's output is included after this because the Q_OBJECT class is declared in a .cpp file, and
// it needs the full declaration of the class before it.
ORV_BROWSER_TEST_MAIN(TstDownloads)
#include "tst_downloads.moc"
