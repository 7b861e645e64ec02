// Damaged tables: every case must end in a paradox::Error that names the file and the
// reason, never in a crash, a hang or a huge allocation.
#include "paradox/table.h"
#include "paradox/writer.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace paradox;

namespace {

constexpr int kBlockSize = 1024;
// Long 4 bytes, alpha 8, memo 11: a leader of 1 byte and a descriptor of 10. Must match the fields
// initTestCase writes.
constexpr int kRecordSize = 4 + 8 + 11;
// Each block starts with a 6-byte header, so (1024 - 6) / 23 gives 44 records and leaves 6 bytes
// unused. 300 records fill six blocks and put 36 in a seventh.
constexpr int kPerBlock = (kBlockSize - 6) / kRecordSize;
constexpr int kRecords = 300;
// Record 7 gets a memo of 3000 characters while the others stay near 24, so that the tests meet
// both a large and a small blob.
constexpr int kLongMemoRecord = 7;

// One change to the intact table: bytes overwritten at an offset, a cut, or both. The offset and
// the cut apply to the file that inBlobFile selects.
struct Damage
{
    bool inBlobFile = false;
    qint64 offset = 0;
    QByteArray bytes;          // written at offset
    qint64 truncateTo = -1;    // applied after the bytes
};

// Low byte first, as the table stores its numbers: 300 (0x012C) becomes 2C 01.
QByteArray le16(quint16 v)
{
    QByteArray out(2, '\0');
    out[0] = char(v & 0xFF);
    out[1] = char(v >> 8);
    return out;
}
QByteArray le32(quint32 v) { return le16(quint16(v)) + le16(quint16(v >> 16)); }
quint32 le32FromBytes(const char *p)
{
    // Each char goes through quint8 first; where char is signed, a byte of 0x80 or more would
    // otherwise spread its sign over the higher bits.
    return quint32(quint8(p[0])) | (quint32(quint8(p[1])) << 8) | (quint32(quint8(p[2])) << 16)
           | (quint32(quint8(p[3])) << 24);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opens the table and reads every value of every record.
void readEverything(const QByteArray &db, const QByteArray &mb)
{
    const Table t = Table::fromBuffers(db, mb, QStringLiteral("T.DB"));
    for (Cursor c = t.cursor(); c.next();) {
        // The values are dropped, since only an exception matters here. Every field is asked for
        // so that memo descriptors and the blob file are exercised too.
        for (int i = 0; i < t.fieldCount(); ++i)
            c.value(i);
    }
}

} // namespace

// Lets Damage travel in a QVariant, which the test table column and QFETCH need.
Q_DECLARE_METATYPE(Damage)

class TestParadoxCorrupt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void intactTableReads();
    void deletedRecordsAndBlocksAreSkipped_data();
    void deletedRecordsAndBlocksAreSkipped();
    void damage_data();
    void damage();
    void fileEndingInsideTheLastBlock_data();
    void fileEndingInsideTheLastBlock();
    void fuzzFindings_data();
    void fuzzFindings();
    void damagedFilesOnDisk_data();
    void damagedFilesOnDisk();

private:
    // Blocks are numbered from 1 and follow the header directly, so block 1 starts at m_headerSize
    // and block 3 lies 2048 bytes further on.
    qint64 blockOffset(int block) const { return m_headerSize + qint64(block - 1) * kBlockSize; }
    qint64 descriptorOffset(int record) const
    {
        // Records count from 0. The 6 skips the block header, the 12 the long and alpha fields,
        // the 1 the memo leader. Record 3 gives 6 + 3 * 23 + 13 = 88 bytes into block 1. This
        // holds because the writer receives the records in order and fills each block.
        return blockOffset(record / kPerBlock + 1) + 6 + qint64(record % kPerBlock) * kRecordSize + 12 + 1;
    }

    QTemporaryDir m_dir;
    QByteArray m_db, m_mb;
    int m_headerSize = 0;
};

// Writes one good table and keeps both files in memory. The tests that change bytes work on
// copies, so no case can affect the next.
void TestParadoxCorrupt::initTestCase()
{
    const QString path = m_dir.filePath(QStringLiteral("T.DB"));
    WriterOptions options;
    options.blockSize = kBlockSize;
    // The memo's name has a percent sign and digit that messages must keep as they are.
    TableWriter w(path, {{QStringLiteral("Id"), FieldType::Long},
                         {QStringLiteral("Name"), FieldType::Alpha, 8},
                         {QStringLiteral("M%1"), FieldType::Memo, 1}}, options);
    for (int k = 0; k < kRecords; ++k) {
        // Id equals the record's position, which lets later tests tell from the ids alone which
        // records are missing.
        w.setInteger(0, k);
        w.setText(1, QStringLiteral("n%1").arg(k));
        w.setText(2, k == kLongMemoRecord ? QString(3000, u'L') : QStringLiteral("memo %1 of the test table").arg(k));
        w.appendRecord();
    }
    w.finish();
    m_db = readAll(path);
    m_mb = readAll(m_dir.filePath(QStringLiteral("T.MB")));
    // The header size is a 16-bit number at offset 2, low byte first. All block offsets in the
    // tests build on it.
    m_headerSize = quint8(m_db[2]) | (quint8(m_db[3]) << 8);
    QVERIFY(m_db.size() > m_headerSize);
    // The damage cases write and cut around offset 4096 of the blob file, so it has to reach well
    // past that.
    QVERIFY(m_mb.size() >= 3 * 4096);
}

void TestParadoxCorrupt::intactTableReads()
{
    // If the undamaged table did not read, an error in the damage tests would prove nothing.
    readEverything(m_db, m_mb);
    const Table t = Table::fromBuffers(m_db, m_mb, QStringLiteral("T.DB"));
    QCOMPARE(t.recordCount(), quint32(kRecords));
}

void TestParadoxCorrupt::deletedRecordsAndBlocksAreSkipped_data()
{
    QTest::addColumn<int>("block");        // block whose content changes
    QTest::addColumn<int>("keep");         // records it keeps; -1: unlinked from the chain
    QTest::newRow("block emptied") << 2 << 0;
    QTest::newRow("last records of a block deleted") << 3 << 10;
    QTest::newRow("block unlinked") << 2 << -1;
}

void TestParadoxCorrupt::deletedRecordsAndBlocksAreSkipped()
{
    QFETCH(int, block);
    QFETCH(int, keep);
    QByteArray db = m_db;
    // An unlinked block (-1) loses all its 44 records, just as an emptied one does; keeping 10
    // removes 34.
    const int removed = kPerBlock - qMax(keep, 0);
    if (keep >= 0) {
        // Deleting leaves the bytes of the removed records behind the last one kept.
        db.replace(blockOffset(block) + 4, 2, le16(quint16(keep == 0 ? -kRecordSize : (keep - 1) * kRecordSize)));
    } else {
        // The first two bytes of a block name the next one, so pointing the previous block past
        // this one takes it out of the chain. That needs a block number of at least 2.
        db.replace(blockOffset(block - 1), 2, le16(quint16(block + 1)));
    }
    // The header's record count must agree with what the blocks hold; a mismatch is an error of
    // its own, as the damage rows show.
    db.replace(0x06, 4, le32(kRecords - removed));

    const Table t = Table::fromBuffers(db, m_mb, QStringLiteral("T.DB"));
    QList<qint64> ids;
    for (Cursor c = t.cursor(); c.next();)
        ids << c.integer(0);
    QCOMPARE(ids.size(), kRecords - removed);
    // Ids below firstGone stay in place, later ones shift by the number removed. For block 3
    // keeping 10: firstGone is 2 * 44 + 10 = 98, so ids[98] must be 98 + 34 = 132, the first
    // record of block 4.
    const int firstGone = (block - 1) * kPerBlock + qMax(keep, 0);
    for (int k = 0; k < ids.size(); ++k)
        QCOMPARE(ids[k], qint64(k < firstGone ? k : k + removed));
}

void TestParadoxCorrupt::damage_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QString>("reason");   // must appear in the message

    // The four helpers build a Damage for either file: db and mb overwrite bytes without cutting
    // (-1), cutDb and cutMb only cut.
    auto db = [](qint64 offset, const QByteArray &bytes) { return Damage{false, offset, bytes, -1}; };
    auto mb = [](qint64 offset, const QByteArray &bytes) { return Damage{true, offset, bytes, -1}; };
    auto cutDb = [](qint64 size) { return Damage{false, 0, {}, size}; };
    auto cutMb = [](qint64 size) { return Damage{true, 0, {}, size}; };

    QTest::newRow("empty file") << cutDb(0) << "truncated";
    QTest::newRow("truncated header") << cutDb(40) << "truncated";
    QTest::newRow("header cut in the field names") << cutDb(0x100) << "truncated";
    QTest::newRow("data blocks cut off") << cutDb(blockOffset(3) + 100) << "truncated";
    QTest::newRow("unknown version 2") << db(0x39, "\x02") << "unknown format version";
    QTest::newRow("unknown version 13") << db(0x39, "\x0d") << "unknown format version";
    QTest::newRow("encrypted") << db(0x5C, le32(0x12345678)) << "encrypted";
    QTest::newRow("index file") << db(0x04, "\x01") << "not a table";
    // A zero byte needs an explicit QByteArray(1, '\0'); the literal "\0" would turn into an empty
    // array and change nothing.
    QTest::newRow("block size 0") << db(0x05, QByteArray(1, '\0')) << "block size";
    QTest::newRow("block size 255 KiB") << db(0x05, "\xff") << "block size";
    QTest::newRow("record size 0") << db(0x00, le16(0)) << "record size";
    QTest::newRow("record size larger than a block") << db(0x00, le16(4000)) << "record size";
    QTest::newRow("header size too small") << db(0x02, le16(0x10)) << "header size";
    QTest::newRow("field count 0") << db(0x21, le16(0)) << "field count";
    QTest::newRow("field count 300") << db(0x21, le16(300)) << "field count";
    // Two fields account for 4 + 8 = 12 bytes, while the record size still says 23.
    QTest::newRow("field count lies") << db(0x21, le16(2)) << "corrupt header";
    QTest::newRow("field count past the header") << db(0x21, le16(255)) << "corrupt header";
    // From 0x78 on each field has a type byte and a size byte: 0x79 is the size of the long, 0x7D
    // that of the memo, whose 5 bytes cannot hold a 10-byte descriptor.
    QTest::newRow("unknown type code") << db(0x78, "\x07") << "unknown type";
    QTest::newRow("long of size 5") << db(0x79, "\x05") << "corrupt header";
    QTest::newRow("memo without descriptor") << db(0x7D, "\x05") << "corrupt header";
    QTest::newRow("record count too high") << db(0x06, le32(kRecords + 1)) << "records";
    QTest::newRow("record count too low") << db(0x06, le32(kRecords - 1)) << "records";
    QTest::newRow("record count huge") << db(0x06, le32(0xFFFFFFFF)) << "records";
    QTest::newRow("first block out of range") << db(0x0E, le16(900)) << "beyond the end";
    QTest::newRow("next block out of range") << db(blockOffset(1), le16(0x7777)) << "beyond the end";
    QTest::newRow("chain loops back") << db(blockOffset(3), le16(2)) << "loops";
    QTest::newRow("block links to itself") << db(blockOffset(1), le16(1)) << "loops";
    QTest::newRow("record area past the block") << db(blockOffset(2) + 4, le16(1000)) << "corrupt data block";
    // 5 is not a multiple of the 23-byte record size.
    QTest::newRow("record area misaligned") << db(blockOffset(2) + 4, le16(5)) << "corrupt data block";
    // A descriptor starts with the blob's position, whose lowest byte is the slot number, followed
    // by the length at +4.
    QTest::newRow("huge blob offset") << db(descriptorOffset(3), le32(0x7FFFFF01)) << "beyond the end";
    QTest::newRow("huge blob length") << db(descriptorOffset(3) + 4, le32(0x7FFFFFF0)) << "corrupt blob";
    // Record 7 really holds 3000 characters. The expected text also shows that the "%1" in the
    // field name survives the building of the message.
    QTest::newRow("single blob length lies")
        << db(descriptorOffset(kLongMemoRecord) + 4, le32(3001)) << "(field M%1): size 3000 where the record says 3001";
    QTest::newRow("blob slot out of range") << db(descriptorOffset(3), QByteArray(1, char(70))) << "corrupt blob";
    // Position 0 means the blob sits wholly in the leader, but "memo 3 of the test table" has 24
    // characters and the leader holds 1.
    QTest::newRow("blob only in a short leader") << db(descriptorOffset(3), le32(0))
                                                 << "field M%1: a blob of 24 bytes has no place";
    QTest::newRow("blob block type wrong") << mb(4096, "\x04") << "(field M%1): block type 4, slot";
    QTest::newRow("blob slot offset zero") << mb(4096 + 12, QByteArray(1, '\0')) << "corrupt blob";
    QTest::newRow("blob slot past its block") << mb(4096 + 12, "\xff") << "corrupt blob";
    QTest::newRow("blob file cut") << cutMb(4096 + 100) << "the end of the file";
    QTest::newRow("blob file empty") << cutMb(0) << "the end of the file";
}

void TestParadoxCorrupt::damage()
{
    QFETCH(Damage, damage);
    QFETCH(QString, reason);
    QByteArray db = m_db;
    QByteArray mb = m_mb;
    QByteArray &target = damage.inBlobFile ? mb : db;
    if (!damage.bytes.isEmpty()) {
        // Keeps the replacement inside the file, so that a row overwrites bytes and does not
        // lengthen the file by accident.
        QVERIFY(damage.offset + damage.bytes.size() <= target.size());
        target.replace(damage.offset, damage.bytes.size(), damage.bytes);
    }
    if (damage.truncateTo >= 0)
        target.truncate(damage.truncateTo);
    try {
        readEverything(db, mb);
        // Reached only if nothing was thrown. QFAIL returns from the function, so the catch block
        // does not see it.
        QFAIL("the damage went unnoticed");
    } catch (const Error &e) {
        QVERIFY2(e.message().startsWith(QLatin1String("T.DB: ")) || e.message().startsWith(QLatin1String("T.MB: ")),
                 qPrintable(e.message()));
        QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
    }
}

void TestParadoxCorrupt::fileEndingInsideTheLastBlock_data()
{
    QTest::addColumn<qint64>("size");      // where the file ends
    QTest::addColumn<QString>("reason");   // empty: every record reads

    // With 300 records this gives block 7 and 36 records in it. The rows below need a block that
    // is partly filled and has a predecessor to name in the message.
    const int lastBlock = (kRecords - 1) / kPerBlock + 1;
    const int lastRecords = kRecords - (lastBlock - 1) * kPerBlock;
    QVERIFY(lastBlock > 2 && lastRecords < kPerBlock);
    const qint64 usedEnd = blockOffset(lastBlock) + 6 + qint64(lastRecords) * kRecordSize;
    // The intact file ends exactly with its last block, padding included, so each size below is a
    // real cut.
    QCOMPARE(qint64(m_db.size()), blockOffset(lastBlock + 1));

    QTest::newRow("right after the used records") << usedEnd << QString();
    // 28 bytes past the used records, still within the block: the missing rest holds no records,
    // so the table must read in full.
    QTest::newRow("inside the unused rest") << usedEnd + kRecordSize + 5 << QString();
    // One byte short spoils only the last record: the message must say 36 records are held but 35
    // are there.
    QTest::newRow("inside the last record") << usedEnd - 1
                                            << QStringLiteral("data block %1, linked from block %2, holds %3 records "
                                                              "but the file ends after %4 of them (truncated?)")
                                                   .arg(lastBlock).arg(lastBlock - 1).arg(lastRecords)
                                                   .arg(lastRecords - 1);
    QTest::newRow("before the block's records") << blockOffset(lastBlock) + 6 << "ends after 0 of them";
    // Here not even the 6-byte block header is complete, so the block counts as lying beyond the
    // end and no record count is given.
    QTest::newRow("inside the block header") << blockOffset(lastBlock) + 3
                                             << QStringLiteral("data block %1, linked from block %2, lies beyond the end")
                                                    .arg(lastBlock).arg(lastBlock - 1);
}

void TestParadoxCorrupt::fileEndingInsideTheLastBlock()
{
    QFETCH(qint64, size);
    QFETCH(QString, reason);
    try {
        const Table t = Table::fromBuffers(m_db.left(size), m_mb, QStringLiteral("T.DB"));
        QList<qint64> ids;
        for (Cursor c = t.cursor(); c.next();) {
            ids << c.integer(0);
            QCOMPARE(c.text(2).isEmpty(), false);
        }
        // An empty reason expects a full read and a set one expects an error. This line and the
        // first check in the catch block each reject the wrong outcome.
        QVERIFY2(reason.isEmpty(), "the missing records went unnoticed");
        QCOMPARE(ids.size(), kRecords);
        QCOMPARE(ids.last(), qint64(kRecords - 1));
    } catch (const Error &e) {
        QVERIFY2(!reason.isEmpty(), qPrintable(e.message()));
        QVERIFY2(e.message().startsWith(QLatin1String("T.DB: ")) && e.message().contains(reason),
                 qPrintable(e.message()));
    }
}

void TestParadoxCorrupt::fuzzFindings_data()
{
    QTest::addColumn<QString>("input");    // in the fuzz targets' format: table length, table, blob file
    QTest::addColumn<QString>("reason");
    const QString dir = QStringLiteral(ORV_SOURCE_DIR "/data/fuzz/findings/");
    QTest::newRow("blob slot table past a short blob file")
        << dir + QStringLiteral("reader-blob-slot-past-end") << "slot 63 (field MEMO) lies beyond the end of the file";
}

void TestParadoxCorrupt::fuzzFindings()
{
    QFETCH(QString, input);
    QFETCH(QString, reason);
    const QByteArray bytes = readAll(input);
    // readAll gives an empty array for a file it cannot open, so a missing input fails here with
    // its path. The check also makes the 4 length bytes safe to read.
    QVERIFY2(bytes.size() > 4, qPrintable(input));
    // The stored length may exceed what follows. It is then limited to the rest: a 10-byte input
    // claiming 100 gives a table of 6 bytes and an empty blob file.
    const qsizetype dbSize = qMin<qsizetype>(le32FromBytes(bytes.constData()), bytes.size() - 4);
    try {
        readEverything(bytes.mid(4, dbSize), bytes.mid(4 + dbSize));
        QFAIL("the input was read");
    } catch (const Error &e) {
        QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
    }
}

void TestParadoxCorrupt::damagedFilesOnDisk_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    const QString samples = QStringLiteral(ORV_SHARED_DIR "/paradox-samples/");
    // The encrypted sample is optional: without it the row is left out and the test still runs on
    // the other two.
    if (QFile::exists(samples + QStringLiteral("encrypt/encrypted.db")))
        QTest::newRow("encrypted sample") << samples + QStringLiteral("encrypt/encrypted.db") << "encrypted";
    QTest::newRow("missing file") << m_dir.filePath(QStringLiteral("NOPE.DB")) << "cannot open";
    QTest::newRow("a folder") << m_dir.path() << "cannot";
}

void TestParadoxCorrupt::damagedFilesOnDisk()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    try {
        const Table t = Table::open(path);
        for (Cursor c = t.cursor(); c.next();)
            c.value(0);
        QFAIL("the file was read");
    } catch (const Error &e) {
        QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
        // The message must open with the last part of the path, for the folder case the name of
        // the temporary folder.
        QVERIFY2(e.message().startsWith(QFileInfo(path).fileName()), qPrintable(e.message()));
    }
}

// The test needs no window system, so it runs on a QCoreApplication. The include after it brings
// in the moc code for the Q_OBJECT class defined in this source file.
QTEST_GUILESS_MAIN(TestParadoxCorrupt)
#include "tst_paradoxcorrupt.moc"
