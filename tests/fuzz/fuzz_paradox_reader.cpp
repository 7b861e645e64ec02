// libFuzzer target for the Paradox reader. An input is a table file and its blob file:
// the first four bytes (little-endian) give the length of the table part, the rest after
// it is the blob file. See README.md for how to run it.
#include "paradox/table.h"

#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Warnings about unknown code pages would flood the output and slow every run.
    QLoggingCategory::setFilterRules(QStringLiteral("orv.paradox.*=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    size_t dbSize = size_t(data[0]) | (size_t(data[1]) << 8) | (size_t(data[2]) << 16) | (size_t(data[3]) << 24);
    data += 4;
    size -= 4;
    if (dbSize > size)
        dbSize = size;
    const QByteArray db(reinterpret_cast<const char *>(data), qsizetype(dbSize));
    const QByteArray mb(reinterpret_cast<const char *>(data + dbSize), qsizetype(size - dbSize));
    try {
        const paradox::Table table = paradox::Table::fromBuffers(db, mb, QStringLiteral("fuzz.db"));
        const int n = table.fieldCount();
        for (paradox::Cursor c = table.cursor(); c.next();) {
            for (int i = 0; i < n; ++i) {
                // Every accessor on every field, whatever its type: misuse must be harmless too.
                c.isNull(i);
                c.integer(i);
                c.number(i);
                c.logical(i);
                c.date(i);
                c.time(i);
                c.timestamp(i);
                c.bcd(i);
                c.blobSize(i);
                c.bytes(i, 8);
                c.value(i);
            }
        }
    } catch (const paradox::Error &) {
    }
    return 0;
}
