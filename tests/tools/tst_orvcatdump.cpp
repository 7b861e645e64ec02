// orvcat dump shows what the reader reads: blank bcd values as null, dates before year 1
// in ISO 8601, and a table without its blob file with a warning and blank memos.
#include "../common/rawtable.h"
#include "paradox/writer.h"

#include <QDate>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Compares complete lines of the program's output, so spacing and key order count too. The output
// is one JSON line describing the table, then one line per record.
class TestOrvcatDump : public QObject
{
    Q_OBJECT

private slots:
    void valuesAtTheEdges();
    void tableWithoutItsBlobFile();

private:
    // A status of -1 means the program did not exit normally. The two lists hold the output lines
    // without empty ones.
    struct Run {
        int status = -1;
        QStringList out;
        QStringList err;
    };
    static Run dump(const QString &path);
    QTemporaryDir m_dir;
};

TestOrvcatDump::Run TestOrvcatDump::dump(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral(ORVCAT_PATH), {QStringLiteral("dump"), path});
    // QVERIFY cannot be used in a function that returns a value, so a hanging program ends the
    // whole test run here.
    if (!p.waitForFinished(60000))
        qFatal("orvcat dump did not finish");
    Run r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    r.err = QString::fromUtf8(p.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    return r;
}

// The table is laid down through rawtable because TableWriter refuses Bcd fields. Each column
// gives name, type, size and the bytes it takes in a record.
void TestOrvcatDump::valuesAtTheEdges()
{
    using rawtable::storedDouble;
    using rawtable::storedLong;
    const QString path = m_dir.filePath(QStringLiteral("V.DB"));
    const double msPerDay = 86400000.0;
    // Days are counted so that 1 is 0001-01-01, hence the offset from the Julian day. Day 0 is
    // then 31 December of ISO year 0000, a leap year, so -366 is the same day of year -0001. A
    // Timestamp counts milliseconds on the same scale: 3601000 past midnight is 01:00:01.
    const qint32 day2020 = qint32(QDate(2020, 2, 1).toJulianDay() - 1721425);
    // The two Bcd values share these 16 bytes and differ only in the byte before them: with 0x06
    // the value is shown as null, with 0xc6 as zero with the field's six decimals.
    const QByteArray zeros(16, '\0');
    rawtable::write(path,
                    {{QStringLiteral("Id"), paradox::FieldType::Long, 4, 4},
                     {QStringLiteral("Amount"), paradox::FieldType::Bcd, 6, 17},
                     {QStringLiteral("Day"), paradox::FieldType::Date, 4, 4},
                     {QStringLiteral("At"), paradox::FieldType::Timestamp, 8, 8}},
                    {{storedLong(1), QByteArray("\x06") + zeros, storedLong(-366), storedDouble(-366 * msPerDay)},
                     {storedLong(2), QByteArray("\xc6") + zeros, storedLong(1), storedDouble(day2020 * msPerDay + 3601000)},
                     {storedLong(3), QByteArray(), QByteArray(), QByteArray()}});
    const Run r = dump(path);
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QStringList());
    QCOMPARE(r.out, QStringList({
        QStringLiteral("{\"table\": \"V.DB\", \"fields\": [{\"name\": \"Id\", \"type\": \"long\", \"size\": 4}, "
                       "{\"name\": \"Amount\", \"type\": \"bcd\", \"size\": 6}, "
                       "{\"name\": \"Day\", \"type\": \"date\", \"size\": 4}, "
                       "{\"name\": \"At\", \"type\": \"timestamp\", \"size\": 8}], \"records\": 3}"),
        QStringLiteral("[1, null, \"-0001-12-31\", \"-0001-12-31T00:00:00\"]"),
        QStringLiteral("[2, \"0.000000\", \"0001-01-01\", \"2020-02-01T01:00:01\"]"),
        QStringLiteral("[3, null, null, null]"),
    }));
}

// With a leader of 2, "ok" lies wholly in the record and survives the loss of the blob file, while
// the longer memo needs it and becomes null. The dump still succeeds and warns once.
void TestOrvcatDump::tableWithoutItsBlobFile()
{
    const QString path = m_dir.filePath(QStringLiteral("M.DB"));
    {
        paradox::TableWriter w(path, {{QStringLiteral("Id"), paradox::FieldType::Long},
                                      {QStringLiteral("Memo"), paradox::FieldType::Memo, 2}});
        w.setInteger(0, 1);
        w.setText(1, QStringLiteral("longer than its leader"));
        w.appendRecord();
        w.setInteger(0, 2);
        w.setText(1, QStringLiteral("ok"));
        w.appendRecord();
        w.finish();
    }
    // Possible only after finish, which puts the blob file in place.
    QVERIFY(QFile::remove(m_dir.filePath(QStringLiteral("M.MB"))));
    const Run r = dump(path);
    QCOMPARE(r.status, 0);
    // One line for the table and two for its records.
    QCOMPARE(r.out.size(), 3);
    QCOMPARE(r.out[1], QStringLiteral("[1, null]"));
    QCOMPARE(r.out[2], QStringLiteral("[2, \"ok\"]"));
    QCOMPARE(r.err.size(), 1);
    QVERIFY2(r.err[0].startsWith(QLatin1String("orvcat: warning: M.DB: the blob file M.MB is missing")),
             qPrintable(r.err[0]));
}

QTEST_GUILESS_MAIN(TestOrvcatDump)
#include "tst_orvcatdump.moc"
