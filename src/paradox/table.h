// Reading Paradox tables (.DB, format versions 3 to 7) with their blob files (.MB).
//
// Table::open() checks the header and walks the whole data-block chain once, so a table
// that opens has a sound structure: iterating it cannot run off the file or loop. Blob
// content (memos, graphics...) is read from the .MB only when a caller asks for it, and
// every offset and length taken from either file is checked before use. Every failure is
// a paradox::Error whose message names the file and the reason.
//
//     paradox::Table t = paradox::Table::open(path);
//     for (paradox::Cursor c = t.cursor(); c.next();)
//         if (!c.isNull(0)) use(c.text(0));
#pragma once

#include "paradox/codepage.h"
#include "paradox/error.h"
#include "paradox/types.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QTime>
#include <QVariant>

#include <memory>

namespace paradox {

namespace detail {
struct TableData;
}

class Cursor;

class Table
{
public:
    // Opens FILE.DB and, when the table has blob fields, maps the .MB beside it (any letter
    // case of the suffix). Without its .MB the table still reads: the blob values kept in
    // that file read as blank, and warnings() says which file is missing.
    static Table open(const QString &path);
    // The same from memory: db holds the table file, mb the blob file (a null array when
    // there is none). name stands for the file in messages.
    static Table fromBuffers(const QByteArray &db, const QByteArray &mb = {},
                             const QString &name = QStringLiteral("table.db"));

    const TableInfo &info() const;
    const QList<Field> &fields() const { return info().fields; }
    int fieldCount() const { return int(info().fields.size()); }
    quint32 recordCount() const { return info().recordCount; }
    const CodePage &codePage() const;
    // What opening found that does not stop the table from reading, one message each,
    // naming the file: a missing blob file.
    const QStringList &warnings() const;

    // A cursor before the first record, in data-block chain order. Cursors share the
    // table's data; the Table may go out of scope while they live.
    Cursor cursor() const;

private:
    explicit Table(std::shared_ptr<const detail::TableData> d) : d(std::move(d)) {}
    std::shared_ptr<const detail::TableData> d;
};

class Cursor
{
public:
    // Moves to the next record; false (and no current record) after the last one.
    bool next();
    // 0-based number of the current record in chain order; -1 before the first.
    qint64 position() const { return m_position; }
    // Makes record number position (chain order) current; false when there is none.
    // next() then goes on from there.
    bool seek(qint64 position);

public: // typed access to field i of the current record
    // A blank value: all-zero bytes, an alpha with nothing before its padding, a blob
    // descriptor of size 0 or content in a missing blob file, a bcd whose first byte is 0
    // or has neither bit 0x80 nor bit 0x40 over digits that are all zero.
    bool isNull(int i) const;
    // short, long, autoinc; logical as 0/1; other types 0.
    qint64 integer(int i) const;
    // number, money, the integer types, bcd, timestamp (milliseconds).
    double number(int i) const;
    bool logical(int i) const;
    // alpha; memo and formatted memo (read from the .MB).
    QString text(int i) const;
    // The same text as UTF-8, replacing what out held (empty for other types).
    void textUtf8(int i, QByteArray &out) const;
    // Any stored day, in the proleptic Gregorian calendar. QDate has no year 0: before
    // year 1 its year() is one less than the ISO 8601 year that dateParts() gives.
    QDate date(int i) const;
    // The date's parts without a QDate on the way, the year as ISO 8601 counts it (0 is
    // 1 BC, -1 is 2 BC); false for a blank.
    bool dateParts(int i, int *year, int *month, int *day) const;
    QTime time(int i) const;
    // UTC; invalid for a blank and for a value that is no moment (not a number, or beyond
    // the days a date field can hold).
    QDateTime timestamp(int i) const;
    // The timestamp's date as dateParts() gives it and the milliseconds into that day;
    // false where timestamp() is invalid.
    bool timestampParts(int i, int *year, int *month, int *day, int *msOfDay) const;
    // bcd as a decimal string with the field's decimals, such as "-123.45".
    QString bcd(int i) const;
    // The stored bytes: a bytes field; the blob content of blob, graphic, ole, memo and
    // formatted memo fields (graphic and ole keep their 8-byte header). At most limit
    // bytes when limit >= 0.
    QByteArray bytes(int i, qsizetype limit = -1) const;
    // Size of a blob field's content from its descriptor, without reading the .MB.
    qint64 blobSize(int i) const;
    // By type: QString, int, double, bool, QDate, QTime, QDateTime, QByteArray; bcd as
    // QString. An invalid QVariant for blanks.
    QVariant value(int i) const;

private:
    friend class Table;
    explicit Cursor(std::shared_ptr<const detail::TableData> d);
    const uchar *fieldBytes(int i, const Field **field) const;

    std::shared_ptr<const detail::TableData> d;
    size_t m_block = 0;          // index into the chain
    int m_inBlock = -1;          // record within that block
    qint64 m_position = -1;
    const uchar *m_record = nullptr;
};

} // namespace paradox
