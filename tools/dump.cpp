/*
 * Prints a Paradox table as text: the reader's warnings first, then a header object, then the
 * records. dumpTable moves a cursor through the table and builds each line in one reused string,
 * to which appendValue adds a field in the form its type calls for. The small append functions
 * write the parts that several types share. A value that is blank or cannot be expressed comes out
 * as null, so the arrays keep one element per field.
 */
#include "dump.h"

#include "paradox/table.h"

#include <QFileInfo>

#include <string>

namespace orvcat {

namespace {

// Escapes quotes, backslashes and control characters, and passes other UTF-8 bytes through as they
// are.
void appendJsonString(std::string &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    for (char ch : utf8) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // taken for control characters below.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

void appendNumber(std::string &out, double v)
{
    if (!qIsFinite(v)) {
        out += "null";   // JSON has no infinities; only a damaged field holds one
        return;
    }
    // The shortest digits that read back as the same double, so 0.1 stays "0.1". The decimal point
    // does not depend on the locale.
    out += QByteArray::number(v, 'g', QLocale::FloatingPointShortest).toStdString();
}

// Adds milliseconds only when there are some, as in 12:30:00 or 12:30:00.250. The quotes are left
// to the caller, because a timestamp puts a date in front.
void appendTime(std::string &out, QTime t)
{
    out += t.toString(t.msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss")).toStdString();
}

void appendValue(std::string &out, const paradox::Cursor &c, const paradox::Field &f, int i)
{
    using paradox::FieldType;
    // Tested before the type, so a blank field of any type is null and not zero or an empty
    // string.
    if (c.isNull(i)) {
        out += "null";
        return;
    }
    switch (f.type) {
    case FieldType::Alpha: case FieldType::Memo: case FieldType::FmtMemo:
        appendJsonString(out, c.text(i));
        return;
    case FieldType::Short: case FieldType::Long: case FieldType::AutoInc:
        out += std::to_string(c.integer(i));
        return;
    case FieldType::Money: case FieldType::Number:
        appendNumber(out, c.number(i));
        return;
    case FieldType::Logical:
        out += c.logical(i) ? "true" : "false";
        return;
    case FieldType::Bcd:
        // Written as a string, so that its digits do not pass through a double and get rounded.
        appendJsonString(out, c.bcd(i));
        return;
    case FieldType::Date: {
        int year = 0, month = 0, day = 0;
        if (!c.dateParts(i, &year, &month, &day)) {
            out += "null";
            return;
        }
        out += '"';
        out += paradox::isoDate(year, month, day).toStdString();
        out += '"';
        return;
    }
    case FieldType::Time: {
        const QTime t = c.time(i);
        if (!t.isValid()) {
            out += "null";
            return;
        }
        out += '"';
        appendTime(out, t);
        out += '"';
        return;
    }
    case FieldType::Timestamp: {
        int year = 0, month = 0, day = 0, ms = 0;
        if (!c.timestampParts(i, &year, &month, &day, &ms)) {
            out += "null";
            return;
        }
        out += '"';
        out += paradox::isoDate(year, month, day).toStdString();
        out += 'T';
        // ms counts from midnight: 45000000 is 12:30:00.
        appendTime(out, QTime::fromMSecsSinceStartOfDay(ms));
        out += '"';
        return;
    }
    case FieldType::Blob: case FieldType::Ole: case FieldType::Graphic: case FieldType::Bytes: {
        // Binary data is not dumped in full, only its size and the start as hex, where eight bytes
        // make 16 digits. A Bytes field takes its size from the field definition, the others from
        // the value itself.
        const qint64 size = f.type == FieldType::Bytes ? f.width : c.blobSize(i);
        out += "{\"size\": " + std::to_string(size) + ", \"head\": \"";
        out += c.bytes(i, 8).toHex().toStdString();
        out += "\"}";
        return;
    }
    }
    // Reached only by a type that has no case above.
    out += "null";
}

} // namespace

void dumpTable(const QString &path, std::FILE *out, std::FILE *warnings)
{
    const paradox::Table table = paradox::Table::open(path);
    const paradox::TableInfo &info = table.info();
    // Takes a copy, since replace() changes the string in place. Removing line breaks keeps each
    // warning on one line.
    for (QString w : table.warnings())
        std::fprintf(warnings, "orvcat: warning: %s\n", w.replace(u'\n', u' ').toUtf8().constData());

    std::string line;
    line += "{\"table\": ";
    appendJsonString(line, QFileInfo(path).fileName());
    line += ", \"fields\": [";
    for (qsizetype i = 0; i < info.fields.size(); ++i) {
        const paradox::Field &f = info.fields[i];
        if (i)
            line += ", ";
        line += "{\"name\": ";
        appendJsonString(line, f.name);
        line += ", \"type\": \"";
        line += paradox::typeName(f.type);
        line += "\", \"size\": " + std::to_string(f.size) + "}";
    }
    line += "], \"records\": " + std::to_string(info.recordCount) + "}\n";
    std::fputs(line.c_str(), out);

    const int n = table.fieldCount();
    for (paradox::Cursor c = table.cursor(); c.next();) {
        line.clear();
        line += '[';
        for (int i = 0; i < n; ++i) {
            if (i)
                line += ", ";
            appendValue(line, c, info.fields[i], i);
        }
        line += "]\n";
        // Written once the record is complete, so an exception while reading one leaves only whole
        // lines before it.
        std::fwrite(line.data(), 1, line.size(), out);
    }
    std::fflush(out);
}

} // namespace orvcat
