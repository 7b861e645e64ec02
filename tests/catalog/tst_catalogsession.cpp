// The catalog session: one activity of the tables at a time with an update beside it, both
// connections on one file, a catalog that another program (or the session's own update)
// replaces while work runs reopened only once the work has ended (its result applied to the
// file it was read from), and work that ends with the session.
#include "catalog_generator.h"
#include "catalogfixture.h"
#include "catalog/catalogsession.h"
#include "catalog/catalogschema.h"
#include "paradox/table.h"
#include "catalog/import.h"
#include "db/textmatch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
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
            ++starts;
            started = true;
            while (!letGo)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
    }
    std::atomic<bool> started{false}, letGo{false};
    std::atomic<int> starts{0};
};

} // namespace

class TestCatalogSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void twoCatalogsSideBySide();
    void openingRightAfterTheLookLooksOnce();
    void sampleIsWrittenAsTheSchemaSays();
    void searchIndexesComeBesideTheTables();
    void bothConnectionsReadOneFile();
    void busyStateSaysWhatMayStart_data();
    void busyStateSaysWhatMayStart();
    void ownUpdateReopensOnceTheTablesAreFree();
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
    // Imported with every index, as a catalog opened before is.
    TCatalogImport::importCatalog(folder(), storePath());
}

void TestCatalogSession::cleanup()
{
}

void TestCatalogSession::bothConnectionsReadOneFile()
{
    // Once both are open, a catalog put in place meanwhile changes neither.
    TCatalogSession session(folder());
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
        TCatalogTables again(folder());
        again.open();
        again.database()->useWorkerConnection([&](TStore *store) { worker = countThrough(store); });
        QCOMPARE(again.Table1.recordCount(), qint64(500));
        QCOMPARE(worker, qint64(500));
    }

    // The worker's connection opens when first used: a catalog put in place between the
    // opening and then cannot split them. It is refused instead of read.
    TCatalogSession late(folder());
    late.open();
    replaceByAnotherProgram(QDir(m_base.path()).filePath(QStringLiteral("first")));
    QVERIFY_THROWS_EXCEPTION(EStoreReplaced, late.tables().database()->useWorkerConnection([](TStore *) {}));
}

void TestCatalogSession::busyStateSaysWhatMayStart_data()
{
    QTest::addColumn<QString>("running");    // s: a description search, p: Prepare, u: an update
    QTest::addColumn<int>("activity");
    QTest::addColumn<QString>("mayStart");   // Searching, Preparing, Loading, Updating, Reopening: + or -
    using A = TCatalogSession::TActivity;
    QTest::newRow("nothing") << "" << int(A::Idle) << "+++++";
    QTest::newRow("a description search") << "s" << int(A::Searching) << "---+-";
    QTest::newRow("Prepare") << "p" << int(A::Preparing) << "-----";
    QTest::newRow("an update") << "u" << int(A::Updating) << "+----";
    QTest::newRow("an update, then a search beside it") << "us" << int(A::Searching) << "-----";
    QTest::newRow("a search, then an update beside it") << "su" << int(A::Searching) << "-----";
}

// The tables do one thing at a time; an update runs beside a description search, which reads
// the catalog in place, but not beside what writes into it or takes the tables away.
void TestCatalogSession::busyStateSaysWhatMayStart()
{
    QFETCH(QString, running);
    QFETCH(int, activity);
    QFETCH(QString, mayStart);
    using A = TCatalogSession::TActivity;
    TCatalogSession session(folder());
    session.open();
    THold hold(session.runner());
    const auto letGo = qScopeGuard([&] { hold.letGo = true; });
    QSignalSpy changes(&session, &TCatalogSession::activityChanged);
    for (QChar c : running) {
        if (c == u's')
            QVERIFY(session.findText(true, TTextMatcher(QStringLiteral("e")), {}));
        else if (c == u'p')
            QVERIFY(session.prepareFlags({}));
        else
            QVERIFY(session.startWork(A::Updating, [](TWorkControl &) {}, {}, {}));
    }
    QCOMPARE(int(session.activity()), activity);
    QCOMPARE(session.isIdle(), running.isEmpty());
    QCOMPARE(session.updateWork() != nullptr, running.contains(u'u'));
    QCOMPARE(changes.size(), running.size());
    const A kinds[] = {A::Searching, A::Preparing, A::Loading, A::Updating, A::Reopening};
    for (int i = 0; i < 5; ++i)
        QVERIFY2(session.canStart(kinds[i]) == (mayStart[i] == u'+'), QMetaEnum::fromType<A>().valueToKey(int(kinds[i])));
    QVERIFY(!session.canStart(A::Idle));
    // What may not start is refused.
    if (mayStart[1] == u'-')
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, session.prepareFlags({}));
    if (mayStart[3] == u'-')
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, session.startWork(A::Updating, [](TWorkControl &) {}, {}, {}));
    if (mayStart[4] == u'-')
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, session.reopen());
    hold.letGo = true;
    QTRY_VERIFY(session.isIdle());
    QCOMPARE(session.activity(), A::Idle);
    QCOMPARE(changes.size(), 2 * running.size());
    if (!changes.isEmpty())
        QCOMPARE(changes.last().first().value<A>(), A::Idle);
}

// The session's own update puts a new catalog in place while a description search runs: the
// tables are opened on it once the search has ended, once, without a word of another program.
void TestCatalogSession::ownUpdateReopensOnceTheTablesAreFree()
{
    using A = TCatalogSession::TActivity;
    TCatalogSession session(folder());
    session.open();
    session.tables().database()->useWorkerConnection([](TStore *) {});
    const qint64 before = session.tables().Table1.recordCount();
    // The search (the first work) waits until let go; the update runs at once.
    std::atomic<int> starts{0};
    std::atomic<bool> searchGoes{false};
    session.runner().setStartHook([&](TWorkControl &) {
        if (starts++ == 0)
            while (!searchGoes)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    const auto letGo = qScopeGuard([&] { searchGoes = true; });
    QStringList events;
    connect(&session, &TCatalogSession::reopened, this, [&](const QString &error) { events << QStringLiteral("reopened ") + error; });
    connect(&session, &TCatalogSession::replacedReopened, this, [&] { events << QStringLiteral("replaced"); });
    QVERIFY(session.findText(true, TTextMatcher(QStringLiteral("grid")), [&](TWork &w) {
        events << QStringLiteral("search %1 on %2").arg(int(w.outcome())).arg(session.tables().Table1.recordCount());
    }));
    QTRY_COMPARE(starts.load(), 1);
    // The update: the other catalog, put in place by the body; the reopening asked for after.
    session.startWork(
        A::Updating, [this](TWorkControl &) { replaceByAnotherProgram(m_other); }, {},
        [&](TWork &w) {
            events << QStringLiteral("update %1").arg(int(w.outcome()));
            session.reopenAfterUpdate([&](const QString &error) { events << QStringLiteral("then ") + error; });
        });
    QTRY_COMPARE(events, QStringList{QStringLiteral("update 1")});
    // In place, but the search still has the tables: they read the catalog it reads.
    QVERIFY(session.catalogReplaced());
    QCOMPARE(session.activity(), A::Searching);
    // Noticed meanwhile (the window's activation): still the update's reopening, later.
    QVERIFY(session.reopenIfReplaced());
    QCOMPARE(session.tables().Table1.recordCount(), before);
    QCOMPARE(events.size(), 1);

    searchGoes = true;
    QTRY_VERIFY(session.isIdle());
    QVERIFY(!session.catalogReplaced());
    QCOMPARE(session.tables().Table1.recordCount(), qint64(500));
    QVERIFY(before != 500);
    // The search's result went to the catalog it read; then the one reopening, as the
    // update's own.
    QCOMPARE(events, (QStringList{QStringLiteral("update 1"), QStringLiteral("search 1 on %1").arg(before),
                                  QStringLiteral("reopened "), QStringLiteral("then ")}));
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
    TCatalogSession session(folder());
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
    QTest::newRow("an update") << "update";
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
        TCatalogSession session(folder());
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
                   : work == u"update"
                       ? session.startWork(TCatalogSession::TActivity::Updating, [](TWorkControl &) {}, {}, {})
                       : session.load();
        QVERIFY(w);
        QTRY_VERIFY(started.load());
        clock.start();
    }
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(sawCancel.load());
    QCOMPARE(storedNames(storePath()), before);
}

// Catalogs opened on the folders the caller names, side by side, with no alias named anywhere:
// each session reads its own, and its work runs on its own catalog.
void TestCatalogSession::twoCatalogsSideBySide()
{
    QTemporaryDir a, b;
    orvcat::generateCatalog(a.path(), {120, 3});
    orvcat::generateCatalog(b.path(), {45, 4});
    QVERIFY(qEnvironmentVariableIsEmpty("ORVBROW_ALIAS_ORVALIS"));
    TCatalogSession first(a.path()), second(b.path());
    first.open();
    second.open();
    // Imported just now, their search indexes come beside the tables.
    QTRY_VERIFY(first.isIdle() && second.isIdle());
    QCOMPARE(first.tables().Table1.recordCount(), 120);
    QCOMPARE(second.tables().Table1.recordCount(), 45);
    QVERIFY(first.tables().database() != second.tables().database());
    QCOMPARE(first.tables().database()->directory(), QDir(a.path()).absolutePath());
    QVERIFY(catalogfiles::storePath(a.path()) == first.tables().database()->store()->path());
    // A catalog moved to another folder (where an update had to put it) is read from there
    // from the next opening on.
    second.setDirectory(a.path());
    QCOMPARE(second.tables().Table1.recordCount(), 45);
    QSignalSpy reopened(&second, &TCatalogSession::reopened);
    second.reopen();
    QTRY_COMPARE(reopened.size(), 1);
    QCOMPARE(reopened.first().first().toString(), QString());
    QCOMPARE(second.tables().Table1.recordCount(), 120);
    QTRY_VERIFY(second.isIdle());
    second.setDirectory(b.path());
    second.reopen();
    QTRY_COMPARE(reopened.size(), 2);
    QCOMPARE(second.tables().Table1.recordCount(), 45);
    QTRY_VERIFY(second.isIdle());
    // Prepare in one leaves the other alone.
    bool prepared = false;
    first.prepareFlags([&](TWork &w) { prepared = w.outcome() == TWork::TOutcome::Done; });
    QTRY_VERIFY(prepared);
    QVERIFY(first.tables().Table1.eof());
    QVERIFY(second.tables().Table1.bof());
}

// The start asks whether the catalog needs a load and opens it right after: the opening does
// not look at the folder and the store again. Table files put in place in between are seen
// as a catalog put in place after the opening (and any other opening imports them).
void TestCatalogSession::openingRightAfterTheLookLooksOnce()
{
    TCatalogSession session(folder());
    QVERIFY(!session.needsLoad());
    for (const QString &f : catalogfiles::allFiles()) {
        QFile::remove(QDir(folder()).filePath(f));
        QVERIFY(QFile::copy(QDir(m_other).filePath(f), QDir(folder()).filePath(f)));
    }
    session.open();
    QCOMPARE(session.tables().Table1.recordCount(), 300);

    TCatalogSession later(folder());
    later.open();
    QCOMPARE(later.tables().Table1.recordCount(), 500);
    QVERIFY(session.catalogReplaced());
    // A look that found a load needed stands for nothing: that opening imports.
    const QString first = QDir(m_base.path()).filePath(QStringLiteral("first"));
    for (const QString &f : catalogfiles::allFiles()) {
        QFile::remove(QDir(folder()).filePath(f));
        QVERIFY(QFile::copy(QDir(first).filePath(f), QDir(folder()).filePath(f)));
    }
    TCatalogSession third(folder());
    QVERIFY(third.needsLoad());
    third.open();
    QCOMPARE(third.tables().Table1.recordCount(), 300);
    QVERIFY(later.catalogReplaced());
}

// The sample catalog is written from the schema: each table in the file named after it, the
// blob file beside those with memos, the fields the store keeps in their declared order and
// kinds, and the six files are all the folder holds.
void TestCatalogSession::sampleIsWrittenAsTheSchemaSays()
{
    QTemporaryDir dir;
    orvcat::generateCatalog(dir.path(), {40, 5});
    QStringList expected;
    for (const catalogschema::TTableDecl &decl : catalogschema::tables()) {
        expected << decl.file();
        if (!decl.blobFile().isEmpty())
            expected << decl.blobFile();
        const paradox::Table table = paradox::Table::open(QDir(dir.path()).filePath(decl.file()));
        const QList<TFieldDef> declared = decl.storeFields();
        QCOMPARE(table.fieldCount(), int(declared.size()));
        for (int i = 0; i < declared.size(); ++i) {
            QCOMPARE(table.fields()[i].name, declared[i].name);
            const bool memo = table.fields()[i].type == paradox::FieldType::Memo;
            QCOMPARE(memo, declared[i].type == TFieldType::ftMemo);
        }
        QVERIFY(table.recordCount() > 0);
    }
    QCOMPARE(expected, catalogfiles::allFiles());
    QStringList held = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    std::sort(expected.begin(), expected.end());
    QCOMPARE(held, expected);
}

// A catalog imported without its search indexes and its files' authors is browsed at once:
// the session builds them beside the tables, which searches read meanwhile, and the current
// file's authors are read then; writes and a new catalog wait for them. A cancel adds none,
// and the next opening builds them again.
void TestCatalogSession::searchIndexesComeBesideTheTables()
{
    using A = TCatalogSession::TActivity;
    QFile::remove(storePath());
    TCatalogImport::importCatalog(folder(), storePath(), nullptr, TSearchIndexes::Later);
    QVERIFY(TCatalogImport::searchIndexesMissing(storePath()));
    QVERIFY(!TCatalogImport::needsLoad(folder(), storePath(), TSearchIndexes::Later));
    QVERIFY(TCatalogImport::needsLoad(folder(), storePath()));
    const auto links = [this] {
        const std::unique_ptr<TStore> store = TStore::openForReading(storePath());
        TQuery q(store.get(), QStringLiteral("SELECT count(*) FROM FILESAUT"));
        return q->step() ? q->int64(0) : -1;
    };
    QCOMPARE(links(), 0);
    const qint64 published = paradox::Table::open(QDir(folder()).filePath(QStringLiteral("FILESAUT.DB"))).recordCount();
    QVERIFY(published > 0);
    for (const bool cancel : {true, false}) {
        TCatalogSession session(folder());
        THold hold(session.runner());
        const auto letGo = qScopeGuard([&] { hold.letGo = true; });
        session.open();
        QCOMPARE(session.tables().Table1.recordCount(), 300);
        QTRY_VERIFY(session.indexingWork());
        QCOMPARE(session.activity(), A::Indexing);
        QVERIFY(!session.isIdle());
        QVERIFY(session.canStart(A::Searching));
        QVERIFY(session.canStart(A::Listing));
        for (const A waits : {A::Preparing, A::Updating, A::Reopening, A::Loading})
            QVERIFY2(!session.canStart(waits), QMetaEnum::fromType<A>().valueToKey(int(waits)));
        QSignalSpy indexed(&session, &TCatalogSession::indexed);
        if (cancel)
            session.cancelWork();
        hold.letGo = true;
        QTRY_VERIFY(session.isIdle());
        QCOMPARE(indexed.size(), cancel ? 0 : 1);
        QCOMPARE(TCatalogImport::searchIndexesMissing(storePath()), cancel);
        QCOMPARE(links(), cancel ? 0 : published);
        if (!cancel) {
            // The current file's authors, as a file with some shows them.
            TCatalogTables &t = session.tables();
            while (!t.Table1.eof() && t.Table5.isEmpty())
                t.Table1.next();
            QVERIFY(!t.Table5.isEmpty());
            QVERIFY(!t.Table4AuthorName->asString().isEmpty());
        }
    }
    QVERIFY(!catalogIndexesMissing({{QStringLiteral("layout"), TStore::openForReading(storePath())->meta(QStringLiteral("layout"))}}));
    // Built later, they are the ones an import builds at once.
    const std::unique_ptr<TStore> store = TStore::openForReading(storePath());
    QVERIFY(store->hasTextIndex(catalogschema::kFiles, QStringLiteral("Description")));
}

QTEST_GUILESS_MAIN(TestCatalogSession)
#include "tst_catalogsession.moc"
