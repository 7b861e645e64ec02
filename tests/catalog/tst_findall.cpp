// Find All of the description search against the stepping search: walked from the first file
// with findText, the files it stands on are the ones Find All lists, in the same order, inside
// a filter too, through the descriptions' index or without it; and each row's context holds
// its match where it says.
#include "catalogfixture.h"
#include "catalog_generator.h"

#include "catalog/findall.h"
#include "db/table.h"

#include <QTest>

class TestFindAll : public QObject
{
    Q_OBJECT

private slots:
    void theSteppingSearchsMatches_data();
    void theSteppingSearchsMatches();
    void context_data();
    void context();
};

void TestFindAll::theSteppingSearchsMatches_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("filter");
    QTest::newRow("two letters, walked") << "ed" << "";
    QTest::newRow("a word, through the index") << "grid" << "";
    QTest::newRow("letter case") << "DeLpHi" << "";
    QTest::newRow("inside a filter") << "component" << "(filecatid=3) AND D30";
    QTest::newRow("nothing holds it") << "no description holds this" << "";
}

void TestFindAll::theSteppingSearchsMatches()
{
    QFETCH(QString, text);
    QFETCH(QString, filter);
    CatalogFixture fx;
    fx.done();
    orvcat::generateCatalog(fx.dir.path(), {1200, 8});
    TCatalogTables cat(fx.dir.path());
    cat.open();
    TTable &files = cat.Table1;
    if (!filter.isEmpty()) {
        files.setFilter(filter);
        files.setFiltered(true);
    }
    const TTextMatcher matcher(text);
    QStringList stepped;
    files.first();
    // Standing on the first file, the first step finds the first match after it.
    if (matcher.matches(cat.Table1Description->asString()))
        stepped << cat.Table1FileName->asString();
    while (files.findText(true, cat.Table1Description, matcher))
        stepped << cat.Table1FileName->asString();

    // The first files read in order, the rest through the index or walked: both ways.
    for (const int orderedFirst : {4096, 10}) {
        QStringList all;
        findAllDescriptions(
            cat.database()->store(), files.viewQuery(), matcher,
            [&](const TDescriptionMatch &m) {
                all << m.fileName;
                return true;
            },
            nullptr, orderedFirst);
        QCOMPARE(all, stepped);
    }
    QStringList all = stepped;
    if (text.startsWith(QLatin1String("no ")))
        QVERIFY(all.isEmpty());
    else
        QVERIFY(all.size() > 1);
}

void TestFindAll::context_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("marked");
    QTest::newRow("short") << "A fast GRID for Delphi" << "grid" << "A fast GRID for Delphi" << "GRID";
    QTest::newRow("cut on both sides")
        << QString(50, u'x') + QStringLiteral(" the Grid ") + QString(80, u'y') << "grid"
        << u'…' + QString(25, u'x') + QStringLiteral(" the Grid ") + QString(59, u'y') + u'…' << "Grid";
    QTest::newRow("line breaks become spaces") << "one\ntwo grid" << "two" << "one two grid" << "two";
    QTest::newRow("letters beyond Z are not folded") << "ÄRGER ärger" << "ärger" << "ÄRGER ärger" << "ärger";
}

void TestFindAll::context()
{
    QFETCH(QString, text);
    QFETCH(QString, needle);
    QFETCH(QString, context);
    QFETCH(QString, marked);
    TDescriptionMatch m;
    QVERIFY(describeMatch(text, TTextMatcher(needle), &m));
    QCOMPARE(m.context, context);
    QCOMPARE(m.context.mid(m.matchAt, m.matchLength), marked);
    QVERIFY(!describeMatch(text, TTextMatcher(QStringLiteral("absent")), &m));
}

QTEST_GUILESS_MAIN(TestFindAll)
#include "tst_findall.moc"
