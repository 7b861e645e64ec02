// Field types and the description of a table as its header gives it.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace paradox {

// The values are the type codes of the table header.
enum class FieldType : quint8 {
    Alpha = 0x01,
    Date = 0x02,
    Short = 0x03,
    Long = 0x04,
    Money = 0x05,
    Number = 0x06,
    Logical = 0x09,
    Memo = 0x0C,
    Blob = 0x0D,
    FmtMemo = 0x0E,
    Ole = 0x0F,
    Graphic = 0x10,
    Time = 0x14,
    Timestamp = 0x15,
    AutoInc = 0x16,
    Bcd = 0x17,
    Bytes = 0x18,
};

// Bytes of a blob field's descriptor (where, length, modification), after its leader.
constexpr int kBlobDescriptorSize = 10;
// Bytes a bcd field takes; its size byte gives the decimals.
constexpr int kBcdWidth = 17;

bool isKnownTypeCode(quint8 code);
// A date as ISO 8601 writes it: "2018-02-01"; a year before 0 (0 is 1 BC) with a minus
// sign, "-0001-12-31", and one after 9999 with a plus sign, "+10000-01-01".
QString isoDate(int year, int month, int day);
// Bytes a field of this type takes in a record where the type fixes them (and the size byte
// must say the same); 0 where the size byte gives the width, and for bcd.
int fixedWidth(FieldType type);
// Lower-case name as the dump prints it: "alpha", "autoinc", "fmtmemo", ...
const char *typeName(FieldType type);
// Types whose content lives in the blob file (.MB), behind a descriptor in the record.
bool isBlobType(FieldType type);
// Memo and formatted memo: blob types that hold text.
bool isMemoType(FieldType type);

struct Field
{
    QString name;
    FieldType type = FieldType::Alpha;
    int size = 0;    // the header's size byte: characters of an alpha, bytes of a bytes field,
                     // decimals of a bcd, leader + descriptor for blob types, the width otherwise
    int offset = 0;  // where the field starts inside a record
    int width = 0;   // bytes the field takes in a record

    // Bytes of a blob field's content kept in the record itself ahead of the descriptor.
    int leaderSize() const { return isBlobType(type) ? width - kBlobDescriptorSize : 0; }
};

struct TableInfo
{
    QString fileName;           // as opened, without the directory
    int fileVersionId = 0;      // header byte 0x39: 3 = 3.0, 4 = 3.5, 5..9 = 4.x, 10..11 = 5.x, 12 = 7
    int version = 0;            // 30, 35, 40, 50 or 70
    int codePage = 0;           // as the header gives it; 0 when it has none (Paradox 3)
    QString languageDriver;     // the sort order named at the end of the header, such as
                                // "ascii" or "ANSIINTL"; empty when there is none
    int fileType = 0;           // 0 keyed table, 2 table without a key
    int recordSize = 0;
    int headerSize = 0;
    int blockSize = 0;
    quint32 recordCount = 0;
    quint32 autoIncrement = 0;  // the last value handed out, from the header
    int keyFieldCount = 0;
    QList<Field> fields;

    // Letter case is ignored; -1 when no field has that name.
    int indexOf(QStringView name) const;
    bool hasBlobFields() const;
};

} // namespace paradox
