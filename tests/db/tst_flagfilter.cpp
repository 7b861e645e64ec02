// Filters of a category and flag rows, read through the files' flag mask or by walking the
// file names as the counts decide: on random catalogs and random combinations the filtered
// list, its order and its moves equal the plain evaluation of the expression, also after
// Prepare, Ctrl+Delete, edits of flags and categories and a new import of the catalog; the
// mask and its counts stay right through all of it; a store without the mask works and
// gets it.
#include "catalog_generator.h"
#include "../catalog/catalogfixture.h"
#include "catalog/import.h"
#include "db/table.h"
#include "flagfiltercheck.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QRandomGenerator>
#include <QTest>

using namespace flagcheck;

namespace {

// The ways the fetches read their rows, from the engine's log.
QStringList g_plans;
// Other messages are forwarded to this handler, and it is put back when the tests end.
QtMessageHandler g_previous = nullptr;

// Takes the engine's filter messages out of the log and keeps their text in g_plans. Anything else
// goes on to the earlier handler, so the test's normal output is not lost.
void recordPlans(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The category may be null, so it is checked before the text comparison.
    if (context.category && qstrcmp(context.category, "orvbrow.filter") == 0) {
        g_plans << message;
        return;
    }
    g_previous(type, context, message);
}

// True only if both ways of reading have been logged since g_plans was last cleared; an empty list
// gives false. It goes by how the messages begin, so a change of wording in the engine's log must
// be followed here.
bool usedBoth()
{
    const bool byMask = std::any_of(g_plans.begin(), g_plans.end(), [](const QString &m) { return m.startsWith("by flag mask"); });
    const bool inOrder = std::any_of(g_plans.begin(), g_plans.end(), [](const QString &m) { return m.startsWith("in order"); });
    return byMask && inOrder;
}

// Counts over a reading connection of its own, apart from the tables under test. Callers draw
// categories as 1 + bounded(count), which takes the IDs to run from 1 to this count.
int categoryCount(const QString &storePath)
{
    auto store = TStore::openForReading(storePath);
    TQuery q(store.get(), QStringLiteral("SELECT count(*) FROM FILESCAT"));
    return q->step() ? int(q->int64(0)) : 0;
}

// Nine fields, as many as the bits in the mask 0x1ff used below. Prepare fills them, and the flag
// edits pick among them.
std::vector<TField *> flagFields(TCatalogTables &cat)
{
    return {cat.Table1D10, cat.Table1D20, cat.Table1D30, cat.Table1D40, cat.Table1C10,
            cat.Table1C30, cat.Table1J10, cat.Table1Free, cat.Table1WithSource};
}

// Moves to the file with this FileID in the unfiltered view, by its name.
bool locate(TCatalogTables &cat, const File &f)
{
    // The filter is taken off first, since a filtered view could hide the file. After setKey() the
    // name goes into the search key rather than into a record, and gotoNearest() then moves to it.
    TTable &files = cat.Table1;
    files.setFiltered(false);
    files.setKey();
    cat.Table1FileName->setAsString(f.name.toString());
    files.gotoNearest();
    // Names may repeat, so the name only gives the starting point and the ID decides. If the ID
    // does not turn up, the walk ends at eof and the result is false.
    while (!files.eof() && cat.Table1FileID->asInteger() != f.fileId)
        files.next();
    return !files.eof();
}

// Three equally likely outcomes: true, false, and a null variant, which stands for a blank flag.
QVariant randomFlag(QRandomGenerator &rng)
{
    switch (rng.bounded(3)) {
    case 0: return QVariant(true);
    case 1: return QVariant(false);
    default: return QVariant();
    }
}

} // namespace

// The first three tests build a catalog in a temporary folder and compare filtered views with rows
// read straight from the store; two of them also use g_plans to see which way of reading was
// taken. The last two call TFlagMask directly, without any catalog.
class TestFlagFilter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The plans are debug messages: without this rule they might not be emitted, g_plans would
        // stay empty and usedBoth() would fail.
        QLoggingCategory::setFilterRules(QStringLiteral("orvbrow.filter.debug=true"));
        g_previous = qInstallMessageHandler(recordPlans);
    }
    void cleanupTestCase()
    {
        qInstallMessageHandler(g_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    // Runs before each test function and each data row, so plans logged for one row cannot satisfy
    // the check of the next.
    void init() { g_plans.clear(); }

    void viewEqualsPlainEvaluation_data();
    void viewEqualsPlainEvaluation();
    void namesAlikeAndOddValues();
    void storeWithoutMaskWorksAndGetsIt();
    void masksWithTheWantedBits_data();
    void masksWithTheWantedBits();
    void planFollowsTheCounts_data();
    void planFollowsTheCounts();
};

// An empty change stops after the first round of comparisons. The fixed seeds make both the
// catalog and the filters drawn for it repeatable, so a failing row fails again the same way.
void TestFlagFilter::viewEqualsPlainEvaluation_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<quint64>("seed");
    QTest::addColumn<QString>("change");
    QTest::newRow("2,000 files") << 2000 << quint64(11) << "";
    QTest::newRow("6,000 files") << 6000 << quint64(12) << "";
    QTest::newRow("after Prepare of a filtered view") << 3000 << quint64(13) << "prepare";
    QTest::newRow("after Prepare of every file") << 3000 << quint64(14) << "prepare all";
    QTest::newRow("after Ctrl+Delete") << 3000 << quint64(15) << "delete";
    QTest::newRow("after edits of flags") << 3000 << quint64(16) << "edit flags";
    QTest::newRow("after edits of categories") << 3000 << quint64(17) << "edit categories";
    QTest::newRow("after a new import") << 3000 << quint64(18) << "import";
}

// Compares views on the fresh catalog, applies the change, checks mask and counts, proves that the
// change really happened, then compares views again.
void TestFlagFilter::viewEqualsPlainEvaluation()
{
    QFETCH(int, files);
    QFETCH(quint64, seed);
    QFETCH(QString, change);
    QTemporaryDir dir;
    orvcat::generateCatalog(dir.path(), {quint64(files), seed});
    const QString storePath = catalogfiles::storePath(dir.path());
    QRandomGenerator rng{quint32(seed)};
    auto cat = std::make_unique<TCatalogTables>(dir.path());
    cat->open();
    verifyMaskAndCounts(storePath);
    const int categories = categoryCount(storePath);

    // The rows are read anew on each call, so the second round is judged by the changed store. The
    // generator runs on between rounds, so that round draws further filters instead of repeating
    // the first ones.
    auto compareFilters = [&](int count) {
        const std::vector<Row> rows = readFiles(storePath);
        for (int i = 0; i < count && !QTest::currentTestFailed(); ++i)
            compareView(*cat, rows, randomFilter(rng, categories), rng);
        // A plain category, and all nine flags, with and without it.
        compareView(*cat, rows, Filter{1 + int(rng.bounded(quint32(categories))), 0}, rng);
        // 0x1ff is binary 111111111, one bit for each of the nine flags; category 0 leaves the
        // category out of the filter.
        compareView(*cat, rows, Filter{0, 0x1ff}, rng);
        compareView(*cat, rows, Filter{1 + int(rng.bounded(quint32(categories))), 0x1ff}, rng);
    };
    compareFilters(25);
    // A failed check inside a helper returns only from that helper, so the test has to look for
    // the failure itself and stop.
    if (QTest::currentTestFailed())
        return;
    // Equal views alone would not show that both ways of reading were exercised; this fails if the
    // filters happened to use just one. The logged plans are printed to help.
    QVERIFY2(usedBoth(), qPrintable(g_plans.join(u'\n')));
    if (change.isEmpty())
        return;

    TTable &t = cat->Table1;
    const std::vector<Row> before = readFiles(storePath);
    if (change.startsWith(QLatin1String("prepare"))) {
        // As the window's "&Prepare": the view as it is, every flag.
        if (change == QLatin1String("prepare")) {
            // Category 3 with the flag of bit 2. Only files in this view are to be prepared; the
            // same filter is used below to tell them from the rest.
            t.setFilter(Filter{3, 1u << 2}.text());
            t.setFiltered(true);
        } else {
            t.setFiltered(false);
        }
        // The job has three steps, begin, run and finish, and all of them run here on the test's
        // own thread.
        const auto job = t.beginStoreFalseFlags(flagFields(*cat));
        TWorkControl control;
        job->run(control);
        QVERIFY(!t.finishStoreFalseFlags(*job));
    } else if (change == QLatin1String("delete")) {
        // Ctrl+Delete in the list, under filters that read by the mask and in order.
        for (int i = 0; i < 12; ++i) {
            t.setFilter(randomFilter(rng, categories, false).text());
            t.setFiltered(true);
            // A random filter may leave nothing to delete. Such rounds are skipped, so fewer than
            // 12 files may go; the size check below needs at least one.
            if (t.isEmpty())
                continue;
            t.moveBy(int(rng.bounded(5)));
            t.deleteRecord();
        }
    } else if (change.startsWith(QLatin1String("edit"))) {
        for (int i = 0; i < 40; ++i) {
            // Files are drawn from the snapshot taken before the edits. That stays valid, because
            // the edits touch flags or categories but not the name and ID that locate() searches
            // by. The same file may be drawn twice.
            const File &f = before[rng.bounded(quint32(before.size()))].file;
            QVERIFY(locate(*cat, f));
            t.edit();
            if (change == QLatin1String("edit flags")) {
                // Each flag has one chance in three of being set, about three of the nine per
                // file, and the value drawn may equal the old one.
                for (TField *flag : flagFields(*cat))
                    if (rng.bounded(3) == 0)
                        flag->setValue(randomFlag(rng));
            } else {
                cat->Table1FileCatID->setValue(1 + int(rng.bounded(quint32(categories))));
            }
            t.post();
        }
    } else if (change == QLatin1String("import")) {
        // The old tables are released before their files are written over.
        cat.reset();
        // A fresh catalog in the folder: other files, other flags.
        QTest::qWait(20);   // a newer date on the table files
        // 500 more files than before, 3,500 for the row with 3,000, so the count below tells a new
        // import from a store left as it was.
        orvcat::generateCatalog(dir.path(), {quint64(files + 500), seed + 100});
        cat = std::make_unique<TCatalogTables>(dir.path());
        cat->open();
    }
    verifyMaskAndCounts(storePath);
    // The change took place.
    const std::vector<Row> after = readFiles(storePath);
    // Counts files, not flags: a file that passes the filter counts once, however many of its
    // flags are blank.
    auto blanks = [](const std::vector<Row> &rows, const Filter &f) {
        return std::count_if(rows.begin(), rows.end(), [&](const Row &r) {
            return passes(r, f) && std::any_of(r.file.flags.begin(), r.file.flags.end(), [](const QVariant &v) { return v.isNull(); });
        });
    };
    if (change == QLatin1String("prepare")) {
        // Blanks must exist beforehand, or finding none afterwards would prove nothing. Those
        // outside the filter must remain, which shows that Prepare kept to the view.
        QVERIFY(blanks(before, Filter{3, 1u << 2}) > 0);
        QCOMPARE(blanks(after, Filter{3, 1u << 2}), 0);
        QVERIFY(blanks(after, {}) > 0);
    } else if (change == QLatin1String("prepare all")) {
        QCOMPARE(blanks(after, {}), 0);
    } else if (change == QLatin1String("delete")) {
        QVERIFY(after.size() < before.size());
    } else if (change == QLatin1String("import")) {
        QCOMPARE(after.size(), size_t(files + 500));
    } else {
        // Pairs the rows by position, which works because edits neither add nor remove files. Each
        // file that differs adds one.
        int changed = 0;
        for (size_t i = 0; i < after.size(); ++i)
            changed += after[i].file.flags != before[i].file.flags || after[i].file.category != before[i].file.category;
        // Not all 40 edits count, since files can be drawn twice and new values can equal the old.
        QVERIFY(changed > 10);
    }
    // Forgets the plans of the first round, so both ways of reading must be used again after the
    // change.
    g_plans.clear();
    compareFilters(25);
    if (!QTest::currentTestFailed())
        QVERIFY2(usedBoth(), qPrintable(g_plans.join(u'\n')));
}

void TestFlagFilter::namesAlikeAndOddValues()
{
    // Names that differ only in letter case or not at all, a blank name, blank flags and
    // categories: rows put in by another writer than the import (the store's triggers
    // give them their masks).
    CatalogFixture fx;
    // Categories 1 to 3 exist, but the files below draw from 0 to 4, so some carry a number that
    // no category has.
    for (int c = 1; c <= 3; ++c)
        fx.addCategory(c, QStringLiteral("cat %1").arg(c));
    QRandomGenerator rng(5);
    // Six names for 400 files, so each is shared by about 67 of them and the order among equal
    // names matters.
    const QStringList stems{QStringLiteral("alpha.zip"), QStringLiteral("Alpha.zip"), QStringLiteral("ALPHA.zip"),
                            QStringLiteral("beta.zip"), QStringLiteral("b.zip"), QString()};
    for (int id = 1; id <= 400; ++id) {
        // One in four blank, one in four false, half of them true.
        auto flag = [&]() -> std::optional<bool> {
            switch (rng.bounded(4)) {
            case 0: return std::nullopt;
            case 1: return false;
            default: return true;
            }
        };
        // A braced list is evaluated from left to right, so the random draws come in a fixed order
        // and the rows are the same on each run.
        FileRow row{stems[rng.bounded(quint32(stems.size()))], id, int(rng.bounded(5)), flag(), flag(),
                    QStringLiteral("file %1 of the odd ones").arg(id)};
        fx.addFile(row);
    }
    const QString storePath = fx.store->path();
    fx.done();
    verifyMaskAndCounts(storePath);
    TCatalogTables cat(fx.dir.path());
    cat.open();
    const std::vector<Row> rows = readFiles(storePath);
    // Five categories by four flag sets, less the pair that would filter nothing, makes 19 views.
    for (int category = 0; category <= 4; ++category)
        for (quint32 flags : {0u, 1u << 2, 1u << 7, (1u << 2) | (1u << 7)})
            if (category > 0 || flags != 0)
                compareView(cat, rows, Filter{category, flags}, rng);
}

void TestFlagFilter::storeWithoutMaskWorksAndGetsIt()
{
    // A store as the version before built it: no mask, no counts, layout "2".
    QTemporaryDir dir;
    orvcat::generateCatalog(dir.path(), {2500, 21});
    const QString storePath = catalogfiles::storePath(dir.path());
    TCatalogImport::importCatalog(dir.path(), storePath);
    {
        auto store = TStore::open(storePath);
        // The order matters: SQLite refuses to drop a column that an index or a trigger still
        // uses, so those go before orv_flags.
        for (const char *sql : {"DROP TRIGGER FILES_flags_insert", "DROP TRIGGER FILES_flags_delete",
                                "DROP INDEX FILES_ByFlags", "DROP INDEX FILES_ByGroupFlags", "DROP TABLE FILES_flag_counts",
                                "DROP TABLE orv_flagmasks", "ALTER TABLE FILES DROP COLUMN orv_flags",
                                "DELETE FROM sqlite_stat1 WHERE idx LIKE 'FILES_By%Flags'",
                                "UPDATE orv_meta SET value = '2' WHERE key = 'layout'"})
            store->exec(QLatin1String(sql));
        // Makes sure the mask is really gone, or the comparisons below would not test a store
        // without it.
        QVERIFY(!TFlagMask::declared(store.get(), QStringLiteral("FILES")));
    }
    QRandomGenerator rng(21);
    const int categories = categoryCount(storePath);
    {
        // Opened as it is, without the load that brings it up to date.
        TCatalogTables cat(dir.path());
        cat.open(TDatabase::open(QStringLiteral("Orvalis"), dir.path(), storePath));
        const std::vector<Row> rows = readFiles(storePath);
        for (int i = 0; i < 12; ++i)
            compareView(cat, rows, randomFilter(rng, categories), rng);
    }
    // With no mask in the store, none of these views may have been read by it.
    QVERIFY(std::none_of(g_plans.begin(), g_plans.end(), [](const QString &m) { return m.startsWith("by flag mask"); }));

    // The program's start adds what the store lacks.
    QVERIFY(TCatalogImport::needsLoad(dir.path(), storePath));
    TCatalogImport::loadCatalog(dir.path(), storePath, {});
    // The load must also bring the layout up to date, or it would be asked for again at the next
    // start.
    QVERIFY(!TCatalogImport::needsLoad(dir.path(), storePath));
    verifyMaskAndCounts(storePath);
    g_plans.clear();
    TCatalogTables cat(dir.path());
    cat.open();
    const std::vector<Row> rows = readFiles(storePath);
    for (int i = 0; i < 12; ++i)
        compareView(cat, rows, randomFilter(rng, categories), rng);
    compareView(cat, rows, Filter{0, 0x1ff}, rng);
    QVERIFY(std::any_of(g_plans.begin(), g_plans.end(), [](const QString &m) { return m.startsWith("by flag mask"); }));
}

// The expected masks are all those below 2^flags that contain the wanted bits, in rising order.
// For wanted 5 (binary 101) of three flags only 101 and 111 qualify, hence 5 and 7; wanting
// nothing gives all of them.
void TestFlagFilter::masksWithTheWantedBits_data()
{
    QTest::addColumn<quint32>("wanted");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QList<quint32>>("masks");
    QTest::newRow("all of three") << 7u << 3 << QList<quint32>{7};
    QTest::newRow("one of three") << 2u << 3 << QList<quint32>{2, 3, 6, 7};
    QTest::newRow("two of three") << 5u << 3 << QList<quint32>{5, 7};
    QTest::newRow("none of two") << 0u << 2 << QList<quint32>{0, 1, 2, 3};
}

void TestFlagFilter::masksWithTheWantedBits()
{
    QFETCH(quint32, wanted);
    QFETCH(int, flags);
    QFETCH(QList<quint32>, masks);
    const std::vector<quint32> got = TFlagMask::masksWith(wanted, flags);
    QCOMPARE(QList<quint32>(got.begin(), got.end()), masks);
    // One bit of nine is fixed and eight are free: 2^8 = 256 masks.
    QCOMPARE(TFlagMask::masksWith(1, 9).size(), size_t(256));
}

// Both the share of passing rows and the number of masks vary. 900 of 50,000 (1.8%) over 128 masks
// goes by mask, 44,000 of a million (4.4%) over 256 does not. With no rows at all the mask is not
// chosen, unlike a million rows of which none pass.
void TestFlagFilter::planFollowsTheCounts_data()
{
    QTest::addColumn<qint64>("rows");
    QTest::addColumn<qint64>("passing");
    QTest::addColumn<int>("masks");
    QTest::addColumn<bool>("byMask");
    QTest::newRow("nothing passes") << qint64(1000000) << qint64(0) << 1 << true;
    QTest::newRow("nine files of a million") << qint64(1000000) << qint64(9) << 1 << true;
    QTest::newRow("half of them") << qint64(1000000) << qint64(500000) << 256 << false;
    QTest::newRow("a category without files") << qint64(0) << qint64(0) << 128 << false;
    QTest::newRow("a rare flag, many masks") << qint64(1000000) << qint64(44000) << 256 << false;
    QTest::newRow("a few in a category") << qint64(50000) << qint64(900) << 128 << true;
}

void TestFlagFilter::planFollowsTheCounts()
{
    QFETCH(qint64, rows);
    QFETCH(qint64, passing);
    QFETCH(int, masks);
    QFETCH(bool, byMask);
    // The last argument is the same for all rows, so only the three counts decide. Any plan other
    // than Masks counts as false.
    QCOMPARE(TFlagMask::choose(rows, passing, masks, 21) == TFlagMask::Plan::Masks, byMask);
}

// Runs without a GUI application. The moc include after it is needed because the Q_OBJECT class is
// defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestFlagFilter)
#include "tst_flagfilter.moc"
