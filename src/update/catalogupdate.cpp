#include "update/catalogupdate.h"

#include "update/progresstext.h"

#include "catalog/catalogfiles.h"
#include "catalog/catalogschema.h"
#include "catalog/import.h"
#include "catalog/importlock.h"
#include "db/session.h"
#include "db/store.h"
#include "db/work.h"
#include "update/addresses.h"
#include "update/updateerror.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <sys/stat.h>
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

void setStage(TWorkControl &control, TUpdateStage stage, const QString &text)
{
    control.setStage(text, int(stage));
}

// An import inside the update: each of its stages (reading the records, building the
// indexes) shows as a stage of the update's own, with the import's counts, so that every
// count the user sees grows from 0 to its total; its notes pass on, and a cancel of the
// update reaches it.
class TImportStages : public TWorkControl
{
public:
    struct Stage {
        TUpdateStage stage;
        QString text;
    };
    TImportStages(TWorkControl &outer, Stage reading, Stage indexing)
        : m_outer(outer), m_reading(std::move(reading)), m_indexing(std::move(indexing)),
          m_interrupt(outer.onCancel([this] { cancel(); }))
    {
        show(m_reading);
    }

protected:
    void progressChanged() override
    {
        const TWorkProgress p = progress();
        show(p.stage == TCatalogImport::indexingStage() ? m_indexing : m_reading);
        m_outer.setNote(p.note);
        if (p.total > 0)
            m_outer.setProgress(p.done, p.total);
    }

private:
    void show(const Stage &s)
    {
        if (m_shown == &s)
            return;
        m_shown = &s;
        m_outer.setStage(s.text, int(s.stage));
    }

    TWorkControl &m_outer;
    const Stage m_reading, m_indexing;
    const Stage *m_shown = nullptr;
    TInterrupt m_interrupt;
};

// What a catalog's six files hold, whatever their dates: a publication of the same catalog
// under a new date, or one another program has put in place meanwhile, is told by it.
struct TCatalogContent {
    QByteArray hash;
    // Which files were read: the same stamp means the same files, so their hash stands.
    QByteArray stamp;
    bool operator==(const TCatalogContent &other) const { return hash == other.hash; }
};

QByteArray fileStamp(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QByteArrayLiteral("-");
    return QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino)) + ':'
           + QByteArray::number(qint64(st.st_size)) + ':' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.'
           + QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ':' + QByteArray::number(qint64(st.st_ctim.tv_sec)) + '.'
           + QByteArray::number(qint64(st.st_ctim.tv_nsec));
}

QByteArray catalogStamp(const QString &dir)
{
    const TCatalogFolder folder(dir);
    QByteArray stamp;
    for (const QString &name : catalogfiles::allFiles()) {
        const QString path = folder.find(name);
        stamp += name.toUtf8() + '=' + (path.isEmpty() ? QByteArrayLiteral("none") : fileStamp(path)) + ';';
    }
    return stamp;
}

// Empty hash when the folder holds no catalog, or one that cannot be read (the update is
// for it, then).
TCatalogContent catalogContent(const QString &dir, TWorkControl &control)
{
    TCatalogContent content;
    content.stamp = catalogStamp(dir);
    const TCatalogFolder folder(dir);
    if (!folder.holdsCatalog())
        return content;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (const QString &name : catalogfiles::allFiles()) {
        hash.addData(name.toUtf8());
        const QString path = folder.find(name);
        if (path.isEmpty()) {
            hash.addData(QByteArrayView("\0absent"));
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return TCatalogContent{{}, content.stamp};
        const qint64 size = file.size();
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(&size), sizeof size));
        for (;;) {
            control.checkCancelled();
            const qint64 n = file.read(buffer.data(), buffer.size());
            if (n < 0)
                return TCatalogContent{{}, content.stamp};
            if (n == 0)
                break;
            hash.addData(QByteArrayView(buffer.constData(), n));
        }
    }
    content.hash = hash.result();
    return content;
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
bool storeWasEdited(const QString &storePath)
{
    try {
        const auto store = TStore::openForReading(storePath);
        // A store of an older layout cannot tell: the published catalog is read to be sure.
        return store->meta(QStringLiteral("layout")) != QLatin1String(kCatalogLayout)
            || !store->meta(QLatin1String(kEditedKey)).isEmpty();
    } catch (const EDatabaseError &) {
        return true;
    }
}

QString previousStoreForComparing(const QString &previousDir, const QString &previousStore,
                                  const TStagingFolder &staging, TWorkControl &control)
{
    // The store as it is, unless the user deleted or edited files in it: what is new is the
    // published catalog's news, told against the catalog published before.
    if (!folderHoldsCatalog(previousDir)
        || (!TCatalogImport::needsImport(previousDir, previousStore) && !storeWasEdited(previousStore)))
        return previousStore;
    const QString previous = staging.path() + QStringLiteral("/previous.sqlite");
    try {
        TImportStages stages(control, {TUpdateStage::ReadingPrevious, QStringLiteral("Reading the previous catalog")},
                             {TUpdateStage::IndexingPrevious, QStringLiteral("Indexing the previous catalog")});
        TCatalogImport::importCatalog(previousDir, previous, &stages);
    } catch (const EOperationCancelled &) {
        throw;
    } catch (const EDatabaseError &e) {
        // A damaged old catalog is what the update is for; everything in the new one is new.
        qCWarning(lcUpdate) << "the previous catalog cannot be read for comparing:" << e.message();
        return QString();
    }
    return previous;
}

// The archive's catalog is the one in place: the server's version of it is noted in the
// store (so that the next update asks conditionally), and nothing else is touched. A store
// that cannot take the note only costs the next update a download.
void noteArchiveVersion(const QString &storePath, const TArchiveVersion &version)
{
    if (version.isEmpty() || !QFileInfo::exists(storePath))
        return;
    try {
        writeArchiveVersion(storePath, version);
    } catch (const EDatabaseError &e) {
        qCInfo(lcUpdate) << "the version of the archive is not noted in" << storePath << ":" << e.message();
    }
}

TUpdateResult upToDate(TUpdateResult result)
{
    result.outcome = TUpdateResult::TOutcome::UpToDate;
    result.message = upToDateMessage();
    return result;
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

QString upToDateMessage()
{
    return QStringLiteral("The catalog is up to date.");
}

QString describeUpdateProgress(const TWorkProgress &p, const QLocale &locale)
{
    using S = TUpdateStage;
    if (p.done <= 0 && p.total <= 0)
        return QString();
    using progresstext::TUnit;
    switch (S(p.step)) {
    case S::Downloading: {
        QString text = progresstext::count(p.done, p.total, TUnit::Bytes, locale) + QStringLiteral(" received");
        if (const QString rate = progresstext::rate(p.rate); !rate.isEmpty())
            text += QStringLiteral(", ") + rate;
        return text;
    }
    case S::Unpacking:
        return progresstext::count(p.done, p.total, TUnit::Bytes, locale) + QStringLiteral(" unpacked");
    case S::Importing:
    case S::ReadingPrevious:
        return progresstext::count(p.done, p.total, TUnit::Records, locale);
    case S::Indexing:
    case S::IndexingPrevious:
    case S::Comparing:
        return progresstext::count(p.done, p.total, TUnit::Files, locale);
    case S::Waiting:
    case S::Replacing:
        break;
    }
    return QString();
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
    if (!download(request, source, staging.archivePath(), known, control, &version))
        return upToDate(result);

    setStage(control, TUpdateStage::Unpacking, QStringLiteral("Unpacking the catalog archive"));
    unpackCatalogArchive(staging.archivePath(), staging.newTablesDir(), request.unpack, [&control](qint64 done, qint64 total) {
        control.setProgress(done, total);
        return !control.cancelled();
    });
    QFile::remove(staging.archivePath());
    // The catalog in place, published again (under a new date, say): nothing to import.
    const TCatalogContent arrived = catalogContent(staging.newTablesDir(), control);
    const TCatalogContent inPlace = catalogContent(dir, control);
    if (!inPlace.hash.isEmpty() && inPlace == arrived) {
        noteArchiveVersion(previousStore, version);
        return upToDate(result);
    }

    {
        TImportStages stages(control, {TUpdateStage::Importing, QStringLiteral("Reading the new catalog")},
                             {TUpdateStage::Indexing, QStringLiteral("Indexing the new catalog")});
        try {
            result.warnings = TCatalogImport::importCatalog(staging.newTablesDir(), staging.newStorePath(), &stages);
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
    // Another program, or another window, may have put this very catalog in place while
    // this one was read: then it stays as it is.
    if (target != dir || catalogStamp(target) != inPlace.stamp) {
        const TCatalogContent now = catalogContent(target, control);
        if (!now.hash.isEmpty() && now == arrived) {
            noteArchiveVersion(storePath, version);
            return upToDate(result);
        }
    }

    const QString previous = previousStoreForComparing(dir, previousStore, staging, control);
    setStage(control, TUpdateStage::Comparing, QStringLiteral("Comparing with the previous catalog"));
    const QDateTime catalogDate =
        QFileInfo(findCatalogFile(staging.newTablesDir(), catalogfiles::kFilesTable)).lastModified();
    result.changes = recordCatalogChanges(previous, staging.newStorePath(), catalogDate, &control);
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
