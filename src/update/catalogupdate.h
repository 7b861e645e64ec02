// Updating a catalog folder in place: download the archive, unpack it, import it into a
// new store, compare it with the previous catalog, then swap it in (see swap.h). The old
// catalog is not touched before the new one is complete, and stays as it was on any
// failure.
//
// Asynchronous: start() returns at once; the download runs on the caller's thread through
// its event loop, unpacking, import, comparison and swap on a worker thread of their own.
// Signals arrive on the caller's thread.
#pragma once

#include "update/download.h"
#include "update/unpack.h"
#include "update/whatsnew.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <memory>

class QThread;
class TStagingFolder;

struct TUpdateRequest {
    QString catalogDirectory;   // the alias's folder
    QUrl source;                // empty: catalogArchiveUrl() from the settings
    QString alias = QStringLiteral("Orvalis");
    // The sample that comes with the program: when it is the catalog folder and cannot be
    // written, the new catalog goes to userCatalogDirectory() and the alias is moved there.
    QString bundledDirectory;
    TDownloadLimits download;
    TUnpackLimits unpack;
    int listLimit = 1000;       // files kept in each list of the changes
};

struct TUpdateResult {
    enum class TOutcome { Updated, UpToDate, Failed, Cancelled };
    TOutcome outcome = TOutcome::Failed;
    // One line: "The catalog is up to date.", the reason of a failure, ...
    QString message;
    QString catalogDirectory;   // where the catalog is now
    // Set when the catalog moved to the user's data folder and the alias with it.
    QString movedNotice;
    QDateTime catalogDate;      // the new FILES.DB's time: the catalog's publication date
    TCatalogChanges changes;
    // What the new catalog's import warns of, one message each (a missing blob file, whose
    // memos are blank): the catalog is in place all the same.
    QStringList warnings;
};

class TCatalogUpdate : public QObject
{
    Q_OBJECT

public:
    enum class TStage { Downloading, Unpacking, Importing, Waiting, Comparing, Replacing };
    Q_ENUM(TStage)

    explicit TCatalogUpdate(TUpdateRequest request, QObject *parent = nullptr);
    // Cancels and waits for the worker.
    ~TCatalogUpdate() override;

    void start();
    // Stops at once while downloading, within moments while unpacking, importing or
    // waiting; the swap itself, a matter of renames, is finished once begun.
    void cancel();
    bool isRunning() const { return m_running; }
    const TUpdateResult &result() const { return m_result; }
    const TUpdateRequest &request() const { return m_request; }

    // Makes opening a catalog folder through the session first finish (or undo) an update
    // a killed program left, then import as usual. Installs the engine's import too.
    static void install();

signals:
    void stageChanged(TCatalogUpdate::TStage stage, const QString &text);
    // Downloading: bytes and rate; unpacking: bytes; importing: records (rate 0).
    void progress(qint64 done, qint64 total, double bytesPerSecond);
    void finished(const TUpdateResult &result);

private:
    void downloaded();
    void runInstall(const TArchiveVersion &version);
    QString previousStoreForComparing();
    void finish(TUpdateResult::TOutcome outcome, const QString &message);
    void setStage(TStage stage, const QString &text);

    TUpdateRequest m_request;
    TUpdateResult m_result;
    bool m_running = false;
    std::atomic<bool> m_cancel{false};
    QString m_target;          // the folder the new catalog goes to
    QString m_previousStore;   // the store of the catalog shown so far
    QString m_previousDir;     // the folder of the catalog shown so far
    std::unique_ptr<TStagingFolder> m_staging;
    TCatalogDownload *m_download = nullptr;
    QThread *m_worker = nullptr;
};
Q_DECLARE_METATYPE(TUpdateResult)
