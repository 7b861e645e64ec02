// The catalog session: one activity at a time, both connections on one file, a catalog that
// another program replaces while work runs reopened only once the work has ended (its
// result applied to the file it was read from), and work that ends with the session.
#include "catalog_generator.h"
#include "catalogfixture.h"
#include "catalog/catalogsession.h"
#include "catalog/import.h"
#include "db/textmatch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

// The names of a catalog's files, read from its store on a connection of its own.
QStringList storedNames(const QString &storePath)
{
    auto store = TStore::openForReading(storePath);
    TQuery q(store.get(), QStringLiteral("SELECT FileName FROM FILES"));
    QStringList names;
    while (q->step())
        names << q->text(0);
    return names;
}

qint64 countThrough(TStore *store)
{
    TQuery q(store, QStringLiteral("SELECT count(*) FROM FILES"));
    return q->step() ? q->int64(0) : -1;
}

// Holds a runner's work before its body until let go.
struct THold {
    explicit THold(TWorkRunner &runner)
    {
        runner.setStartHook([this](TWorkControl &) {
            started = true;
            while (!letGo)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
    }
    std::atomic<bool> started{false}, letGo{false};
};

} // namespace

class TestCatalogSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void bothConnectionsReadOneFile();
    void oneActivityAtATime();
    void replacedDuringWorkIsReopenedAfter_data();
    void replacedDuringWorkIsReopenedAfter();
    void endingTheSessionEndsItsWork_data();
    void endingTheSessionEndsItsWork();

private:
    QString folder() const { return m_dir->path(); }
    QString storePath() const { return catalogfiles::storePath(folder()); }
    // Another program puts the catalog of `tables` in place of ours: its tables, and a new
    // store built from them.
    void replaceByAnotherProgram(const QString &tables)
    {
        for (const QString &f : catalogfiles::allFiles()) {
            QFile::remove(QDir(folder()).filePath(f));
            QFile::copy(QDir(tables).filePath(f), QDir(folder()).filePath(f));
        }
        TCatalogImport::importCatalog(folder(), storePath());
    }

    QTemporaryDir m_base;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_other;   // the tables of another catalog
};

void TestCatalogSession::initTestCase()
{
    m_other = m_base.filePath(QStringLiteral("other"));
    orvcat::generateCatalog(m_other, {500, 2});
    orvcat::generateCatalog(m_base.filePath(QStringLiteral("first")), {300, 1});
}

void TestCatalogSession::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    orvcat::generateCatalog(folder(), {300, 1});
    qputenv("ORVBROW_ALIAS_ORVALIS", folder().toLocal8Bit());
}

void TestCatalogSession::cleanup()
{
    qunsetenv("ORVBROW_ALIAS_ORVALIS");
}

void TestCatalogSession::bothConnectionsReadOneFile()
{
    // Once both are open, a catalog put in place meanwhile changes neither.
    TCatalogSession session;
    session.open();
    const auto db = session.tables().database();
    qint64 worker = -1;
    db->useWorkerConnection([&](TStore *store) { worker = countThrough(store); });
    QCOMPARE(worker, qint64(300));
    replaceByAnotherProgram(m_other);
    QVERIFY(session.catalogReplaced());
    db->useWorkerConnection([&](TStore *store) { worker = countThrough(store); });
    QCOMPARE(countThrough(db->store()), qint64(300));
    QCOMPARE(worker, qint64(300));
    {
        // Opening again reads the new file through both.
        TCatalogTables again;
        again.open();
        again.database()->useWorkerConnection([&](TStore *store) { worker = countThrough(store); });
        QCOMPARE(again.Table1.recordCount(), qint64(500));
        QCOMPARE(worker, qint64(500));
    }

    // The worker's connection opens when first used: a catalog put in place between the
    // opening and then cannot split them. It is refused instead of read.
    TCatalogSession late;
    late.open();
    replaceByAnotherProgram(QDir(m_base.path()).filePath(QStringLiteral("first")));
    QVERIFY_THROWS_EXCEPTION(EStoreReplaced, late.tables().database()->useWorkerConnection([](TStore *) {}));
}

void TestCatalogSession::oneActivityAtATime()
{
    TCatalogSession session;
    session.open();
    THold hold(session.runner());
    QSignalSpy activity(&session, &TCatalogSession::activityChanged);
    TWork *search = session.findText(true, TTextMatcher(QStringLiteral("e")), {});
    QVERIFY(search);
    QCOMPARE(session.activity(), TCatalogSession::TActivity::Searching);
    for (auto what : {TCatalogSession::TActivity::Preparing, TCatalogSession::TActivity::Updating,
                      TCatalogSession::TActivity::Reopening})
        QVERIFY(!session.canStart(what));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, session.prepareFlags({}));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, session.reopen());
    hold.letGo = true;
    QTRY_VERIFY(session.isIdle());
    QCOMPARE(activity.size(), 2);   // Searching, then Idle
    QVERIFY(session.prepareFlags({}));
    QTRY_VERIFY(session.isIdle());
}

void TestCatalogSession::replacedDuringWorkIsReopenedAfter_data()
{
    QTest::addColumn<QString>("work");
    QTest::newRow("a description search") << "search";
    QTest::newRow("Prepare") << "prepare";
    QTest::newRow("the first import") << "load";
}

// Another program replaces the catalog while work reads or writes it. The work's result is
// applied to the tables of the file it was read from (or, for a write, refused: nothing goes
// into a file nobody will read again); the tables are opened on the new catalog only after.
void TestCatalogSession::replacedDuringWorkIsReopenedAfter()
{
    QFETCH(QString, work);
    const QStringList ours = [this] {
        TCatalogImport::importCatalog(folder(), storePath());
        return storedNames(storePath());
    }();
    if (work == u"load")
        QFile::remove(storePath());
    TCatalogSession session;
    if (work != u"load") {
        session.open();
        // A search before: the worker's connection is open on the catalog as it was.
        if (work == u"search")
            session.tables().database()->useWorkerConnection([](TStore *) {});
    }
    THold hold(session.runner());
    QStringList events;
    connect(&session, &TCatalogSession::reopened, this, [&](const QString &error) {
        events << QStringLiteral("reopened ") + error + QString::number(session.tables().Table1.recordCount());
    });
    QString applied;
    auto then = [&](TWork &w) {
        events << QStringLiteral("then %1").arg(int(w.outcome()));
        TTable &files = session.tables().Table1;
        if (files.active())
            applied = files.fieldByName(QStringLiteral("FileName"))->asString();
        if (w.outcome() == TWork::TOutcome::Failed)
            events << (isStoreReplaced(w.error()) ? QStringLiteral("refused: replaced") : w.errorMessage());
    };
    TWork *w = nullptr;
    if (work == u"search")
        w = session.findText(true, TTextMatcher(QStringLiteral("grid")), then);
    else if (work == u"prepare")
        w = session.prepareFlags(then);
    else
        w = session.startWork(
            TCatalogSession::TActivity::Loading,
            [this](TWorkControl &c) { TCatalogImport::loadCatalog(folder(), storePath(), &c); }, {}, then);
    QVERIFY(w);
    QTRY_VERIFY(hold.started.load());

    replaceByAnotherProgram(m_other);
    if (work != u"load") {
        QVERIFY(session.catalogReplaced());
        // Noticed during the work (the window's activation, a command): it waits.
        QVERIFY(session.reopenIfReplaced());
        QCOMPARE(session.tables().Table1.recordCount(), qint64(ours.size()));
        QVERIFY(events.isEmpty());
    }
    hold.letGo = true;
    QTRY_VERIFY(session.isIdle());
    if (work == u"search") {
        // Its connection had read the catalog before: found there, then the new catalog came.
        QCOMPARE(events, (QStringList{QStringLiteral("then 1"), QStringLiteral("reopened 500")}));
        QVERIFY2(ours.contains(applied), qPrintable(applied));
    } else if (work == u"prepare") {
        QCOMPARE(events, (QStringList{QStringLiteral("then 3"), QStringLiteral("refused: replaced"),
                                      QStringLiteral("reopened 500")}));
    } else {
        // The load finds the catalog the other program put in place; the session opens that,
        // through both connections.
        QCOMPARE(events, QStringList{QStringLiteral("then 1")});
        session.open();
        QCOMPARE(session.tables().Table1.recordCount(), qint64(500));
        qint64 worker = -1;
        session.tables().database()->useWorkerConnection([&](TStore *s) { worker = countThrough(s); });
        QCOMPARE(worker, qint64(500));
    }
    QVERIFY(!session.catalogReplaced());
}

void TestCatalogSession::endingTheSessionEndsItsWork_data()
{
    QTest::addColumn<QString>("work");
    QTest::newRow("a description search") << "search";
    QTest::newRow("Prepare") << "prepare";
    QTest::newRow("the first import") << "load";
}

// Quitting with work under way: the work is cancelled and the session is gone within a
// second; nothing was written.
void TestCatalogSession::endingTheSessionEndsItsWork()
{
    QFETCH(QString, work);
    TCatalogImport::importCatalog(folder(), storePath());
    const QStringList before = storedNames(storePath());
    std::atomic<bool> started{false}, sawCancel{false};
    QElapsedTimer clock;
    {
        TCatalogSession session;
        if (work != u"load")
            session.open();
        // The work runs until it is cancelled.
        session.runner().setStartHook([&](TWorkControl &c) {
            started = true;
            while (!c.cancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            sawCancel = true;
        });
        TWork *w = work == u"search"    ? session.findText(true, TTextMatcher(QStringLiteral("grid")), {})
                   : work == u"prepare" ? session.prepareFlags({})
                                        : session.load();
        QVERIFY(w);
        QTRY_VERIFY(started.load());
        clock.start();
    }
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(sawCancel.load());
    QCOMPARE(storedNames(storePath()), before);
}

QTEST_GUILESS_MAIN(TestCatalogSession)
#include "tst_catalogsession.moc"
