// Writing Paradox 7 tables with their blob files, for the field types a catalog needs:
// alpha, short, long, autoinc, logical, date, number and memo.
//
// Records are streamed: set the fields of the pending record, appendRecord(), repeat,
// then finish(). A writer destroyed without finish() removes what it wrote.
#pragma once

#include "paradox/codepage.h"
#include "paradox/error.h"
#include "paradox/types.h"

#include <QDate>
#include <QFile>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace paradox {

struct FieldSpec
{
    QString name;
    FieldType type = FieldType::Alpha;
    int size = 0;     // alpha: characters (1..255); memo: bytes kept in the record (1..240)
};

struct WriterOptions
{
    int codePage = 1252;
    // Picks a block size (4, 16 or 32 KiB) that can hold this many records; a table has at
    // most 65535 blocks. blockSize, when set (a multiple of 1024 up to 32768), wins.
    quint64 expectedRecords = 0;
    int blockSize = 0;
};

class TableWriter
{
public:
    // Creates (or replaces) dbPath and, when a field is a memo, the .MB beside it.
    TableWriter(const QString &dbPath, const QList<FieldSpec> &fields, const WriterOptions &options = {});
    ~TableWriter();
    TableWriter(const TableWriter &) = delete;
    TableWriter &operator=(const TableWriter &) = delete;

public: // the pending record; it starts blank after each appendRecord()
    void setNull(int i);
    void setInteger(int i, qint64 value);      // short, long, autoinc; out of range is an Error
    void setNumber(int i, double value);
    void setLogical(int i, bool value);
    void setDate(int i, QDate value);          // an invalid date is a blank
    void setText(int i, QStringView value);    // alpha (cut to its size) and memo; empty is blank

    // An autoinc field left blank gets the next number.
    void appendRecord();
    quint32 recordCount() const { return m_recordCount; }
    void finish();

private:
    struct Column { FieldSpec field; int offset = 0; int width = 0; };
    void writeMemo(uchar *field, const Column &c, const QByteArray &content);
    void flushBlock(bool last);
    void flushSubBlock();
    QByteArray buildHeader() const;
    [[noreturn]] void fail(const QString &reason) const;
    const Column &column(int i, std::initializer_list<FieldType> allowed) const;

    QString m_dbPath, m_mbPath;
    std::vector<Column> m_columns;
    CodePage m_codePage;
    int m_codePageNumber = 1252;
    int m_recordSize = 0;
    int m_headerSize = 0;
    int m_blockSize = 4096;
    QFile m_db, m_mb;
    bool m_finished = false;

    std::vector<uchar> m_record;
    std::vector<bool> m_autoSet;
    std::vector<uchar> m_block;
    int m_blockRecords = 0;
    int m_blockNumber = 0;       // of the block being filled, 1-based
    quint32 m_recordCount = 0;
    quint32 m_autoIncrement = 0;

    // Blob file: small blobs share a suballocated block, larger ones get blocks of their own.
    std::vector<uchar> m_sub;
    qint64 m_subOffset = -1;     // file offset of the open suballocated block, -1 when none
    int m_subSlots = 0;
    int m_subNext16 = 0;         // first free 16-byte chunk in it
    qint64 m_mbBlocks = 1;       // 4 KiB blocks allocated, the header block included
};

} // namespace paradox
