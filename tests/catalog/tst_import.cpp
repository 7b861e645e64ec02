/*
 * Writes small generated catalogs of Paradox tables into temporary folders, lets opening the
 * catalog or a direct import turn them into a SQLite store, and compares the store with the tables
 * as the Paradox reader gives them. Most cases follow one path: generate, then damage, patch or
 * move a table, then open and look at the records, the warnings and the files left in the folder.
 * The last two work below that level, on the import lock between threads and on a store that is
 * replaced while a connection still has it open. Opening catalogs in inner blocks matters
 * throughout, as their end closes the store before the tables change.
 */
#include "../common/rawtable.h"
#include "catalog_generator.h"
#include "catalog/catalogfiles.h"
#include "catalog/catalogschema.h"
#include "catalog/catalogtables.h"
#include "catalog/import.h"
#include "../common/testcontrol.h"
#include "catalog/importlock.h"
#include "db/session.h"
#include "db/store.h"
#include "paradox/table.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <optional>
#include <thread>
#include <utime.h>

class TestImport : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function; a failed check here skips that function.
    void init()
    {
        QVERIFY(dir.isValid());
    }
    void importedCatalogMatchesTheTables();
    void freshTablesAreImportedAgain();
    void failedImportKeepsTheOldStore();
    void corruptCatalogWithoutStoreNamesTheFile();
    void missingCategoryTable();
    void valuesTheStoreCannotHoldAreLeftBlank_data();
    void valuesTheStoreCannotHoldAreLeftBlank();
    void missingBlobFileLeavesDescriptionsBlank();
    void foreignStoreIsRebuilt();
    void importLockNestsAndMakesOtherThreadsWait();
    void oldStoreStaysWithWhoeverHasItOpen();

private:
    // Sets access and modification time alike, in whole seconds since 1970.
    static void setMTime(const QString &path, qint64 secs)
    {
        struct utimbuf t{secs, secs};
        utime(QFile::encodeName(path).constData(), &t);
    }
    // Gives field `field` of record `record` (file order) of a table the bytes `stored`.
    static void patchValue(const QString &path, int record, const QString &field, const QByteArray &stored)
    {
        // The position is computed from the table's own header. Each block starts with 6 bytes of
        // its own, and a record never spans two blocks, so the division drops the rest. With
        // 2048-byte blocks and 100-byte records, 2042 / 100 gives 20 per block, and record 25 is
        // slot 5 of block 1: header + 2048 + 6 + 500 + the field's offset. Records count from 0
        // here, while the import's warnings count from 1.
        const paradox::Table t = paradox::Table::open(path);
        const paradox::Field &f = t.fields()[t.info().indexOf(field)];
        const int perBlock = (t.info().blockSize - 6) / t.info().recordSize;
        const qint64 at = t.info().headerSize + qint64(record / perBlock) * t.info().blockSize + 6
                          + qint64(record % perBlock) * t.info().recordSize + f.offset;
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(at));
        QCOMPARE(file.write(stored), qint64(stored.size()));
    }
    // Overwrites the start of the header, where record size, header size and block size stand, so
    // the table cannot be read. The file keeps its name and the rest of its bytes.
    static void corrupt(const QString &path)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.seek(0);
        f.write(QByteArray(64, '\xff'));
    }
    // One folder for the whole run, not one per test: a store left by one function is still there
    // for the next. Tests that need a folder without a store make their own QTemporaryDir.
    QTemporaryDir dir;
};

void TestImport::importedCatalogMatchesTheTables()
{
    QTemporaryDir d;
    orvcat::generateCatalog(d.path(), {300, 7});
    // Each stage's count: how it ended, and whether it ever went back or changed its total.
    struct Count {
        qint64 done = 0, total = 0;
        bool steady = true;
    };
    QStringList stages;
    QHash<QString, Count> counts;
    // The control calls this on the thread that does the import, which is the test's own, so the
    // locals need no lock.
    TTestControl control([&](const TWorkProgress &p) {
        // On the empty list value(-1) gives an empty string, so the first stage is added. A stage
        // that came back after another would be listed twice and fail the comparison below.
        if (stages.value(stages.size() - 1) != p.stage)
            stages << p.stage;
        Count &c = counts[p.stage];
        // A report without a total yet counts for the order of the stages but not for the
        // steadiness of the count.
        if (p.total == 0)
            return;
        // The total may be set once, from 0, and must then stay; done may stand still but not
        // fall. Going from 40 of 300 to 30 of 300, or to 40 of 310, makes steady false for good.
        c.steady = c.steady && p.done >= c.done && (c.total == 0 || p.total == c.total);
        c.done = p.done;
        c.total = p.total;
    });
    TCatalogTables cat(d.path());
    cat.open(openCatalogFolder(d.path(), &control));
    QCOMPARE(stages, (QStringList{TCatalogImport::loadingStage(), TCatalogImport::indexingStage()}));
    // The records of the four tables, then the files indexed: each count grows to its total.
    const Count loading = counts.value(TCatalogImport::loadingStage());
    const Count indexing = counts.value(TCatalogImport::indexingStage());
    QVERIFY(loading.steady && indexing.steady);
    // FILES alone has 300 records, so a larger total shows that the other tables are counted too.
    QVERIFY(loading.total > 300);
    QCOMPARE(loading.done, loading.total);
    QCOMPARE(indexing.total, qint64(300));
    QCOMPARE(indexing.done, indexing.total);

    // Every file of FILES.DB arrives, with its memo.
    paradox::Table px = paradox::Table::open(d.filePath("FILES.DB"));
    const int nameCol = px.info().indexOf(u"FileName");
    const int descCol = px.info().indexOf(u"Description");
    QSet<QString> names;
    // Keyed by file name, so the comparison relies on the generator giving each file a name of its
    // own.
    QHash<QString, QString> descriptions;
    for (paradox::Cursor c = px.cursor(); c.next();) {
        names.insert(c.text(nameCol));
        descriptions.insert(c.text(nameCol), c.text(descCol));
    }
    QCOMPARE(cat.Table1.recordCount(), qint64(px.recordCount()));
    QSet<QString> seen;
    QString previous;
    // The store gives the files in name order, not in file order, hence the lookup by name. The
    // order ignores letter case, and equal neighbours are allowed.
    for (cat.Table1.first(); !cat.Table1.eof(); cat.Table1.next()) {
        const QString n = cat.Table1FileName->asString();
        QVERIFY2(previous.compare(n, Qt::CaseInsensitive) <= 0, qPrintable(previous + " > " + n));
        previous = n;
        seen.insert(n);
        QCOMPARE(cat.Table1Description->asString(), descriptions.value(n));
    }
    QCOMPARE(seen, names);
    // Right after an import the store must count as up to date, or every start would import again.
    QVERIFY(!TCatalogImport::needsImport(d.path(), catalogfiles::storePath(d.path())));
    // Categories in table order carry 1, 2, 3...
    int expected = 1;
    for (cat.Table6.first(); !cat.Table6.eof(); cat.Table6.next())
        QCOMPARE(cat.Table6FileCatID->asInteger(), expected++);
    // The counter stands one past the last category when the loop ends.
    QCOMPARE(expected - 1, orvcat::catalogCategoryNames().size());
}

void TestImport::freshTablesAreImportedAgain()
{
    orvcat::generateCatalog(dir.path(), {50, 1});
    // An old time on the first table makes the one generated moments later differ in time for
    // certain, however coarse the file system's clock is.
    setMTime(dir.filePath("FILES.DB"), 1000000);
    {
        TCatalogTables cat(dir.path());
        cat.open();
        QCOMPARE(cat.Table1.recordCount(), qint64(50));
    }
    // A newer download with other contents replaces the catalog on the next start.
    orvcat::generateCatalog(dir.path(), {80, 2});
    QVERIFY(TCatalogImport::needsImport(dir.path(), catalogfiles::storePath(dir.path())));
    TCatalogTables cat(dir.path());
    cat.open();
    QCOMPARE(cat.Table1.recordCount(), qint64(80));
    QVERIFY(cat.takeWarnings().isEmpty());
}

void TestImport::failedImportKeepsTheOldStore()
{
    // The folder may still hold the store of the test before, so the first open has to bring in
    // these 40 records; the count after the damage then proves which store was kept.
    orvcat::generateCatalog(dir.path(), {40, 3});
    {
        TCatalogTables cat(dir.path());
        cat.open();
    }
    corrupt(dir.filePath("FILES.DB"));
    TCatalogTables cat(dir.path());
    cat.open();
    QCOMPARE(cat.Table1.recordCount(), qint64(40));
    // The failure is no exception here, since there is an older store to fall back on: it becomes
    // one warning that names the table.
    const QStringList warnings = cat.takeWarnings();
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].contains("FILES.DB"), qPrintable(warnings[0]));
    // The unfinished store must not stay behind beside the kept one.
    QVERIFY(!QFile::exists(catalogfiles::storePath(dir.path()) + ".new"));
}

void TestImport::corruptCatalogWithoutStoreNamesTheFile()
{
    QTemporaryDir d;
    orvcat::generateCatalog(d.path(), {10, 4});
    corrupt(d.filePath("FILES.DB"));
    TCatalogTables cat(d.path());
    try {
        // With no earlier store there is nothing to fall back on, so the same damage has to end in
        // an exception. QFAIL leaves the function if open returns normally.
        cat.open();
        QFAIL("no error");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.message().contains("FILES.DB"), qPrintable(e.message()));
    }
    // A store left by the failed import could be taken for a good one at the next start.
    QVERIFY(!QFile::exists(catalogfiles::storePath(d.path())));
}

void TestImport::missingCategoryTable()
{
    QTemporaryDir d;
    orvcat::generateCatalog(d.path(), {10, 5});
    QVERIFY(QFile::remove(d.filePath("FILESCAT.DB")));
    TCatalogTables cat(d.path());
    try {
        cat.open();
        QFAIL("no error");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.message().contains("FILESCAT.DB"), qPrintable(e.message()));
    }
    // The error concerns the categories; the files table was opened and stays open in spite of it.
    QVERIFY(cat.Table1.active());
}

void TestImport::valuesTheStoreCannotHoldAreLeftBlank_data()
{
    QTest::addColumn<int>("refusedDates");   // of the first records of FILES, in Created
    QTest::addColumn<QString>("warning");

    // Warnings follow the tables, then the records, then the fields of a record. The second
    // column's text is the whole message, line breaks included, and is compared as one string.
    QTest::newRow("a few") << 1
                           << "The catalog holds dates from the year 1 to 9999 only, so these values were left blank:\n"
                              "FILES.DB, record 1, field Created: the date -0001-12-31\n"
                              "FILES.DB, record 2, field Changed: the date +10000-01-01\n"
                              "FILESCAT.DB, record 1, field Since: the date and time -0001-12-31T01:30:00.000";
    QString many = QStringLiteral("The catalog holds dates from the year 1 to 9999 only, so these values were left blank:\n"
                                  "FILES.DB, record 1, field Created: the date -0001-12-31\n"
                                  "FILES.DB, record 2, field Created: the date -0001-12-31\n"
                                  "FILES.DB, record 2, field Changed: the date +10000-01-01\n");
    for (int k = 3; k <= 9; ++k)
        many += QStringLiteral("FILES.DB, record %1, field Created: the date -0001-12-31\n").arg(k);
    // Fourteen values are refused: 12 in Created, 1 in Changed, 1 in FILESCAT. Ten are named,
    // records 1 to 9 in Created and record 2 in Changed, which leaves 4: records 10 to 12 and the
    // category's Since.
    QTest::newRow("too many to name") << 12 << many + QStringLiteral("… and 4 more");
}

// A date the store cannot hold is left blank, with a warning that names it; the rest of its
// record arrives.
void TestImport::valuesTheStoreCannotHoldAreLeftBlank()
{
    QFETCH(int, refusedDates);
    QFETCH(QString, warning);
    QTemporaryDir d;
    orvcat::generateCatalog(d.path(), {20, 8});
    const QString files = d.filePath("FILES.DB");
    // Day 1 is 0001-01-01, so day 0 is 0000-12-31. Year 0 has 366 days, which puts day -366 at
    // -0001-12-31, in the count of years that has a year 0.
    for (int r = 0; r < refusedDates; ++r)
        patchValue(files, r, "Created", rawtable::storedLong(-366));
    // Day 3652059 is 9999-12-31, so this is the first day past the upper end.
    patchValue(files, 1, "Changed", rawtable::storedLong(3652060));
    // Categories with a timestamp, which the importer takes along like any other field.
    const double msPerDay = 86400000.0;
    // The Julian day of 0001-01-01 is 1721426, so taking off 1721425 makes it day 1. For
    // 2020-02-01 that is 2458881 - 1721425 = 737456.
    const qint32 day2020 = qint32(QDate(2020, 2, 1).toJulianDay() - 1721425);
    // Replaces the generated category table. A timestamp is milliseconds on the same day count:
    // 5400000 is 01:30:00 into its day, also when the day is negative, and 3601000 is 01:00:01.
    rawtable::write(d.filePath("FILESCAT.DB"),
                    {{"FileCatID", paradox::FieldType::Long, 4, 4},
                     {"FileCatName", paradox::FieldType::Alpha, 40, 40},
                     {"Since", paradox::FieldType::Timestamp, 8, 8}},
                    {{rawtable::storedLong(1), "Old", rawtable::storedDouble(-366 * msPerDay + 5400000)},
                     {rawtable::storedLong(2), "New", rawtable::storedDouble(day2020 * msPerDay + 3601000)}});

    const QString store = d.filePath("store.sqlite");
    QCOMPARE(TCatalogImport::importCatalog(d.path(), store), QStringList{warning});

    // Every record arrives with its other values.
    paradox::Table px = paradox::Table::open(files);
    auto db = TStore::open(store);
    paradox::Cursor c = px.cursor();
    // The cursor reads in file order, the order patchValue counts in, so r tells which records
    // were patched. The store's row is found by file name, as its order need not be the same.
    for (int r = 0; c.next(); ++r) {
        TQuery q(db.get(), "SELECT FileSize, Created, Changed FROM FILES WHERE FileName = ?");
        q->bindText(1, c.text(px.info().indexOf(u"FileName")));
        QVERIFY(q->step());
        QCOMPARE(q->int64(0), c.integer(px.info().indexOf(u"FileSize")));
        QCOMPARE(q->isNull(1), r < refusedDates);
        QCOMPARE(q->isNull(2), r == 1);
        if (r >= refusedDates)
            QCOMPARE(q->text(1), c.date(px.info().indexOf(u"Created")).toString(Qt::ISODate));
    }
    TQuery cat(db.get(), "SELECT FileCatName, Since FROM FILESCAT ORDER BY FileCatID");
    QVERIFY(cat->step());
    QCOMPARE(cat->text(0), QStringLiteral("Old"));
    QVERIFY(cat->isNull(1));
    QVERIFY(cat->step());
    QCOMPARE(cat->text(0), QStringLiteral("New"));
    QCOMPARE(cat->text(1), QStringLiteral("2020-02-01T01:00:01.000"));
}

// Without FILES.MB the catalog opens with blank descriptions and says so once; the blob
// file's return brings them back.
void TestImport::missingBlobFileLeavesDescriptionsBlank()
{
    QTemporaryDir d;
    orvcat::generateCatalog(d.path(), {30, 9});
    const QString mb = d.filePath("FILES.MB");
    const QString kept = d.filePath("kept.mb");
    // Renaming rather than deleting keeps the blob file's contents, so it can come back unchanged
    // later.
    QVERIFY(QFile::rename(mb, kept));
    {
        TCatalogTables cat(d.path());
        cat.open();
        QCOMPARE(cat.Table1.recordCount(), qint64(30));
        for (cat.Table1.first(); !cat.Table1.eof(); cat.Table1.next()) {
            QVERIFY(!cat.Table1FileName->asString().isEmpty());
            // The description must be null, not merely an empty text.
            QVERIFY(cat.Table1Description->isNull());
        }
        const QStringList warnings = cat.takeWarnings();
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].startsWith("FILES.DB: the blob file FILES.MB is missing")
                     && warnings[0].contains("Description"),
                 qPrintable(warnings[0]));
    }
    {
        TCatalogTables cat(d.path());   // the store is up to date: nothing to say again
        cat.open();
        QVERIFY(cat.takeWarnings().isEmpty());
    }
    QVERIFY(QFile::rename(kept, mb));
    // FILES.DB itself has not changed; the blob file's return alone must call for a new import.
    QVERIFY(TCatalogImport::needsImport(d.path(), catalogfiles::storePath(d.path())));
    TCatalogTables cat(d.path());
    cat.open();
    cat.Table1.first();
    QVERIFY(!cat.Table1Description->asString().isEmpty());
    QVERIFY(cat.takeWarnings().isEmpty());
}

void TestImport::foreignStoreIsRebuilt()
{
    QTemporaryDir d;
    orvcat::generateCatalog(d.path(), {12, 6});
    // A file that is no SQLite database stands where the store belongs. Opening must replace it
    // instead of failing on it.
    QFile junk(catalogfiles::storePath(d.path()));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("this is not a database at all");
    junk.close();
    TCatalogTables cat(d.path());
    cat.open();
    QCOMPARE(cat.Table1.recordCount(), qint64(12));
}

void TestImport::importLockNestsAndMakesOtherThreadsWait()
{
    QTemporaryDir d;
    const QString store = d.filePath(QStringLiteral("sub/store.sqlite"));
    const QString lockFile = TImportLock::lockPath(store);
    // An optional, so that the lock can be released in the middle of the test. The folder sub does
    // not exist yet when it is taken.
    std::optional<TImportLock> outer(std::in_place, store);
    QVERIFY(QFile::exists(lockFile));
    {
        // The end of this inner lock must not free the outer one; the other thread's wait below
        // shows that it is still held.
        const TImportLock inner(store);   // the holder takes it again at once
    }
    std::atomic<int> waits{0};
    std::atomic<bool> taken{false};
    std::thread other([&] {
        // The function is called while the lock is held elsewhere, and returning true lets the
        // wait go on.
        const TImportLock lock(store, [&](const QString &) {
            ++waits;
            return true;
        });
        taken = true;
    });
    // Two calls show that the thread asks repeatedly; only then does an unset taken mean that it
    // is really waiting and not just slow to start.
    QTRY_VERIFY(waits >= 2);
    QVERIFY(!taken);
    outer.reset();
    other.join();
    QVERIFY(taken);
    QVERIFY(!QFile::exists(lockFile));
}

// A program that has the old store open while another imports a new catalog keeps its own
// files: the log and shared memory of the old store leave with it, are never deleted from
// under it, and never meet the new store; its writes are refused.
void TestImport::oldStoreStaysWithWhoeverHasItOpen()
{
    QTemporaryDir d;
    const QString store = d.filePath(QStringLiteral("orvbrow-store.sqlite"));
    orvcat::generateCatalog(d.path(), {20, 1});
    TCatalogImport::importCatalog(d.path(), store);
    // Gives -1 if the query has no row, which no real count can equal.
    auto count = [](TStore *s) {
        TQuery q(s, QStringLiteral("SELECT count(*) FROM FILESCAT"));
        return q->step() ? q->int64(0) : -1;
    };
    const QList<TFieldDef> cat{{QStringLiteral("FileCatID"), TFieldType::ftInteger, 0},
                               {QStringLiteral("FileCatName"), TFieldType::ftString, 40}};
    auto holder = TStore::open(store);
    const qint64 categories = count(holder.get());
    // The row sits in the write-ahead log when the store is replaced, so the old connection can
    // show it later only if its log is still its own.
    holder->insertRow(QStringLiteral("FILESCAT"), cat, {99, QStringLiteral("held")});   // in its log
    QVERIFY(QFile::exists(store + QStringLiteral("-wal")));

    orvcat::generateCatalog(d.path(), {30, 2});
    TCatalogImport::importCatalog(d.path(), store);
    QVERIFY(holder->fileWasReplaced());
    QCOMPARE(count(holder.get()), categories + 1);   // its own files, log included
    // A row written now would go into the replaced store and never reach the new one, so it has to
    // fail loudly.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, holder->insertRow(QStringLiteral("FILESCAT"), cat, {100, QString()}));
    // Hidden entries are asked for as well, since QDir leaves them out otherwise.
    for (const QString &name : QDir(d.path()).entryList(QDir::Files | QDir::Hidden))
        QVERIFY2(!name.contains(QLatin1String(".retired")) && !name.endsWith(QLatin1String(".new")), qPrintable(name));

    // The new store gets a log of its own, which the holder's close leaves alone.
    auto user = TStore::open(store);
    // The held row 99 must not have come across. This relies on both generated catalogs having the
    // same number of categories.
    QCOMPARE(count(user.get()), categories);
    // The same key with another name, so that the later query tells which log the row came from.
    user->insertRow(QStringLiteral("FILESCAT"), cat, {99, QStringLiteral("new")});
    // SQLite removes a database's log when its last connection closes. The holder is the last one
    // on the old store, yet the log now at that path belongs to the new store and must survive.
    holder.reset();
    QVERIFY(QFile::exists(store + QStringLiteral("-wal")));
    {
        // A fresh connection has to find the row through that log, which shows it is whole and not
        // merely present.
        auto third = TStore::open(store);
        QCOMPARE(count(third.get()), categories + 1);
        TQuery q(third.get(), QStringLiteral("SELECT FileCatName FROM FILESCAT WHERE FileCatID = 99"));
        QVERIFY(q->step());
        QCOMPARE(q->text(0), QStringLiteral("new"));
    }
    user.reset();
    // The last one to close takes the log and shared memory with it.
    QVERIFY(!QFile::exists(store + QStringLiteral("-wal")));
    QVERIFY(!QFile::exists(store + QStringLiteral("-shm")));
}

QTEST_GUILESS_MAIN(TestImport)
#include "tst_import.moc"
