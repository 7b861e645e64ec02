// Updating a catalog folder in place: download the archive, unpack it, import it into a
// new store, compare it with the previous catalog, then swap it in (catalog/swap.h). The old
// catalog is not touched before the new one is complete, and stays as it was on any
// failure.
//
// The update is the body of a work (db/work.h): it runs on a worker thread, the download
// driven by that thread's own event loop, and reports its stages (TUpdateStage as the step)
// and their counts, each count growing from 0 to its total within its stage: bytes and rate
// while downloading, bytes while unpacking, records while reading a catalog, files while
// indexing and comparing. A wait (for the server, for another program) is a note.
//
// An archive whose six files hold what the catalog in place holds ends as "up to date"
// before anything is imported or replaced.
#pragma once

#include "catalog/catalogfiles.h"
#include "catalog/swap.h"
#include "update/download.h"
#include "update/unpack.h"
#include "update/whatsnew.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include <QLocale>

class TWorkControl;
struct TWorkProgress;

enum class TUpdateStage {
    Downloading = 1,
    Unpacking,
    Importing,          // reading the new catalog's records
    Waiting,            // for another program that holds the catalog
    Comparing,
    Replacing,
    Indexing,           // the new catalog's indexes
    ReadingPrevious,    // the catalog in place, when it has no store to compare with
    IndexingPrevious,
};

struct TUpdateRequest {
    QString catalogDirectory;   // the alias's folder
    QUrl source;                // empty: catalogArchiveUrl() from the settings
    QString alias = catalogfiles::kCatalogAlias;
    // The sample that comes with the program: when it is the catalog folder and cannot be
    // written, the new catalog goes to userCatalogDirectory() and the alias is moved there.
    QString bundledDirectory;
    TDownloadLimits download;
    TUnpackLimits unpack;
    TSwapCheckpoint checkpoint; // the steps of the swap, for tests
};

struct TUpdateResult {
    enum class TOutcome { Updated, UpToDate };
    TOutcome outcome = TOutcome::UpToDate;
    // One line: "The catalog is up to date.", or what was updated.
    QString message;
    QString catalogDirectory;   // where the catalog is now
    // Set when the catalog moved to the user's data folder and the alias with it.
    QString movedNotice;
    QDateTime catalogDate;      // the new FILES.DB's time: the catalog's publication date
    // The counts of what is new; the files themselves are recorded in the new store
    // (TWhatsNew).
    TCatalogChanges changes;
    // What the new catalog's import warns of, one message each (a missing blob file, whose
    // memos are blank): the catalog is in place all the same.
    QStringList warnings;
};

// The update as the body of a work. Throws EUpdateError (one line for the user) when it
// fails and EOperationCancelled once cancelled; either way the catalog is as it was. The
// swap itself, a matter of renames, is finished once begun.
TUpdateResult updateCatalog(const TUpdateRequest &request, TWorkControl &control);

// "The update was cancelled; the catalog is unchanged."
QString updateCancelledMessage();
// "The catalog is up to date."
QString upToDateMessage();
// What an update's progress counts, in words: "1.2 MB of 3.4 MB received, 200 kB/s",
// "1,234 of 5,678 records"; empty when it has no count. Numbers in the locale's form.
QString describeUpdateProgress(const TWorkProgress &progress, const QLocale &locale = QLocale());
// The address an update of the request fetches (the request's, else the settings'), and
// what its first stage says while it does: "Downloading <address>".
QUrl updateSource(const TUpdateRequest &request);
QString downloadingStage(const QUrl &source);
