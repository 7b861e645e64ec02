// Tables whose records hold exactly the bytes a test gives, also for types the writer does
// not write (bcd, timestamp) and for values it would not write (dates before year 1): the
// writer makes a table of alpha fields of the same widths, then its header takes the real
// type codes and size bytes and its records the given bytes.
#pragma once

#include "paradox/writer.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <cstring>

namespace rawtable {

struct Field
{
    QString name;
    paradox::FieldType type;
    int sizeByte;   // as the header gives it: the decimals of a bcd, the width otherwise
    int width;      // bytes in a record
};

// Stored bytes of a number, timestamp or money value: big-endian, the sign bit flipped,
// every bit inverted for a negative value.
inline QByteArray storedDouble(double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits = (bits & 0x8000000000000000ull) ? ~bits : (bits ^ 0x8000000000000000ull);
    QByteArray out(8, '\0');
    for (int k = 0; k < 8; ++k)
        out[k] = char(bits >> (56 - 8 * k));
    return out;
}

// Stored bytes of a date (day 1 is 0001-01-01) or another 32-bit integer.
inline QByteArray storedLong(qint32 v)
{
    const quint32 bits = quint32(v) ^ 0x80000000u;
    QByteArray out(4, '\0');
    for (int k = 0; k < 4; ++k)
        out[k] = char(bits >> (24 - 8 * k));
    return out;
}

// Writes the table at path and gives its bytes. records[r][f] holds the bytes of field f
// of record r; shorter values are padded with zeros.
inline QByteArray write(const QString &path, const QList<Field> &fields, const QList<QList<QByteArray>> &records)
{
    QList<paradox::FieldSpec> specs;
    for (const Field &f : fields)
        specs.append({f.name, paradox::FieldType::Alpha, f.width});
    {
        paradox::TableWriter w(path, specs);
        for (qsizetype r = 0; r < records.size(); ++r)
            w.appendRecord();
        w.finish();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        qFatal("cannot open %s", qPrintable(path));
    QByteArray db = file.readAll();
    const int headerSize = quint8(db[2]) | (quint8(db[3]) << 8);
    const int recordSize = quint8(db[0]) | (quint8(db[1]) << 8);
    const int blockSize = quint8(db[5]) * 1024;
    const int perBlock = (blockSize - 6) / recordSize;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        db[0x78 + 2 * i] = char(fields[i].type);
        db[0x78 + 2 * i + 1] = char(fields[i].sizeByte);
    }
    for (qsizetype r = 0; r < records.size(); ++r) {
        qint64 at = headerSize + qint64(r / perBlock) * blockSize + 6 + qint64(r % perBlock) * recordSize;
        for (qsizetype i = 0; i < fields.size(); ++i) {
            const QByteArray value = records[r].value(i).left(fields[i].width);
            db.replace(at, value.size(), value);
            at += fields[i].width;
        }
    }
    if (!file.seek(0) || file.write(db) != db.size())
        qFatal("cannot write %s", qPrintable(path));
    return db;
}

} // namespace rawtable
