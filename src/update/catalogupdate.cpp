#include "update/catalogupdate.h"

#include "db/import.h"
#include "db/importlock.h"
#include "db/session.h"
#include "db/store.h"
#include "update/addresses.h"
#include "update/catalogfolders.h"
#include "update/swap.h"
#include "update/updateerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>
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

} // namespace

TCatalogUpdate::TCatalogUpdate(TUpdateRequest request, QObject *parent)
    : QObject(parent), m_request(std::move(request))
{
    qRegisterMetaType<TUpdateResult>();
    qRegisterMetaType<TCatalogUpdate::TStage>();
}

TCatalogUpdate::~TCatalogUpdate()
{
    m_cancel = true;
    if (m_download)
        m_download->disconnect(this);
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
}

void TCatalogUpdate::setStage(TStage stage, const QString &text)
{
    emit stageChanged(stage, text);
}

void TCatalogUpdate::start()
{
    Q_ASSERT(!m_running);
    m_running = true;
    m_cancel = false;
    m_result = TUpdateResult{};
    const QString dir = QDir::cleanPath(QDir(m_request.catalogDirectory).absolutePath());
    m_result.catalogDirectory = dir;
    if (!QFileInfo(dir).isDir()) {
        finish(TUpdateResult::TOutcome::Failed, QStringLiteral("The catalog folder %1 does not exist").arg(dir));
        return;
    }
    const QUrl source = m_request.source.isEmpty() ? catalogArchiveUrl() : m_request.source;
    if (!source.isValid()) {
        finish(TUpdateResult::TOutcome::Failed,
               QStringLiteral("The address of the catalog archive is not an http, https or file address"));
        return;
    }
    m_previousStore = TStore::pathForFolder(dir);
    m_previousDir = dir;
    m_target = dir;
    const QString bundled = m_request.bundledDirectory.isEmpty()
                                ? QString()
                                : QDir::cleanPath(QDir(m_request.bundledDirectory).absolutePath());
    if (!writable(dir) && dir == bundled) {
        m_target = QDir::cleanPath(userCatalogDirectory());
        if (!QDir().mkpath(m_target)) {
            finish(TUpdateResult::TOutcome::Failed,
                   QStringLiteral("The folder %1 for the new catalog cannot be made").arg(m_target));
            return;
        }
    }
    try {
        m_staging = std::make_unique<TStagingFolder>(m_target);
    } catch (const EUpdateError &e) {
        finish(TUpdateResult::TOutcome::Failed, e.message());
        return;
    }
    const TArchiveVersion known = readArchiveVersion(m_previousStore);
    m_download = new TCatalogDownload(m_request.download, this);
    connect(m_download, &TCatalogDownload::progress, this, &TCatalogUpdate::progress);
    connect(m_download, &TCatalogDownload::finished, this, &TCatalogUpdate::downloaded);
    setStage(TStage::Downloading, QStringLiteral("Downloading %1").arg(source.toDisplayString()));
    m_download->start(source, m_staging->archivePath(), known);
}

void TCatalogUpdate::cancel()
{
    if (!m_running)
        return;
    m_cancel = true;
    if (m_download && m_download->outcome() == TCatalogDownload::TOutcome::Running)
        m_download->cancel();
}

void TCatalogUpdate::downloaded()
{
    TCatalogDownload *download = m_download;
    m_download = nullptr;
    download->deleteLater();
    switch (download->outcome()) {
    case TCatalogDownload::TOutcome::NotModified:
        finish(TUpdateResult::TOutcome::UpToDate, QStringLiteral("The catalog is up to date."));
        return;
    case TCatalogDownload::TOutcome::Cancelled:
    case TCatalogDownload::TOutcome::Running:
        finish(TUpdateResult::TOutcome::Cancelled, QStringLiteral("The update was cancelled; the catalog is unchanged."));
        return;
    case TCatalogDownload::TOutcome::Failed:
        finish(TUpdateResult::TOutcome::Failed, download->errorMessage());
        return;
    case TCatalogDownload::TOutcome::Downloaded:
        break;
    }
    const TArchiveVersion version = download->version();
    m_worker = QThread::create([this, version] { runInstall(version); });
    connect(m_worker, &QThread::finished, this, [this] {
        m_worker->wait();
        delete m_worker;
        m_worker = nullptr;
        finish(m_result.outcome, m_result.message);
    });
    m_worker->start();
}

// On the worker thread; m_result is read by the caller's thread once it has ended.
QString TCatalogUpdate::previousStoreForComparing()
{
    // A folder no window has opened since its tables were copied in has no store, or one
    // older than its tables: what is new counts from the tables the user has, read beside
    // the new ones so that the old store stays as it is.
    if (findCatalogFile(m_previousDir, QStringLiteral("FILES.DB")).isEmpty()
        || !TCatalogImport::needsImport(m_previousDir, m_previousStore))
        return m_previousStore;
    const QString previous = m_staging->path() + QStringLiteral("/previous.sqlite");
    try {
        TCatalogImport::importCatalog(m_previousDir, previous, [this](qint64 done, qint64 total) {
            if (m_cancel)
                throw EUpdateCancelled();
            emit progress(done, total, 0);
        });
    } catch (const EDatabaseError &e) {
        // A damaged old catalog is what the update is for; everything in the new one is new.
        qCWarning(lcUpdate) << "the previous catalog cannot be read for comparing:" << e.message();
        return QString();
    }
    return previous;
}

void TCatalogUpdate::runInstall(const TArchiveVersion &version)
{
    using O = TUpdateResult::TOutcome;
    try {
        setStage(TStage::Unpacking, QStringLiteral("Unpacking the catalog archive"));
        unpackCatalogArchive(m_staging->archivePath(), m_staging->newTablesDir(), m_request.unpack,
                             [this](qint64 done, qint64 total) {
                                 emit progress(done, total, 0);
                                 return !m_cancel;
                             });
        QFile::remove(m_staging->archivePath());

        setStage(TStage::Importing, QStringLiteral("Reading the new catalog"));
        try {
            m_result.warnings = TCatalogImport::importCatalog(m_staging->newTablesDir(), m_staging->newStorePath(),
                                                              [this](qint64 done, qint64 total) {
                                                                  if (m_cancel)
                                                                      throw EUpdateCancelled();
                                                                  emit progress(done, total, 0);
                                                              });
        } catch (const EDatabaseError &e) {
            throw EUpdateError(e.message());
        }
        writeArchiveVersion(m_staging->newStorePath(), version);
        if (m_cancel)
            throw EUpdateCancelled();

        const QString storePath = TStore::pathForFolder(m_target);
        bool saidWaiting = false;
        const auto lock = holdImportLock(storePath, [this, &saidWaiting](const QString &text) {
            if (!saidWaiting)
                setStage(TStage::Waiting, text);
            saidWaiting = true;
            return !m_cancel;
        });
        recoverCatalogFolder(m_target);

        setStage(TStage::Comparing, QStringLiteral("Comparing with the previous catalog"));
        m_result.changes = compareCatalogStores(previousStoreForComparing(), m_staging->newStorePath(),
                                                m_request.listLimit);
        if (m_cancel)
            throw EUpdateCancelled();

        pauseForTest(QStringLiteral("before-swap"));
        setStage(TStage::Replacing, QStringLiteral("Replacing the catalog"));
        {
            std::unique_ptr<TStore> held;
            try {
                held = holdWritesOff(storePath);
            } catch (const EDatabaseError &e) {
                throw EUpdateError(QStringLiteral("The catalog is not replaced: %1").arg(e.message()));
            }
            swapCatalog(m_target, storePath, *m_staging);
            if (held)
                held->rollback();
        }

        m_result.catalogDirectory = m_target;
        m_result.catalogDate = QFileInfo(findCatalogFile(m_target, QStringLiteral("FILES.DB"))).lastModified();
        m_result.outcome = O::Updated;
        m_result.message = m_result.changes.hadPreviousCatalog
                               ? QStringLiteral("The catalog in %1 was updated: %2.").arg(m_target, summary(m_result.changes))
                               : QStringLiteral("The catalog in %1 was updated.").arg(m_target);
        if (m_target != QDir::cleanPath(QDir(m_request.catalogDirectory).absolutePath())) {
            m_result.movedNotice =
                QStringLiteral("The catalog folder %1 cannot be written (it is the sample that comes with the "
                               "program), so the new catalog was put in %2")
                    .arg(m_request.catalogDirectory, m_target);
            try {
                TSession::saveAliasDirectory(m_request.alias, m_target);
                m_result.movedNotice += QStringLiteral(", and the alias %1 now names that folder.").arg(m_request.alias);
            } catch (const EDatabaseError &e) {
                m_result.movedNotice += QStringLiteral("; %1, so name that folder as the alias %2 by hand.")
                                            .arg(e.message(), m_request.alias);
            }
        }
    } catch (const EUpdateCancelled &) {
        m_result.outcome = O::Cancelled;
        m_result.message = QStringLiteral("The update was cancelled; the catalog is unchanged.");
    } catch (const EUpdateError &e) {
        m_result.outcome = O::Failed;
        m_result.message = e.message();
    } catch (const EDatabaseError &e) {
        m_result.outcome = O::Failed;
        m_result.message = e.message();
    } catch (const std::bad_alloc &) {
        m_result.outcome = O::Failed;
        m_result.message = QStringLiteral("Out of memory while updating the catalog");
    }
}

void TCatalogUpdate::finish(TUpdateResult::TOutcome outcome, const QString &message)
{
    m_result.outcome = outcome;
    // One line, whatever a lower layer's message holds.
    m_result.message = QString(message).replace(QLatin1Char('\n'), QLatin1Char(' '));
    m_staging.reset();
    m_running = false;
    emit finished(m_result);
}

void TCatalogUpdate::install()
{
    TCatalogImport::install();
    TSession::CatalogLoader import = TSession::instance().catalogLoader();
    TSession::instance().setCatalogLoader([import](const QString &directory, const QString &storePath) {
        try {
            const auto lock = holdImportLock(storePath);
            recoverCatalogFolder(directory);
        } catch (const EUpdateError &e) {
            throw EDatabaseError(e.message());
        }
        if (import)
            import(directory, storePath);
    });
}
