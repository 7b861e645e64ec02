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
    // Asked before the type, so a blank becomes "null" whatever the field holds; a typed accessor
    // can return an ordinary value for a blank, as number() returns 0.0 for a blank bcd.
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
        // A Bytes field reports its fixed width, the remaining types the size of their blob; then
        // come at most the first eight bytes in hex. The expected 255:3100320033000000 is a width
        // of 255 and 16 hex digits for eight bytes.
        return QString::number(f.type == FieldType::Bytes ? f.width : c.blobSize(i)) + QLatin1Char(':') + QString::fromLatin1(c.bytes(i, 8).toHex());
    }
}

// Moves a fresh cursor to record `record`; fails the test when the table is shorter.
Cursor cursorAt(const Table &t, int record)
{
    Cursor c = t.cursor();
    // A new cursor stands before the first record, so reaching record 0 takes one next() and
    // record 3 takes four. qFatal() ends the whole program, so the rows after a table that is too
    // short do not run.
    for (int k = 0; k <= record; ++k) {
        if (!c.next())
            qFatal("table has fewer than %d records", record + 1);
    }
    return c;
}

// Names another language driver in the header of a table that TableWriter wrote.
QByteArray withLanguageDriver(QByteArray db, const QByteArray &driver)
{
    const QByteArray written = "DBWINUS0";
    // The name is searched with its terminating zero, so a longer name that merely starts the same
    // way does not match. The table must still carry the name the writer gave it, so this works
    // once on a given table.
    const qsizetype at = db.indexOf(written + '\0');
    if (at < 0)
        qFatal("no language driver in the header");
    // The old name is cleared first, so a shorter one leaves no tail: after "ascii" three zero
    // bytes remain of the eight. An empty driver leaves the slot blank.
    db.replace(at, written.size(), QByteArray(written.size(), '\0'));
    // Replaces as many bytes as it inserts, which keeps the offsets behind it. The ten characters
    // of "hp roman-8" run two bytes past the old eight-character name, over its terminator and the
    // byte after it.
    db.replace(at, driver.size(), driver);
    return db;
}

// Rewrites the header of a Paradox 7 table into the layout of an older version: the field
// descriptions start at 0x58 before version 4, the table name slot has 79 bytes before 7.
QByteArray asVersion(const QByteArray &v7, int versionId)
{
    const int fieldCount = quint8(v7[0x21]) | (quint8(v7[0x22]) << 8);
    const int headerSize = quint8(v7[2]) | (quint8(v7[3]) << 8);
    const QByteArray fieldInfo = v7.mid(0x78, 2 * fieldCount);
    // Behind the two bytes per field lie 4 bytes, then 4 more per field, then the 261-byte table
    // name slot; the names follow. With three fields that is 120 + 6 + 4 + 12 + 261 = 403.
    const int namesAt = 0x78 + 2 * fieldCount + 4 + 4 * fieldCount + 261;
    const QByteArray names = v7.mid(namesAt, headerSize - namesAt);

    // Below id 5 the 32 bytes from 0x58 to 0x77 are dropped, and with them the code page at 0x6A,
    // so such a table has nothing but its language driver to tell its code page.
    QByteArray header = v7.left(versionId >= 5 ? 0x78 : 0x58);
    header[0x39] = char(versionId);
    header += fieldInfo;
    // These bytes and the table name are zeroed rather than moved, so a reader has to find the
    // field names by position and not through what was stored here.
    header += QByteArray(4 + 4 * fieldCount, '\0');
    header += QByteArray(79, '\0');
    header += names;
    // The shorter name slot saves 182 bytes, and the dropped 32 make it 214 below id 5. Padding
    // back to the size stated at bytes 2 and 3 keeps the first data block where the header says it
    // starts.
    header.resize(headerSize, '\0');
    return header + v7.mid(headerSize);
}

} // namespace

// A slot whose name ends in _data fills the rows for the slot without that ending, and Qt Test
// calls init() before each row. The tests either read the sample tables or write a table with
// TableWriter and patch its header; codePages() needs no table.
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
    void missingBlobFileLeavesTheRestReadable();
    void olderVersions_data();
    void olderVersions();
    void codePages_data();
    void codePages();
    void languageDriverGivesTheCodePage_data();
    void languageDriverGivesTheCodePage();
};

void TestParadoxReader::init()
{
    const QByteArray test(QTest::currentTestFunction());
    // The three named tests make their own input and run without the samples. The match is by
    // function name, so a renamed or new test of that kind has to be entered here too, or it is
    // skipped where the samples are absent.
    const bool needsSamples = test != "codePages" && test != "olderVersions" && test != "languageDriverGivesTheCodePage";
    if (needsSamples && !samplesPresent())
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
    // For a bcd field the size is the number of decimals: A with 2 reads as 1.23 in values_data(),
    // B with 0 as -1.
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
    // Short enough to be held in the record itself, so it can be read without the .MB file;
    // missingBlobFileLeavesTheRestReadable() relies on the same record.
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
    // The Z comes from Qt::ISODateWithMs, which writes it for a QDateTime in UTC; a local time
    // would have no suffix and fail here.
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
    // The table lives only inside the lambda and is gone when the cursor comes out, so the cursor
    // has to keep alive whatever it reads from.
    Cursor c = [] { return Table::open(samplePath(QStringLiteral("fields/long.db"))).cursor(); }();
    QList<qint64> ids;
    while (c.next())
        ids << c.integer(0);
    QCOMPARE(ids, (QList<qint64>{1, 2, 3}));
    // Calling next() at the end must go on returning false and not start over; the second call
    // checks that the first one changed nothing.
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
    // Both cursors move in step. The check inside the loop catches a table from memory with fewer
    // records, the one after it a table with more.
    while (a.next()) {
        QVERIFY(b.next());
        for (int i = 0; i < fromFile.fieldCount(); ++i)
            QCOMPARE(render(b, fromMemory.fields()[i], i), render(a, fromFile.fields()[i], i));
    }
    QVERIFY(!b.next());
}

void TestParadoxReader::missingBlobFileLeavesTheRestReadable()
{
    const Table t = Table::fromBuffers(readAll(samplePath(QStringLiteral("fields/memo.db"))), QByteArray(),
                                       QStringLiteral("memo.db"));
    QCOMPARE(t.warnings().size(), 1);
    QVERIFY2(t.warnings().first().contains(QLatin1String("memo.MB is missing")), qPrintable(t.warnings().first()));
    Cursor c = cursorAt(t, 0);
    QCOMPARE(c.integer(0), 1);   // fields outside the blob file still read
    QVERIFY(c.isNull(1));        // the memo it kept there reads as blank
    QCOMPARE(c.text(1), QString());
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
    // From id 5 on, asVersion() keeps the code page bytes that the writer put at 0x6A, so 0xE9 is
    // read in the code page of the writer.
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
        // A record takes 6 + 2 + 4 = 12 bytes, so 200 of them need 2400 and spread over several
        // blocks of 1024; the loop below thereby has to move from block to block in the rewritten
        // table.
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
    QByteArray db = readAll(path);
    // Paradox for DOS names its own default language driver, not the writer's Windows one.
    if (versionId < 5)
        db = withLanguageDriver(db, "ascii");
    // The driver is renamed before this call, since asVersion() moves the names as it finds them.
    // No blob buffer is needed because none of the three fields has a blob.
    const Table t = Table::fromBuffers(asVersion(db, versionId), {}, QStringLiteral("OLD.DB"));
    QCOMPARE(t.info().version, version);
    // Fails if the reader skips the wrong length of table name slot, for then the field names
    // start at the wrong byte.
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

    // The explicit QByteArray is needed: a bare literal would be stored as a QString and not fit
    // the column.
    QTest::newRow("437") << 437 << QByteArray("\x82\x9b\xe1\xb0") << QStringLiteral("\u00e9\u00a2\u00df\u2591");
    QTest::newRow("850") << 850 << QByteArray("\xd5\x9d\x82") << QStringLiteral("\u0131\u00d8\u00e9");
    QTest::newRow("1252") << 1252 << QByteArray("\x80\x9f\xe9 x") << QStringLiteral("\u20ac\u0178\u00e9 x");
    QTest::newRow("none reads as 437") << 0 << QByteArray("\x84") << QStringLiteral("\u00e4");
    QTest::newRow("866 through Qt") << 866 << QByteArray("\x80\xaf") << QStringLiteral("\u0410\u043f");
    QTest::newRow("936 multi-byte") << 936 << QByteArray("\xc4\xe3\xba\xc3") << QStringLiteral("\u4f60\u597d");
    QTest::newRow("HP Roman-8") << kHpRoman8 << QByteArray("\xeb\xf8\xbe\xf4\xa1\xfc")
                                << QStringLiteral("\u0160\u00bd\u0192\u00b6\u00c0\u25a0");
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

void TestParadoxReader::languageDriverGivesTheCodePage_data()
{
    QTest::addColumn<int>("versionId");
    QTest::addColumn<int>("headerCodePage");   // -1: a Paradox 3 header has none
    QTest::addColumn<QByteArray>("driver");
    QTest::addColumn<QByteArray>("bytes");     // of an alpha value
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("codePage");          // the one the table reads in

    const QByteArray roman8("\xeb\xf8\xbe\xf4");
    const QString roman8Text = QStringLiteral("\u0160\u00bd\u0192\u00b6");
    // A headerCodePage of 0 writes zero over the field at 0x6A, which leaves the decision to the
    // driver name; -1 leaves the header untouched.
    QTest::newRow("HP Roman-8, Paradox 4") << 5 << 0 << QByteArray("BLROM800") << roman8 << roman8Text << kHpRoman8;
    QTest::newRow("hp roman-8") << 9 << 0 << QByteArray("hp roman-8") << roman8 << roman8Text << kHpRoman8;
    // Id 12 is the one the writer's own table keeps: the test does not pass it through
    // asVersion().
    QTest::newRow("HP-ROMAN8, Paradox 7") << 12 << 0 << QByteArray("HP-ROMAN8") << roman8 << roman8Text << kHpRoman8;
    QTest::newRow("HP Roman-8, Paradox 3") << 3 << -1 << QByteArray("BLROM800") << roman8 << roman8Text << kHpRoman8;

    struct Row { const char *driver; const char *bytes; const char16_t *text; int codePage; };
    const Row rows[] = {
        {"ascii", "\x82\xe1", u"\u00e9\u00df", 437},
        {"intl", "\x82", u"\u00e9", 437},
        {"swedfin", "\x82", u"\u00e9", 437},
        {"intl850", "\xd5", u"\u0131", 850},
        {"nordan", "\x9b\x9d", u"\u00f8\u00d8", 865},
        {"nordan40", "\x9b", u"\u00f8", 865},
        {"iceland", "\x8b", u"\u00d0", 861},
        {"turk", "\x98", u"\u0130", 857},
        {"czech", "\xe6", u"\u0160", 852},
        {"hun852dc", "\xe6", u"\u0160", 852},
        {"cyrr", "\x80", u"\u0410", 866},
        {"grcp437", "\x80", u"\u0391", 737},
        {"hebrew", "\x80", u"\u05d0", 862},
        {"japan", "\x82\xa0", u"\u3042", 932},
        {"ANSI INTL", "\xe9\x80", u"\u00e9\u20ac", 1252},
        {"ANSII850", "\xe9", u"\u00e9", 1252},
        {"BLLT1DE0", "\xe9", u"\u00e9", 1252},
        {"anczech", "\x8a\xe8", u"\u0160\u010d", 1250},
        {"ancyrr", "\xc0", u"\u0410", 1251},
        {"angreek1", "\xc1", u"\u0391", 1253},
        {"ANTURK", "\xd0", u"\u011e", 1254},
        {"ANHEBREW", "\xe0", u"\u05d0", 1255},
        {"xyzzy", "\x82", u"\u00e9", 437},   // not a driver: the DOS default
        {"", "\x82", u"\u00e9", 437},
    };
    for (const Row &r : rows) {
        QTest::newRow(*r.driver ? r.driver : "no driver")
            << 5 << 0 << QByteArray(r.driver) << QByteArray(r.bytes) << QString::fromUtf16(r.text) << r.codePage;
    }
    // The driver alone would give HP Roman-8; the 850 in the header outranks it, and 0xD5 reads as
    // the dotless i of that code page.
    QTest::newRow("the header's code page wins") << 5 << 850 << QByteArray("BLROM800") << QByteArray("\xd5")
                                                 << QStringLiteral("\u0131") << 850;
    QTest::newRow("intl850, Paradox 3.5") << 4 << -1 << QByteArray("intl850") << QByteArray("\xd5")
                                          << QStringLiteral("\u0131") << 850;
}

void TestParadoxReader::languageDriverGivesTheCodePage()
{
    QFETCH(int, versionId);
    QFETCH(int, headerCodePage);
    QFETCH(QByteArray, driver);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(int, codePage);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DRIVER.DB"));
    {
        TableWriter w(path, {{QStringLiteral("Name"), FieldType::Alpha, 10}, {QStringLiteral("N"), FieldType::Short}});
        // Name is left unset, so its ten bytes are free for the raw value put in further down,
        // while N shows that the neighbouring field was not touched.
        w.setInteger(1, 7);
        w.appendRecord();
        w.finish();
    }
    QByteArray db = withLanguageDriver(readAll(path), driver);
    if (versionId != 12)
        db = asVersion(db, versionId);
    // Low byte first: 850 is 0x352 and becomes 52 03. This has to follow asVersion(), and must be
    // left out below id 5, where with two fields 0x6A lies inside the table name slot.
    if (headerCodePage >= 0)
        db.replace(0x6A, 2, QByteArray(1, char(headerCodePage & 0xFF)) + char(headerCodePage >> 8));
    const int headerSize = quint8(db[2]) | (quint8(db[3]) << 8);
    // Six bytes of block header come before the first record, and Name is the first field in it.
    // The longest value here has four bytes, so it stays within the ten of the field.
    db.replace(headerSize + 6, bytes.size(), bytes);

    const Table t = Table::fromBuffers(db, {}, QStringLiteral("DRIVER.DB"));
    QCOMPARE(t.info().languageDriver, QString::fromLatin1(driver));
    QCOMPARE(t.codePage().number(), codePage);
    QVERIFY(t.codePage().isExact());
    QCOMPARE(t.fields()[1].name, QStringLiteral("N"));
    Cursor c = t.cursor();
    QVERIFY(c.next());
    QCOMPARE(c.text(0), text);
    QCOMPARE(c.integer(1), 7);
}

// Runs on a QCoreApplication, so no display is needed. The .moc include has to follow because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestParadoxReader)
#include "tst_paradoxreader.moc"
