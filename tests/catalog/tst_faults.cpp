// Faults the catalog must survive: read-only media, a full disk, a killed program, a
// second program writing the same catalog.
#include "catalog_generator.h"
#include "catalogfixture.h"
#include "../common/testcontrol.h"
#include "../common/scratchmount.h"
#include "catalog/import.h"
#include "catalog/importlock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <functional>
#include <sqlite3.h>

namespace {

// Puts catalogs through disk faults, kills and competing programs, then checks that the data is
// whole and the error says why. The binary has two roles: main hands a start with --child to
// runChild, which does one job in a second process, and otherwise runs the tests. Several jobs
// print a line on reaching the point a test waits for, so the test can kill the child or work
// beside it at a known moment. runChild returns 0 when the job is done, 1 after a database error,
// whose text goes to stderr, and 2 for an unknown job.
int runChild(const QStringList &args)
{
    // args: --child WHAT DIR [NAME]
    const QString what = args.value(2), dir = args.value(3);
    try {
        if (what == u"import") {
            TCatalogImport::importCatalog(dir, catalogfiles::storePath(dir));
            return 0;
        }
        if (what == u"lock") {
            const TImportLock lock(catalogfiles::storePath(dir));
            std::printf("locked\n");
            // Output to a pipe is buffered, so without the flush the parent would not see the line
            // while this process sleeps.
            std::fflush(stdout);
            QThread::sleep(60);   // until killed
            return 0;
        }
        if (what == u"load") {
            // Opens the catalog as the program does and says whether it imported or waited;
            // with "slow", the import pauses once it is under way, until the file "go" is
            // in the catalog's folder.
            bool imported = false, waited = false;
            const bool slow = args.value(4) == u"slow";
            TTestControl control([&](const TWorkProgress &p) {
                if (!p.note.isEmpty()) {
                    // Only the first note is printed, however often the wait reports itself.
                    if (!waited)
                        std::fprintf(stderr, "%s\n", qPrintable(p.note));
                    waited = true;
                }
                // A report with a total is taken as the sign that an import runs. Later ones
                // return here, so the line is printed once and the pause happens once.
                if (p.total <= 0 || imported)
                    return;
                imported = true;
                std::printf("importing\n");
                std::fflush(stdout);
                // Waits at most 1200 times 50 ms, one minute, so the child does not hang for good
                // if its parent never writes "go". Without "slow" the loop ends at once.
                for (int i = 0; slow && i < 1200 && !QFile::exists(dir + QStringLiteral("/go")); ++i)
                    QThread::msleep(50);
            });
            QStringList warnings;
            TCatalogTables cat(dir);
            // Importing or waiting happens inside openCatalogFolder, so both flags have their
            // final values when the summary line is printed.
            cat.open(openCatalogFolder(dir, &control, &warnings));
            for (const QString &w : warnings)
                std::fprintf(stderr, "%s\n", qPrintable(w));
            std::printf("%lld records, imported %d, waited %d\n", static_cast<long long>(cat.Table1.recordCount()),
                        int(imported), int(waited));
            return 0;
        }
        TCatalogTables cat(dir);
        cat.open();
        if (what == u"prepare") {
            // Stops in the middle of the statement, the first records written but not
            // committed, until killed.
            prepareFlags(cat, [](const TWorkProgress &p) {
                // A report with nothing done comes too early; returning lets the statement go on
                // until records have been written.
                if (p.done == 0)
                    return;
                std::printf("writing\n");
                std::fflush(stdout);
                QThread::sleep(60);
            });
            return 0;
        }
        if (what == u"delete") {
            // After setKey the assignment sets the value to search for, not the record's field.
            // gotoNearest also stops at a neighbour, so the name passed must exist or another
            // record is deleted.
            cat.Table1.setKey();
            cat.Table1FileName->setAsString(args.value(4));
            cat.Table1.gotoNearest();
            cat.Table1.deleteRecord();
            return 0;
        }
        if (what == u"hold") {
            // Keeps a write open so that the other program has to wait for it.
            TStoreTransaction open(cat.database()->store());
            cat.Table1.edit();
            cat.Table1Free->setAsBoolean(true);
            cat.Table1.post();
            std::printf("holding\n");
            std::fflush(stdout);
            // Longer than the 7 seconds within which secondProgramHoldsTheWriteLock expects its
            // own post to give up.
            QThread::sleep(8);
            return 0;
        }
    } catch (const EDatabaseError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 2;
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void readOnlyStoreBrowsesAndRefusesChanges();
    void fullDiskDuringPostKeepsTheRecord();
    void fullDiskDuringImportKeepsTheOldCatalog();
    void killDuringPrepareWritesNothing();
    void killDuringImportLeavesTheOldStore();
    void secondProgramDeletesWhileWeBrowse();
    void secondProgramHoldsTheWriteLock();
    void twoProgramsLoadingOneCatalogImportItOnce();
    void lockOfAKilledProgramIsTakenOver();
    void readOnlyCatalogLoadsIntoTheCache();

private:
    // The process has no parent object, so the caller owns it; the tests put it in a unique_ptr.
    // With "--child" in front, the job is argument 2 and the folder argument 3, as runChild reads
    // them.
    static QProcess *startChild(const QStringList &args)
    {
        auto *p = new QProcess;
        p->start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child")} + args);
        p->waitForStarted();
        return p;
    }
};

void TestFaults::readOnlyStoreBrowsesAndRefusesChanges()
{
    QTemporaryDir dir;
    ScratchMount mount(dir.path(), 4096);
    if (!mount.ok())
        QSKIP("cannot mount a scratch file system here");
    {
        // The store is filled directly, without an import, and the block ends its life before the
        // file system turns read-only.
        auto store = TStore::open(catalogfiles::storePath(dir.path()), true);
        createCatalogTables(store.get());
        store->insertRow(QStringLiteral("FILESCAT"), CatalogFixture::fields("FILESCAT"), {1, QStringLiteral("C")});
        for (int i = 1; i <= 3; ++i)
            store->insertRow(QStringLiteral("FILES"), CatalogFixture::fields("FILES"),
                             {QStringLiteral("f%1").arg(i), i, QStringLiteral("d"), 1, QVariant(), QVariant(),
                              QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QStringLiteral("1"),
                              QStringLiteral("2000-01-01"), QStringLiteral("2000-01-01"), 10, QVariant(), QVariant(),
                              QStringLiteral("text"), QVariant()});
    }
    QVERIFY(mount.makeReadOnly());
    TCatalogTables cat(dir.path());
    cat.open();
    QCOMPARE(cat.Table1.recordCount(), qint64(3));
    cat.Table1.last();
    QCOMPARE(cat.Table1FileName->asString(), QStringLiteral("f3"));
    QVERIFY(!cat.Table1.canModify());
    // Each lambda has a type of its own, so they are wrapped in std::function to share one list.
    for (auto attempt : {std::function<void()>([&] { cat.Table1.edit(); }),
                         std::function<void()>([&] { cat.Table1.deleteRecord(); }),
                         std::function<void()>([&] { prepareFlags(cat); })}) {
        try {
            attempt();
            QFAIL("no error");
        } catch (const EDatabaseError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("read-only")), qPrintable(e.message()));
        }
    }
    QCOMPARE(cat.Table1.recordCount(), qint64(3));
    // Free was stored as null, so neither the edit nor Prepare left anything behind.
    QVERIFY(cat.Table1Free->isNull());
    // A view with nothing to rewrite asks nothing of the store: no error.
    cat.Table1.setFilter(QStringLiteral("(filecatid=2)"));
    cat.Table1.setFiltered(true);
    QCOMPARE(cat.Table1.recordCount(), qint64(0));
    prepareFlags(cat);
    QVERIFY(cat.Table1.eof());
}

void TestFaults::fullDiskDuringPostKeepsTheRecord()
{
    QTemporaryDir dir;
    ScratchMount mount(dir.path(), 1024);
    if (!mount.ok())
        QSKIP("cannot mount a scratch file system here");
    orvcat::generateCatalog(dir.path(), {20, 1});
    QString before;
    {
        TCatalogTables cat(dir.path());
        cat.open();
        before = cat.Table1Description->asString();
        // The disk is filled only after opening, because opening imports the catalog and needs
        // room itself.
        mount.fill(16 * 1024);
        cat.Table1.edit();
        cat.Table1Description->setAsString(QString(400000, u'z'));
        try {
            cat.Table1.post();
            QFAIL("no error");
        } catch (const EDatabaseError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("disk is full")), qPrintable(e.message()));
        }
        // The failed post leaves the record in editing with the new text; cancel goes back to the
        // stored one.
        cat.Table1.cancel();
        QCOMPARE(cat.Table1Description->asString(), before);
    }
    // Removes what fill wrote, so that the check and the second opening have room to work.
    QFile::remove(dir.filePath(QStringLiteral("filler")));
    QCOMPARE(integrity(catalogfiles::storePath(dir.path())), QStringLiteral("ok"));
    TCatalogTables again(dir.path());
    again.open();
    // Read through a new opening, so this is what the store holds and not what the first view
    // remembered.
    QCOMPARE(again.Table1Description->asString(), before);
}

void TestFaults::fullDiskDuringImportKeepsTheOldCatalog()
{
    QTemporaryDir dir;
    ScratchMount mount(dir.path(), 4096);
    if (!mount.ok())
        QSKIP("cannot mount a scratch file system here");
    orvcat::generateCatalog(dir.path(), {30, 2});
    {
        TCatalogTables cat(dir.path());
        cat.open();
        // This opening also creates the store of 30 records that has to outlast the failed import.
        QCOMPARE(cat.Table1.recordCount(), qint64(30));
    }
    // A bigger catalog arrives, with no room left for its store.
    orvcat::generateCatalog(dir.path(), {1500, 3});
    mount.fill(64 * 1024);
    TCatalogTables cat(dir.path());
    cat.open();
    // Opening does not fail when the import does: it shows the 30 old records and gives the reason
    // as a warning.
    QCOMPARE(cat.Table1.recordCount(), qint64(30));
    const QStringList warnings = cat.takeWarnings();
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].contains(QStringLiteral("disk is full")), qPrintable(warnings[0]));
    // The new store is built beside the old one under this name, and a failed import must not
    // leave it taking up space.
    QVERIFY(!QFile::exists(catalogfiles::storePath(dir.path()) + QStringLiteral(".new")));
}

void TestFaults::killDuringPrepareWritesNothing()
{
    // "Prepare" writes every record in one statement of one transaction: killed while the
    // statement runs, the program leaves the catalog as it was, and the next one does all.
    QTemporaryDir dir;
    orvcat::generateCatalog(dir.path(), {20000, 4});
    // Counts the flags of the current record that are null; a flag set to false is not blank.
    auto blanksOf = [](TCatalogTables &cat) {
        int blanks = 0;
        for (TField *f : {cat.Table1D10, cat.Table1D20, cat.Table1D30, cat.Table1D40, cat.Table1C10,
                          cat.Table1C30, cat.Table1J10, cat.Table1Free, cat.Table1WithSource})
            blanks += f->isNull() ? 1 : 0;
        return blanks;
    };
    // Opens the catalog anew on each call, so it sees only what was committed.
    auto blankRecords = [&] {
        TCatalogTables cat(dir.path());
        cat.open();
        int records = 0;
        for (cat.Table1.first(); !cat.Table1.eof(); cat.Table1.next())
            records += blanksOf(cat) > 0 ? 1 : 0;
        return records;
    };
    const int before = blankRecords();
    // With few blanks Prepare would have little to write and the kill would prove nothing.
    QVERIFY(before > 1000);
    std::unique_ptr<QProcess> child(startChild({QStringLiteral("prepare"), dir.path()}));
    // The child prints its line from inside the statement and then sleeps, so the kill below falls
    // before the commit.
    QVERIFY(child->waitForReadyRead(60000));
    QCOMPARE(child->readLine().trimmed(), QByteArray("writing"));
    ::kill(pid_t(child->processId()), SIGKILL);
    child->waitForFinished();
    QCOMPARE(integrity(catalogfiles::storePath(dir.path())), QStringLiteral("ok"));
    QCOMPARE(blankRecords(), before);
    {
        TCatalogTables cat(dir.path());
        cat.open();
        prepareFlags(cat);
    }
    // The killed run left nothing that stops a later one: a single Prepare fills every blank.
    QCOMPARE(blankRecords(), 0);
}

void TestFaults::killDuringImportLeavesTheOldStore()
{
    QTemporaryDir dir;
    orvcat::generateCatalog(dir.path(), {50, 5});
    { TCatalogTables cat(dir.path()); cat.open(); }
    // A large catalog, so that the import is likely to be still running when the kill comes.
    orvcat::generateCatalog(dir.path(), {100000, 6});
    std::unique_ptr<QProcess> child(startChild({QStringLiteral("import"), dir.path()}));
    // Nothing tells how far the child is after 300 ms; it may be starting, importing or done, and
    // the checks below allow for each.
    QTest::qWait(300);
    ::kill(pid_t(child->processId()), SIGKILL);
    child->waitForFinished();
    const QString store = catalogfiles::storePath(dir.path());
    QCOMPARE(integrity(store), QStringLiteral("ok"));
    {
        // The old catalog is still whole.
        auto s = TStore::open(store);
        TQuery q(s.get(), QStringLiteral("SELECT count(*) FROM FILES"));
        QVERIFY(q->step());
        // 50 means the old store is still in place, 100000 that the import finished before the
        // kill. Any other number would be a half-filled store.
        QVERIFY(q->int64(0) == 50 || q->int64(0) == 100000);
    }
    // The next start imports the new catalog over what the killed one left.
    TCatalogTables cat(dir.path());
    cat.open();
    QCOMPARE(cat.Table1.recordCount(), qint64(100000));
    QVERIFY(!QFile::exists(store + QStringLiteral(".new")));
}

void TestFaults::secondProgramDeletesWhileWeBrowse()
{
    QTemporaryDir dir;
    orvcat::generateCatalog(dir.path(), {40, 7});
    TCatalogTables cat(dir.path());
    cat.open();
    // Moves off the record the table opens on, so that the one deleted has others around it.
    cat.Table1.moveBy(5);
    const QString name = cat.Table1FileName->asString();
    std::unique_ptr<QProcess> child(startChild({QStringLiteral("delete"), dir.path(), name}));
    QVERIFY(child->waitForFinished(30000));
    QCOMPARE(child->exitCode(), 0);
    // Our view still shows the record; changing it says what happened.
    cat.Table1.edit();
    cat.Table1Free->setAsBoolean(true);
    try {
        cat.Table1.post();
        QFAIL("no error");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("another program")), qPrintable(e.message()));
    }
    cat.Table1.cancel();
    cat.Table1.first();
    // Going back to the start after the cancel brings the view up to date: 40 records less the
    // deleted one.
    QCOMPARE(cat.Table1.recordCount(), qint64(39));
    cat.Table1.setKey();
    cat.Table1FileName->setAsString(name);
    cat.Table1.gotoNearest();
    // The search stops at a neighbour, as the name itself is gone.
    QVERIFY(cat.Table1FileName->asString() != name);
}

void TestFaults::secondProgramHoldsTheWriteLock()
{
    QTemporaryDir dir;
    orvcat::generateCatalog(dir.path(), {40, 8});
    { TCatalogTables warm(dir.path()); warm.open(); }
    // The catalog was opened once just above, so its import is over and neither program has to
    // import while the write is held.
    std::unique_ptr<QProcess> child(startChild({QStringLiteral("hold"), dir.path()}));
    // The child prints only after its post, so from here on the write lock is taken.
    QVERIFY(child->waitForReadyRead(30000));
    TCatalogTables cat(dir.path());
    cat.open();
    // Reading goes on while the other program writes.
    QCOMPARE(cat.Table1.recordCount(), qint64(40));
    cat.Table1.last();
    cat.Table1.edit();
    cat.Table1D10->setAsBoolean(true);
    QElapsedTimer waited;
    waited.start();
    try {
        cat.Table1.post();
        QFAIL("no error");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("another program")), qPrintable(e.message()));
    }
    // The child holds the lock for 8 seconds, so a shorter wait shows that the post gave up by
    // itself and did not just outlast the holder.
    QVERIFY(waited.elapsed() < 7000);
    child->waitForFinished(20000);
    // Once it is done, the change we kept pending goes in.
    cat.Table1.post();
    QCOMPARE(cat.Table1.state(), TDataSetState::dsBrowse);
}

void TestFaults::twoProgramsLoadingOneCatalogImportItOnce()
{
    QTemporaryDir dir;
    orvcat::generateCatalog(dir.path(), {20000, 9});
    // The second program starts while the first one is importing (and holds it there).
    std::unique_ptr<QProcess> first(startChild({QStringLiteral("load"), dir.path(), QStringLiteral("slow")}));
    QVERIFY(first->waitForReadyRead(60000));
    // Reading this line here takes it out of the output, which is why the comparison further down
    // expects the summary alone.
    QCOMPARE(first->readLine(), QByteArray("importing\n"));
    std::unique_ptr<QProcess> second(startChild({QStringLiteral("load"), dir.path()}));
    // The first goes on once the second says it waits, however slowly the second started.
    QByteArray secondErr;
    // waitForReadyRead watches the current read channel only. On stdout it would wait for the
    // second program's summary, which cannot come before "go" is written.
    second->setReadChannel(QProcess::StandardError);
    while (!secondErr.contains("Waiting for another program") && second->waitForReadyRead(60000))
        secondErr += second->readAllStandardError();
    // An empty file is enough, as the first program only looks whether it exists.
    QVERIFY(QFile(dir.filePath(QStringLiteral("go"))).open(QIODevice::WriteOnly));
    QVERIFY(first->waitForFinished(60000));
    QVERIFY(second->waitForFinished(60000));
    secondErr += second->readAllStandardError();
    QCOMPARE(first->readAllStandardOutput(), QByteArray("20000 records, imported 1, waited 0\n"));
    // The second program's whole output is its summary, with no "importing" before it: it used the
    // store the first one made.
    QCOMPARE(second->readAllStandardOutput(), QByteArray("20000 records, imported 0, waited 1\n"));
    QVERIFY2(secondErr.contains("Waiting for another program to finish loading the catalog"), secondErr.constData());
    QVERIFY2(!secondErr.contains("Cannot"), secondErr.constData());
    QCOMPARE(first->exitCode(), 0);
    QCOMPARE(second->exitCode(), 0);
    const QString store = catalogfiles::storePath(dir.path());
    QVERIFY(!QFile::exists(store + QStringLiteral(".new")));
    // The lock file has to go with the last of the two programs, or it would stay in the folder.
    QVERIFY(!QFile::exists(TImportLock::lockPath(store)));
}

void TestFaults::lockOfAKilledProgramIsTakenOver()
{
    QTemporaryDir dir;
    orvcat::generateCatalog(dir.path(), {30, 10});
    const QString store = catalogfiles::storePath(dir.path());
    std::unique_ptr<QProcess> holder(startChild({QStringLiteral("lock"), dir.path()}));
    // The line comes after the child has taken the lock, so the attempt below is sure to meet a
    // holder.
    QVERIFY(holder->waitForReadyRead(30000));
    QStringList heard;
    // Returning false ends the wait: the first two calls return true and the third false, so the
    // constructor throws after exactly three notes.
    auto giveUpAfterThree = [&](const QString &text) {
        heard << text;
        return heard.size() < 3;
    };
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, TImportLock{store, giveUpAfterThree});
    QCOMPARE(heard, QStringList(3, QStringLiteral("Waiting for another program to finish loading the catalog…")));
    ::kill(pid_t(holder->processId()), SIGKILL);
    holder->waitForFinished();
    QVERIFY(QFile::exists(TImportLock::lockPath(store)));   // left behind, but no longer held
    // Emptied so that the next lock shows whether it had to wait at all.
    heard.clear();
    {
        // Kept for the whole block, so the opening below runs its import while this object still
        // has the lock.
        const TImportLock lock(store, giveUpAfterThree);
        QVERIFY(heard.isEmpty());
        // Holding it, this program may still import (the import takes it again).
        TCatalogTables cat(dir.path());
        cat.open();
        QCOMPARE(cat.Table1.recordCount(), qint64(30));
    }
    QVERIFY(!QFile::exists(TImportLock::lockPath(store)));
}

void TestFaults::readOnlyCatalogLoadsIntoTheCache()
{
    QTemporaryDir dir;
    ScratchMount mount(dir.path(), 4096);
    if (!mount.ok())
        QSKIP("cannot mount a scratch file system here");
    orvcat::generateCatalog(dir.path(), {40, 11});
    // Made read-only before the first opening, so the import has to find another place for its
    // store.
    QVERIFY(mount.makeReadOnly());
    // Asked for only after the folder became read-only, since the path is then expected to lie
    // outside it.
    const QString store = catalogfiles::storePath(dir.path());
    QVERIFY(!store.startsWith(dir.path()));
    {
        TCatalogTables cat(dir.path());
        cat.open();
        QCOMPARE(cat.Table1.recordCount(), qint64(40));
        QVERIFY(cat.takeWarnings().isEmpty());
    }
    QVERIFY(QFile::exists(store));
    QVERIFY(!QFile::exists(TImportLock::lockPath(store)));
    // The store is not in the temporary folder and would outlive it, so it is removed here with
    // SQLite's two side files.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(store + QLatin1String(suffix));
}

// Written out in place of Qt's test macro because the same program also serves as the child
// process.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Decided before qExec, which would take --child for an unknown test option. The application
    // object has to exist first, as runChild gets its arguments from it.
    if (argc > 1 && QByteArray(argv[1]) == "--child")
        return runChild(app.arguments());
    TestFaults t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_faults.moc"
