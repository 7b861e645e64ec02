// Taking files out of a zip archive, which is untrusted input: written into a folder of ours
// only, never through an absolute path or "..", links never followed or made, sizes and the
// compression ratio bounded, also while the data streams (a header can lie). The catalog
// update takes only the six catalog files, from the top level or one folder down, under
// names of its own; a component fetched into the library may be unpacked whole.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>

struct TUnpackLimits {
    qint64 maxEntryBytes = qint64(2) << 30;   // one file: 2 GiB
    qint64 maxTotalBytes = qint64(4) << 30;   // all six: 4 GiB
    double maxRatio = 500;                    // bytes out per byte of archive read...
    qint64 ratioFrom = qint64(16) << 20;      // ...checked once this much came out
};

struct TUnpackedFile {
    QString name;         // upper case, e.g. "FILES.DB"; the file is targetDir/name
    QString entry;        // the entry's path in the archive, for messages
    QDateTime modified;   // the entry's time (invalid when the archive has none)
    qint64 size = 0;
};

// Writes the catalog files of archivePath into targetDir, which must exist and be empty,
// each fsync'ed and dated as in the archive. progress(done, total) gets bytes written of
// the total the headers announce and stops the work by returning false (EOperationCancelled).
// Throws EUpdateError with one line saying why: not a zip, damaged, unsafe entries named as
// a catalog file, a limit passed, a full disk, or one of the four tables missing.
QList<TUnpackedFile> unpackCatalogArchive(const QString &archivePath, const QString &targetDir,
                                          const TUnpackLimits &limits = {},
                                          const std::function<bool(qint64 done, qint64 total)> &progress = {});

struct TUnpackSummary {
    int files = 0;
    int folders = 0;
    qint64 bytes = 0;
};

// Whether the file starts as a zip archive does.
bool isZipArchive(const QString &path);

// Writes every file and folder of the zip archive archivePath into targetDir, which must
// exist and be empty, each file fsync'ed and dated as in the archive. progress(done, total)
// gets the bytes of the archive read of its size and stops the work by returning false
// (EOperationCancelled). Throws EUpdateError with one line saying why: not a zip, damaged,
// an entry with an absolute path, with "..", with a control character in its name, a link
// or another kind of entry than a file or a folder, a limit passed, a full disk. What was
// written before stays: write into a folder of its own and remove it on failure.
TUnpackSummary unpackArchive(const QString &archivePath, const QString &targetDir, const TUnpackLimits &limits = {},
                             const std::function<bool(qint64 done, qint64 total)> &progress = {});
