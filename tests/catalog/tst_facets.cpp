// The counts beside every choice of the filter, against a plain evaluation: for random filters
// of a generated catalog, each count equals the records the engine's own filter passes, before
// and after Prepare, deletes and edits of flags and categories; and any other expression is
// counted as the engine filters it.
#include "catalogfixture.h"
#include "catalog_generator.h"

#include "catalog/facets.h"
#include "db/table.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// Checks facet counts by recounting them. countFacets gives a total, a count for each category and
// one for each flag, and passing() has the table itself filter by the expression that each choice
// would lead to. The parse test covers the step from expression text to a filter.
// countsAreTheFiltersCounts compares random filters on one open catalog while records are deleted,
// edited and prepared, so its stages build on each other and their order matters.
// anyExpressionIsCountedAsFiltered starts from expression texts instead and puts the expected
// expressions together itself.
const QStringList kFlags{"D10", "D20", "D30", "D40", "C10", "C30", "J10", "Free", "WithSource"};

// Filtering is on only while counting. Left on, it would hide records from the loops that later
// walk the same table to delete and edit.
qint64 passing(TTable &files, const QString &expression)
{
    files.setFilter(expression);
    files.setFiltered(true);
    const qint64 n = files.recordCount();
    files.setFiltered(false);
    return n;
}

// Every count of the facets against the table filtered as each choice would filter it.
void checkAgainstTheFilter(TCatalogTables &cat, const TFacetFilter &filter, const TFacets &got)
{
    TTable &files = cat.Table1;
    QCOMPARE(got.shown, passing(files, filter.expression()));
    TFacetFilter noCategory = filter;
    // Category 0 means no category term, so this is the count with the category dropped and the
    // flags kept.
    noCategory.category = 0;
    QCOMPARE(got.allCategories, passing(files, noCategory.expression()));
    QVERIFY(!got.categories.isEmpty());
    for (const TFacets::TCategory &c : got.categories) {
        TFacetFilter in = filter;
        // The category is replaced, not added: with 3 chosen, the count beside 4 is of category 4
        // with the same flags.
        in.category = c.id;
        QVERIFY2(c.count == passing(files, in.expression()), qPrintable(in.expression()));
    }
    QCOMPARE(got.flags.size(), kFlags.size());
    for (const TFacets::TFlag &f : got.flags) {
        TFacetFilter with = filter;
        // A flag that is already chosen adds nothing, so its count must equal the shown total.
        if (!with.flags.contains(f.field))
            with.flags << f.field;
        QVERIFY2(f.count == passing(files, with.expression()), qPrintable(with.expression()));
    }
}

} // namespace

class TestFacets : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void countsAreTheFiltersCounts();
    void anyExpressionIsCountedAsFiltered_data();
    void anyExpressionIsCountedAsFiltered();
};

void TestFacets::parse_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<int>("category");     // -1: not of the window's form
    QTest::addColumn<QStringList>("flags");
    QTest::newRow("nothing") << "" << 0 << QStringList{};
    QTest::newRow("the window's") << "(filecatid=3) AND D30 AND Free" << 3 << QStringList{"D30", "Free"};
    QTest::newRow("any order and case") << "free and FILECATID = 12 AND d10" << 12 << QStringList{"Free", "D10"};
    QTest::newRow("another field") << "(filecatid=3) AND (FileID < 5)" << -1 << QStringList{};
    QTest::newRow("two categories") << "(filecatid=3) AND (filecatid=4)" << -1 << QStringList{};
    QTest::newRow("an OR") << "D10 OR D20" << -1 << QStringList{};
}

void TestFacets::parse()
{
    QFETCH(QString, expression);
    QFETCH(int, category);
    QFETCH(QStringList, flags);
    const auto f = TFacetFilter::parse(expression, kFlags);
    // The category column also says whether parsing should succeed: -1 expects no filter, 0 or
    // more expects one.
    QCOMPARE(f.has_value(), category >= 0);
    if (!f)
        return;
    QCOMPARE(f->category, category);
    // Flags come back in the order of the expression but spelled as in kFlags: "free ... d10"
    // gives Free, D10.
    QCOMPARE(f->flags, flags);
}

void TestFacets::countsAreTheFiltersCounts()
{
    CatalogFixture fx;
    fx.done();
    orvcat::generateCatalog(fx.dir.path(), {1500, 11});
    TCatalogTables cat(fx.dir.path());
    cat.open();
    // A fixed seed draws the same filters on each run, so a failure can be repeated.
    QRandomGenerator rng(20270104);
    const auto randomFilter = [&] {
        TFacetFilter f;
        f.category = int(rng.bounded(6));   // 0: none
        // Each of the nine flags has one chance in five, a little under two per filter on average;
        // some filters have none.
        for (const QString &flag : kFlags)
            if (rng.bounded(5) == 0)
                f.flags << flag;
        return f;
    };
    const auto checkSome = [&](const char *when) {
        for (int i = 0; i < 12; ++i) {
            const TFacetFilter f = randomFilter();
            const TFacets got = countFacets(cat.database()->store(), f);
            checkAgainstTheFilter(cat, f, got);
            // The comparison macros return only from checkAgainstTheFilter, so the loop has to ask
            // whether one failed.
            if (QTest::currentTestFailed()) {
                qWarning("%s: %s", when, qPrintable(f.expression()));
                return;
            }
        }
    };
    checkSome("as imported");
    // Deletes, then edits of flags and categories in place, then Prepare.
    TTable &files = cat.Table1;
    files.first();
    // Odd passes delete and even ones step on, so 40 passes delete 20 records spread among kept
    // ones.
    for (int i = 0; i < 40 && !files.eof(); ++i) {
        if (i % 2)
            files.deleteRecord();
        else
            files.next();
    }
    checkSome("after deletes");
    files.first();
    for (int i = 0; i < 60 && !files.eof(); ++i, files.next()) {
        files.edit();
        cat.Table1D30->setAsBoolean(i % 3 == 0);
        // Every fourth record moves to a category from 1 to 5, the range randomFilter draws from:
        // i = 4 gives 5, i = 8 gives 4.
        if (i % 4 == 0)
            cat.Table1FileCatID->setAsInteger(1 + i % 5);
        files.post();
    }
    checkSome("after edits");
    prepareFlags(cat);
    checkSome("after Prepare");
}

void TestFacets::anyExpressionIsCountedAsFiltered_data()
{
    QTest::addColumn<QString>("expression");
    QTest::newRow("a field of its own") << "(FileID < 400) AND D30";
    QTest::newRow("with a category") << "(FileID > 100) AND (filecatid=2) AND Free";
    QTest::newRow("an OR") << "D10 OR D20";
    QTest::newRow("of the window's form") << "(filecatid=4) AND C10";
}

// orvcat's counts of expressions the window never makes: each category's with (filecatid=ID)
// in place of the expression's category term, each flag's with the flag as well.
void TestFacets::anyExpressionIsCountedAsFiltered()
{
    QFETCH(QString, expression);
    CatalogFixture fx;
    fx.done();
    orvcat::generateCatalog(fx.dir.path(), {800, 5});
    TCatalogTables cat(fx.dir.path());
    cat.open();
    const TFacets got = countFacets(cat, expression);
    TTable &files = cat.Table1;
    QCOMPARE(got.filter, expression);
    QCOMPARE(got.shown, passing(files, expression));
    // Takes out the category term with one neighbouring AND, so that what is left still parses:
    // "(FileID > 100) AND (filecatid=2) AND Free" becomes "(FileID > 100) AND Free".
    static const QRegularExpression category(QStringLiteral("\\s*AND\\s*\\(filecatid=\\d+\\)|\\(filecatid=\\d+\\)\\s*AND\\s*"));
    QString rest = expression;
    rest.remove(category);
    for (const TFacets::TCategory &c : got.categories) {
        // The parentheses keep an OR together; without them the category would bind to D20 alone
        // in "D10 OR D20".
        const QString in = QStringLiteral("(%1) AND (filecatid=%2)").arg(rest).arg(c.id);
        QVERIFY2(c.count == passing(files, in), qPrintable(in));
    }
    for (const TFacets::TFlag &f : got.flags) {
        // Flags are added to the whole expression, its category term included, unlike the
        // categories above.
        const QString with = QStringLiteral("(%1) AND %2").arg(expression, f.field);
        QVERIFY2(f.count == passing(files, with), qPrintable(with));
    }
}

QTEST_GUILESS_MAIN(TestFacets)
#include "tst_facets.moc"
