// libFuzzer target for the Paradox reader. An input is a table file and its blob file:
// the first four bytes (little-endian) give the length of the table part, the rest after
// it is the blob file. See README.md for how to run it.
#include "paradox/table.h"
#include "tableinput.h"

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
    TableInput in;
    if (!splitTableInput(data, size, &in))
        return 0;
    try {
        const paradox::Table table = paradox::Table::fromBuffers(in.db, in.mb, QStringLiteral("fuzz.db"));
        table.warnings();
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
                int year, month, day, ms;
                c.dateParts(i, &year, &month, &day);
                c.timestampParts(i, &year, &month, &day, &ms);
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
