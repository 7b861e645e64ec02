/*
 * Runs the orvcat program on a generated catalog and compares the file names it prints with those
 * found by walking the same catalog through its tables. The expected list is built first, by
 * applying the filter, the nearest-key search and the text match in turn; the same conditions then
 * go to the program as options. A second run with --count must give the length of that list. Bad
 * filters and a missing folder are checked by exit status and, for the filters, by the error text.
 */
#include "catalog_generator.h"
#include "catalog/catalogfiles.h"
#include "catalog/catalogschema.h"
#include "catalog/catalogtables.h"
#include "catalog/import.h"
#include "db/textmatch.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// orvcat list must show what the engine shows: the same records, in the same order.
class TestOrvcatList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listsWhatTheEngineShows_data();
    void listsWhatTheEngineShows();
    void errors_data();
    void errors();

private:
    static QStringList run(const QStringList &args, int *status = nullptr, QString *err = nullptr);
    QTemporaryDir dir;
};

// Returns the printed lines without the empty ones. Status and error text are handed back only
// where the caller passes a pointer, so a null pointer means the caller does not need them.
QStringList TestOrvcatList::run(const QStringList &args, int *status, QString *err)
{
    QProcess p;
    p.start(QStringLiteral(ORVCAT_PATH), args);
    p.waitForFinished(60000);
    if (status)
        *status = p.exitCode();
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

void TestOrvcatList::initTestCase()
{
    orvcat::generateCatalog(dir.path(), {400, 11});
}

void TestOrvcatList::listsWhatTheEngineShows_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("near");
    QTest::newRow("everything") << "" << "" << "";
    QTest::newRow("filter") << "(filecatid=2) AND Free" << "" << "";
    QTest::newRow("search") << "" << "COMPONENT" << "";
    QTest::newRow("near") << "" << "" << "m";
    QTest::newRow("all three") << "D30" << "the" << "c";
}

// An empty column means the condition is not used, neither on the table nor as an option. The row
// "all three" shows that the conditions combine.
void TestOrvcatList::listsWhatTheEngineShows()
{
    QFETCH(QString, filter);
    QFETCH(QString, search);
    QFETCH(QString, near);
    TCatalogTables cat(dir.path());
    cat.open();
    if (!filter.isEmpty()) {
        cat.Table1.setFilter(filter);
        cat.Table1.setFiltered(true);
    }
    if (!near.isEmpty()) {
        cat.Table1.setKey();
        cat.Table1FileName->setAsString(near);
        cat.Table1.gotoNearest();
    }
    const TTextMatcher m(search);
    QStringList expected;
    // Starts where the cursor stands, without going to the first record, so that after gotoNearest
    // the records before the found one are left out.
    for (; !cat.Table1.eof(); cat.Table1.next())
        if (search.isEmpty() || m.matches(cat.Table1Description->asString()))
            expected << cat.Table1FileName->asString();
    // Without this a row whose conditions match nothing would pass against a program that prints
    // nothing.
    QVERIFY(!expected.isEmpty());

    QStringList args{QStringLiteral("list"), dir.path()};
    if (!filter.isEmpty())
        args << QStringLiteral("--filter") << filter;
    if (!search.isEmpty())
        args << QStringLiteral("--search") << search;
    if (!near.isEmpty())
        args << QStringLiteral("--near") << near;
    int status = -1;
    QCOMPARE(run(args, &status), expected);
    QCOMPARE(status, 0);
    // The append changes args itself, so this run has to come after the plain one.
    QCOMPARE(run(args << QStringLiteral("--count")), QStringList{QString::number(expected.size())});
}

void TestOrvcatList::errors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("bad filter") << QStringList{"--filter", "D30 AND"} << "D30 AND";
    QTest::newRow("unknown field") << QStringList{"--filter", "NoSuchFlag"} << "NoSuchFlag";
}

// A bad filter must end with status 1 and exactly one line that quotes the faulty part. The second
// run names a folder that does not exist and looks at the status alone.
void TestOrvcatList::errors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    int status = 0;
    QString err;
    run(QStringList{QStringLiteral("list"), dir.path()} + args, &status, &err);
    QCOMPARE(status, 1);
    QVERIFY2(err.contains(message) && err.count(u'\n') == 1, qPrintable(err));
    run({QStringLiteral("list"), dir.filePath(QStringLiteral("missing"))}, &status, &err);
    QCOMPARE(status, 1);
}

QTEST_GUILESS_MAIN(TestOrvcatList)
#include "tst_orvcatlist.moc"
