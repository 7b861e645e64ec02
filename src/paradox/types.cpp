/*
 * Answers questions about field types with plain switches, formats dates as text and searches a
 * table's field list. Nothing here keeps state or touches a file: each result depends on the
 * arguments and, for the TableInfo methods, on the fields list.
 */
#include "types.h"

namespace paradox {

// The list repeats the FieldType values, so a new enumerator needs its code here too. Gaps in the
// numbering, such as 0x07 or 0x11, give false.
bool isKnownTypeCode(quint8 code)
{
    switch (code) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x09:
    case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10:
    case 0x14: case 0x15: case 0x16: case 0x17: case 0x18:
        return true;
    default:
        return false;
    }
}

QString isoDate(int year, int month, int day)
{
    // Widened to 64 bits first, because negating the smallest int would overflow.
    const qint64 y = year;
    const QString yearText = QStringLiteral("%1").arg(y < 0 ? -y : y, 4, 10, QLatin1Char('0'));
    return QStringLiteral("%1%2-%3-%4")
        .arg(y < 0 ? QStringLiteral("-") : y > 9999 ? QStringLiteral("+") : QString(), yearText)
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(day, 2, 10, QLatin1Char('0'));
}

int fixedWidth(FieldType type)
{
    // There is no default label, so compilers can warn when a new enumerator is missing here.
    switch (type) {
    case FieldType::Logical:
        return 1;
    case FieldType::Short:
        return 2;
    case FieldType::Date: case FieldType::Long: case FieldType::Time: case FieldType::AutoInc:
        return 4;
    case FieldType::Money: case FieldType::Number: case FieldType::Timestamp:
        return 8;
    case FieldType::Alpha: case FieldType::Memo: case FieldType::Blob: case FieldType::FmtMemo:
    case FieldType::Ole: case FieldType::Graphic: case FieldType::Bcd: case FieldType::Bytes:
        return 0;
    }
    // Reached only by a value outside the enumerators, such as one cast from an unknown code.
    return 0;
}

// The names are string literals, so the pointer stays valid and the caller frees nothing.
const char *typeName(FieldType type)
{
    switch (type) {
    case FieldType::Alpha: return "alpha";
    case FieldType::Date: return "date";
    case FieldType::Short: return "short";
    case FieldType::Long: return "long";
    case FieldType::Money: return "money";
    case FieldType::Number: return "number";
    case FieldType::Logical: return "logical";
    case FieldType::Memo: return "memo";
    case FieldType::Blob: return "blob";
    case FieldType::FmtMemo: return "fmtmemo";
    case FieldType::Ole: return "ole";
    case FieldType::Graphic: return "graphic";
    case FieldType::Time: return "time";
    case FieldType::Timestamp: return "timestamp";
    case FieldType::AutoInc: return "autoinc";
    case FieldType::Bcd: return "bcd";
    case FieldType::Bytes: return "bytes";
    }
    return "unknown";
}

// Field::leaderSize() relies on this to decide whether a width includes a descriptor.
bool isBlobType(FieldType type)
{
    switch (type) {
    case FieldType::Memo: case FieldType::Blob: case FieldType::FmtMemo:
    case FieldType::Ole: case FieldType::Graphic:
        return true;
    default:
        return false;
    }
}

bool isMemoType(FieldType type)
{
    return type == FieldType::Memo || type == FieldType::FmtMemo;
}

// Scans in field order, so the first of two names that differ only in case wins.
int TableInfo::indexOf(QStringView name) const
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (QStringView(fields[i].name).compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

bool TableInfo::hasBlobFields() const
{
    for (const Field &f : fields) {
        if (isBlobType(f.type))
            return true;
    }
    return false;
}

} // namespace paradox
