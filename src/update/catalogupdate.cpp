#include "update/catalogupdate.h"

#include "catalog/catalogfiles.h"
#include "catalog/import.h"
#include "catalog/importlock.h"
#include "db/session.h"
#include "db/store.h"
#include "db/work.h"
#include "update/addresses.h"
#include "update/updateerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcUpdate, "orvbrow.update.run")

namespace {

const QString kMetaSource = QStringLiteral("update:source");
const QString kMetaEtag = QStringLiteral("update:etag");
const QString kMetaLastModified = QStringLiteral("update:last-modified");

// What the store says about the archive its catalog came from; read on a connection that
// only reads, so the store stays byte for byte as it is.
TArchiveVersion readArchiveVersion(const QString &storePath)
{
    TArchiveVersion v;
    if (storePath.isEmpty() || !QFileInfo::exists(storePath))
        return v;
    try {
        const auto store = TStore::openForReading(storePath);
        v.source = store->meta(kMetaSource);
        v.etag = store->meta(kMetaEtag).toUtf8();
        v.lastModified = store->meta(kMetaLastModified).toUtf8();
    } catch (const EDatabaseError &) {
        // A damaged store: the archive is fetched without conditions.
    }
    return v;
}

// Keeps the other programs that have the old store open from writing while the new one is
// put in place: a write of theirs ends before, or finds the file replaced (TStore::begin).
// None when there is no old store to hold, or it cannot be opened (a damaged store is what
// the update replaces).
std::unique_ptr<TStore> holdWritesOff(const QString &storePath)
{
    if (!QFileInfo::exists(storePath))
        return nullptr;
    std::unique_ptr<TStore> store;
    try {
        store = TStore::open(storePath);
    } catch (const EDatabaseError &e) {
        qCInfo(lcUpdate) << "the old store is not held while it is replaced:" << e.message();
        return nullptr;
    }
    if (store->readOnly())
        return nullptr;
    store->begin();   // waits a while for a write under way; throws when it does not end
    return store;
}

void writeArchiveVersion(const QString &storePath, const TArchiveVersion &v)
{
    try {
        auto store = TStore::open(storePath);
        TStoreTransaction tx(store.get());
        store->setMeta(kMetaSource, v.source);
        store->setMeta(kMetaEtag, QString::fromUtf8(v.etag));
        store->setMeta(kMetaLastModified, QString::fromUtf8(v.lastModified));
        tx.commit();
    } catch (const EDatabaseError &e) {
        throw EUpdateError(QStringLiteral("Cannot write the new catalog store: %1").arg(e.message()));
    }
}

bool writable(const QString &dir)
{
    return ::access(QFile::encodeName(dir).constData(), W_OK) == 0;
}

QString summary(const TCatalogChanges &c)
{
    return QStringLiteral("%1 files added, %2 removed, %3 changed").arg(c.added).arg(c.removed).arg(c.changed);
}

// An import inside the update: it names stages of its own, but the update's stays what the
// user sees; its counts and notes pass on, and a cancel of the update reaches it.
class TRecordCount : public TWorkControl
{
public:
    explicit TRecordCount(TWorkControl &outer) : m_outer(outer), m_interrupt(outer.onCancel([this] { cancel(); })) {}

protected:
    void progressChanged() override
    {
        const TWorkProgress p = progress();
        m_outer.setNote(p.note);
        if (p.total > 0)
            m_outer.setProgress(p.done, p.total);
    }

private:
    TWorkControl &m_outer;
    TInterrupt m_interrupt;
};

void setStage(TWorkControl &control, TUpdateStage stage, const QString &text)
{
    control.setStage(text, int(stage));
}

// The archive into the staging folder. The network needs an event loop: this runs on the
// work's own thread, whose loop it is (the window's never nests). False: the server says the
// archive is the one the catalog came from.
bool download(const TUpdateRequest &request, const QUrl &source, const QString &target, const TArchiveVersion &known,
              TWorkControl &control, TArchiveVersion *version)
{
    setStage(control, TUpdateStage::Downloading, downloadingStage(source));
    TDownload download(request.download);
    TDownloadRequest r;
    r.url = source;
    r.target = target;
    r.known = known;
    download.run(r, control);
    switch (download.outcome()) {
    case TDownload::TOutcome::NotModified:
        return false;
    case TDownload::TOutcome::Cancelled:
    case TDownload::TOutcome::Running:
        throw EOperationCancelled();
    case TDownload::TOutcome::Failed:
        throw EUpdateError(download.errorMessage());
    case TDownload::TOutcome::Downloaded:
        break;
    }
    *version = download.version();
    return true;
}

// The store that what is new counts from. A folder no window has opened since its tables
// were copied in has no store, or one older than its tables: what is new then counts from
// the tables the user has, read beside the new ones so that the old store stays as it is.
QString previousStoreForComparing(const QString &previousDir, const QString &previousStore,
                                  const TStagingFolder &staging, TWorkControl &control)
{
    if (!folderHoldsCatalog(previousDir) || !TCatalogImport::needsImport(previousDir, previousStore))
        return previousStore;
    const QString previous = staging.path() + QStringLiteral("/previous.sqlite");
    try {
        TRecordCount records(control);
        TCatalogImport::importCatalog(previousDir, previous, &records);
    } catch (const EOperationCancelled &) {
        throw;
    } catch (const EDatabaseError &e) {
        // A damaged old catalog is what the update is for; everything in the new one is new.
        qCWarning(lcUpdate) << "the previous catalog cannot be read for comparing:" << e.message();
        return QString();
    }
    return previous;
}

} // namespace

QUrl updateSource(const TUpdateRequest &request)
{
    return request.source.isEmpty() ? catalogArchiveUrl() : request.source;
}

QString downloadingStage(const QUrl &source)
{
    return QStringLiteral("Downloading %1").arg(source.toDisplayString());
}

QString updateCancelledMessage()
{
    return QStringLiteral("The update was cancelled; the catalog is unchanged.");
}

TUpdateResult updateCatalog(const TUpdateRequest &request, TWorkControl &control)
{
    TUpdateResult result;
    const QString dir = QDir::cleanPath(QDir(request.catalogDirectory).absolutePath());
    result.catalogDirectory = dir;
    if (!QFileInfo(dir).isDir())
        throw EUpdateError(QStringLiteral("The catalog folder %1 does not exist").arg(dir));
    const QUrl source = updateSource(request);
    if (!source.isValid())
        throw EUpdateError(QStringLiteral("The address of the catalog archive is not an http, https or file address"));
    const QString previousStore = catalogfiles::storePath(dir);
    QString target = dir;
    const QString bundled =
        request.bundledDirectory.isEmpty() ? QString() : QDir::cleanPath(QDir(request.bundledDirectory).absolutePath());
    if (!writable(dir) && dir == bundled) {
        target = QDir::cleanPath(userCatalogDirectory());
        if (!QDir().mkpath(target))
            throw EUpdateError(QStringLiteral("The folder %1 for the new catalog cannot be made").arg(target));
    }
    TStagingFolder staging(target);
    const TArchiveVersion known = readArchiveVersion(previousStore);
    TArchiveVersion version;
    if (!download(request, source, staging.archivePath(), known, control, &version)) {
        result.outcome = TUpdateResult::TOutcome::UpToDate;
        result.message = QStringLiteral("The catalog is up to date.");
        return result;
    }

    setStage(control, TUpdateStage::Unpacking, QStringLiteral("Unpacking the catalog archive"));
    unpackCatalogArchive(staging.archivePath(), staging.newTablesDir(), request.unpack, [&control](qint64 done, qint64 total) {
        control.setProgress(done, total);
        return !control.cancelled();
    });
    QFile::remove(staging.archivePath());

    setStage(control, TUpdateStage::Importing, QStringLiteral("Reading the new catalog"));
    {
        TRecordCount records(control);
        try {
            result.warnings = TCatalogImport::importCatalog(staging.newTablesDir(), staging.newStorePath(), &records);
        } catch (const EOperationCancelled &) {
            throw;
        } catch (const EDatabaseError &e) {
            throw EUpdateError(e.message());
        }
    }
    writeArchiveVersion(staging.newStorePath(), version);
    control.checkCancelled();

    const QString storePath = catalogfiles::storePath(target);
    bool saidWaiting = false;
    const auto lock = holdImportLock(storePath, [&](const QString &text) {
        if (!saidWaiting)
            setStage(control, TUpdateStage::Waiting, text);
        saidWaiting = true;
        return !control.cancelled();
    });
    recoverCatalog(target, storePath);

    setStage(control, TUpdateStage::Comparing, QStringLiteral("Comparing with the previous catalog"));
    result.changes = compareCatalogStores(previousStoreForComparing(dir, previousStore, staging, control),
                                          staging.newStorePath(), request.listLimit);
    control.checkCancelled();

    if (request.checkpoint)
        request.checkpoint(QStringLiteral("before-swap"));
    setStage(control, TUpdateStage::Replacing, QStringLiteral("Replacing the catalog"));
    {
        std::unique_ptr<TStore> held;
        try {
            held = holdWritesOff(storePath);
        } catch (const EDatabaseError &e) {
            throw EUpdateError(QStringLiteral("The catalog is not replaced: %1").arg(e.message()));
        }
        swapCatalog(target, storePath, staging, request.checkpoint);
        if (held)
            held->rollback();
    }

    result.outcome = TUpdateResult::TOutcome::Updated;
    result.catalogDirectory = target;
    result.catalogDate = QFileInfo(findCatalogFile(target, catalogfiles::kFilesTable)).lastModified();
    result.message = result.changes.hadPreviousCatalog
                         ? QStringLiteral("The catalog in %1 was updated: %2.").arg(target, summary(result.changes))
                         : QStringLiteral("The catalog in %1 was updated.").arg(target);
    if (target != dir) {
        result.movedNotice = QStringLiteral("The catalog folder %1 cannot be written (it is the sample that comes with "
                                            "the program), so the new catalog was put in %2")
                                 .arg(request.catalogDirectory, target);
        try {
            TSession::saveAliasDirectory(request.alias, target);
            result.movedNotice += QStringLiteral(", and the alias %1 now names that folder.").arg(request.alias);
        } catch (const EDatabaseError &e) {
            result.movedNotice +=
                QStringLiteral("; %1, so name that folder as the alias %2 by hand.").arg(e.message(), request.alias);
        }
    }
    return result;
}
