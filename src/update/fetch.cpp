#include "update/fetch.h"

#include "catalog/filelock.h"
#include "db/work.h"
#include "update/updateerror.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcFetch, "orvbrow.fetch")

namespace {

// Drops what the library knows of a partial file that is gone; a store that cannot be
// written (a full disk) must not hide why the fetch failed.
void forgetPartial(TLibrary &library, const QString &path)
{
    try {
        library.forgetPartial(path);
    } catch (const EDatabaseError &e) {
        qCWarning(lcFetch) << "the validators of" << path << "stay:" << e.message();
    }
}

// What is kept of a refused file at most, beyond the size the catalog gives it (a web page in
// its place is small), and what the refused files may hold together.
constexpr qint64 kAsideBeyondSize = 64 * 1024;
constexpr qint64 kAsideUnsized = 1 << 20;
constexpr qint64 kAsideFolder = qint64(256) << 20;

// Puts a refused file aside, where it is not taken for a good one, cut to what shows what
// came; its path there.
QString putAside(TLibrary &library, const QString &path, const QString &file, qint64 catalogSize)
{
    const QString aside = library.rejectedPath(path);
    QDir().mkpath(QFileInfo(aside).path());
    QFile::remove(aside);
    ::truncate(QFile::encodeName(file).constData(),
               std::min(QFileInfo(file).size(), catalogSize > 0 ? catalogSize + kAsideBeyondSize : kAsideUnsized));
    if (std::rename(QFile::encodeName(file).constData(), QFile::encodeName(aside).constData()) != 0) {
        QFile::remove(file);
        return QString();
    }
    library.trimRejected(kAsideFolder, aside);
    return QFileInfo::exists(aside) ? aside : QString();
}

QString asideText(const QString &aside)
{
    return aside.isEmpty() ? QStringLiteral("it was deleted") : QStringLiteral("it was put aside in %1").arg(aside);
}

void syncFolder(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Waits before another try, as long as the work is not cancelled.
void waitBeforeTrying(TWorkControl &control, int ms, const QString &why)
{
    control.setNote(QStringLiteral("Trying again in %1 s: %2").arg((ms + 999) / 1000).arg(why));
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms && !control.cancelled())
        QThread::msleep(std::min<qint64>(20, ms - waited.elapsed()));
    control.setNote(QString());
    control.checkCancelled();
}

// Unpacks the archive into the library's staging folder for the path; its path. Throws what
// unpackArchive throws, having removed what it wrote, with the component named.
QString unpackToStaging(TLibrary &library, const QString &archive, const TComponentFile &file, const QString &path,
                        const TUnpackLimits &limits, TWorkControl &control)
{
    const QString staging = library.stagingPath(path);
    QDir(staging).removeRecursively();
    if (!QDir().mkpath(staging))
        throw EUpdateError(QStringLiteral("The folder %1 cannot be made").arg(staging));
    try {
        unpackArchive(archive, staging, limits, [&control](qint64 done, qint64 total) {
            control.setProgress(done, total);
            return !control.cancelled();
        });
    } catch (const EUpdateError &e) {
        QDir(staging).removeRecursively();
        QString message = e.message();
        throw EUpdateError(message.replace(QFileInfo(archive).fileName(), file.displayName()));
    } catch (...) {
        QDir(staging).removeRecursively();
        throw;
    }
    return staging;
}

// Why the file at path, or the folder it is unpacked into, would take the place of another
// component's; empty when neither would. A component's folder is its own to replace, as long
// as no other component was put inside it.
QString inTheWayOf(TLibrary &library, const QString &path, const QString *unpacked)
{
    const QList<TLibraryEntry> entries = library.entries();
    const auto inside = [](const QString &p, const QString &folder) {
        return !folder.isEmpty() && p.startsWith(folder + u'/');
    };
    for (const TLibraryEntry &e : entries) {
        if (e.path == path)
            continue;
        if (inside(path, e.unpacked) || path == e.unpacked)
            return QStringLiteral("%1 would go into the folder %2 unpacked from %3").arg(path, e.unpacked, e.path);
        if (unpacked && (e.path == *unpacked || inside(e.path, *unpacked) || e.unpacked == *unpacked))
            return QStringLiteral("The folder %1 to unpack %2 into holds %3, another component").arg(*unpacked, path, e.path);
    }
    if (unpacked) {
        const auto own = library.entry(path);
        const bool ours = own && own->unpacked == *unpacked;
        const QFileInfo there(library.absolutePath(*unpacked));
        const bool empty = there.isDir() && QDir(there.filePath()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        if (!ours && there.exists() && !empty)
            return QStringLiteral("The folder %1 to unpack %2 into is there already and is not this component's")
                .arg(*unpacked, path);
    }
    return QString();
}

} // namespace

QString fetchingStage(const TComponentFile &file)
{
    return QStringLiteral("Downloading %1").arg(file.displayName());
}

TFetchResult fetchComponent(const TFetchRequest &request, TWorkControl &control)
{
    const TComponentFile &file = request.file;
    QString error;
    if (!isFetchableAddress(file.address, &error))
        throw EUpdateError(error);
    const QString path = libraryPathOf(file, &error);
    if (path.isEmpty())
        throw EUpdateError(error);
    control.setStage(fetchingStage(file), int(TFetchStage::Downloading));

    TLibrary library(request.libraryFolder);
    library.checkWritable();
    const QString target = library.absolutePath(path);
    const QString part = library.partPath(path);
    if (!QDir().mkpath(QFileInfo(part).path()))
        throw EUpdateError(QStringLiteral("The folder %1 cannot be made in the library").arg(QFileInfo(part).path()));
    // One download of a file at a time, in this program or another: the second waits, and
    // then finds what the first fetched.
    TFileLock lock(part + QStringLiteral(".lock"));
    const bool waited = !lock.tryLock();
    if (waited) {
        const QString note = QStringLiteral("Waiting for another program fetching %1").arg(file.displayName());
        control.setNote(note);
        const bool locked = lock.lock([&control] { return !control.cancelled(); });
        control.setNote(QString());
        control.checkCancelled();
        if (!locked)
            throw EUpdateError(QStringLiteral("Cannot write %1: %2").arg(lock.path(), QString::fromLocal8Bit(std::strerror(errno))));
    }
    const auto unlock = qScopeGuard([&lock] { lock.unlockAndRemove(); });
    if (waited || request.heldSince.isValid()) {
        const auto held = library.entry(path);
        if (held && (waited || held->fetched >= request.heldSince)
            && !TLibraryHoldings(library.folder(), {*held}).heldPath(file).isEmpty()) {
            TFetchResult result;
            result.entry = *held;
            result.tries = 0;
            return result;
        }
    }
    const bool unpackWanted = request.unpack && path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive);
    const QString unpackedWanted = unpackedFolderOf(path);
    if (const QString why = inTheWayOf(library, path, unpackWanted ? &unpackedWanted : nullptr); !why.isEmpty())
        throw EUpdateError(QStringLiteral("%1; %2 is not fetched").arg(why, file.displayName()));
    const QString folder = QFileInfo(target).path();
    if (!QDir().mkpath(folder))
        throw EUpdateError(QStringLiteral("The folder %1 cannot be made in the library").arg(folder));
    // Whatever ends the fetch, no empty partial file stays: nothing would resume from it.
    auto noEmptyPart = qScopeGuard([&] {
        if (QFileInfo::exists(part) && QFileInfo(part).size() == 0) {
            QFile::remove(part);
            forgetPartial(library, path);
        }
    });

    TFetchResult result;
    const QString name = QFileInfo(path).fileName();
    const bool webPageExpected =
        name.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive) || name.endsWith(QLatin1String(".html"), Qt::CaseInsensitive);
    bool startedOver = false;
    TDownload::TOutcome outcome = TDownload::TOutcome::Running;
    QByteArray sha256;
    qint64 bytes = 0;
    const QLocale english(QLocale::English);
    for (int tried = 0;; ++tried) {
        TDownload download(request.download);
        QObject::connect(&download, &TDownload::answered, [&library, &path](const TArchiveVersion &v) {
            // A later download resumes only bytes whose validators it knows.
            try {
                library.setPartialVersion(path, v);
            } catch (const EDatabaseError &e) {
                qCWarning(lcFetch) << "the validators of" << path << "are not kept:" << e.message();
            }
        });
        TDownloadRequest r;
        r.url = QUrl(file.address);
        r.target = part;
        r.shownTarget = target;
        r.what = QStringLiteral("the file");
        r.check = webPageExpected ? TBodyCheck::Anything : TBodyCheck::NotWebPage;
        r.resume = true;
        r.resumeFrom = library.partialVersion(path);
        r.keepPartial = true;
        r.sha256 = true;
        r.expectedSize = file.size > 0 ? file.size : -1;
        download.run(r, control);
        outcome = download.outcome();
        result.tries = tried + 1;
        if (outcome == TDownload::TOutcome::Downloaded) {
            sha256 = download.sha256();
            bytes = download.received();
            result.resumedAt = download.resumedAt();
            break;
        }
        if (outcome != TDownload::TOutcome::Failed)
            throw EOperationCancelled();   // the bytes so far stay, for the next time
        const QString why = download.errorMessage();
        switch (download.failure()) {
        case TDownload::TFailure::RangeRefused:
            // The bytes on disk do not belong to the file as it is now: once from the start.
            forgetPartial(library, path);
            ::truncate(QFile::encodeName(part).constData(), 0);
            if (!std::exchange(startedOver, true)) {
                --tried;
                continue;
            }
            break;
        case TDownload::TFailure::WebPage: {
            forgetPartial(library, path);
            const QString aside = putAside(library, path, part, file.size);
            throw EUpdateError(QStringLiteral("%1; %2").arg(why, asideText(aside)));
        }
        case TDownload::TFailure::Size: {
            // Stopped as soon as it was plain: an answer of another length, or more bytes than
            // the catalog's size.
            forgetPartial(library, path);
            const bool announced = download.total() >= 0 && download.total() != file.size;
            const QString size = announced ? QStringLiteral("%1 bytes").arg(english.toString(download.total()))
                                           : QStringLiteral("more than %1 bytes").arg(english.toString(file.size));
            const QString aside = QFileInfo(part).size() > 0 ? putAside(library, path, part, file.size) : QString();
            QFile::remove(part);
            throw EUpdateError(QStringLiteral("%1 is %2, but the catalog says %3 bytes%4")
                                   .arg(file.displayName(), size, english.toString(file.size),
                                        aside.isEmpty() ? QString() : QStringLiteral("; ") + asideText(aside)));
        }
        case TDownload::TFailure::Content:
        case TDownload::TFailure::Disk:
        case TDownload::TFailure::Refused:
            // Nothing worth resuming: the space goes back, the address will not give more.
            forgetPartial(library, path);
            QFile::remove(part);
            throw EUpdateError(why);
        case TDownload::TFailure::Network:
        case TDownload::TFailure::Server:
            if (tried < request.retryDelaysMs.size()) {
                qCInfo(lcFetch) << "trying" << file.address << "again:" << why;
                waitBeforeTrying(control, request.retryDelaysMs[tried], why);
                continue;
            }
            break;
        case TDownload::TFailure::None:
            break;
        }
        // What arrived stays for Retry to resume.
        throw EUpdateError(why);
    }

    // The catalog's size is the file's: anything else is not the file it describes.
    if (file.size > 0 && bytes != file.size) {
        forgetPartial(library, path);
        const QString aside = putAside(library, path, part, file.size);
        throw EUpdateError(QStringLiteral("%1 is %2 bytes, but the catalog says %3 bytes; %4")
                               .arg(file.displayName(), english.toString(bytes), english.toString(file.size),
                                    asideText(aside)));
    }

    QString unpackedPath, staging;
    if (request.unpack && isZipArchive(part)) {
        control.setStage(QStringLiteral("Unpacking %1").arg(file.displayName()), int(TFetchStage::Unpacking));
        unpackedPath = unpackedFolderOf(path);
        try {
            if (const QString why = inTheWayOf(library, path, &unpackedPath); !why.isEmpty())
                throw EUpdateError(QStringLiteral("%1; it is not unpacked").arg(why));
            staging = unpackToStaging(library, part, file, path, request.unpackLimits, control);
        } catch (const EOperationCancelled &) {
            throw;
        } catch (const EDatabaseError &e) {
            forgetPartial(library, path);
            const QString aside = putAside(library, path, part, file.size);
            throw EUpdateError(QStringLiteral("%1; %2").arg(e.message(), asideText(aside)));
        }
    }

    // In place: the file, then the folder of what it holds, then the record.
    control.setStage(QStringLiteral("Adding %1 to the library").arg(file.displayName()), int(TFetchStage::Recording));
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
        const int err = errno;
        if (!staging.isEmpty())
            QDir(staging).removeRecursively();
        throw EUpdateError(QStringLiteral("Cannot put %1 in place: %2").arg(target, QString::fromLocal8Bit(std::strerror(err))));
    }
    if (!staging.isEmpty()) {
        const QString unpacked = library.absolutePath(unpackedPath);
        QDir(unpacked).removeRecursively();
        if (std::rename(QFile::encodeName(staging).constData(), QFile::encodeName(unpacked).constData()) != 0) {
            QDir(staging).removeRecursively();
            unpackedPath.clear();
        }
    }
    syncFolder(folder);

    TLibraryEntry &e = result.entry;
    e.path = path;
    e.file = file;
    e.bytes = bytes;
    e.sha256 = sha256;
    e.fetched = QDateTime::currentDateTimeUtc();
    e.unpacked = unpackedPath;
    try {
        library.record(e);
        library.forgetPartial(path);
    } catch (const EDatabaseError &err) {
        throw EUpdateError(QStringLiteral("%1 was fetched, but the library cannot record it: %2")
                               .arg(file.displayName(), err.message()));
    }
    return result;
}
