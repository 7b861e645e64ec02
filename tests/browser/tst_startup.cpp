// The program's start: a catalog generated as Paradox tables is imported when the window
// opens it; a catalog that cannot be opened ends the start with a message and a non-zero
// status.
#include "testmain.h"

#include "catalog/catalogsession.h"
#include "browser/orvbrowse1.h"
#include "browser/speedbutton.h"
#include "browser/startup.h"
#include "catalog_generator.h"
#include "catalog/catalogfiles.h"
#include "catalog/catalogschema.h"
#include "catalog/catalogtables.h"
#include "catalog/import.h"
#include "catalog/importlock.h"
#include "db/session.h"
#include "db/store.h"
#include "grid/dialogs.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <thread>

// Runs the program's start inside the test process, on catalogs generated into temporary folders,
// and checks what the user would see. The catalog folder reaches runProgram through the
// ORVBROW_ALIAS_ORVALIS variable or as an argument. Because runProgram returns only when the
// program ends, the tests that expect a window start a QTimer first; its slot looks through the
// top-level widgets, notes what it finds in local variables, and closes the window or presses the
// box's button. The checks follow once runProgram has returned, and a TDialogRecorder holds the
// message boxes shown meanwhile.
class TstStartup : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void missingCatalogEndsStartUp_data();
    void missingCatalogEndsStartUp();
    void programRunsOnTheDefaultCatalog();
    void startWaitsWhileAnotherLoadsTheCatalog_data();
    void startWaitsWhileAnotherLoadsTheCatalog();
    void firstStartShowsProgressAtOnce_data();
    void firstStartShowsProgressAtOnce();
    void olderStoreGetsItsIndexes();
    void missingBlobFileIsToldOnce();
};

void TstStartup::cleanup()
{
}

void TstStartup::missingCatalogEndsStartUp_data()
{
    QTest::addColumn<QStringList>("tables");   // table files present in the folder
    QTest::newRow("empty folder") << QStringList();
    // One table being present is not enough: the folder must still be refused.
    QTest::newRow("files table only") << QStringList{QStringLiteral("FILES.DB")};
}

void TstStartup::missingCatalogEndsStartUp()
{
    QFETCH(QStringList, tables);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QTemporaryDir full;
    orvcat::generateCatalog(full.path(), {20, 7});
    for (const QString &t : tables) {
        QVERIFY(QFile::copy(full.filePath(t), dir.filePath(t)));
        const QString memo = QString(t).replace(QStringLiteral(".DB"), QStringLiteral(".MB"));
        if (QFile::exists(full.filePath(memo)))
            QVERIFY(QFile::copy(full.filePath(memo), dir.filePath(memo)));
    }

    QString error;
    auto form = createMainForm(&error, std::make_unique<TCatalogSession>(dir.path()));
    QVERIFY(!form);
    QVERIFY(!error.isEmpty());

    dialogs::TDialogRecorder boxes;
    const int status = runProgram(*qApp, QString(), QString(), std::make_unique<TCatalogSession>(dir.path()));
    QVERIFY(status != 0);
    QCOMPARE(int(boxes.calls.size()), 1);
    QCOMPARE(boxes.calls.front().kind, dialogs::TDialogKind::Error);
    QCOMPARE(boxes.calls.front().text, error);
}

void TstStartup::programRunsOnTheDefaultCatalog()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const orvcat::CatalogSummary summary = orvcat::generateCatalog(dir.path(), {60, 11});
    dialogs::TDialogRecorder boxes;
    QStringList seen;
    // Look at the running window once the loop has shown it (the catalog is loaded first),
    // then close it as the user would.
    QTimer look;
    connect(&look, &QTimer::timeout, qApp, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *form = qobject_cast<TForm1 *>(w);
            // Shown and activated: the activation fills the category list.
            if (!form || !form->isVisible() || !form->isActiveWindow() || !seen.isEmpty())
                continue;
            seen << form->windowTitle() << QString::number(form->combo1->count())
                 << QString::number(form->tables().Table1.recordCount());
            form->Exit1Click(form->Exit1);
        }
    });
    look.start(20);
    const int status = runProgram(*qApp, dir.path());
    look.stop();
    QCOMPARE(status, 0);
    QCOMPARE(seen, QStringList({QStringLiteral("Orvalis DataBase Browser"),
                                QString::number(summary.categories + 1), QString::number(summary.files)}));
    QCOMPARE(QApplication::applicationName(), QStringLiteral("ORVBrow2"));
    QVERIFY(boxes.calls.empty());
}

void TstStartup::startWaitsWhileAnotherLoadsTheCatalog_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("the other one finishes") << false;
    QTest::newRow("the user stops waiting") << true;
}

void TstStartup::startWaitsWhileAnotherLoadsTheCatalog()
{
    QFETCH(bool, cancel);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    orvcat::generateCatalog(dir.path(), {40, 12});
    dialogs::TDialogRecorder boxes;
    // The other loader holds the catalog's import lock until told to let go.
    std::atomic<bool> held{false}, letGo{false};
    std::thread other([&] {
        const TImportLock lock(catalogfiles::storePath(dir.path()));
        held = true;
        while (!letGo)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    QTRY_VERIFY(held);
    QString shown;
    qint64 records = -1;
    QTimer look;
    look.setInterval(20);
    int looks = 0;
    connect(&look, &QTimer::timeout, this, [&] {
        ++looks;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QProgressDialog *>(w); box && box->isVisible() && shown.isEmpty()) {
                // The box is up at once with the load's first words; what it waits for comes
                // a moment later (taken as it is after a few seconds).
                if (box->labelText() == TCatalogImport::loadingStage() && looks < 250)
                    continue;
                shown = box->labelText();
                if (cancel)
                    box->findChild<QPushButton *>()->click();
                else
                    letGo = true;
            }
            auto *form = qobject_cast<TForm1 *>(w);
            if (form && form->isVisible() && records < 0) {
                records = form->tables().Table1.recordCount();
                form->Exit1Click(form->Exit1);
            }
        }
    });
    look.start();
    const int status = runProgram(*qApp, QString(), QString(), std::make_unique<TCatalogSession>(dir.path()));
    look.stop();
    letGo = true;
    other.join();
    QCOMPARE(shown, QStringLiteral("Waiting for another program to finish loading the catalog…"));
    // Giving up the wait ends the program as a cancelled load does: without a word.
    QCOMPARE(status, 0);
    QVERIFY(boxes.calls.empty());
    QCOMPARE(records, cancel ? qint64(-1) : qint64(40));
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<QProgressDialog *>(w) || !w->isVisible());
}

void TstStartup::firstStartShowsProgressAtOnce_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("loaded") << false;
    QTest::newRow("the user cancels") << true;
}

// The first start loads the catalog on the worker thread with a progress window on screen
// at once, counting the records; the main window opens the catalog once its tables are loaded,
// before the search indexes. A
// cancel ends the program without a word, and leaves no store behind.
void TstStartup::firstStartShowsProgressAtOnce()
{
    QFETCH(bool, cancel);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const int files = 20000;
    orvcat::generateCatalog(dir.path(), {files, 13});
    dialogs::TDialogRecorder boxes;
    // The load waits until the test has seen its box.
    auto session = std::make_unique<TCatalogSession>(dir.path());
    std::atomic<bool> letGo{false};
    session->runner().setStartHook([&](TWorkControl &) {
        while (!letGo)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    QElapsedTimer clock;
    qint64 boxAfter = -1;
    QStringList labels;
    qint64 records = -1;
    bool indexesLater = false;   // the window came before the search indexes
    QTimer look;
    connect(&look, &QTimer::timeout, qApp, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QProgressDialog *>(w); box && box->isVisible()) {
                if (boxAfter < 0)
                    boxAfter = clock.elapsed();
                if (!labels.contains(box->labelText()))
                    labels << box->labelText();
                if (cancel && !letGo)
                    box->findChild<QPushButton *>()->click();
                letGo = true;
            }
            auto *form = qobject_cast<TForm1 *>(w);
            if (form && form->isVisible() && records < 0) {
                records = form->tables().Table1.recordCount();
                indexesLater = TCatalogImport::searchIndexesMissing(catalogfiles::storePath(dir.path()));
                form->Exit1Click(form->Exit1);
            }
        }
    });
    look.start(1);
    clock.start();
    const int status = runProgram(*qApp, QString(), QString(), std::move(session));
    look.stop();
    QCOMPARE(status, 0);
    QVERIFY(boxAfter >= 0);
    QVERIFY2(boxAfter < 300, qPrintable(QString::number(boxAfter)));
    QVERIFY(boxes.calls.empty());
    QVERIFY2(labels.value(0).startsWith(QStringLiteral("Loading the catalog…")), qPrintable(labels.join(u'|')));
    if (cancel) {
        QCOMPARE(records, qint64(-1));
        QVERIFY(!QFile::exists(catalogfiles::storePath(dir.path())));
    } else {
        QCOMPARE(records, qint64(files));
        QVERIFY2(labels.join(u'|').contains(QStringLiteral(" of ")), qPrintable(labels.join(u'|')));
        // The load brought the tables and their orders; the window shows them, and the search
        // indexes come beside it (closed meanwhile, it leaves them for the next start).
        QVERIFY(indexesLater);
        QVERIFY(!labels.contains(TCatalogImport::indexingStage()));
    }
}

// A store that an earlier version built, without the indexes of filters and searches, gets
// them at the next start, beside the window, which shows the catalog before; its data,
// changed since the import, stays.
void TstStartup::olderStoreGetsItsIndexes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    orvcat::generateCatalog(dir.path(), {200, 17});
    const QString storePath = catalogfiles::storePath(dir.path());
    TCatalogImport::importCatalog(dir.path(), storePath);
    {
        auto store = TStore::open(storePath);
        for (const char *sql : {"DROP TRIGGER \"FILES_Description_search_insert\"",
                                "DROP TRIGGER \"FILES_Description_search_delete\"",
                                "DROP TRIGGER \"FILES_Description_search_update\"",
                                "DROP TABLE \"FILES_Description_search\"", "DROP INDEX \"FILES_ByCategory\"",
                                "DELETE FROM orv_meta WHERE key = 'layout'",
                                "UPDATE FILES SET Description = 'changed after the import' WHERE rowid = 7"})
            store->exec(QString::fromLatin1(sql));
    }
    QVERIFY(TCatalogImport::needsLoad(dir.path(), storePath));
    // Nothing for the start to wait for: the window comes first.
    QVERIFY(!TCatalogImport::needsLoad(dir.path(), storePath, TSearchIndexes::Later));
    dialogs::TDialogRecorder boxes;
    bool indexed = false;
    QString found;
    QTimer look;
    connect(&look, &QTimer::timeout, qApp, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *form = qobject_cast<TForm1 *>(w);
            if (!form || !form->isVisible() || !found.isNull())
                continue;
            // Shown before the indexes are there: they come beside the window.
            while (!form->session().isIdle())
                QTest::qWait(5);
            auto store = TStore::open(storePath);
            indexed = store->hasTextIndex(QStringLiteral("FILES"), QStringLiteral("Description"));
            form->Edit1->setText(QStringLiteral("CHANGED after"));
            form->nextbtnClick(form->nextbtn);
            while (!form->session().isIdle())
                QTest::qWait(5);
            found = form->tables().Table1Description->asString();
            form->Exit1Click(form->Exit1);
        }
    });
    look.start(20);
    QCOMPARE(runProgram(*qApp, QString(), QString(), std::make_unique<TCatalogSession>(dir.path())), 0);
    look.stop();
    QVERIFY(indexed);
    QVERIFY(!TCatalogImport::needsLoad(dir.path(), storePath));
    QVERIFY(boxes.calls.empty());   // found: no "End of Table"
    QCOMPARE(found, QStringLiteral("changed after the import"));
    auto store = TStore::open(storePath);
    TQuery q(store.get(), QStringLiteral("SELECT count(*) FROM FILES WHERE Description = 'changed after the import'"));
    QVERIFY(q->step());
    QCOMPARE(q->int64(0), qint64(1));
}

// A catalog without FILES.MB opens with blank descriptions; the start that imports it says
// which file is missing, the next start has nothing new to say.
void TstStartup::missingBlobFileIsToldOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const orvcat::CatalogSummary summary = orvcat::generateCatalog(dir.path(), {40, 19});
    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("FILES.MB"))));
    for (int start = 1; start <= 2; ++start) {
        dialogs::TDialogRecorder boxes;
        QStringList seen;
        QTimer look;
        connect(&look, &QTimer::timeout, qApp, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *form = qobject_cast<TForm1 *>(w);
                if (!form || !form->isVisible() || !form->isActiveWindow() || !seen.isEmpty())
                    continue;
                seen << QString::number(form->tables().Table1.recordCount())
                     << form->tables().Table1Description->asString();
                form->Exit1Click(form->Exit1);
            }
        });
        look.start(20);
        QCOMPARE(runProgram(*qApp, QString(), QString(), std::make_unique<TCatalogSession>(dir.path())), 0);
        look.stop();
        QCOMPARE(seen, QStringList({QString::number(summary.files), QString()}));
        if (start == 1) {
            QCOMPARE(int(boxes.calls.size()), 1);
            QCOMPARE(boxes.calls.front().kind, dialogs::TDialogKind::Message);
            QVERIFY2(boxes.calls.front().text.contains(QLatin1String("the blob file FILES.MB is missing")),
                     qPrintable(boxes.calls.front().text));
        } else {
            QVERIFY(boxes.calls.empty());
        }
    }
}

ORV_BROWSER_TEST_MAIN(TstStartup)
#include "tst_startup.moc"
