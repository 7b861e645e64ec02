// Tables written by TableWriter read back unchanged, blanks and large memos included.
#include "paradox/table.h"
#include "paradox/writer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace paradox;

namespace {

// The tests below address these fields by position: 1 is the Short, 2 the Long, 5 the Date and 7
// the Memo, and 8 is the first index past the end. A new or moved field shifts the value lists in
// roundTrip_data and the rows of rejectsWhatItCannotStore_data. The third member is the size: ten
// bytes for the Alpha, a leader of five for the Memo.
const QList<FieldSpec> kAllTypes = {
    {QStringLiteral("Name"), FieldType::Alpha, 10},
    {QStringLiteral("Small"), FieldType::Short},
    {QStringLiteral("Big"), FieldType::Long},
    {QStringLiteral("Id"), FieldType::AutoInc},
    {QStringLiteral("Flag"), FieldType::Logical},
    {QStringLiteral("Day"), FieldType::Date},
    {QStringLiteral("Amount"), FieldType::Number},
    {QStringLiteral("Notes"), FieldType::Memo, 5},
};

// Cycles through a to z. The period of 26 does not divide 16 or 4096, so a chunk or block that is
// lost, doubled or swapped changes the letters and not just the length. The text is plain ASCII,
// so its length in characters is also its length in bytes in the file.
QString repeated(int length)
{
    QString s;
    s.reserve(length);
    for (int k = 0; k < length; ++k)
        s += QChar(u'a' + k % 26);
    return s;
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A table whose first record holds a memo of `length` bytes (leader 1) and whose second one
// shares its suballocated block; slot is where the first memo's slot lies in the blob file.
struct MemoTable
{
    // Whole file contents, held in memory so that a test can change a byte and open the result
    // with Table::fromBuffers.
    QByteArray db, mb;
    // Stays -1 when the memo has no slot, so tests check it before they index mb.
    qsizetype slot = -1;
};

// Finds the slot by decoding the raw bytes itself, without Table, so that the writer's layout is
// checked independently of the reader in the same library.
MemoTable writeMemoTable(const QString &dir, int length)
{
    const QString path = dir + QStringLiteral("/MEMO.DB");
    {
        TableWriter w(path, {{QStringLiteral("M"), FieldType::Memo, 1}});
        w.setText(0, repeated(length));
        w.appendRecord();
        w.setText(0, repeated(40));
        w.appendRecord();
        // Must run before the files are read below: a writer destroyed without it leaves no files.
        w.finish();
    }
    MemoTable t{readAll(path), readAll(dir + QStringLiteral("/MEMO.MB")), -1};
    // The header size is a little-endian 16-bit number at offset 2. The casts to quint8 keep bytes
    // of 0x80 and above from being sign-extended where char is signed.
    const int headerSize = quint8(t.db[2]) | (quint8(t.db[3]) << 8);
    // The first record lies behind the header and the 6 bytes that open the data block. One more
    // byte skips the memo's leader, so where points at the blob reference.
    const auto *where = reinterpret_cast<const uchar *>(t.db.constData()) + headerSize + 6 + 1;
    // Little-endian again. The top byte is widened to unsigned before the shift, because a value
    // of 128 or more shifted by 24 does not fit an int.
    const quint32 blob = where[0] | (where[1] << 8) | (where[2] << 16) | (quint32(where[3]) << 24);
    // The low byte is the slot's index and the other three give the block's offset; an index of
    // 0xFF means there is no slot. Slots are five bytes each and start 12 bytes into the block, so
    // 0x1003 leads to 4096 + 12 + 15 = 4123.
    if ((blob & 0xFF) != 0xFF)
        t.slot = qsizetype(blob & 0xFFFFFF00u) + 12 + 5 * qsizetype(blob & 0xFF);
    return t;
}

} // namespace

// Each test writes into a QTemporaryDir of its own, so the tests do not depend on each other or on
// their order. QTest pairs a slot with the one of the same name ending in _data and runs it once
// per row.
class TestParadoxWriter : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void memoSizes_data();
    void memoSizes();
    void suballocatedLengthsAsOtherReadersSeeThem_data();
    void suballocatedLengthsAsOtherReadersSeeThem();
    void lastChunkOfOtherWriters_data();
    void lastChunkOfOtherWriters();
    void manyRecordsFollowTheChain_data();
    void manyRecordsFollowTheChain();
    void autoIncrementContinuesFromExplicitValues();
    void headerDescribesTheTable();
    void rejectsWhatItCannotStore_data();
    void rejectsWhatItCannotStore();
    void unfinishedWriterLeavesNoFiles();
};

void TestParadoxWriter::roundTrip_data()
{
    QTest::addColumn<QVariantList>("values");   // one per field of kAllTypes; invalid = blank
    QTest::addColumn<QVariantList>("expected");

    const QVariantList full = {QStringLiteral("Alpha"), 12, 123456, 7, true, QDate(1999, 12, 31), 2.5,
                               QStringLiteral("memo text")};
    QTest::newRow("all set") << full << full;
    // The AutoInc field is the exception among blanks: left unset, it is numbered by the writer,
    // and the first record gets 1.
    QTest::newRow("all blank") << QVariantList(8) << QVariantList{QVariant(), QVariant(), QVariant(), 1,
                                                                  QVariant(), QVariant(), QVariant(), QVariant()};
    // -32767 and -2147483647 are the lowest integers the writer takes; one less is refused, as
    // rejectsWhatItCannotStore checks.
    QTest::newRow("negative and false")
        << QVariantList{QStringLiteral("x"), -32767, -2147483647, 3, false, QDate(1, 1, 1), -1e-300, QStringLiteral("y")}
        << QVariantList{QStringLiteral("x"), -32767, -2147483647, 3, false, QDate(1, 1, 1), -1e-300, QStringLiteral("y")};
    // Zero in a numeric field is a value and must not come back as blank, while an empty string in
    // an Alpha or Memo does come back as blank.
    QTest::newRow("zeros are values")
        << QVariantList{QString(), 0, 0, QVariant(), QVariant(), QDate(9999, 12, 31), 0.0, QString()}
        << QVariantList{QVariant(), 0, 0, 1, QVariant(), QDate(9999, 12, 31), 0.0, QVariant()};
    // The Alpha has 15 characters and is cut to 10. The size counts code page 1252 bytes, in which
    // the euro sign and the accented letters take one each; counted in UTF-8 the cut would fall
    // earlier. Omega is not in that code page and turns into a question mark.
    QTest::newRow("alpha cut to size, code page 1252")
        << QVariantList{QStringLiteral("\u20acuro \u00e9t\u00e9 123456"), 1, 1, 1, true, QDate(2000, 2, 29), 1e300,
                        QStringLiteral("\u00c4\u00d6\u00dc \u03a9")}
        << QVariantList{QStringLiteral("\u20acuro \u00e9t\u00e9 1"), 1, 1, 1, true, QDate(2000, 2, 29), 1e300,
                        QStringLiteral("\u00c4\u00d6\u00dc ?")};
}

void TestParadoxWriter::roundTrip()
{
    QFETCH(QVariantList, values);
    QFETCH(QVariantList, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("T.DB"));
    {
        TableWriter w(path, kAllTypes);
        for (int i = 0; i < values.size(); ++i) {
            const QVariant &v = values[i];
            // A blank is made by not calling a setter at all, so the row tests what appendRecord
            // stores for an untouched field.
            if (!v.isValid())
                continue;
            switch (kAllTypes[i].type) {
            case FieldType::Alpha: case FieldType::Memo: w.setText(i, v.toString()); break;
            case FieldType::Short: case FieldType::Long: case FieldType::AutoInc: w.setInteger(i, v.toLongLong()); break;
            case FieldType::Logical: w.setLogical(i, v.toBool()); break;
            case FieldType::Date: w.setDate(i, v.toDate()); break;
            case FieldType::Number: w.setNumber(i, v.toDouble()); break;
            default: QFAIL("type not written");
            }
        }
        w.appendRecord();
        w.finish();
    }
    const Table t = Table::open(path);
    QCOMPARE(t.recordCount(), 1u);
    Cursor c = t.cursor();
    QVERIFY(c.next());
    for (int i = 0; i < expected.size(); ++i) {
        // Blankness is compared on its own, so that a blank reported as an ordinary zero or empty
        // text is noticed.
        QCOMPARE(c.isNull(i), !expected[i].isValid());
        QCOMPARE(c.value(i), expected[i]);
    }
    QVERIFY(!c.next());
}

// The lengths sit on both sides of the points where storage changes: 5 bytes fit the leader in the
// record and 6 do not, 16 is one full chunk, and 2048 and 2049 lie on either side of a change of
// block kind. 70000 is more than a 16-bit length can hold.
void TestParadoxWriter::memoSizes_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("fits the leader") << 5;
    QTest::newRow("one past the leader") << 6;
    QTest::newRow("one chunk") << 16;
    QTest::newRow("suballocated") << 300;
    QTest::newRow("largest suballocated") << 2048;
    QTest::newRow("own block") << 2049;
    QTest::newRow("exactly a block") << 4096 - 9;
    QTest::newRow("over 64 KiB") << 70000;
    QTest::newRow("several hundred KiB") << 300001;
}

void TestParadoxWriter::memoSizes()
{
    QFETCH(int, length);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("memo.db"));
    const QString text = repeated(length);
    {
        TableWriter w(path, {{QStringLiteral("N"), FieldType::Long}, {QStringLiteral("M"), FieldType::Memo, 5}});
        // Neighbours around the memo under test share blocks with it.
        for (int k = 0; k < 70; ++k) {
            w.setInteger(0, k);
            w.setText(1, k == 35 ? text : QStringLiteral("neighbour %1 ").arg(k).repeated(k % 4));
            w.appendRecord();
        }
        w.finish();
    }
    // Thanks to the neighbours this file is needed even in the row whose own memo fits the leader.
    // Its extension follows the letter case of the table's: .db gives .mb, and .DB gives .MB.
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("memo.mb"))));
    QCOMPARE(QFile(dir.filePath(QStringLiteral("memo.mb"))).size() % 4096, 0);
    const Table t = Table::open(path);
    int k = 0;
    for (Cursor c = t.cursor(); c.next(); ++k) {
        QCOMPARE(c.integer(0), k);
        // Must stay the same expression as in the writing loop above.
        const QString want = k == 35 ? text : QStringLiteral("neighbour %1 ").arg(k).repeated(k % 4);
        QCOMPARE(c.isNull(1), want.isEmpty());
        QCOMPARE(c.blobSize(1), qint64(want.size()));
        QCOMPARE(c.text(1), want);
    }
    // Without this count a cursor that stopped early would pass, as the loop checks only the
    // records it is given.
    QCOMPARE(k, 70);
}

// The first four lengths are multiples of 16 and end in a full chunk. 17 leaves a single byte in
// its last chunk and 300 leaves 12.
void TestParadoxWriter::suballocatedLengthsAsOtherReadersSeeThem_data()
{
    QTest::addColumn<int>("length");
    for (int length : {16, 32, 48, 2032, 17, 300})
        QTest::addRow("%d bytes", length) << length;
}

void TestParadoxWriter::suballocatedLengthsAsOtherReadersSeeThem()
{
    QFETCH(int, length);
    QTemporaryDir dir;
    const MemoTable t = writeMemoTable(dir.path(), length);
    // All five bytes of the slot must lie inside the file before they are indexed below.
    QVERIFY(t.slot > 0 && t.slot + 5 <= t.mb.size());
    // Public readers take the length as (chunks - 1) * 16 + the bytes in the last chunk.
    const int chunks = quint8(t.mb[t.slot + 1]);
    const int last = quint8(t.mb[t.slot + 4]);
    QCOMPARE(chunks, (length + 15) / 16);
    // A full last chunk has to be stored as 16, not 0. With 0, a memo of 32 bytes would come out
    // of the formula as 1 * 16 + 0 = 16, half its length.
    QVERIFY2(last >= 1 && last <= 16, qPrintable(QString::number(last)));
    QCOMPARE((chunks - 1) * 16 + last, length);

    Cursor c = Table::fromBuffers(t.db, t.mb, QStringLiteral("MEMO.DB")).cursor();
    QVERIFY(c.next());
    QCOMPARE(c.text(0), repeated(length));
    QVERIFY(c.next());
    QCOMPARE(c.text(0), repeated(40));
}

// The reader takes both 16 and 0 as a full last chunk. Anything else has to agree with the length
// in the record: 33 bytes are three chunks with 1 in the last, so a 0 there would mean 48 and is
// refused.
void TestParadoxWriter::lastChunkOfOtherWriters_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("lastChunk");   // the slot's last byte as another program wrote it
    QTest::addColumn<bool>("readable");
    QTest::newRow("16 for a full chunk") << 32 << 16 << true;
    QTest::newRow("0 for a full chunk") << 32 << 0 << true;
    QTest::newRow("16, largest suballocated") << 2032 << 16 << true;
    QTest::newRow("0, largest suballocated") << 2032 << 0 << true;
    QTest::newRow("part chunk") << 33 << 1 << true;
    QTest::newRow("15 for a full chunk") << 32 << 15 << false;
    QTest::newRow("17") << 32 << 17 << false;
    QTest::newRow("0 for a part chunk") << 33 << 0 << false;
}

void TestParadoxWriter::lastChunkOfOtherWriters()
{
    QFETCH(int, length);
    QFETCH(int, lastChunk);
    QFETCH(bool, readable);
    QTemporaryDir dir;
    MemoTable t = writeMemoTable(dir.path(), length);
    QVERIFY(t.slot > 0);
    // Only this byte changes; the record still states the true length, which is what the reader
    // can hold the slot against.
    t.mb[t.slot + 4] = char(lastChunk);
    Cursor c = Table::fromBuffers(t.db, t.mb, QStringLiteral("MEMO.DB")).cursor();
    QVERIFY(c.next());
    try {
        QCOMPARE(c.text(0), repeated(length));
        // Reached only when the text was read and matched, which in the unreadable rows is itself
        // the failure.
        QVERIFY2(readable, "a slot that does not match the record was read");
    } catch (const Error &e) {
        QVERIFY2(!readable, qPrintable(e.message()));
        QVERIFY2(e.message().contains(QLatin1String("corrupt blob")), qPrintable(e.message()));
    }
}

// A record is two Longs, 8 bytes. After its 6-byte header a block of 1024 holds (1024 - 6) / 8 =
// 127 of them, so 127 * 3 records fill three blocks with no room for another, and 5000 need 40
// blocks.
void TestParadoxWriter::manyRecordsFollowTheChain_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("records");
    QTest::newRow("1 KiB blocks") << 1024 << 5000;
    QTest::newRow("exactly full blocks") << 1024 << 127 * 3;
    QTest::newRow("32 KiB blocks") << 32768 << 20000;
    QTest::newRow("empty table") << 4096 << 0;
}

void TestParadoxWriter::manyRecordsFollowTheChain()
{
    QFETCH(int, blockSize);
    QFETCH(int, records);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("LINKS.DB"));
    WriterOptions options;
    options.blockSize = blockSize;
    {
        TableWriter w(path, {{QStringLiteral("FileID"), FieldType::Long}, {QStringLiteral("AuthorID"), FieldType::Long}},
                      options);
        for (int k = 0; k < records; ++k) {
            w.setInteger(0, k);
            // The second field mirrors the first, so a record read from a wrong offset shows up
            // even if one of the two happens to match.
            w.setInteger(1, -k);
            w.appendRecord();
        }
        QCOMPARE(w.recordCount(), quint32(records));
        w.finish();
    }
    const Table t = Table::open(path);
    QCOMPARE(t.info().blockSize, blockSize);
    QCOMPARE(t.recordCount(), quint32(records));
    int k = 0;
    for (Cursor c = t.cursor(); c.next(); ++k) {
        QCOMPARE(c.integer(0), k);
        QCOMPARE(c.integer(1), -k);
    }
    QCOMPARE(k, records);
}

// An unset AutoInc gets the last number plus one, and an explicit value moves the counter: unset,
// 10, unset gives 1, 10, 11. The header keeps the last number given out, 11, and not the next one.
void TestParadoxWriter::autoIncrementContinuesFromExplicitValues()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("A.DB"));
    {
        TableWriter w(path, {{QStringLiteral("Id"), FieldType::AutoInc}, {QStringLiteral("Name"), FieldType::Alpha, 4}});
        w.appendRecord();
        w.setInteger(0, 10);
        w.appendRecord();
        w.appendRecord();
        w.finish();
    }
    const Table t = Table::open(path);
    QList<qint64> ids;
    for (Cursor c = t.cursor(); c.next();)
        ids << c.integer(0);
    QCOMPARE(ids, (QList<qint64>{1, 10, 11}));
    QCOMPARE(t.info().autoIncrement, 11u);
}

void TestParadoxWriter::headerDescribesTheTable()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("FILES.DB"));
    {
        TableWriter w(path, kAllTypes);
        w.finish();
    }
    const Table t = Table::open(path);
    QCOMPARE(t.info().version, 70);
    QCOMPARE(t.info().codePage, 1252);
    QCOMPARE(t.info().fileType, 2);
    QCOMPARE(t.fieldCount(), int(kAllTypes.size()));
    for (int i = 0; i < t.fieldCount(); ++i) {
        QCOMPARE(t.fields()[i].name, kAllTypes[i].name);
        QCOMPARE(t.fields()[i].type, kAllTypes[i].type);
    }
    QCOMPARE(t.fields()[0].size, 10);
    QCOMPARE(t.fields()[7].size, 15);   // leader 5 + descriptor 10
    // The blob file is made for a table with a memo field even when no record was written.
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("FILES.MB"))));
}

// -32768 and -2147483648 fit their C++ types but are refused all the same.
void TestParadoxWriter::rejectsWhatItCannotStore_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("short too small") << 1 << QVariant(-32768);
    QTest::newRow("short too big") << 1 << QVariant(40000);
    QTest::newRow("long too small") << 2 << QVariant(qint64(-2147483648LL));
    QTest::newRow("number into a date") << 5 << QVariant(3.0);
    QTest::newRow("text into a long") << 2 << QVariant(QStringLiteral("x"));
    QTest::newRow("no such field") << 8 << QVariant(1);
}

// The setter follows from the type of the value, not of the field, which is how a number reaches a
// Date and a text reaches a Long. The error message must begin with the file's name, without its
// folder.
void TestParadoxWriter::rejectsWhatItCannotStore()
{
    QFETCH(int, field);
    QFETCH(QVariant, value);
    QTemporaryDir dir;
    TableWriter w(dir.filePath(QStringLiteral("R.DB")), kAllTypes);
    try {
        if (value.typeId() == QMetaType::QString)
            w.setText(field, value.toString());
        else if (value.typeId() == QMetaType::Double)
            w.setNumber(field, value.toDouble());
        else
            w.setInteger(field, value.toLongLong());
        QFAIL("the value was accepted");
    } catch (const Error &e) {
        QVERIFY(e.message().startsWith(QLatin1String("R.DB: ")));
    }
}

void TestParadoxWriter::unfinishedWriterLeavesNoFiles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("U.DB"));
    {
        TableWriter w(path, kAllTypes);
        // 5000 bytes is more than one 4096-byte block, so blob data is already pending when the
        // writer is dropped.
        w.setText(7, repeated(5000));
        w.appendRecord();
    }
    // Checked after the scope has ended, since it is the destructor that has to leave nothing
    // behind.
    QVERIFY(!QFile::exists(path));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("U.MB"))));
    // These are refused by the constructor, before any record: a type the writer does not write,
    // and an Alpha with no room.
    QVERIFY_THROWS_EXCEPTION(Error, TableWriter(path, {{QStringLiteral("B"), FieldType::Bcd}}));
    QVERIFY_THROWS_EXCEPTION(Error, TableWriter(path, {{QStringLiteral("A"), FieldType::Alpha, 0}}));
}

QTEST_GUILESS_MAIN(TestParadoxWriter)
#include "tst_paradoxwriter.moc"
