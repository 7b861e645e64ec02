// Values at the edges of what a table can hold, in small tables made here: blank bcd values
// that keep their decimals, dates and timestamps outside the years 1 to 9999, and a table
// whose blob file is missing.
#include "../common/rawtable.h"
#include "paradox/table.h"
#include "paradox/writer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using namespace paradox;

namespace {

// Paradox day 1 is 0001-01-01, Julian day 1721426.
constexpr qint64 kJulianDayBeforeDay1 = 1721425;
// A qint64 and not an int, because products with it, such as 719163 * 86400000, do not fit into 32
// bits.
constexpr qint64 kMsPerDay = 86400000;

// One field of one record: a table of a single field holding these bytes.
Cursor oneValue(const QTemporaryDir &dir, const rawtable::Field &field, const QByteArray &stored)
{
    const QString path = dir.filePath(QStringLiteral("V.DB"));
    const QByteArray db = rawtable::write(path, {field}, {{stored}});
    // What is read is the buffer that write() returns; the path is the same for each row. The
    // cursor is handed out although its table is a temporary, which a Cursor allows, as
    // cursorOutlivesTableAndStops() checks.
    Cursor c = Table::fromBuffers(db, {}, QStringLiteral("V.DB")).cursor();
    if (!c.next())
        qFatal("the table has no record");
    return c;
}

} // namespace

// Each test but the last stores raw bytes in a one-field table through oneValue(), so a row can
// spell out the stored form itself. missingBlobFile() uses TableWriter, since it needs a real blob
// file that it can then delete.
class TestParadoxValues : public QObject
{
    Q_OBJECT

private slots:
    void bcdBlanks_data();
    void bcdBlanks();
    void datesOfEveryYear_data();
    void datesOfEveryYear();
    void timestampsOfEveryYear_data();
    void timestampsOfEveryYear();
    void missingBlobFile_data();
    void missingBlobFile();

private:
    QTemporaryDir m_dir;
};

void TestParadoxValues::bcdBlanks_data()
{
    QTest::addColumn<QByteArray>("stored");   // hex of the 17 bytes
    QTest::addColumn<QString>("expected");    // "null" for a blank

    // The first byte holds the decimals in its low six bits and two flags above them; 32 digits of
    // four bits follow. c2 is both flags and 2 decimals. With 42 the digits are stored as their
    // difference from f, so fedc stands for 0123 and the value is -1.23.
    const QByteArray zeros = QByteArray(32, '0');
    QTest::newRow("all zero") << QByteArray("00") + zeros << "null";
    // Blank means both flags clear and zero digits, whatever the decimals say: 06 keeps 6 and 20
    // keeps 32.
    QTest::newRow("blank keeping 6 decimals") << QByteArray("06") + zeros << "null";
    QTest::newRow("blank keeping 32 decimals") << QByteArray("20") + zeros << "null";
    QTest::newRow("zero") << QByteArray("c6") + zeros << "0.000000";
    QTest::newRow("negative zero") << QByteArray("46") + QByteArray(32, 'f') << "0.000000";
    QTest::newRow("positive") << QByteArray("c2") + QByteArray(28, '0') + "0123" << "1.23";
    QTest::newRow("negative") << QByteArray("42") + QByteArray(28, 'f') + "fedc" << "-1.23";
    // Not sure to be blank: read as they always were.
    QTest::newRow("sign bit alone over zero digits") << QByteArray("86") + zeros << "0.000000";
    QTest::newRow("sign bit alone over a digit") << QByteArray("86") + QByteArray(31, '0') + "1" << "0.000001";
    QTest::newRow("neither bit over a digit") << QByteArray("06") + QByteArray(31, '0') + "1" << "0.000000";
}

void TestParadoxValues::bcdBlanks()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, expected);
    const QByteArray bytes = QByteArray::fromHex(stored);
    // fromHex() skips characters that are not hex digits, so a mistyped row shows up here as a
    // wrong length.
    QCOMPARE(bytes.size(), 17);
    const Cursor c = oneValue(m_dir, {QStringLiteral("Amount"), FieldType::Bcd, bytes[0] & 0x3F, 17}, bytes);
    const bool blank = expected == QLatin1String("null");
    QCOMPARE(c.isNull(0), blank);
    QCOMPARE(c.bcd(0), blank ? QString() : expected);
    QCOMPARE(c.value(0), blank ? QVariant() : QVariant(expected));
    // A blank gives 0.0 just as a stored zero does, so number() cannot tell the two apart;
    // isNull() can.
    QCOMPARE(c.number(0), blank ? 0.0 : expected.toDouble());
}

void TestParadoxValues::datesOfEveryYear_data()
{
    QTest::addColumn<qint32>("day");
    QTest::addColumn<QString>("iso");

    // Year 0 exists here and is a leap year, so it has 366 days, from day -365 to day 0, and day
    // -366 falls into year -1. Years outside 0 to 9999 carry a sign.
    QTest::newRow("day -366") << -366 << "-0001-12-31";
    QTest::newRow("first day of year 0") << -365 << "0000-01-01";
    QTest::newRow("leap day of year 0") << -306 << "0000-02-29";
    QTest::newRow("day 0") << 0 << "0000-12-31";
    QTest::newRow("day 1") << 1 << "0001-01-01";
    QTest::newRow("in 2018") << qint32(QDate(2018, 2, 1).toJulianDay() - kJulianDayBeforeDay1) << "2018-02-01";
    QTest::newRow("last day of 9999") << 3652059 << "9999-12-31";
    QTest::newRow("first day of 10000") << 3652060 << "+10000-01-01";
    QTest::newRow("earliest") << -2147483647 << "-5879610-06-23";
    QTest::newRow("latest") << 2147483647 << "+5879611-07-11";
}

void TestParadoxValues::datesOfEveryYear()
{
    QFETCH(qint32, day);
    QFETCH(QString, iso);
    const Cursor c = oneValue(m_dir, {QStringLiteral("D"), FieldType::Date, 4, 4}, rawtable::storedLong(day));
    QVERIFY(!c.isNull(0));
    int year = 0, month = 0, dayOfMonth = 0;
    QVERIFY(c.dateParts(0, &year, &month, &dayOfMonth));
    QCOMPARE(isoDate(year, month, dayOfMonth), iso);

    // The same day as Qt's calendar has it, which numbers the years before 1 as history does.
    const QDate date = c.date(0);
    QVERIFY(date.isValid());
    QCOMPARE(date.toJulianDay(), kJulianDayBeforeDay1 + day);
    QCOMPARE(c.value(0), QVariant(date));
    // QDate has no year 0 and calls the year before 1 year -1, so a negative year is one lower
    // there: -1 matches 0 and -2 matches -1.
    QCOMPARE(year, date.year() < 0 ? date.year() + 1 : date.year());
    QCOMPARE(month, date.month());
    QCOMPARE(dayOfMonth, date.day());
}

void TestParadoxValues::timestampsOfEveryYear_data()
{
    QTest::addColumn<double>("ms");           // since the start of day 0
    QTest::addColumn<QString>("expected");    // "null" for a blank, empty for no moment

    // A double counts milliseconds exactly here: 3652060 * 86400000 is about 3.2e14, well below
    // 2^53, so taking off 1 ms for the last moment of 9999 loses nothing.
    const double day = double(kMsPerDay);
    const double day2020 = double(QDate(2020, 2, 1).toJulianDay() - kJulianDayBeforeDay1);
    QTest::newRow("day -366") << -366 * day << "-0001-12-31T00:00:00.000";
    QTest::newRow("an hour and a half into day -366") << -366 * day + 5400000 << "-0001-12-31T01:30:00.000";
    // Needs rounding down to the day: -1 ms is day -1 with 86399999 ms gone, whereas cutting off
    // towards zero would give day 0.
    QTest::newRow("a millisecond before day 0") << -1.0 << "0000-12-30T23:59:59.999";
    QTest::newRow("start of day 0") << 0.0 << "0000-12-31T00:00:00.000";
    QTest::newRow("in 2020") << day2020 * day + 3601000 << "2020-02-01T01:00:01.000";
    QTest::newRow("last moment of 9999") << 3652060 * day - 1 << "9999-12-31T23:59:59.999";
    QTest::newRow("start of 10000") << 3652060 * day << "+10000-01-01T00:00:00.000";
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "";
    QTest::newRow("infinite") << -std::numeric_limits<double>::infinity() << "";
    QTest::newRow("beyond the days of a date") << 1e300 << "";
}

void TestParadoxValues::timestampsOfEveryYear()
{
    QFETCH(double, ms);
    QFETCH(QString, expected);
    const Cursor c = oneValue(m_dir, {QStringLiteral("T"), FieldType::Timestamp, 8, 8}, rawtable::storedDouble(ms));
    QVERIFY(!c.isNull(0));
    // msOfDay starts at -1, which is no time of day, so a call that left it unset would not pass
    // for midnight.
    int year = 0, month = 0, dayOfMonth = 0, msOfDay = -1;
    const bool moment = c.timestampParts(0, &year, &month, &dayOfMonth, &msOfDay);
    const QDateTime ts = c.timestamp(0);
    QCOMPARE(moment, !expected.isEmpty());
    QCOMPARE(ts.isValid(), moment);
    if (!moment)
        return;
    QCOMPARE(isoDate(year, month, dayOfMonth) + QLatin1Char('T')
                 + QTime::fromMSecsSinceStartOfDay(msOfDay).toString(QStringLiteral("HH:mm:ss.zzz")),
             expected);
    // 1970-01-01 is day 719163.
    QCOMPARE(ts.timeSpec(), Qt::UTC);
    // The stored count starts at day 0, Qt's at 1970-01-01. For 2020-02-01 the day is 737456,
    // which is 18293 days after 719163, and the 3601000 ms of the row come on top.
    QCOMPARE(ts.toMSecsSinceEpoch(), qint64(ms) - 719163 * kMsPerDay);
}

void TestParadoxValues::missingBlobFile_data()
{
    QTest::addColumn<bool>("fromDisk");
    QTest::newRow("opened from disk") << true;
    QTest::newRow("read from memory") << false;
}

void TestParadoxValues::missingBlobFile()
{
    QFETCH(bool, fromDisk);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("T.DB"));
    const QString inBlobFile = QStringLiteral("kept in the blob file, being longer than the leader");
    const QString inOwnBlock(3000, u'L');
    {
        TableWriter w(path, {{QStringLiteral("Id"), FieldType::Long},
                             {QStringLiteral("Name"), FieldType::Alpha, 8},
                             {QStringLiteral("Notes"), FieldType::Memo, 4}});
        // Four cases for a leader of 4: too long for it, short enough at three characters, empty,
        // and 3000 characters long.
        const QStringList notes{inBlobFile, QStringLiteral("abc"), QString(), inOwnBlock};
        for (int k = 0; k < notes.size(); ++k) {
            w.setInteger(0, k + 1);
            w.setText(1, QStringLiteral("n%1").arg(k + 1));
            w.setText(2, notes[k]);
            w.appendRecord();
        }
        w.finish();
    }
    QFile db(path);
    QVERIFY(db.open(QIODevice::ReadOnly));
    const QByteArray dbBytes = db.readAll();
    {
        // With its blob file the table reads whole and says nothing.
        const Table whole = Table::open(path);
        QVERIFY(whole.warnings().isEmpty());
        Cursor c = whole.cursor();
        QVERIFY(c.next());
        QCOMPARE(c.text(2), inBlobFile);
    }
    // Also fails if the writer made no T.MB, for then there is nothing to remove.
    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("T.MB"))));

    const Table t = fromDisk ? Table::open(path) : Table::fromBuffers(dbBytes, QByteArray(), QStringLiteral("T.DB"));
    QCOMPARE(t.warnings().size(), 1);
    const QString warning = t.warnings().first();
    QVERIFY2(warning.startsWith(QLatin1String("T.DB: ")) && warning.contains(QLatin1String("T.MB is missing"))
                 && warning.contains(QLatin1String("Notes")),
             qPrintable(warning));

    // The plain fields read; what the blob file kept is blank, what the record kept is not.
    const QList<QVariant> expectedNotes{QVariant(), QStringLiteral("abc"), QVariant(), QVariant()};
    int k = 0;
    for (Cursor c = t.cursor(); c.next(); ++k) {
        QCOMPARE(c.integer(0), k + 1);
        QCOMPARE(c.text(1), QStringLiteral("n%1").arg(k + 1));
        // The third note was empty when written, the first and fourth lost their text with the
        // blob file. By value they look the same, so the warning is what tells a caller that
        // something is gone.
        QCOMPARE(c.value(2), expectedNotes[k]);
        QCOMPARE(c.isNull(2), !expectedNotes[k].isValid());
        QCOMPARE(c.text(2), expectedNotes[k].toString());
        QCOMPARE(c.bytes(2), expectedNotes[k].toString().toLatin1());
    }
    // A cursor that ended early would pass the loop; this count catches it.
    QCOMPARE(k, 4);

    // A table without blob fields has nothing to miss.
    const QString plain = dir.filePath(QStringLiteral("P.DB"));
    {
        TableWriter w(plain, {{QStringLiteral("Id"), FieldType::Long}});
        w.setInteger(0, 1);
        w.appendRecord();
        w.finish();
    }
    QVERIFY(Table::open(plain).warnings().isEmpty());
}

QTEST_GUILESS_MAIN(TestParadoxValues)
#include "tst_paradoxvalues.moc"
