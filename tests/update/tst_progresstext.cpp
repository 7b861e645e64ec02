// The one wording of progress: counts, rates and the time left as every window and orvcat
// show them.
#include "db/work.h"
#include "update/progresstext.h"

#include <QTest>

using progresstext::TUnit;

// Checks the wording of amounts, remaining time and whole progress lines against exact English
// strings. Each _data slot fills a table, and QTest runs the slot of the same name once per row,
// pairing the two by name alone. Counts and time are tested separately first, then line() checks
// how they are joined. Expected texts depend on the locale, so English is set explicitly.
class TestProgressText : public QObject
{
    Q_OBJECT

private slots:
    void count_data();
    void count();
    void timeLeft_data();
    void timeLeft();
    void line_data();
    void line();
};

void TestProgressText::count_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    // The unit travels as int and is cast back in count(). QFETCH checks types at run time, so
    // column, row value and fetched variable must agree; hence the qint64() around plain literals.
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing yet") << qint64(0) << qint64(0) << int(TUnit::Bytes) << "";
    QTest::newRow("bytes of a total") << qint64(1200000) << qint64(3400000) << int(TUnit::Bytes) << "1.20 MB of 3.40 MB";
    QTest::newRow("bytes, no total") << qint64(512) << qint64(-1) << int(TUnit::Bytes) << "512 bytes";
    // Zero done still gives a text when the total is known; with neither, as in the first row, it
    // is empty.
    QTest::newRow("none of a total") << qint64(0) << qint64(10) << int(TUnit::Records) << "0 of 10 records";
    QTest::newRow("records") << qint64(1234) << qint64(5678) << int(TUnit::Records) << "1,234 of 5,678 records";
    QTest::newRow("files, no total") << qint64(7) << qint64(0) << int(TUnit::Files) << "7 files";
}

void TestProgressText::count()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(int, unit);
    QFETCH(QString, text);
    QCOMPARE(progresstext::count(done, total, TUnit(unit), QLocale(QLocale::English)), text);
}

void TestProgressText::timeLeft_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("text");
    // One millisecond short of two seconds gives no estimate, although 90 left at 5 per second
    // could be computed.
    QTest::newRow("too early") << qint64(10) << qint64(100) << 5.0 << qint64(1999) << "";
    QTest::newRow("nothing done") << qint64(0) << qint64(100) << 0.0 << qint64(5000) << "";
    QTest::newRow("no total") << qint64(10) << qint64(-1) << 5.0 << qint64(5000) << "";
    QTest::newRow("done") << qint64(100) << qint64(100) << 5.0 << qint64(5000) << "";
    QTest::newRow("a few seconds at the rate") << qint64(90) << qint64(100) << 5.0 << qint64(5000) << "a few seconds";
    // With no rate, the pace comes from the elapsed time: 10 in 5 s is 2 per second, so the
    // remaining 90 take 45 s.
    QTest::newRow("pace of the stage") << qint64(10) << qint64(100) << 0.0 << qint64(5000) << "about 45 s";
    // 41 left at 1 per second is 41 s, shown as 45.
    QTest::newRow("rounded up to 5 s") << qint64(0 + 1) << qint64(42) << 1.0 << qint64(3000) << "about 45 s";
    QTest::newRow("minutes") << qint64(1) << qint64(601) << 1.0 << qint64(3000) << "about 10 min";
    // 9001 - 1 = 9000 s, which is 2.5 h.
    QTest::newRow("hours") << qint64(1) << qint64(5401 + 3600) << 1.0 << qint64(3000) << "about 2.5 h";
}

void TestProgressText::timeLeft()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(double, rate);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, text);
    // timeLeft() is given no locale, so the default is fixed here for the whole process; it stays
    // set for later slots.
    QLocale::setDefault(QLocale(QLocale::English));
    QCOMPARE(progresstext::timeLeft(progresstext::secondsLeft(done, total, rate, elapsedMs)), text);
}

void TestProgressText::line_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << qint64(0) << qint64(0) << 0.0 << "";
    QTest::newRow("count only") << qint64(1000) << qint64(0) << 0.0 << "1.00 kB received";
    // 2,000,000 bytes left at 200,000 per second make 10 s.
    QTest::newRow("with rate and time") << qint64(1000000) << qint64(3000000) << 200000.0
                                        << "1.00 MB of 3.00 MB received, 200 kB/s, about 10 s left";
}

void TestProgressText::line()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(double, rate);
    QFETCH(QString, text);
    TWorkProgress p;
    p.done = done;
    p.total = total;
    p.rate = rate;
    // The 5000 ms elapsed are past the early phase without an estimate, so a row lacks a time only
    // for want of a total or progress.
    QCOMPARE(progresstext::line(p, TUnit::Bytes, 5000, QStringLiteral("received"), QLocale(QLocale::English)), text);
}

QTEST_GUILESS_MAIN(TestProgressText)
#include "tst_progresstext.moc"
