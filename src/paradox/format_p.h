// Byte layout shared by the reader and the writer. Internal to src/paradox.
#pragma once

#include <QtGlobal>

#include <cstring>

namespace paradox::detail {

// Table header.
constexpr int kOffRecordSize = 0x00;       // u16
constexpr int kOffHeaderSize = 0x02;       // u16
constexpr int kOffFileType = 0x04;         // u8
constexpr int kOffBlockSizeK = 0x05;       // u8, block size in KiB
constexpr int kOffRecordCount = 0x06;      // u32
constexpr int kOffBlocksInUse = 0x0A;      // u16
constexpr int kOffFileBlocks = 0x0C;       // u16
constexpr int kOffFirstBlock = 0x0E;       // u16
constexpr int kOffLastBlock = 0x10;        // u16
constexpr int kOffFieldCount = 0x21;       // u16
constexpr int kOffKeyFieldCount = 0x23;    // u16
constexpr int kOffEncryption3 = 0x25;      // u32, Paradox 3 tables
constexpr int kOffSortOrder = 0x29;        // u8
constexpr int kOffFileVersion = 0x39;      // u8
constexpr int kOffAutoIncrement = 0x49;    // u32
constexpr int kOffEncryption4 = 0x5C;      // u32, Paradox 4 and later
constexpr int kOffCodePage = 0x6A;         // u16
constexpr int kBaseHeaderEnd = 0x58;       // field descriptions follow here in Paradox 3
constexpr int kDataHeaderEnd = 0x78;       // ... and here from Paradox 4 on

constexpr int kBlockHeaderSize = 6;        // next u16, previous u16, offset of last record i16
constexpr int kMaxBlocks = 0xFFFF;

// Blob file.
constexpr int kMbBlockSize = 4096;
constexpr int kMbSingleHeader = 9;         // type u8, 4K blocks u16, size u32, modification u16
constexpr int kMbSubHeader = 12;           // type u8, 4K blocks u16, then the pointer array
constexpr int kMbSubSlots = 64;
constexpr int kMbSubSlotSize = 5;          // offset/16 u8, chunks u8, modification u16, bytes in the last chunk u8
constexpr quint8 kMbHeaderBlock = 0;
constexpr quint8 kMbSingleBlock = 2;
constexpr quint8 kMbSubBlock = 3;
constexpr quint8 kMbFreeBlock = 4;

// A slot of a suballocated block keeps a blob's length as 16-byte chunks, rounded up, and
// the bytes used in the last chunk. A full last chunk is written as 16, which public readers
// expect; some writers put 0 there, which reads the same. -1 for a slot that makes no sense.
inline qint64 subBlobLength(int chunks, int lastChunkBytes)
{
    if (chunks == 0 || lastChunkBytes > 16)
        return -1;
    return qint64(chunks - 1) * 16 + (lastChunkBytes == 0 ? 16 : lastChunkBytes);
}
inline int subBlobLastChunkBytes(qint64 length) { return int((length - 1) % 16) + 1; }

// Paradox day 1 is 0001-01-01 of the proleptic Gregorian calendar.
constexpr qint64 kJulianDayBeforeDay1 = 1721425;
constexpr qint64 kMsPerDay = 86400000;

inline quint16 le16(const uchar *p) { return quint16(p[0] | (p[1] << 8)); }
inline quint32 le32(const uchar *p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}
inline quint16 be16(const uchar *p) { return quint16((p[0] << 8) | p[1]); }
inline quint32 be32(const uchar *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}
inline quint64 be64(const uchar *p) { return (quint64(be32(p)) << 32) | be32(p + 4); }

inline void putLe16(uchar *p, quint32 v) { p[0] = uchar(v); p[1] = uchar(v >> 8); }
inline void putLe32(uchar *p, quint32 v)
{
    p[0] = uchar(v); p[1] = uchar(v >> 8); p[2] = uchar(v >> 16); p[3] = uchar(v >> 24);
}
inline void putBe16(uchar *p, quint32 v) { p[0] = uchar(v >> 8); p[1] = uchar(v); }
inline void putBe32(uchar *p, quint32 v)
{
    p[0] = uchar(v >> 24); p[1] = uchar(v >> 16); p[2] = uchar(v >> 8); p[3] = uchar(v);
}
inline void putBe64(uchar *p, quint64 v) { putBe32(p, quint32(v >> 32)); putBe32(p + 4, quint32(v)); }

// Numbers are stored big-endian with the sign bit flipped so that bytes sort like values;
// negative doubles have every bit inverted. All-zero bytes are a blank.
inline double decodeDouble(quint64 bits)
{
    bits = (bits & 0x8000000000000000ull) ? (bits ^ 0x8000000000000000ull) : ~bits;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
inline quint64 encodeDouble(double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x8000000000000000ull) ? ~bits : (bits ^ 0x8000000000000000ull);
}

} // namespace paradox::detail
