// Reading real tables written by other programs, and the code-page conversion.
#include "paradox/table.h"
#include "paradox/writer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace paradox;

namespace {

QString samplePath(const QString &relative)
{
    return QStringLiteral(ORV_SHARED_DIR "/paradox-samples/") + relative;
}

bool samplesPresent()
{
    return QFile::exists(samplePath(QStringLiteral("EXPECTED.json")));
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One value as the tables below spell it: "null", text, numbers, ISO dates, size:hexhead.
QString render(const Cursor &c, const Field &f, int i)
{
    if (c.isNull(i))
        return QStringLiteral("null");
    switch (f.type) {
    case FieldType::Alpha: case FieldType::Memo: case FieldType::FmtMemo: return c.text(i);
    case FieldType::Short: case FieldType::Long: case FieldType::AutoInc: return QString::number(c.integer(i));
    case FieldType::Money: case FieldType::Number: return QString::number(c.number(i));
    case FieldType::Logical: return c.logical(i) ? QStringLiteral("true") : QStringLiteral("false");
    case FieldType::Date: return c.date(i).toString(Qt::ISODate);
    case FieldType::Time: return c.time(i).toString(QStringLiteral("HH:mm:ss.zzz"));
    case FieldType::Timestamp: return c.timestamp(i).toString(Qt::ISODateWithMs);
    case FieldType::Bcd: return c.bcd(i);
    default:
        return QString::number(f.type == FieldType::Bytes ? f.width : c.blobSize(i)) + QLatin1Char(':') + QString::fromLatin1(c.bytes(i, 8).toHex());
    }
}

// Moves a fresh cursor to record `record`; fails the test when the table is shorter.
Cursor cursorAt(const Table &t, int record)
{
    Cursor c = t.cursor();
    for (int k = 0; k <= record; ++k) {
        if (!c.next())
            qFatal("table has fewer than %d records", record + 1);
    }
    return c;
}

// Rewrites the header of a Paradox 7 table into the layout of an older version: the field
// descriptions start at 0x58 before version 4, the table name slot has 79 bytes before 7.
QByteArray asVersion(const QByteArray &v7, int versionId)
{
    const int fieldCount = quint8(v7[0x21]) | (quint8(v7[0x22]) << 8);
    const int headerSize = quint8(v7[2]) | (quint8(v7[3]) << 8);
    const QByteArray fieldInfo = v7.mid(0x78, 2 * fieldCount);
    const int namesAt = 0x78 + 2 * fieldCount + 4 + 4 * fieldCount + 261;
    const QByteArray names = v7.mid(namesAt, headerSize - namesAt);

    QByteArray header = v7.left(versionId >= 5 ? 0x78 : 0x58);
    header[0x39] = char(versionId);
    header += fieldInfo;
    header += QByteArray(4 + 4 * fieldCount, '\0');
    header += QByteArray(79, '\0');
    header += names;
    header.resize(headerSize, '\0');
    return header + v7.mid(headerSize);
}

} // namespace

class TestParadoxReader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void header_data();
    void header();
    void values_data();
    void values();
    void recordCountMatchesIteration();
    void variantsMatchTypedAccess();
    void cursorOutlivesTableAndStops();
    void fieldLookupIgnoresCase();
    void inMemoryOpenMatchesFile();
    void missingBlobFileIsReportedOnUse();
    void olderVersions_data();
    void olderVersions();
    void codePages_data();
    void codePages();
};

void TestParadoxReader::init()
{
    const QByteArray test(QTest::currentTestFunction());
    if (test != "codePages" && test != "olderVersions" && !samplesPresent())
        QSKIP("sample tables not present");
}

void TestParadoxReader::header_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("codePage");
    QTest::addColumn<quint32>("records");
    QTest::addColumn<QString>("fields");   // name:type:size, comma-separated

    QTest::newRow("areacodes v7") << "db/AREACODES.DB" << 70 << 1252 << 370u
                                  << "AC:alpha:5,State:alpha:3,Cities:alpha:157";
    QTest::newRow("customer memo") << "db/CUSTOMER.DB" << 70 << 1252 << 20u
                                   << "CustNo:autoinc:4,FirstName:alpha:51,LastName:alpha:50,EMail:alpha:100,"
                                      "Street:alpha:30,City:alpha:15,State/Prov:alpha:20,"
                                      "Zip/Postal Code:alpha:10,Comments:memo:110,DateEntered:date:4";
    QTest::newRow("bcd decimals") << "fields/bcd.db" << 50 << 850 << 3u << "A:bcd:2,B:bcd:0,C:bcd:32";
    QTest::newRow("date v4") << "fields/date4.db" << 40 << 850 << 3u << "DATE:date:4";
    QTest::newRow("graphic") << "fields/graphic.db" << 50 << 850 << 3u
                             << "Id:autoinc:4,Graphic:graphic:10,Type:alpha:3";
    QTest::newRow("fmtmemo") << "fields/fmemo.db" << 50 << 850 << 2u << "Id:autoinc:4,FMEMO:fmtmemo:10";
    QTest::newRow("timestamp") << "fields/timestamp.db" << 50 << 850 << 2u << "Timestamp:timestamp:8";
}

void TestParadoxReader::header()
{
    QFETCH(QString, file);
    QFETCH(int, version);
    QFETCH(int, codePage);
    QFETCH(quint32, records);
    QFETCH(QString, fields);

    const Table t = Table::open(samplePath(file));
    QCOMPARE(t.info().version, version);
    QCOMPARE(t.info().codePage, codePage);
    QCOMPARE(t.recordCount(), records);
    QStringList got;
    for (const Field &f : t.fields())
        got << QStringLiteral("%1:%2:%3").arg(f.name, QLatin1String(typeName(f.type))).arg(f.size);
    QCOMPARE(got.join(QLatin1Char(',')), fields);
}

void TestParadoxReader::values_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("record");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    QTest::newRow("alpha") << "db/AREACODES.DB" << 0 << "Cities" << "Hackensack, Jersey City (201/551 overlay)";
    QTest::newRow("cp1252 accent") << "db/AREACODES.DB" << 97 << "Cities" << QStringLiteral("San Jos\u00e9");
    QTest::newRow("later block") << "db/AREACODES.DB" << 339 << "AC" << "917";
    QTest::newRow("autoinc") << "db/CUSTOMER.DB" << 3 << "CustNo" << "4";
    QTest::newRow("memo suballocated") << "db/CUSTOMER.DB" << 0 << "Comments" << "Small comment (less 100 symbols)";
    QTest::newRow("memo blank") << "db/CUSTOMER.DB" << 5 << "Comments" << "null";
    QTest::newRow("memo in leader only") << "fields/memo.db" << 1 << "MEMO" << "01234567890\n";
    QTest::newRow("bcd positive") << "fields/bcd.db" << 0 << "A" << "1.23";
    QTest::newRow("bcd negative") << "fields/bcd.db" << 1 << "B" << "-1";
    QTest::newRow("bcd zero is no blank") << "fields/bcd.db" << 2 << "A" << "0.00";
    QTest::newRow("bcd blank") << "fields/bcd.db" << 2 << "B" << "null";
    QTest::newRow("bytes") << "fields/bytes.db" << 0 << "BYTES" << "255:3100320033000000";
    QTest::newRow("date") << "fields/date7.db" << 1 << "DATE" << "2018-02-01";
    QTest::newRow("date blank") << "fields/date7.db" << 3 << "DATE" << "null";
    QTest::newRow("time") << "fields/date5.db" << 2 << "TIME" << "09:25:25.000";
    QTest::newRow("time blank") << "fields/time.db" << 1 << "Time" << "null";
    QTest::newRow("timestamp") << "fields/timestamp.db" << 1 << "Timestamp" << "2020-02-01T01:00:01.000Z";
    QTest::newRow("logical false") << "fields/logical.db" << 1 << "BOOL" << "false";
    QTest::newRow("logical true") << "fields/logical.db" << 3 << "BOOL" << "true";
    QTest::newRow("long blank") << "fields/long.db" << 2 << "LONG" << "null";
    QTest::newRow("graphic single block") << "fields/graphic.db" << 2 << "Graphic" << "2074686:0100000136a81f00";
    QTest::newRow("alpha blank") << "fields/graphic.db" << 2 << "Type" << "null";
}

void TestParadoxReader::values()
{
    QFETCH(QString, file);
    QFETCH(int, record);
    QFETCH(QString, field);
    QFETCH(QString, expected);

    const Table t = Table::open(samplePath(file));
    const int i = t.info().indexOf(field);
    QVERIFY(i >= 0);
    const Cursor c = cursorAt(t, record);
    QCOMPARE(c.position(), qint64(record));
    QCOMPARE(render(c, t.fields()[i], i), expected);
}

void TestParadoxReader::recordCountMatchesIteration()
{
    const Table t = Table::open(samplePath(QStringLiteral("db/CUSTOMER.DB")));
    qint64 n = 0;
    qint64 longest = 0;
    for (Cursor c = t.cursor(); c.next(); ++n)
        longest = qMax<qint64>(longest, c.text(8).size());
    QCOMPARE(n, qint64(t.recordCount()));
    QCOMPARE(longest, qint64(56864));   // the memo of CustNo 4 spans several blocks
}

void TestParadoxReader::variantsMatchTypedAccess()
{
    const Table t = Table::open(samplePath(QStringLiteral("fields/date7.db")));
    Cursor c = cursorAt(t, 0);
    QCOMPARE(c.value(0), QVariant(QDate(2018, 1, 1)));
    QCOMPARE(c.value(1), QVariant(QTime(10, 0)));
    c = cursorAt(t, 3);
    QVERIFY(!c.value(0).isValid());

    const Table memo = Table::open(samplePath(QStringLiteral("fields/memo.db")));
    const Cursor m = cursorAt(memo, 1);
    QCOMPARE(m.value(0), QVariant(2));
    QCOMPARE(m.value(1), QVariant(QStringLiteral("01234567890\n")));
    QCOMPARE(m.bytes(1), QByteArray("01234567890\n"));
}

void TestParadoxReader::cursorOutlivesTableAndStops()
{
    Cursor c = [] { return Table::open(samplePath(QStringLiteral("fields/long.db"))).cursor(); }();
    QList<qint64> ids;
    while (c.next())
        ids << c.integer(0);
    QCOMPARE(ids, (QList<qint64>{1, 2, 3}));
    QVERIFY(!c.next());
    QVERIFY(!c.next());
}

void TestParadoxReader::fieldLookupIgnoresCase()
{
    const Table t = Table::open(samplePath(QStringLiteral("db/CUSTOMER.DB")));
    QCOMPARE(t.info().indexOf(u"email"), 3);
    QCOMPARE(t.info().indexOf(u"ZIP/POSTAL CODE"), 7);
    QCOMPARE(t.info().indexOf(u"NoSuchField"), -1);
}

void TestParadoxReader::inMemoryOpenMatchesFile()
{
    const QString db = samplePath(QStringLiteral("db/CUSTOMER.DB"));
    const Table fromFile = Table::open(db);
    const Table fromMemory = Table::fromBuffers(readAll(db), readAll(samplePath(QStringLiteral("db/CUSTOMER.MB"))),
                                                QStringLiteral("CUSTOMER.DB"));
    Cursor a = fromFile.cursor();
    Cursor b = fromMemory.cursor();
    while (a.next()) {
        QVERIFY(b.next());
        for (int i = 0; i < fromFile.fieldCount(); ++i)
            QCOMPARE(render(b, fromMemory.fields()[i], i), render(a, fromFile.fields()[i], i));
    }
    QVERIFY(!b.next());
}

void TestParadoxReader::missingBlobFileIsReportedOnUse()
{
    const Table t = Table::fromBuffers(readAll(samplePath(QStringLiteral("fields/memo.db"))), QByteArray(),
                                       QStringLiteral("memo.db"));
    Cursor c = cursorAt(t, 0);
    QCOMPARE(c.integer(0), 1);   // fields outside the blob file still read
    try {
        c.text(1);
        QFAIL("a memo without its blob file was read");
    } catch (const Error &e) {
        QVERIFY2(e.message().contains(QLatin1String("missing")), qPrintable(e.message()));
    }
    QVERIFY(c.next());
    QCOMPARE(c.text(1), QStringLiteral("01234567890\n"));   // held in the record's leader
}

void TestParadoxReader::olderVersions_data()
{
    QTest::addColumn<int>("versionId");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("accented");   // how byte 0xE9 reads in the table's code page
    QTest::newRow("3.0") << 3 << 30 << QStringLiteral("\u0398");   // no code page: 437
    QTest::newRow("3.5") << 4 << 35 << QStringLiteral("\u0398");
    QTest::newRow("4.0") << 5 << 40 << QStringLiteral("\u00e9");
    QTest::newRow("5.0") << 10 << 50 << QStringLiteral("\u00e9");
}

void TestParadoxReader::olderVersions()
{
    QFETCH(int, versionId);
    QFETCH(int, version);
    QFETCH(QString, accented);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("OLD.DB"));
    {
        WriterOptions options;
        options.blockSize = 1024;
        TableWriter w(path, {{QStringLiteral("Name"), FieldType::Alpha, 6}, {QStringLiteral("N"), FieldType::Short},
                             {QStringLiteral("D"), FieldType::Date}}, options);
        for (int k = 0; k < 200; ++k) {
            w.setText(0, QStringLiteral("\u00e9%1").arg(k));
            w.setInteger(1, k);
            w.setDate(2, QDate(1995, 1, 1).addDays(k));
            w.appendRecord();
        }
        w.finish();
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const Table t = Table::fromBuffers(asVersion(f.readAll(), versionId), {}, QStringLiteral("OLD.DB"));
    QCOMPARE(t.info().version, version);
    QCOMPARE(t.info().fields[1].name, QStringLiteral("N"));
    int k = 0;
    for (Cursor c = t.cursor(); c.next(); ++k) {
        QCOMPARE(c.text(0), accented + QString::number(k));
        QCOMPARE(c.integer(1), k);
        QCOMPARE(c.date(2), QDate(1995, 1, 1).addDays(k));
    }
    QCOMPARE(k, 200);
}

void TestParadoxReader::codePages_data()
{
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("437") << 437 << QByteArray("\x82\x9b\xe1\xb0") << QStringLiteral("\u00e9\u00a2\u00df\u2591");
    QTest::newRow("850") << 850 << QByteArray("\xd5\x9d\x82") << QStringLiteral("\u0131\u00d8\u00e9");
    QTest::newRow("1252") << 1252 << QByteArray("\x80\x9f\xe9 x") << QStringLiteral("\u20ac\u0178\u00e9 x");
    QTest::newRow("none reads as 437") << 0 << QByteArray("\x84") << QStringLiteral("\u00e4");
    QTest::newRow("866 through Qt") << 866 << QByteArray("\x80\xaf") << QStringLiteral("\u0410\u043f");
    QTest::newRow("936 multi-byte") << 936 << QByteArray("\xc4\xe3\xba\xc3") << QStringLiteral("\u4f60\u597d");
}

void TestParadoxReader::codePages()
{
    QFETCH(int, codePage);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const CodePage cp(codePage);
    QVERIFY(cp.isExact());
    QCOMPARE(cp.decode(bytes), text);
    if (cp.isSingleByte())
        QCOMPARE(cp.encode(text), bytes);
}

QTEST_GUILESS_MAIN(TestParadoxReader)
#include "tst_paradoxreader.moc"
