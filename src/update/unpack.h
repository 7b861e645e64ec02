// Taking the catalog's files out of a zip archive, which is untrusted input: only the six
// catalog files are taken, from the top level or one folder down, written under names of
// our own into a folder of ours; links are never followed or made; sizes and the
// compression ratio are bounded, also while the data streams (a header can lie).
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
