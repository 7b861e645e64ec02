/*
 * Streams records into a table file block by block, puts long memo content into a blob file beside
 * it, and writes both file headers last. The constructor fixes the record layout and reserves room
 * for the headers; the setters then fill m_record, which appendRecord() copies into m_block. A
 * full block goes out when the next record needs room, while memo content is placed in the blob
 * file as soon as setText() is called. finish() writes what is still held in memory and goes back
 * to the start of each file for its header, since the counts are known only then.
 */
#include "writer.h"

#include "format_p.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>

namespace paradox {

using namespace detail;

namespace {

constexpr int kVersion7 = 0x0C;
// Bytes the table name takes in the header, its closing zero included.
constexpr int kTableNameSlot7 = 261;
// Shared blob blocks begin with a header and a slot table; content starts at the next 16-byte
// boundary, counted here in 16-byte units.
constexpr int kSubDataStart16 = (kMbSubHeader + kMbSubSlots * kMbSubSlotSize + 15) / 16;
// Beyond this a blob gets blocks of its own; below it, it shares a suballocated block.
constexpr int kSubMaxBlob = 2048;

// 0 for a type the writer does not write.
int widthOf(const FieldSpec &f)
{
    switch (f.type) {
    case FieldType::Alpha:
        return f.size;
    case FieldType::Memo:
        // The largest accepted memo size, 240, gives a width of 250, which still fits the one size
        // byte buildHeader() writes.
        return f.size + kBlobDescriptorSize;
    case FieldType::Short: case FieldType::Long: case FieldType::AutoInc: case FieldType::Date:
    case FieldType::Number: case FieldType::Logical:
        return fixedWidth(f.type);
    default:
        return 0;
    }
}

// The blob suffix follows the case of the table's: "a.b.db" gives "a.b.mb", while "A.DB", "A.Db"
// and a name without a suffix give ".MB".
QString blobPathFor(const QString &dbPath)
{
    const QFileInfo fi(dbPath);
    const bool lower = fi.suffix() == fi.suffix().toLower() && !fi.suffix().isEmpty();
    return fi.dir().filePath(fi.completeBaseName() + (lower ? QStringLiteral(".mb") : QStringLiteral(".MB")));
}

} // namespace

// The checks on fields, code page and block size all come before the files are opened, because
// opening truncates an existing table.
TableWriter::TableWriter(const QString &dbPath, const QList<FieldSpec> &fields, const WriterOptions &options)
    : m_dbPath(dbPath), m_codePage(options.codePage), m_codePageNumber(options.codePage)
{
    if (fields.isEmpty() || fields.size() > 255)
        fail(QStringLiteral("a table needs 1 to 255 fields, not %1").arg(fields.size()));
    // With one byte per character, an alpha's size in characters is also its width in the record.
    if (!m_codePage.isSingleByte() || !m_codePage.isExact())
        fail(QStringLiteral("code page %1 cannot be written").arg(options.codePage));
    bool hasMemo = false;
    for (const FieldSpec &f : fields) {
        Column c;
        c.field = f;
        c.width = widthOf(f);
        const bool badSize = (f.type == FieldType::Alpha && (f.size < 1 || f.size > 255))
                             || (f.type == FieldType::Memo && (f.size < 1 || f.size > 240));
        if (c.width == 0 || badSize)
            fail(QStringLiteral("field %1: cannot write type %2 of size %3")
                     .arg(f.name, QLatin1String(typeName(f.type))).arg(f.size));
        if (f.name.isEmpty() || f.name.size() > 25)
            fail(QStringLiteral("field name \"%1\" must have 1 to 25 characters").arg(f.name));
        // Fields lie back to back. An alpha of 10, a long and a memo of size 10 get offsets 0, 10
        // and 14, and the record takes 34 bytes.
        c.offset = m_recordSize;
        m_recordSize += c.width;
        hasMemo = hasMemo || f.type == FieldType::Memo;
        m_columns.push_back(c);
    }

    if (options.blockSize > 0) {
        // The header stores the block size in whole KiB, hence the multiple of 1024.
        if (options.blockSize % 1024 != 0 || options.blockSize > 32768)
            fail(QStringLiteral("invalid block size %1").arg(options.blockSize));
        m_blockSize = options.blockSize;
    } else {
        // Takes the first size whose 65535 blocks can hold the expected records. At 40 records a
        // block that is 2621400; expecting more moves on to the next size. If none is enough,
        // 32768 stays and appendRecord() reports when the table is full.
        for (int size : {4096, 16384, 32768}) {
            m_blockSize = size;
            const quint64 perBlock = quint64((size - kBlockHeaderSize) / m_recordSize);
            if (perBlock * kMaxBlocks >= options.expectedRecords)
                break;
        }
    }
    // Guarantees at least one record per block, which the block arithmetic in appendRecord()
    // depends on.
    if (m_recordSize > m_blockSize - kBlockHeaderSize)
        fail(QStringLiteral("records of %1 bytes do not fit a block of %2").arg(m_recordSize).arg(m_blockSize));

    // The header's length depends on the fields, the file name and the code page, not on the
    // records, so a header built now has the size finish() will need. The columns must be complete
    // by this point.
    m_headerSize = int(buildHeader().size());
    m_record.assign(size_t(m_recordSize), 0);
    m_autoSet.assign(m_columns.size(), false);
    m_block.assign(size_t(m_blockSize), 0);

    m_db.setFileName(dbPath);
    if (!m_db.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(QStringLiteral("cannot create the file: %1").arg(m_db.errorString()));
    // Reserves the header's room, so that data blocks can be appended right behind it.
    if (m_db.write(QByteArray(m_headerSize, '\0')) != m_headerSize)
        fail(QStringLiteral("cannot write: %1").arg(m_db.errorString()));

    if (hasMemo) {
        m_mbPath = blobPathFor(dbPath);
        m_mb.setFileName(m_mbPath);
        if (!m_mb.open(QIODevice::ReadWrite | QIODevice::Truncate))
            fail(QStringLiteral("cannot create %1: %2").arg(m_mbPath, m_mb.errorString()));
        // Block 0 is kept for the blob file's header, which is why m_mbBlocks starts at 1.
        if (m_mb.write(QByteArray(kMbBlockSize, '\0')) != kMbBlockSize)
            fail(QStringLiteral("cannot write %1: %2").arg(m_mbPath, m_mb.errorString()));
        m_sub.assign(kMbBlockSize, 0);
    }
}

TableWriter::~TableWriter()
{
    if (!m_finished) {
        // Closed before removal, since Windows does not normally delete an open file.
        m_db.close();
        m_mb.close();
        if (!m_dbPath.isEmpty())
            QFile::remove(m_dbPath);
        if (!m_mbPath.isEmpty())
            QFile::remove(m_mbPath);
    }
}

// Throws with the file name but not its directory. Callers need no return after it.
void TableWriter::fail(const QString &reason) const
{
    throw Error(QStringLiteral("%1: %2").arg(QFileInfo(m_dbPath).fileName(), reason));
}

// Checks the index and then the type. The reference stays valid because m_columns no longer
// changes once the constructor is done.
const TableWriter::Column &TableWriter::column(int i, std::initializer_list<FieldType> allowed) const
{
    if (i < 0 || size_t(i) >= m_columns.size())
        fail(QStringLiteral("no field %1").arg(i));
    const Column &c = m_columns[size_t(i)];
    for (FieldType t : allowed) {
        if (t == c.field.type)
            return c;
    }
    fail(QStringLiteral("field %1 (%2) cannot take this kind of value")
             .arg(c.field.name, QLatin1String(typeName(c.field.type))));
}

// All-zero bytes are the blank value. Clearing the flag makes appendRecord() number an autoinc
// field again, even if a value was set before.
void TableWriter::setNull(int i)
{
    if (i < 0 || size_t(i) >= m_columns.size())
        fail(QStringLiteral("no field %1").arg(i));
    const Column &c = m_columns[size_t(i)];
    std::memset(m_record.data() + c.offset, 0, size_t(c.width));
    m_autoSet[size_t(i)] = false;
}

void TableWriter::setInteger(int i, qint64 value)
{
    const Column &c = column(i, {FieldType::Short, FieldType::Long, FieldType::AutoInc});
    uchar *p = m_record.data() + c.offset;
    // The smallest value of each width would encode as all zeros, which reads as blank.
    if (c.field.type == FieldType::Short) {
        if (value < -32767 || value > 32767)
            fail(QStringLiteral("field %1: %2 is out of range").arg(c.field.name).arg(value));
        // Flipping the sign bit makes the big-endian bytes sort in numeric order: 5 becomes 80 05
        // and -1 becomes 7F FF.
        putBe16(p, quint32(qint32(value)) ^ 0x8000u);
    } else {
        if (value < -2147483647LL || value > 2147483647LL)
            fail(QStringLiteral("field %1: %2 is out of range").arg(c.field.name).arg(value));
        putBe32(p, quint32(qint32(value)) ^ 0x80000000u);
    }
    // Tells appendRecord() to keep this number; the flag is read for autoinc fields only.
    m_autoSet[size_t(i)] = true;
}

void TableWriter::setNumber(int i, double value)
{
    const Column &c = column(i, {FieldType::Number});
    putBe64(m_record.data() + c.offset, encodeDouble(value));
}

void TableWriter::setLogical(int i, bool value)
{
    const Column &c = column(i, {FieldType::Logical});
    // False is 0x80 rather than 0, because a zero byte would read as blank.
    m_record[size_t(c.offset)] = value ? 0x81 : 0x80;
}

void TableWriter::setDate(int i, QDate value)
{
    const Column &c = column(i, {FieldType::Date});
    uchar *p = m_record.data() + c.offset;
    // Days count from 1, and day 1 is stored as 80 00 00 01. An invalid date, or one before day 1,
    // becomes a blank.
    const qint64 day = value.isValid() ? value.toJulianDay() - kJulianDayBeforeDay1 : 0;
    if (day < 1) {
        std::memset(p, 0, 4);
        return;
    }
    putBe32(p, quint32(qint32(day)) ^ 0x80000000u);
}

void TableWriter::setText(int i, QStringView value)
{
    const Column &c = column(i, {FieldType::Alpha, FieldType::Memo});
    uchar *p = m_record.data() + c.offset;
    // Cleared first, so that a shorter text leaves nothing of a longer one behind and an empty
    // text ends up blank.
    std::memset(p, 0, size_t(c.width));
    if (value.isEmpty())
        return;
    if (c.field.type == FieldType::Alpha) {
        m_codePage.encodeInto(value, reinterpret_cast<char *>(p), c.width);
        return;
    }
    writeMemo(p, c, m_codePage.encode(value));
}

// The record gets the leader and a descriptor: location, length and modification number. Content
// longer than the leader goes to the blob file whole, leader part included: with a leader of 10, a
// 300-byte memo puts 10 bytes in the record and all 300 in the blob file. The field must arrive
// zeroed, as setText() leaves it, because the location is not written when the leader is enough.
void TableWriter::writeMemo(uchar *field, const Column &c, const QByteArray &content)
{
    const int leader = c.width - kBlobDescriptorSize;
    const qint64 length = content.size();
    if (length > 0x7FFFFFFF)
        fail(QStringLiteral("field %1: a memo of %2 bytes is too large").arg(c.field.name).arg(length));
    std::memcpy(field, content.constData(), size_t(qMin<qint64>(leader, length)));
    uchar *desc = field + leader;
    // Set even when no blob block is used, since a descriptor of size 0 reads as blank.
    putLe32(desc + 4, quint32(length));
    putLe16(desc + 8, 1);
    if (length <= leader)
        return;   // the leader holds it all; no blob block

    if (length <= kSubMaxBlob) {
        // Rounds up to 16-byte chunks: 300 bytes take 19. The largest shared blob takes 128, which
        // fits the slot's count byte.
        const int chunks = int((length + 15) / 16);
        // A new shared block is needed when none is open, when its slots are used up or when the
        // content would run past its end. The last test also keeps the starting chunk below 256,
        // so it fits one byte.
        if (m_subOffset < 0 || m_subSlots == kMbSubSlots || m_subNext16 + chunks > kMbBlockSize / 16)
            flushSubBlock();
        if (m_subOffset < 0) {
            // Only the place in the file is taken now; the bytes stay in m_sub until
            // flushSubBlock(). Larger blobs may be written behind it meanwhile, so both writes
            // seek first.
            m_subOffset = m_mbBlocks * kMbBlockSize;
            if (m_subOffset > 0xFFFFFF00LL)
                fail(QStringLiteral("the blob file would exceed 4 GiB"));
            ++m_mbBlocks;
            std::fill(m_sub.begin(), m_sub.end(), uchar(0));
            m_sub[0] = kMbSubBlock;
            putLe16(m_sub.data() + 1, 1);
            m_subSlots = 0;
            m_subNext16 = kSubDataStart16;
        }
        const int slot = m_subSlots++;
        uchar *s = m_sub.data() + kMbSubHeader + slot * kMbSubSlotSize;
        s[0] = uchar(m_subNext16);
        s[1] = uchar(chunks);
        putLe16(s + 2, 1);
        s[4] = uchar(subBlobLastChunkBytes(length));
        std::memcpy(m_sub.data() + m_subNext16 * 16, content.constData(), size_t(length));
        m_subNext16 += chunks;
        // Block offsets are multiples of 4096, which leaves the low byte free for the slot number:
        // slot 3 of the block at 0x2000 gives 0x2003.
        putLe32(desc, quint32(m_subOffset) | quint32(slot));
        return;
    }

    // Header and content are rounded up to whole blocks, so 5000 bytes of content take two.
    const qint64 blocks = (kMbSingleHeader + length + kMbBlockSize - 1) / kMbBlockSize;
    const qint64 offset = m_mbBlocks * kMbBlockSize;
    // The block count must fit two bytes and the location four. The first limit also keeps the
    // buffer size below within an int.
    if (blocks > 0xFFFF || offset + blocks * kMbBlockSize > 0xFFFFFF00LL)
        fail(QStringLiteral("the blob file would exceed 4 GiB"));
    m_mbBlocks += blocks;
    QByteArray buf(int(blocks * kMbBlockSize), '\0');
    auto *b = reinterpret_cast<uchar *>(buf.data());
    b[0] = kMbSingleBlock;
    putLe16(b + 1, quint32(blocks));
    putLe32(b + 3, quint32(length));
    putLe16(b + 7, 1);
    std::memcpy(b + kMbSingleHeader, content.constData(), size_t(length));
    if (!m_mb.seek(offset) || m_mb.write(buf) != buf.size())
        fail(QStringLiteral("cannot write %1: %2").arg(m_mbPath, m_mb.errorString()));
    // A low byte of 0xFF, in place of a slot number, marks a blob with blocks of its own.
    putLe32(desc, quint32(offset) | 0xFFu);
}

// Writes the shared block to its reserved place and marks none as open, so the next small memo
// starts a fresh one. Does nothing when none is open.
void TableWriter::flushSubBlock()
{
    if (m_subOffset < 0)
        return;
    if (!m_mb.seek(m_subOffset)
        || m_mb.write(reinterpret_cast<const char *>(m_sub.data()), kMbBlockSize) != kMbBlockSize)
        fail(QStringLiteral("cannot write %1: %2").arg(m_mbPath, m_mb.errorString()));
    m_subOffset = -1;
}

// Numbers blank autoinc fields, moves the pending record into the current block and leaves a blank
// record for the next one. With the counter at 7, a blank autoinc gets 8; an explicit 20 moves the
// counter, so the next blank gets 21.
void TableWriter::appendRecord()
{
    if (m_finished)
        fail(QStringLiteral("the table is already finished"));
    if (m_recordCount == 0xFFFFFFFFu)
        fail(QStringLiteral("too many records"));
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const Column &c = m_columns[i];
        if (c.field.type != FieldType::AutoInc)
            continue;
        uchar *p = m_record.data() + c.offset;
        if (!m_autoSet[i]) {
            if (m_autoIncrement >= 0x7FFFFFFFu)
                fail(QStringLiteral("field %1: no autoinc numbers left").arg(c.field.name));
            putBe32(p, (m_autoIncrement + 1) ^ 0x80000000u);
        }
        const qint32 v = qint32(be32(p) ^ 0x80000000u);
        // Explicit numbers at or below the counter, negative ones included, do not move it back.
        if (v > 0 && quint32(v) > m_autoIncrement)
            m_autoIncrement = quint32(v);
    }

    const int perBlock = (m_blockSize - kBlockHeaderSize) / m_recordSize;
    // A full block waits here until another record arrives, because its link to the next block may
    // be written only if there is one. The last block is left to finish().
    if (m_blockNumber == 0 || m_blockRecords == perBlock) {
        if (m_blockNumber > 0)
            flushBlock(false);
        if (m_blockNumber == kMaxBlocks)
            fail(QStringLiteral("the table is full (65535 blocks of %1 bytes)").arg(m_blockSize));
        ++m_blockNumber;
        m_blockRecords = 0;
        std::fill(m_block.begin(), m_block.end(), uchar(0));
    }
    std::memcpy(m_block.data() + kBlockHeaderSize + m_blockRecords * m_recordSize, m_record.data(),
                size_t(m_recordSize));
    ++m_blockRecords;
    ++m_recordCount;
    std::fill(m_record.begin(), m_record.end(), uchar(0));
    std::fill(m_autoSet.begin(), m_autoSet.end(), false);
}

// Links the block to its neighbours by 1-based number, with 0 for no neighbour, and stores where
// its last record starts: three records of 34 bytes give 68. The block must hold at least one
// record. Blocks are written at the current file position, so they have to be flushed in order.
void TableWriter::flushBlock(bool last)
{
    uchar *b = m_block.data();
    putLe16(b, last ? 0 : quint32(m_blockNumber + 1));
    putLe16(b + 2, quint32(m_blockNumber - 1));
    putLe16(b + 4, quint32((m_blockRecords - 1) * m_recordSize));
    if (m_db.write(reinterpret_cast<const char *>(b), m_blockSize) != m_blockSize)
        fail(QStringLiteral("cannot write: %1").arg(m_db.errorString()));
}

// Builds the variable part first, because its length decides the header size, then fills the fixed
// fields in front of it. The constructor calls this for the size alone, finish() for the real
// counts.
QByteArray TableWriter::buildHeader() const
{
    const int n = int(m_columns.size());
    const QString tableName = QFileInfo(m_dbPath).fileName();
    QByteArray tail;
    for (const Column &c : m_columns) {
        tail += char(c.field.type);
        // For the types written here the width is also the size byte; for a memo it covers leader
        // and descriptor.
        tail += char(c.width);
    }
    tail += QByteArray(4 + 4 * n, '\0');                      // name pointers, unused on disk
    // Cut to 260 bytes and padded with zeros, so the slot ends in a zero whatever the name's
    // length.
    QByteArray name = m_codePage.encode(tableName).left(kTableNameSlot7 - 1);
    name.resize(kTableNameSlot7, '\0');
    tail += name;
    for (const Column &c : m_columns) {
        tail += m_codePage.encode(c.field.name);
        tail += '\0';
    }
    // Field numbers from 1, two bytes each with the low byte first.
    for (int i = 1; i <= n; ++i) {
        tail += char(i & 0xFF);
        tail += char(i >> 8);
    }
    // This name and the sort order byte set below are chosen by the same test and must change
    // together.
    tail += m_codePageNumber == 1252 ? QByteArray("DBWINUS0") : QByteArray("ascii");
    tail += '\0';

    const int needed = kDataHeaderEnd + int(tail.size());
    // Rounds up to a multiple of 2048: 2048 bytes stay 2048, 2049 become 4096.
    const int headerSize = (needed + 0x7FF) / 0x800 * 0x800;
    QByteArray header(headerSize, '\0');
    auto *h = reinterpret_cast<uchar *>(header.data());
    const quint32 blocks = quint32(m_blockNumber);
    putLe16(h + kOffRecordSize, quint32(m_recordSize));
    putLe16(h + kOffHeaderSize, quint32(headerSize));
    h[kOffFileType] = 2;                                      // no primary key, no .PX
    h[kOffBlockSizeK] = uchar(m_blockSize / 1024);
    putLe32(h + kOffRecordCount, m_recordCount);
    putLe16(h + kOffBlocksInUse, blocks);
    putLe16(h + kOffFileBlocks, blocks);
    // A table without records has no blocks, and both its first and last block are 0.
    putLe16(h + kOffFirstBlock, blocks ? 1 : 0);
    putLe16(h + kOffLastBlock, blocks);
    putLe16(h + kOffFieldCount, quint32(n));
    putLe32(h + kOffEncryption3, 0xFF00FF00u);
    h[kOffSortOrder] = m_codePageNumber == 1252 ? 0x4C : 0;
    h[kOffFileVersion] = kVersion7;
    putLe16(h + 0x3A, blocks);                                // blocks the file may hold
    h[0x3E] = 0x1F;
    h[0x3F] = 0x0F;
    putLe32(h + kOffAutoIncrement, m_autoIncrement);
    h[0x56] = 0x20;
    h[0x58] = kVersion7; h[0x59] = 1;
    h[0x5A] = kVersion7; h[0x5B] = 1;
    putLe16(h + 0x64, quint32(n + 1));                        // highest field id
    putLe16(h + kOffCodePage, quint32(m_codePageNumber));
    h[0x6C] = 1; h[0x6D] = 1;
    std::memcpy(h + kDataHeaderEnd, tail.constData(), size_t(tail.size()));
    return header;
}

// A second call returns at once. The last data block has to go out before the seek to the start,
// since flushBlock() writes wherever the file position is.
void TableWriter::finish()
{
    if (m_finished)
        return;
    if (m_blockNumber > 0)
        flushBlock(true);
    const QByteArray header = buildHeader();
    // A header of another size would overwrite the first data block or leave a gap before it.
    Q_ASSERT(header.size() == m_headerSize);
    if (!m_db.seek(0) || m_db.write(header) != header.size() || !m_db.flush())
        fail(QStringLiteral("cannot write: %1").arg(m_db.errorString()));
    m_db.close();

    if (m_mb.isOpen()) {
        // The open shared block exists only in memory until now.
        flushSubBlock();
        // Header block of the blob file, as Paradox writes it.
        static const uchar kMbHeader[] = {
            0x00, 0x01, 0x00, 0x01, 0x00, 0x82, 0x73, 0x02, 0x00, 0x29, 0x00, 0x00, 0x10, 0x00, 0x10, 0x00,
            0x10, 0x40, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
        };
        QByteArray head(kMbBlockSize, '\0');
        std::memcpy(head.data(), kMbHeader, sizeof kMbHeader);
        head[0x29] = char(0xA1);
        head[0x2A] = char(0x02);
        if (!m_mb.seek(0) || m_mb.write(head) != head.size())
            fail(QStringLiteral("cannot write %1: %2").arg(m_mbPath, m_mb.errorString()));
        // Makes the file cover each block that was allocated, even if the last writes ended short
        // of that.
        if (m_mb.size() < m_mbBlocks * kMbBlockSize && !m_mb.resize(m_mbBlocks * kMbBlockSize))
            fail(QStringLiteral("cannot write %1: %2").arg(m_mbPath, m_mb.errorString()));
        if (!m_mb.flush())
            fail(QStringLiteral("cannot write %1: %2").arg(m_mbPath, m_mb.errorString()));
        m_mb.close();
    }
    // Set last, so that a failure above still lets the destructor remove the incomplete files.
    m_finished = true;
}

} // namespace paradox
