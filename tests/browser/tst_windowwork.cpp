// The window and its work: closing or quitting while work runs ends it within a second, and
// a window that searches, filters, prepares and deletes while another program updates its
// catalog over and over loses nothing, shows no error and leaves the store whole.
#include "../update/updatefixture.h"
#include "browserfixture.h"
#include "testmain.h"

#include "browser/dbfieldlist.h"
#include "browser/orvbrowse1.h"
#include "browser/speedbutton.h"
#include "browser/startup.h"
#include "catalog/import.h"
#include "grid/dialogs.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTimer>

#include <atomic>
#include <thread>

using namespace fixture;

namespace {

// Another program: updates the catalog in DIR from the archives given, one after the other,
// over and over until SECONDS have passed; prints how many updates it made.
// --child DIR SECONDS ARCHIVE...
int runChild(const QStringList &args)
{
    const QString dir = args.value(2);
    const int seconds = args.value(3).toInt();
    const QStringList archives = args.mid(4);
    QElapsedTimer clock;
    clock.start();
    int updates = 0;
    for (int i = 0; clock.elapsed() < seconds * 1000; ++i) {
        TUpdateRequest request;
        request.catalogDirectory = dir;
        request.source = QUrl::fromLocalFile(archives[i % archives.size()]);
        const TUpdateRun r = update(request);
        if (r.outcome != TUpdateRun::TOutcome::Updated) {
            std::fprintf(stderr, "update %d: %s\n", i, qPrintable(r.message));
            return 1;
        }
        ++updates;
    }
    std::printf("%d updates\n", updates);
    return 0;
}

QString integrityOf(const QString &storePath)
{
    auto store = TStore::openForReading(storePath);
    TQuery q(store.get(), QStringLiteral("PRAGMA integrity_check"));
    return q->step() ? q->text(0) : QString();
}

} // namespace

class TstWindowWork : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void closingDuringWorkEndsIt_data();
    void closingDuringWorkEndsIt();
    void quittingDuringTheFirstImportEndsIt();
    void anotherProgramUpdatesWhileTheWindowWorks();
    void writesWaitForTheSearchIndexes();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TstWindowWork::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    orvcat::generateCatalog(m_dir->path(), {300, 21});
    // Opened before, with every index: the window's own work is all there is.
    TCatalogImport::importCatalog(m_dir->path(), catalogfiles::storePath(m_dir->path()));
}

void TstWindowWork::cleanup()
{
}

void TstWindowWork::closingDuringWorkEndsIt_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("a description search") << "search";
    QTest::newRow("Prepare") << "prepare";
    QTest::newRow("a catalog update") << "update";
}

// Closing the window while its work runs cancels the work; the window closes once it has
// ended, within a second, and nothing was changed.
void TstWindowWork::closingDuringWorkEndsIt()
{
    QFETCH(QString, command);
    dialogs::TDialogRecorder boxes;
    TForm1 form(m_dir->path());
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QMap<QString, QByteArray> before = fingerprint(m_dir->path());
    // The work runs until it is cancelled.
    std::atomic<bool> started{false};
    form.session().runner().setStartHook([&](TWorkControl &c) {
        started = true;
        while (!c.cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    if (command == u"search") {
        form.Edit1->setText(QStringLiteral("grid"));
        form.nextbtn->click();
    } else if (command == u"prepare") {
        form.booleans1->trigger();
    } else {
        form.UpdateCatalogNow1->trigger();
    }
    QTRY_VERIFY(started.load());
    QVERIFY(!form.session().isIdle());
    QElapsedTimer clock;
    clock.start();
    form.close();
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 1000);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(form.session().isIdle());
    QCOMPARE(fingerprint(m_dir->path()), before);
    for (const auto &call : boxes.calls)
        QVERIFY2(call.kind != dialogs::TDialogKind::Error, qPrintable(call.text));
}

// Quitting while the first import runs: the program ends within a second and leaves no store.
void TstWindowWork::quittingDuringTheFirstImportEndsIt()
{
    QVERIFY(QFile::remove(catalogfiles::storePath(m_dir->path())));
    dialogs::TDialogRecorder boxes;
    auto session = std::make_unique<TCatalogSession>(m_dir->path());
    std::atomic<bool> started{false};
    session->runner().setStartHook([&](TWorkControl &c) {
        started = true;
        while (!c.cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    QElapsedTimer clock;
    QTimer quit;
    connect(&quit, &QTimer::timeout, this, [&] {
        if (!started || clock.isValid())
            return;
        clock.start();
        QCoreApplication::exit(0);
    });
    quit.start(10);
    const int status = runProgram(*qApp, QString(), QString(), std::move(session));
    quit.stop();
    QVERIFY(clock.isValid());
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(status, 0);
    QVERIFY(!QFile::exists(catalogfiles::storePath(m_dir->path())));
    QVERIFY(boxes.calls.empty());
}

// The soak: another program puts a new catalog in place over and over while the window
// searches, filters, prepares and deletes. Every result belongs to the catalog it was read
// from, no write goes into a replaced store, no error is shown, the store stays whole, and
// the window ends up showing the catalog as it is.
void TstWindowWork::anotherProgramUpdatesWhileTheWindowWorks()
{
    QTemporaryDir archives;
    QStringList zips;
    for (int i = 0; i < 2; ++i) {
        const QString tables = archives.filePath(QStringLiteral("t%1").arg(i));
        orvcat::generateCatalog(tables, {quint64(250 + 100 * i), quint64(30 + i)});
        zips << archives.filePath(QStringLiteral("c%1.zip").arg(i));
        QVERIFY(writeFile(zips.back(), zip(catalogEntries(tables))));
    }
    const int seconds = qEnvironmentVariableIntValue("ORVBROW_SOAK_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("ORVBROW_SOAK_SECONDS")
                            : 6;
    dialogs::TDialogRecorder boxes;   // every question answered with its first button
    TForm1 form(m_dir->path());
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    QProcess other;
    other.start(QCoreApplication::applicationFilePath(),
                QStringList{QStringLiteral("--child"), m_dir->path(), QString::number(seconds)} + zips);
    QVERIFY(other.waitForStarted());
    QRandomGenerator random(7);
    int searches = 0, filters = 0, prepares = 0, deletes = 0, reopens = 0;
    connect(&form.session(), &TCatalogSession::reopened, this, [&] { ++reopens; });
    while (other.state() != QProcess::NotRunning) {
        // What the window's activation does; a reopen that loads holds the window's input.
        form.ReopenIfReplaced();
        waitIdle(form);
        switch (random.bounded(4)) {
        case 0:
            form.Edit1->setText(QStringLiteral("grid"));
            form.nextbtn->isEnabled() ? form.nextbtn->click() : form.firstbtn->click();
            ++searches;
            break;
        case 1:
            form.combo1->setCurrentIndex(random.bounded(form.combo1->count()));
            form.combo1Change(form.combo1);
            ++filters;
            break;
        case 2:
            form.booleans1->trigger();
            ++prepares;
            break;
        default:
            if (!form.tables().Table1.isEmpty()) {
                form.DBGrid1->setFocus();
                QTest::keyClick(form.DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
                ++deletes;
            }
            break;
        }
        waitIdle(form);
        QTest::qWait(random.bounded(20));
    }
    QCOMPARE(other.exitStatus(), QProcess::NormalExit);
    QByteArray failed;   // the other program's own word on a failure, without the engine's notes
    for (const QByteArray &line : other.readAllStandardError().split('\n'))
        if (line.startsWith("update "))
            failed += line;
    QVERIFY2(other.exitCode() == 0, failed.constData());
    const QByteArray made = other.readAllStandardOutput();
    qInfo("%s; the window: %d searches, %d filters, %d Prepare, %d deletes, %d reopens", made.trimmed().constData(),
          searches, filters, prepares, deletes, reopens);
    QVERIFY(made.trimmed().split(' ').value(0).toInt() >= 2);

    for (const auto &call : boxes.calls)
        QVERIFY2(call.kind != dialogs::TDialogKind::Error, qPrintable(call.text));
    // The window shows the catalog as it is, record for record.
    form.ReopenIfReplaced();
    waitIdle(form);
    const QString storePath = catalogfiles::storePath(m_dir->path());
    QCOMPARE(integrityOf(storePath), QStringLiteral("ok"));
    QVERIFY(!form.session().catalogReplaced());
    TTable &files = form.tables().Table1;
    files.setFiltered(false);
    QCOMPARE(files.recordCount(), storeFileCount(m_dir->path()));
}

// A catalog shown before its search indexes are built: the description search runs
// meanwhile; Prepare, Update Catalog Now and Ctrl+Delete wait for the indexes and say why.
void TstWindowWork::writesWaitForTheSearchIndexes()
{
    const QString store = catalogfiles::storePath(m_dir->path());
    QVERIFY(QFile::remove(store));
    TCatalogImport::importCatalog(m_dir->path(), store, nullptr, TSearchIndexes::Later);
    dialogs::TDialogRecorder boxes;
    TForm1 form(m_dir->path());
    // The indexing (the session's first work) goes on until the test lets it.
    std::atomic<int> starts{0};
    std::atomic<bool> letGo{false};
    form.session().runner().setStartHook([&](TWorkControl &c) {
        if (starts++ == 0)
            while (!letGo && !c.cancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    const auto release = qScopeGuard([&] { letGo = true; });
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTRY_VERIFY(form.session().indexingWork());
    QVERIFY(!form.booleans1->isEnabled());
    QVERIFY2(form.booleans1->toolTip().contains(QStringLiteral("indexed for searches")), qPrintable(form.booleans1->toolTip()));
    QVERIFY(!form.UpdateCatalogNow1->isEnabled());
    QVERIFY(!form.UpdateCatalogNow1->toolTip().isEmpty());
    QVERIFY(!form.PageControl1->tabToolTip(1).isEmpty());

    // The search reads the tables beside the indexing.
    form.Edit1->setText(QStringLiteral("component"));
    form.nextbtnClick(form.nextbtn);
    QTRY_COMPARE(form.session().activity(), TCatalogSession::TActivity::Indexing);
    QVERIFY(form.tables().Table1Description->asString().contains(QStringLiteral("component"), Qt::CaseInsensitive));

    // Ctrl+Delete deletes nothing and says why.
    const qint64 before = form.tables().Table1.recordCount();
    boxes.calls.clear();
    form.DBGrid1->setFocus();
    QTest::keyClick(form.DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(int(boxes.calls.size()), 1);
    QCOMPARE(boxes.calls.front().text, QStringLiteral("The catalog is being indexed for searches; files can be deleted "
                                                      "once that has ended."));
    QCOMPARE(form.tables().Table1.recordCount(), before);

    letGo = true;
    QTRY_VERIFY(form.session().isIdle());
    QVERIFY(form.booleans1->isEnabled());
    QVERIFY(form.UpdateCatalogNow1->isEnabled());
    QVERIFY(form.PageControl1->tabToolTip(1).isEmpty());
    QVERIFY(!TCatalogImport::searchIndexesMissing(store));
}

int main(int argc, char *argv[])
{
    TOrvApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--child")
        return runChild(app.arguments());
    app.setApplicationName(QStringLiteral("ORVBrow2"));
    initGridUnit();
    TstWindowWork tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_windowwork.moc"
