// The input format shared by the Paradox fuzz targets: four bytes (little-endian) with the
// length of the table file, the table file, then the blob file.
#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

struct TableInput {
    QByteArray db, mb;
};

// False when the input is too short to hold the length.
inline bool splitTableInput(const uint8_t *data, size_t size, TableInput *out)
{
    if (size < 4)
        return false;
    size_t dbSize = size_t(data[0]) | (size_t(data[1]) << 8) | (size_t(data[2]) << 16) | (size_t(data[3]) << 24);
    data += 4;
    size -= 4;
    if (dbSize > size)
        dbSize = size;
    out->db = QByteArray(reinterpret_cast<const char *>(data), qsizetype(dbSize));
    out->mb = QByteArray(reinterpret_cast<const char *>(data + dbSize), qsizetype(size - dbSize));
    return true;
}
