/*
 * Opens a Paradox table, from disk or from memory, and decodes its records on demand. Opening runs
 * in a fixed order: the header is parsed and checked, the chain of data blocks is walked into a
 * list, and a blob file is looked for when the table has blob fields. All of this lands in one
 * shared TableData, which the Table and its cursors hold through shared pointers. A Cursor steps
 * or seeks through the block list and sets a pointer to the current record, and its getters decode
 * fields straight from those bytes. Structural damage is met by throwing Error, while a missing
 * blob file only adds a warning.
 */
#include "table.h"

#include "format_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace paradox {

namespace detail {

// The bytes of one file: mapped when it comes from disk, owned when it comes from memory.
class FileBytes
{
public:
    // Maps the file and falls back to reading it whole when mapping fails. An empty file leaves
    // data null and size 0, so callers must test size before they touch data.
    void openFile(const QString &path, const QString &shownName)
    {
        file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("%1: cannot open the file: %2").arg(shownName, file->errorString()));
        size = file->size();
        if (size > 0) {
            data = file->map(0, size);
            if (!data) {
                buffer = file->readAll();
                // The bounds checks elsewhere rely on size, so a short read has to end here rather
                // than leave size larger than the buffer.
                if (buffer.size() != size)
                    throw Error(QStringLiteral("%1: cannot read the file: %2").arg(shownName, file->errorString()));
                data = reinterpret_cast<const uchar *>(buffer.constData());
            }
        }
    }
    // The member shares ownership of the bytes and data points into it, so buffer must not be
    // modified afterwards: a detach would leave data pointing at the old block.
    void setBuffer(const QByteArray &bytes)
    {
        buffer = bytes;
        data = reinterpret_cast<const uchar *>(buffer.constData());
        size = buffer.size();
    }
    // Tells a missing file from an empty one: an opened file of 0 bytes and an empty but non-null
    // buffer both count as present.
    bool present() const { return file || !buffer.isNull(); }

    // Must live as long as data is used, because destroying the QFile removes the mapping.
    std::unique_ptr<QFile> file;
    QByteArray buffer;
    const uchar *data = nullptr;
    qint64 size = 0;
};

// One data block that holds records. Blocks holding 3, 0 and 2 records give two entries, with
// first 0 and 3; the empty one is left out.
struct ChainBlock
{
    qint64 offset;      // of the first record
    int records;
    qint64 first;       // position of its first record in chain order
};

// Everything known about one open table. It is filled in before the Table is handed out, and
// cursors see it as const, so pointers into db stay valid while a Table or Cursor still holds it.
struct TableData
{
    FileBytes db;
    FileBytes mb;
    QString mbName;     // for messages; empty when no blob file was looked for
    TableInfo info;
    CodePage codePage;
    std::vector<ChainBlock> chain;
    QStringList warnings;

    // Prefixes the message with info.fileName, which therefore has to be set before parseHeader()
    // runs.
    [[noreturn]] void fail(const QString &reason) const
    {
        throw Error(QStringLiteral("%1: %2").arg(info.fileName, reason));
    }
    [[noreturn]] void failBlob(const QString &reason) const
    {
        throw Error(QStringLiteral("%1: %2").arg(mbName.isEmpty() ? info.fileName : mbName, reason));
    }

    // The steps depend on each other: walkChain() divides by the block and record sizes that
    // parseHeader() has checked, and noteMissingBlobFile() needs the field list and mbName.
    void parseHeader();
    void walkChain();
    void noteMissingBlobFile();
    QByteArray readBlob(const uchar *field, const Field &f, qsizetype limit) const;
};

namespace {

// The language driver's name: printable ASCII ended by a NUL inside the header; empty when
// there is none.
QString languageDriverAt(const uchar *p, qint64 pos, qint64 headerEnd)
{
    constexpr qint64 kLongestName = 32;
    qint64 end = pos;
    // The header bound is tested before the byte is read, so a start position at or past the
    // header's end reads nothing and gives an empty name.
    while (end < headerEnd && end - pos <= kLongestName && p[end] != 0) {
        if (p[end] < 0x20 || p[end] > 0x7E)
            return QString();
        ++end;
    }
    // Without a closing NUL the name may be cut off, so nothing is returned rather than a part of
    // it.
    if (end >= headerEnd || p[end] != 0)
        return QString();
    return QString::fromLatin1(reinterpret_cast<const char *>(p + pos), end - pos);
}

} // namespace

// Reads the header in an order where each size is checked before anything relies on it, then lays
// out the fields and decodes their names. Once it returns, the block and record sizes are
// non-zero, the header lies wholly in the file, and the field widths add up to the record size.
void TableData::parseHeader()
{
    const uchar *p = db.data;
    const qint64 size = db.size;
    // 88 bytes cover the version and type bytes, which must be read before it is known how long
    // this header really is.
    if (size < kBaseHeaderEnd)
        fail(QStringLiteral("truncated header (the file has only %1 bytes)").arg(size));

    info.fileVersionId = p[kOffFileVersion];
    const int id = info.fileVersionId;
    if (id < 3 || id > 12)
        fail(QStringLiteral("unknown format version (version byte %1)").arg(id));
    // Version bytes map to ten times the product version: 3 gives 30, 4 gives 35, 5 to 9 give 40,
    // 10 and 11 give 50, and 12 gives 70.
    info.version = id == 3 ? 30 : id == 4 ? 35 : id <= 9 ? 40 : id <= 11 ? 50 : 70;

    info.fileType = p[kOffFileType];
    if (info.fileType != 0 && info.fileType != 2)
        fail(QStringLiteral("not a table but an index or other file (file type %1)").arg(info.fileType));

    // From version byte 5 on the header is longer and the field descriptions start at 0x78 instead
    // of 0x58. The offsets 0x5C and 0x6A have their header meaning only there; in an older table
    // 0x5C already falls among the field descriptions.
    const bool dataHeader = id >= 5;
    const int fieldInfoStart = dataHeader ? kDataHeaderEnd : kBaseHeaderEnd;
    if (size < fieldInfoStart)
        fail(QStringLiteral("truncated header (the file has only %1 bytes)").arg(size));

    if (dataHeader) {
        if (le32(p + kOffEncryption4) != 0)
            fail(QStringLiteral("the table is encrypted (password protected)"));
    } else {
        const quint32 e = le32(p + kOffEncryption3);
        if (e != 0 && e != 0xFF00FF00u)
            fail(QStringLiteral("the table is encrypted (password protected)"));
    }

    info.recordSize = le16(p + kOffRecordSize);
    info.headerSize = le16(p + kOffHeaderSize);
    info.blockSize = int(p[kOffBlockSizeK]) * 1024;
    info.recordCount = le32(p + kOffRecordCount);
    info.autoIncrement = le32(p + kOffAutoIncrement);
    info.keyFieldCount = le16(p + kOffKeyFieldCount);
    info.codePage = dataHeader ? le16(p + kOffCodePage) : 0;
    codePage = CodePage(info.codePage);

    if (info.blockSize == 0 || info.blockSize > 32 * 1024)
        fail(QStringLiteral("corrupt header: invalid block size (%1 KiB)").arg(p[kOffBlockSizeK]));
    // Zero is refused because walkChain() divides by the record size. A record must also fit
    // behind the block header: a 2 KiB block has room for 2048 - 6 = 2042 bytes.
    if (info.recordSize == 0 || info.recordSize > info.blockSize - kBlockHeaderSize)
        fail(QStringLiteral("corrupt header: record size %1 does not fit a block of %2 bytes")
                 .arg(info.recordSize).arg(info.blockSize));
    if (info.headerSize < fieldInfoStart)
        fail(QStringLiteral("corrupt header: header size %1 is too small").arg(info.headerSize));
    // From here on, a read that stays below headerSize also stays inside the file.
    if (info.headerSize > size)
        fail(QStringLiteral("truncated header (%1 bytes expected, the file has %2)").arg(info.headerSize).arg(size));

    const int fieldCount = le16(p + kOffFieldCount);
    if (fieldCount < 1 || fieldCount > 255)
        fail(QStringLiteral("corrupt header: invalid field count %1").arg(fieldCount));
    const int headerEnd = info.headerSize;
    // Each description takes two bytes, a type code and a size, and the loop below reads them
    // without further bounds checks.
    if (fieldInfoStart + 2 * fieldCount > headerEnd)
        fail(QStringLiteral("corrupt header: %1 field descriptions do not fit the header").arg(fieldCount));

    int offset = 0;
    info.fields.reserve(fieldCount);
    for (int i = 0; i < fieldCount; ++i) {
        const quint8 code = p[fieldInfoStart + 2 * i];
        const int sizeByte = p[fieldInfoStart + 2 * i + 1];
        if (!isKnownTypeCode(code))
            fail(QStringLiteral("corrupt header: field %1 has the unknown type code 0x%2")
                     .arg(i + 1).arg(code, 2, 16, QLatin1Char('0')));
        Field f;
        f.type = FieldType(code);
        f.size = sizeByte;
        // The number, date and time decoders read 2, 4 or 8 bytes without looking at f.width, so a
        // size byte that contradicts the type's width is refused.
        const int expected = fixedWidth(f.type);
        if (expected > 0 && sizeByte != expected)
            fail(QStringLiteral("corrupt header: field %1 (%2) has size %3")
                     .arg(i + 1).arg(QLatin1String(typeName(f.type))).arg(sizeByte));
        // For bcd the size byte is the number of decimals and not a width; the stored width is the
        // same for all bcd fields. 32 is the limit because a value has 32 digits.
        if (f.type == FieldType::Bcd) {
            if (sizeByte > 32)
                fail(QStringLiteral("corrupt header: bcd field %1 has %2 decimals").arg(i + 1).arg(sizeByte));
            f.width = kBcdWidth;
        } else if (isBlobType(f.type)) {
            // The size byte counts the leader and the descriptor behind it. Anything smaller than
            // a descriptor would make readBlob() read its offset and length outside the field.
            if (sizeByte < kBlobDescriptorSize)
                fail(QStringLiteral("corrupt header: blob field %1 has size %2").arg(i + 1).arg(sizeByte));
            f.width = sizeByte;
        } else {
            if (sizeByte == 0)
                fail(QStringLiteral("corrupt header: field %1 has size 0").arg(i + 1));
            f.width = sizeByte;
        }
        f.offset = offset;
        offset += f.width;
        info.fields.append(f);
    }
    // This equality is what lets fieldBytes() add f.offset to a record pointer without a bounds
    // check of its own.
    if (offset != info.recordSize)
        fail(QStringLiteral("corrupt header: the fields take %1 bytes but a record has %2")
                 .arg(offset).arg(info.recordSize));

    // Then: a pointer to the table name, one pointer per field name, the table name in a
    // fixed-size slot, the field names one after the other, each ended by a NUL, a number per
    // field (u16) and the name of the language driver, ended by a NUL.
    const int tableNameSlot = id >= 12 ? 261 : 79;
    // With 3 fields and version byte 12 the names start at 120 + 6 + 4 + 12 + 261 = 403; with
    // version byte 5 the shorter slot makes it 221.
    qint64 pos = qint64(fieldInfoStart) + 2 * fieldCount + 4 + 4 * qint64(fieldCount) + tableNameSlot;
    // Only positions are collected at first: the code page may depend on the language driver's
    // name, which lies behind the field names, so decoding has to wait until that has been read.
    std::vector<std::pair<qint64, qint64>> names;   // where each name starts, its length
    names.reserve(size_t(fieldCount));
    for (int i = 0; i < fieldCount; ++i) {
        // Also protects the subtraction below: a position past the header's end would turn into a
        // huge unsigned length for memchr().
        if (pos >= headerEnd)
            fail(QStringLiteral("corrupt header: the field names run past the header"));
        const void *nul = std::memchr(p + pos, 0, size_t(headerEnd - pos));
        if (!nul)
            fail(QStringLiteral("corrupt header: the field names run past the header"));
        const qint64 len = static_cast<const uchar *>(nul) - (p + pos);
        names.emplace_back(pos, len);
        pos += len + 1;
    }
    info.languageDriver = languageDriverAt(p, pos + 2 * qint64(fieldCount), headerEnd);
    // A header without a code page (Paradox 3, or 0 written by some DOS programs) leaves it
    // to the language driver.
    if (info.codePage == 0) {
        // Only codePage takes the driver's value; info.codePage goes on showing the 0 from the
        // header. A driver that yields 0 leaves codePage as it was built.
        if (const int fromDriver = codePageOfLanguageDriver(info.languageDriver.toLatin1()))
            codePage = CodePage(fromDriver);
    }
    for (int i = 0; i < fieldCount; ++i) {
        const auto [at, len] = names[size_t(i)];
        info.fields[i].name = codePage.decode(reinterpret_cast<const char *>(p + at), len);
    }
}

// Follows the links from the first data block, checks each block against the file and records
// where its records lie. Cursor computes record addresses from this list without checking them
// again, so nothing may enter the list unchecked.
void TableData::walkChain()
{
    // Writers may end the file right after the used part of its last block, so a block
    // counts as present when its header is; what matters is that its records are.
    const qint64 blocksInFile = (db.size - info.headerSize + info.blockSize - kBlockHeaderSize) / info.blockSize;
    // Block numbers start at 1 and 0 ends the chain. A table whose first block is 0 skips the loop
    // and passes only if the header counts no records.
    const int first = le16(db.data + kOffFirstBlock);
    // Indexed by block number, hence the extra element. Links are 16-bit, so more than 0xFFFF
    // entries are not needed, and the range test in the loop comes before the lookup.
    std::vector<bool> seen(size_t(qMin<qint64>(blocksInFile, kMaxBlocks)) + 1, false);
    quint64 total = 0;
    int previous = 0;
    for (int block = first; block != 0;) {
        if (block > blocksInFile) {
            if (previous == 0)
                fail(QStringLiteral("the first data block (%1) lies beyond the end of the file (truncated?)").arg(block));
            fail(QStringLiteral("data block %1, linked from block %2, lies beyond the end of the file (truncated?)")
                     .arg(block).arg(previous));
        }
        // Visiting a block at most once also guarantees that the loop ends on a damaged file.
        if (seen[size_t(block)])
            fail(QStringLiteral("the data-block chain loops back to block %1").arg(block));
        seen[size_t(block)] = true;
        // Block 1 follows the header directly. With a 2048-byte header and 4096-byte blocks, block
        // 3 starts at 2048 + 2 * 4096 = 10240.
        const qint64 start = info.headerSize + qint64(block - 1) * info.blockSize;
        const uchar *b = db.data + start;
        const int next = le16(b);
        // Read as signed, since a negative offset marks a block without records. Otherwise it is
        // the offset of the last record, not the end of the data: with 100-byte records, 300 means
        // 4 records.
        const int lastOffset = qint16(le16(b + 4));
        int records = 0;
        if (lastOffset >= 0) {
            if (lastOffset % info.recordSize != 0
                || lastOffset + info.recordSize > info.blockSize - kBlockHeaderSize)
                fail(QStringLiteral("corrupt data block %1 (record area of %2 bytes)").arg(block).arg(lastOffset));
            records = lastOffset / info.recordSize + 1;
            // Counts only whole records that the file really holds, so a shortened last block is
            // accepted as long as its own records are complete.
            const qint64 inFile = (db.size - start - kBlockHeaderSize) / info.recordSize;
            if (inFile < records) {
                const QString where = previous == 0 ? QStringLiteral("the first data block (%1)").arg(block)
                                                    : QStringLiteral("data block %1, linked from block %2,")
                                                          .arg(block).arg(previous);
                fail(QStringLiteral("%1 holds %2 records but the file ends after %3 of them (truncated?)")
                         .arg(where).arg(records).arg(inFile));
            }
        }
        // Leaving out empty blocks lets Cursor::next() enter an entry without testing it, and
        // keeps the first positions strictly rising for the search in seek().
        if (records > 0)
            chain.push_back({start + kBlockHeaderSize, records, qint64(total)});
        total += quint64(records);
        previous = block;
        block = next;
    }
    // seek() takes recordCount as its upper limit, so it has to match what the list holds.
    if (total != info.recordCount)
        fail(QStringLiteral("corrupt table: the header counts %1 records but the data blocks hold %2")
                 .arg(info.recordCount).arg(total));
}

// Returns a copy of a blob's content, at most limit bytes, or all of it when limit is negative.
// The descriptor behind the leader holds a 32-bit location and a 32-bit length. Location 0 means
// the content is in the leader; otherwise it names a block in the blob file, whose own size must
// agree with the record. Disagreement or truncation throws.
QByteArray TableData::readBlob(const uchar *field, const Field &f, qsizetype limit) const
{
    const int leader = f.leaderSize();
    const uchar *desc = field + leader;
    const quint32 where = le32(desc);
    const quint32 length = le32(desc + 4);
    if (length == 0)
        return QByteArray();
    // The limit shortens only the copy. The checks below use the full length, so a damaged blob is
    // reported even when a few bytes are asked for.
    const qsizetype wanted = limit >= 0 ? qMin<qsizetype>(limit, qsizetype(length)) : qsizetype(length);

    // Field names come from the file: each message fills in all its values at once, so that
    // a name such as "100%1" cannot take the place of a later value.

    // Content short enough for the leader lives there only and has no blob block.
    if (where == 0) {
        // Keeps the copy inside the field, as the leader is all the room there is.
        if (length > quint32(leader))
            fail(QStringLiteral("field %1: a blob of %2 bytes has no place in the blob file")
                     .arg(f.name, QString::number(length)));
        return QByteArray(reinterpret_cast<const char *>(field), wanted);
    }

    if (!mb.present())
        return QByteArray();   // Table::warnings() says so once; the field reads as blank
    // The low byte selects the slot and the rest is the block's offset: 0x00012005 is slot 5 of
    // the block at 0x12000. A low byte of 0xFF means the blob has the block to itself.
    const qint64 blockStart = qint64(where & 0xFFFFFF00u);
    const int index = int(where & 0xFFu);
    // 12 bytes cover the header of either block kind, so the type and size can be read before the
    // kind is known.
    if (blockStart + kMbSubHeader > mb.size)
        failBlob(QStringLiteral("blob offset %1 (field %2) lies beyond the end of the file")
                     .arg(blockStart).arg(f.name));
    const uchar *block = mb.data + blockStart;

    qint64 dataStart = 0;
    if (index == 0xFF) {
        if (block[0] != kMbSingleBlock)
            failBlob(QStringLiteral("corrupt blob at offset %1 (field %2): block type %3")
                         .arg(QString::number(blockStart), f.name, QString::number(block[0])));
        if (le32(block + 3) != length)
            failBlob(QStringLiteral("corrupt blob at offset %1 (field %2): size %3 where the record says %4")
                         .arg(QString::number(blockStart), f.name, QString::number(le32(block + 3)),
                              QString::number(length)));
        dataStart = blockStart + kMbSingleHeader;
        if (dataStart + qint64(length) > mb.size)
            failBlob(QStringLiteral("blob at offset %1 (field %2) runs past the end of the file (truncated?)")
                         .arg(blockStart).arg(f.name));
    } else {
        if (block[0] != kMbSubBlock || index >= kMbSubSlots)
            failBlob(QStringLiteral("corrupt blob at offset %1 (field %2): block type %3, slot %4")
                         .arg(QString::number(blockStart), f.name, QString::number(block[0]), QString::number(index)));
        // The pointer array may itself be cut off. Slot 5 ends 12 + 6 * 5 = 42 bytes into the
        // block.
        const qint64 slotEnd = blockStart + kMbSubHeader + qint64(index + 1) * kMbSubSlotSize;
        if (slotEnd > mb.size)
            failBlob(QStringLiteral("blob at offset %1 slot %2 (field %3) lies beyond the end of the file (truncated?)")
                         .arg(blockStart).arg(index).arg(f.name));
        const uchar *slot = block + kMbSubHeader + index * kMbSubSlotSize;
        const int start16 = slot[0];
        const int chunks = slot[1];
        // Three chunks with 5 bytes in the last give 2 * 16 + 5 = 37. The -1 for a senseless slot
        // cannot equal an unsigned length, so the comparison below rejects it too.
        const qint64 stored = subBlobLength(chunks, slot[4]);
        // Start 0 would point at the block's own header. The content must also end within the 4
        // KiB block, or it would run into whatever follows.
        if (start16 == 0 || stored != qint64(length)
            || qint64(start16) * 16 + qint64(length) > kMbBlockSize)
            failBlob(QStringLiteral("corrupt blob at offset %1 slot %2 (field %3)")
                         .arg(blockStart).arg(index).arg(f.name));
        dataStart = blockStart + qint64(start16) * 16;
        if (dataStart + qint64(length) > mb.size)
            failBlob(QStringLiteral("blob at offset %1 (field %2) runs past the end of the file (truncated?)")
                         .arg(blockStart).arg(f.name));
    }
    return QByteArray(reinterpret_cast<const char *>(mb.data + dataStart), wanted);
}

// A table may come without its blob file: what the records hold still reads, and the
// user hears once which file is missing and what it costs.
void TableData::noteMissingBlobFile()
{
    QStringList names;
    for (const Field &f : info.fields) {
        if (isBlobType(f.type))
            names << f.name;
    }
    warnings << QStringLiteral("%1: the blob file %2 is missing, so what %3 %4 kept there reads as blank")
                    .arg(info.fileName, mbName,
                         names.size() == 1 ? QStringLiteral("field") : QStringLiteral("fields"),
                         names.join(QStringLiteral(", ")));
}

// Tries the usual spellings of the suffix first and lists the directory only when they fail. The
// listing also finds a base name in another case, such as orders.mb beside ORDERS.DB on a
// case-sensitive file system. Only the last suffix is replaced, so a.b.db looks for a.b.MB.
// Returns an empty string when nothing matches.
QString findBlobFile(const QString &dbPath)
{
    const QFileInfo fi(dbPath);
    const QString base = fi.completeBaseName();
    const QDir dir = fi.dir();
    for (const char *suffix : {".MB", ".mb", ".Mb", ".mB"}) {
        const QString candidate = dir.filePath(base + QLatin1String(suffix));
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    const QStringList all = dir.entryList(QDir::Files);
    for (const QString &name : all) {
        if (name.compare(base + QLatin1String(".mb"), Qt::CaseInsensitive) == 0)
            return dir.filePath(name);
    }
    return QString();
}

} // namespace detail

using namespace detail;

// The file name is set first because errors from the later steps quote it. Throws Error when the
// table, or a blob file that was found, cannot be opened or read.
Table Table::open(const QString &path)
{
    auto d = std::make_shared<TableData>();
    d->info.fileName = QFileInfo(path).fileName();
    d->db.openFile(path, d->info.fileName);
    d->parseHeader();
    d->walkChain();
    if (d->info.hasBlobFields()) {
        const QString mbPath = findBlobFile(path);
        // When no blob file is found, the name it would have had is kept, so the warning can say
        // what to look for.
        d->mbName = mbPath.isEmpty() ? QFileInfo(path).completeBaseName() + QStringLiteral(".MB")
                                     : QFileInfo(mbPath).fileName();
        if (!mbPath.isEmpty())
            d->mb.openFile(mbPath, d->mbName);
        else
            d->noteMissingBlobFile();
    }
    return Table(std::move(d));
}

// A null mb means the blob file is missing: a warning is added and its content reads as blank. An
// empty but non-null mb counts as present, so reading a blob that points into it throws.
Table Table::fromBuffers(const QByteArray &db, const QByteArray &mb, const QString &name)
{
    auto d = std::make_shared<TableData>();
    d->info.fileName = name;
    d->db.setBuffer(db);
    d->parseHeader();
    d->walkChain();
    if (d->info.hasBlobFields()) {
        d->mbName = QFileInfo(name).completeBaseName() + QStringLiteral(".MB");
        if (!mb.isNull())
            d->mb.setBuffer(mb);
        else
            d->noteMissingBlobFile();
    }
    return Table(std::move(d));
}

const TableInfo &Table::info() const { return d->info; }
const QStringList &Table::warnings() const { return d->warnings; }
const CodePage &Table::codePage() const { return d->codePage; }
// The cursor shares ownership of the data and may outlive the Table it came from.
Cursor Table::cursor() const { return Cursor(d); }

Cursor::Cursor(std::shared_ptr<const detail::TableData> data) : d(std::move(data)) {}

// Moves to the next record and returns false at the end. There m_block stays at the list's size
// and m_record is null, so further calls keep returning false until a seek() succeeds.
bool Cursor::next()
{
    const auto &chain = d->chain;
    if (m_block >= chain.size())
        return false;
    // The step comes before the read, so the first call lands on record 0 only if m_inBlock is -1
    // beforehand.
    if (++m_inBlock >= chain[m_block].records) {
        m_inBlock = 0;
        if (++m_block >= chain.size()) {
            m_record = nullptr;
            return false;
        }
    }
    ++m_position;
    m_record = d->db.data + chain[m_block].offset + qint64(m_inBlock) * d->info.recordSize;
    return true;
}

// Makes the record at a zero-based position current, so a following next() goes to position + 1. A
// position out of range returns false and leaves the cursor where it was.
bool Cursor::seek(qint64 position)
{
    const auto &chain = d->chain;
    if (position < 0 || position >= qint64(d->info.recordCount) || chain.empty())
        return false;
    // Finds the first block that starts after position; the one before it holds the record. With
    // blocks starting at 0, 10 and 25, position 24 gives block 1, record 14. The first block
    // starts at 0, so there is one to step back to.
    const auto it = std::upper_bound(chain.begin(), chain.end(), position,
                                     [](qint64 p, const detail::ChainBlock &b) { return p < b.first; });
    m_block = size_t(std::distance(chain.begin(), it) - 1);
    m_inBlock = int(position - chain[m_block].first);
    m_position = position;
    m_record = d->db.data + chain[m_block].offset + qint64(m_inBlock) * d->info.recordSize;
    return true;
}

// Shared entry of the getters. Without a current record or with a bad index it asserts in debug
// builds and returns null otherwise; *field is set only on success, so callers must test the
// pointer before using the field.
const uchar *Cursor::fieldBytes(int i, const Field **field) const
{
    Q_ASSERT_X(m_record, "paradox::Cursor", "no current record");
    Q_ASSERT_X(i >= 0 && i < d->info.fields.size(), "paradox::Cursor", "field index out of range");
    if (!m_record || i < 0 || i >= d->info.fields.size())
        return nullptr;
    const Field &f = d->info.fields[i];
    *field = &f;
    return m_record + f.offset;
}

namespace {

bool allZero(const uchar *p, int n)
{
    for (int k = 0; k < n; ++k) {
        if (p[k])
            return false;
    }
    return true;
}

// Flipping the top bit undoes the sortable form: 80 00 00 05 is 5 and 7F FF FF FF is -1. All-zero
// bytes would come out as the lowest value, so callers rule out blanks with isNull() first.
qint64 decodeInteger(const uchar *p, FieldType type)
{
    switch (type) {
    case FieldType::Short:
        return qint16(be16(p) ^ 0x8000u);
    case FieldType::Long: case FieldType::AutoInc: case FieldType::Date: case FieldType::Time:
        return qint32(be32(p) ^ 0x80000000u);
    default:
        return 0;
    }
}

// Any day a date field can hold is a valid QDate; QDate numbers the years before 1 as
// history does (no year 0), which civilFromDay() does not.
QDate dateFromDay(qint64 day)
{
    // Day 1 becomes Julian day 1721426, which is 0001-01-01.
    return QDate::fromJulianDay(kJulianDayBeforeDay1 + day);
}

// Rounds down where C++ division rounds towards zero: -1 by 86400000 gives -1, not 0. Moments
// before day 0 need this to fall on the right day.
qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days to the proleptic Gregorian calendar with the years of ISO 8601 (0 is 1 BC),
// counted in eras of 400 years from 0000-03-01 (H. Hinnant's civil_from_days); day 1 is
// 0001-01-01.
void civilFromDay(qint64 n, int *year, int *month, int *day)
{
    // Day 1 becomes 306, the days from 0000-03-01 to 0001-01-01. It then runs through as era 0,
    // yoe 0, doy 306, mp 10, d 1 and m 1, and the year becomes 1.
    const qint64 z = n + 305;
    const qint64 era = floorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
    // The corrections take out leap days so that dividing by 365 gives the year. The last day of
    // an era, 146096, becomes 145999 and year 399; without the last term it would be 146000 and
    // year 400.
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, which puts the leap day at the end of the year. Numbers 10 and 11
    // are January and February and belong to the next calendar year, hence the 1 added to the year
    // below.
    const qint64 mp = (5 * doy + 2) / 153;
    const qint64 d = doy - (153 * mp + 2) / 5 + 1;
    const qint64 m = mp < 10 ? mp + 3 : mp - 9;
    *year = int(yoe + era * 400 + (m <= 2 ? 1 : 0));
    *month = int(m);
    *day = int(d);
}

// A timestamp counts milliseconds from the start of day 0. Beyond the days a date field
// can hold, or not a number at all, it is damage rather than a moment.
bool timestampMs(const uchar *p, qint64 *ms)
{
    const double v = decodeDouble(be64(p));
    constexpr double kLimit = double(kMsPerDay) * 2147483648.0;
    // The finite test rejects NaN and infinities. The range keeps the rounded value well inside 64
    // bits and the day number inside the 32 bits a date field has.
    if (!std::isfinite(v) || v <= -kLimit || v >= kLimit)
        return false;
    *ms = qint64(std::llround(v));
    return true;
}

// Turns the sign and decimals byte and the 32 digits behind it into plain decimal text. First byte
// 0xC2 with digits ending in 12345 gives 123.45. Negative values have their digits inverted, so a
// stored A is a 5.
QString bcdString(const uchar *p)
{
    const bool negative = !(p[0] & 0x80);
    // Six bits can say up to 63, so the cap keeps the count of integer digits from going below
    // zero.
    const int decimals = qMin(p[0] & 0x3F, 32);
    char digits[32];
    bool garbage = false;
    for (int k = 0; k < 32; ++k) {
        int nibble = (k % 2 == 0) ? (p[1 + k / 2] >> 4) : (p[1 + k / 2] & 0x0F);
        if (negative)
            nibble = 0x0F - nibble;
        // Digits past the precision a writer kept may be junk; they end the number.
        if (nibble > 9)
            garbage = true;
        digits[k] = garbage ? '0' : char('0' + nibble);
    }
    const int intDigits = 32 - decimals;
    int firstSignificant = 0;
    // Stops one short so that the last integer digit stays even when it is 0, as in 0.50.
    while (firstSignificant < intDigits - 1 && digits[firstSignificant] == '0')
        ++firstSignificant;
    QByteArray out;
    out.reserve(36);
    bool nonZero = false;
    for (char c : digits)
        nonZero = nonZero || c != '0';
    // A zero stored with the negative sign prints without a minus.
    if (negative && nonZero)
        out += '-';
    // With 32 decimals no digit is left for the integer part, so a 0 is written before the point.
    if (intDigits == 0)
        out += '0';
    else
        out.append(digits + firstSignificant, intDigits - firstSignificant);
    if (decimals > 0) {
        out += '.';
        out.append(digits + intDigits, decimals);
    }
    return QString::fromLatin1(out);
}

} // namespace

// Blanks have no flag of their own; each type shows them by its bytes. A field that cannot be
// reached counts as null too.
bool Cursor::isNull(int i) const
{
    const Field *f = nullptr;
    const uchar *p = fieldBytes(i, &f);
    if (!p)
        return true;
    switch (f->type) {
    case FieldType::Alpha: case FieldType::Logical:
        return p[0] == 0;
    case FieldType::Bcd:
        // Every value has bit 0x40 of its first byte set, a negative one with bit 0x80
        // clear; a first byte with neither, over digits that are all zero, is a blank
        // that keeps the field's decimals.
        return p[0] == 0 || ((p[0] & 0xC0) == 0 && allZero(p + 1, kBcdWidth - 1));
    case FieldType::Memo: case FieldType::Blob: case FieldType::FmtMemo:
    case FieldType::Ole: case FieldType::Graphic: {
        const uchar *desc = p + f->leaderSize();
        // Content kept in the blob file is lost with it; content in the leader is not.
        return le32(desc + 4) == 0 || (!d->mb.present() && le32(desc) != 0);
    }
    default:
        return allZero(p, f->width);
    }
}

// Returns 0 for a blank and for types it does not handle, so only isNull() tells a stored 0 from
// no value.
qint64 Cursor::integer(int i) const
{
    const Field *f = nullptr;
    const uchar *p = fieldBytes(i, &f);
    if (!p || isNull(i))
        return 0;
    // A stored logical has the top bit set, so 0x80 is false and 0x81 is true, while 0x00 is a
    // blank.
    if (f->type == FieldType::Logical)
        return (p[0] & 0x7F) != 0;
    if (f->type == FieldType::Short || f->type == FieldType::Long || f->type == FieldType::AutoInc)
        return decodeInteger(p, f->type);
    return 0;
}

// A timestamp comes back as its raw millisecond count. A bcd value goes through its text and is
// rounded to what a double can hold; bcd() keeps all digits.
double Cursor::number(int i) const
{
    const Field *f = nullptr;
    const uchar *p = fieldBytes(i, &f);
    if (!p || isNull(i))
        return 0.0;
    switch (f->type) {
    case FieldType::Number: case FieldType::Money: case FieldType::Timestamp:
        return decodeDouble(be64(p));
    case FieldType::Short: case FieldType::Long: case FieldType::AutoInc:
        return double(decodeInteger(p, f->type));
    case FieldType::Bcd:
        return bcdString(p).toDouble();
    default:
        return 0.0;
    }
}

// Needs no isNull() test, since a blank byte of 0 gives false as well.
bool Cursor::logical(int i) const
{
    const Field *f = nullptr;
    const uchar *p = fieldBytes(i, &f);
    return p && f->type == FieldType::Logical && (p[0] & 0x7F) != 0;
}

// Decodes text with the table's code page. Other types give an empty string, as does a memo whose
// blob file is missing; a damaged memo throws from readBlob().
QString Cursor::text(int i) const
{
    const Field *f = nullptr;
    const uchar *p = fieldBytes(i, &f);
    if (!p)
        return QString();
    if (f->type == FieldType::Alpha) {
        // A value that fills the whole field has no NUL behind it, so the field's width is the
        // length then.
        const void *nul = std::memchr(p, 0, size_t(f->width));
        const qsizetype len = nul ? static_cast<const uchar *>(nul) - p : f->width;
        return d->codePage.decode(reinterpret_cast<const char *>(p), len);
    }
    if (isMemoType(f->type)) {
        const QByteArray raw = d->readBlob(p, *f, -1);
        return d->codePage.decode(raw.constData(), raw.size());
    }
    return QString();
}

// Gives the same content as text(), but as UTF-8 in a buffer the caller can reuse from record to
// record. It is cleared first, so a field without text does not leave the previous value behind.
void Cursor::textUtf8(int i, QByteArray &out) const
{
    out.clear();
    const Field *f = nullptr;
    const uchar *p = fieldBytes(i, &f);
    if (!p)
        return;
    if (f->type == FieldType::Alpha) {
        const void *nul = std::memchr(p, 0, size_t(f->width));
        const qsizetype len = nul ? static_cast<const uchar *>(nul) - p : f->width;
        d->codePage.appendUtf8(reinterpret_cast<const char *>(p), len, out);
    } else if (isMemoType(f->type)) {
        const QByteArray raw = d->readBlob(p, *f, -1);
        d->codePage.appendUtf8(raw.constData(), raw.size(), out);
    }
}

// Unlike date(), numbers years as ISO 8601 does: 1 BC is year 0 here and -1 in a QDate. The
// outputs are left untouched when it returns false.
bool Cursor::dateParts(int i, int *year, int *month, int *day) const
{
    const Field *f = nullptr;
    const uchar *p = fieldBytes(i, &f);
    if (!p || f->type != FieldType::Date || isNull(i))
        return false;
    civilFromDay(decodeInteger(p, f->type), year, month, day);
    return true;
}

QDate Cursor::date(int i) const
{
    const Field *f = nullptr;
    const uchar *p = fieldBytes(i, &f);
    if (!p || f->type != FieldType::Date || isNull(i))
        return QDate();
    return dateFromDay(decodeInteger(p, f->type));
}

QTime Cursor::time(int i) const
{
    const Field *f = nullptr;
    const uchar *p = fieldBytes(i, &f);
    if (!p || f->type != FieldType::Time || isNull(i))
        return QTime();
    const qint64 ms = decodeInteger(p, f->type);
    // A day's milliseconds run from 0 to 86399999; a value outside that gives an invalid QTime
    // instead of wrapping round.
    if (ms < 0 || ms >= kMsPerDay)
        return QTime();
    return QTime::fromMSecsSinceStartOfDay(int(ms));
}

bool Cursor::timestampParts(int i, int *year, int *month, int *day, int *msOfDay) const
{
    const Field *f = nullptr;
    const uchar *p = fieldBytes(i, &f);
    qint64 ms = 0;
    if (!p || f->type != FieldType::Timestamp || isNull(i) || !timestampMs(p, &ms))
        return false;
    // Rounding down keeps the rest within one day: -1 ms is day -1 with 86399999 ms, the last
    // millisecond of that day.
    const qint64 dayNumber = floorDiv(ms, kMsPerDay);
    civilFromDay(dayNumber, year, month, day);
    *msOfDay = int(ms - dayNumber * kMsPerDay);
    return true;
}

QDateTime Cursor::timestamp(int i) const
{
    const Field *f = nullptr;
    const uchar *p = fieldBytes(i, &f);
    qint64 ms = 0;
    if (!p || f->type != FieldType::Timestamp || isNull(i) || !timestampMs(p, &ms))
        return QDateTime();
    const qint64 dayNumber = floorDiv(ms, kMsPerDay);
    // UTC keeps the stored clock time as it is; local time could shift or reject a moment in a
    // daylight-saving gap.
    return QDateTime(dateFromDay(dayNumber), QTime::fromMSecsSinceStartOfDay(int(ms - dayNumber * kMsPerDay)),
                     Qt::UTC);
}

QString Cursor::bcd(int i) const
{
    const Field *f = nullptr;
    const uchar *p = fieldBytes(i, &f);
    if (!p || f->type != FieldType::Bcd || isNull(i))
        return QString();
    return bcdString(p);
}

// Blobs give their content, other types the undecoded bytes of the record, including any padding.
// A negative limit means no limit.
QByteArray Cursor::bytes(int i, qsizetype limit) const
{
    const Field *f = nullptr;
    const uchar *p = fieldBytes(i, &f);
    if (!p || isNull(i))
        return QByteArray();
    if (isBlobType(f->type))
        return d->readBlob(p, *f, limit);
    const qsizetype n = limit >= 0 ? qMin<qsizetype>(limit, f->width) : f->width;
    return QByteArray(reinterpret_cast<const char *>(p), n);
}

// Takes the length from the record alone, so it can be non-zero when the blob file is missing and
// isNull() says true.
qint64 Cursor::blobSize(int i) const
{
    const Field *f = nullptr;
    const uchar *p = fieldBytes(i, &f);
    if (!p || !isBlobType(f->type))
        return 0;
    return le32(p + f->leaderSize() + 4);
}

// Picks the getter that fits the field's type. A blank gives an invalid QVariant, while a date or
// time that cannot be represented gives a QVariant holding an invalid value. Blob and memo fields
// can throw from readBlob().
QVariant Cursor::value(int i) const
{
    const Field *f = nullptr;
    if (!fieldBytes(i, &f) || isNull(i))
        return QVariant();
    switch (f->type) {
    case FieldType::Alpha: case FieldType::Memo: case FieldType::FmtMemo:
        return text(i);
    case FieldType::Short: case FieldType::Long: case FieldType::AutoInc:
        return int(integer(i));
    case FieldType::Money: case FieldType::Number:
        return number(i);
    case FieldType::Logical:
        return logical(i);
    case FieldType::Date:
        return date(i);
    case FieldType::Time:
        return time(i);
    case FieldType::Timestamp:
        return timestamp(i);
    case FieldType::Bcd:
        return bcd(i);
    case FieldType::Blob: case FieldType::Ole: case FieldType::Graphic: case FieldType::Bytes:
        return bytes(i);
    }
    return QVariant();
}

} // namespace paradox
