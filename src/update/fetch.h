// Fetching one file of the catalog into the library, as the body of a work (db/work.h): the
// download (resumed from the bytes of an earlier one where the server allows it, tried again
// after a transient failure), the checks (a web page or a size the catalog disagrees with
// is refused and put aside), unpacking when asked for, and the library's record. On any
// failure nothing in the library changes: the file that was there (an older version, say)
// stays, and so does its record.
#pragma once

#include "update/download.h"
#include "update/library.h"
#include "update/unpack.h"

#include <QDateTime>
#include <QList>

class TWorkControl;

enum class TFetchStage { Downloading = 1, Unpacking, Recording };

struct TFetchRequest {
    TComponentFile file;
    QString libraryFolder;
    bool unpack = false;
    TDownloadLimits download = componentLimits();
    TUnpackLimits unpackLimits;
    // The waits before each further try after a transient failure (no connection, a cut, a
    // stall, a 5xx answer): three more tries, each after a longer wait.
    QList<int> retryDelaysMs = {1000, 3000, 9000};
    // When the library holds the file as described, fetched at or after this time (by another
    // program, say), that is the result: nothing is fetched (TFetchResult::tries 0). So it is
    // too after waiting for another program fetching the same file. Invalid: fetched whatever
    // the library held before.
    QDateTime heldSince;

    // Components may be larger than a catalog.
    static TDownloadLimits componentLimits()
    {
        TDownloadLimits l;
        l.maxBytes = qint64(16) << 30;
        return l;
    }
};

struct TFetchResult {
    TLibraryEntry entry;
    qint64 resumedAt = 0;   // the bytes the download kept from before (0: from the start)
    int tries = 1;   // 0: the library held it already
};

// Throws EUpdateError with one line saying why it failed, EOperationCancelled once cancelled
// (the bytes fetched so far stay as the library's partial file, for the next fetch to resume
// from).
TFetchResult fetchComponent(const TFetchRequest &request, TWorkControl &control);

// "Downloading <name>": the stage of a fetch while it downloads.
QString fetchingStage(const TComponentFile &file);
