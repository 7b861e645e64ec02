/*
 * Unpacks zip archives through libarchive into a folder, within limits on size and on the ratio of
 * unpacked to packed bytes. A catalog is unpacked in two passes, the first choosing entries by
 * their headers and the second writing them under fixed names; any other archive is written as a
 * whole tree in one pass. Both ways check entry paths with the same helper and measure the data as
 * it comes out, since a header may give no size or a wrong one. Failures are thrown as
 * EUpdateError and a stop asked for by the progress callback as EOperationCancelled; files written
 * before that stay in the target folder.
 */
#include "update/unpack.h"

#include "catalog/catalogfiles.h"
#include "update/archivelib.h"
#include "update/updateerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lets a unique_ptr own the libarchive handle, so every throw below frees it. The pointer never
// calls this for null.
struct ArchiveCloser {
    void operator()(archive *a) const { archiveLib().read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// Opens the archive for one forward run over its entries; going back to the start takes a second
// call. The caller owns the handle. what starts the error messages.
ArchivePtr openArchive(const QString &path, const QString &what = QStringLiteral("The catalog archive"))
{
    ArchivePtr a(archiveLib().read_new());
    if (!a)
        throw EUpdateError(QStringLiteral("Out of memory while opening %1").arg(what.toLower()));
    // Zip only: the catalog comes as a zip, and every other reader is code we do not need.
    archiveLib().read_support_format_zip(a.get());
    if (archiveLib().read_open_filename(a.get(), QFile::encodeName(path).constData(), 65536) != ARCHIVE_OK)
        throw EUpdateError(QStringLiteral("%1 cannot be read: %2").arg(what, QString::fromLocal8Bit(archiveLib().error_string(a.get()))));
    return a;
}

QString archiveError(archive *a)
{
    // The text belongs to the handle, so it is copied while the handle is still open.
    const char *e = archiveLib().error_string(a);
    return e ? QString::fromLocal8Bit(e) : QStringLiteral("unknown error");
}

QString entryPath(archive_entry *e)
{
    // The UTF-8 form is preferred; when the name has none, its bytes are read in the locale's
    // encoding. An entry without any name gives an empty string, which neither way of unpacking
    // writes.
    if (const char *u = archiveLib().entry_pathname_utf8(e))
        return QString::fromUtf8(u);
    if (const char *p = archiveLib().entry_pathname(e))
        return QString::fromLocal8Bit(p);
    return QString();
}

struct Candidate {
    // Ties the two passes together: the second one finds the entry again by this number.
    int index = -1;           // the entry's position in the archive
    QString path;             // as the archive names it
    QString folder;           // "" for the top level
    QString name;             // the catalog name it stands for
    qint64 size = -1;         // the header's, when given
};

// The parts of an entry's path (either slash separates them); throws when the entry is unsafe
// to take: an absolute path, "..", a link. A folder passes when folders are allowed.
QStringList safeEntryParts(archive_entry *e, const QString &path, bool folders)
{
    QString p = path;
    // Done before the checks, so that "a\..\b" is split and refused just like "a/../b".
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = p.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // After the replacement this catches "/x" and "\x", and by the colon in second place "C:\x"
    // and "C:x".
    const bool absolute = p.startsWith(QLatin1Char('/')) || (p.size() > 1 && p.at(1) == QLatin1Char(':'));
    if (absolute)
        throw EUpdateError(QStringLiteral("The archive is unsafe: its entry \"%1\" has an absolute path").arg(path));
    // Compared part by part: "a/../b" is refused, while a name that merely contains two dots, such
    // as "a..b", passes.
    for (const QString &part : parts)
        if (part == QLatin1String(".."))
            throw EUpdateError(QStringLiteral("The archive is unsafe: its entry \"%1\" points outside its folder").arg(path));
    // A link could lead later writes out of the target folder. The hard link field is asked for as
    // well, because the file type alone does not tell a hard link.
    if (archiveLib().entry_hardlink(e) || archiveLib().entry_symlink(e) || archiveLib().entry_filetype(e) == AE_IFLNK)
        throw EUpdateError(QStringLiteral("The archive is unsafe: its entry \"%1\" is a link, not a file").arg(path));
    if (archiveLib().entry_filetype(e) != AE_IFREG && !(folders && archiveLib().entry_filetype(e) == AE_IFDIR))
        throw EUpdateError(QStringLiteral("The archive's entry \"%1\" is not a plain file").arg(path));
    return parts;
}

// The catalog name an entry stands for, or empty; throws on an entry named as a catalog
// file that is unsafe to take.
QString catalogNameOf(archive_entry *e, const QString &path, QString *folder)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList named = p.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (named.isEmpty())
        return QString();
    QString name;
    // The match ignores case but returns the list's own spelling, so differently written entries
    // end up under one name. It comes before the safety checks: an unsafe entry with a foreign
    // name is passed over, while one named like a catalog file stops the unpacking.
    for (const QString &c : catalogfiles::allFiles())
        if (named.last().compare(c, Qt::CaseInsensitive) == 0)
            name = c;
    if (name.isEmpty())
        return QString();   // not ours: ignored, never written
    const QStringList parts = safeEntryParts(e, path, false);
    QStringList rest = parts;
    // "./FILES.DB" counts as top level and "./data/FILES.DB" as folder "data"; "a/b/FILES.DB"
    // still has three parts and is ignored.
    rest.removeAll(QStringLiteral("."));
    if (rest.size() > 2)
        return QString();   // deeper than one folder: not the catalog
    *folder = rest.size() == 2 ? rest.first() : QString();
    return name;
}

// Writes all of buf, retrying short writes; errno set on failure.
bool writeAll(int fd, const char *buf, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, buf, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        buf += w;
        n -= size_t(w);
    }
    return true;
}

QString writeErrorText(int err, const QString &name, const QString &dir)
{
    // A used-up quota is reported like a full disk, as the remedy for the user is the same: make
    // room.
    if (err == ENOSPC || err == EDQUOT)
        return QStringLiteral("The disk is full: %1 cannot be unpacked into %2").arg(name, dir);
    return QStringLiteral("Cannot write %1 into %2: %3").arg(name, dir, QString::fromLocal8Bit(std::strerror(err)));
}

} // namespace

// Returns the files in archive order, each one complete. progress gets the bytes unpacked so far
// and the sum of the header sizes, which can be too low when a header gives none; returning false
// stops the work.
QList<TUnpackedFile> unpackCatalogArchive(const QString &archivePath, const QString &targetDir,
                                          const TUnpackLimits &limits,
                                          const std::function<bool(qint64, qint64)> &progress)
{
    // First pass: the headers only, to choose the entries; nothing is written.
    QList<Candidate> candidates;
    {
        ArchivePtr a = openArchive(archivePath);
        archive_entry *e = nullptr;
        // Counts every entry, the ignored ones too, so that the second pass arrives at the same
        // numbers.
        for (int index = 0;; ++index) {
            const int rc = archiveLib().read_next_header(a.get(), &e);
            if (rc == ARCHIVE_EOF)
                break;
            // A warning still leaves a usable header; only the codes below it, failed and fatal,
            // end the run. Failure at the very first header suggests that the file is no zip at
            // all, hence the other message.
            if (rc < ARCHIVE_WARN)
                throw EUpdateError(index == 0 ? QStringLiteral("The file is not a zip archive or is damaged: %1").arg(archiveError(a.get()))
                                              : QStringLiteral("The catalog archive is damaged: %1").arg(archiveError(a.get())));
            const QString path = entryPath(e);
            Candidate c;
            c.name = catalogNameOf(e, path, &c.folder);
            if (c.name.isEmpty())
                continue;
            c.index = index;
            c.path = path;
            // An unknown size is -1 and so passes the limit below; the bytes are counted again as
            // they are unpacked.
            c.size = archiveLib().entry_size_is_set(e) ? archiveLib().entry_size(e) : -1;
            if (c.size > limits.maxEntryBytes)
                throw EUpdateError(QStringLiteral("The archive's %1 would be %2, more than the limit of %3; refused")
                                       .arg(path, formatBytes(c.size), formatBytes(limits.maxEntryBytes)));
            candidates << c;
        }
    }

    // The folder of FILES.DB: the top level, else the one folder that holds it.
    QString folder;
    // Needed beside folder, because an empty folder name is a valid find: the top level.
    bool found = false;
    QStringList folders;
    for (const Candidate &c : candidates)
        if (c.name == catalogfiles::kFilesTable && !folders.contains(c.folder))
            folders << c.folder;
    // The top level wins even when a subfolder holds a FILES.DB too. Without one there, exactly
    // one folder may hold it: "a" alone is taken, "a" and "b" together are refused, as nothing
    // tells which is meant.
    if (folders.contains(QString())) {
        found = true;
    } else if (folders.size() == 1) {
        folder = folders.first();
        found = true;
    } else if (folders.size() > 1) {
        throw EUpdateError(QStringLiteral("The archive holds more than one catalog (FILES.DB in the folders %1)")
                               .arg(folders.join(QStringLiteral(", "))));
    }
    if (!found)
        throw EUpdateError(QStringLiteral("The archive holds no catalog: FILES.DB is missing"));
    QHash<int, Candidate> chosen;
    QHash<QString, QString> byName;
    qint64 announced = 0;
    for (const Candidate &c : std::as_const(candidates)) {
        if (c.folder != folder)
            continue;
        // Two entries of one folder can stand for the same name, such as "FILES.DB" and
        // "files.db", and would be written to the same target.
        if (byName.contains(c.name))
            throw EUpdateError(QStringLiteral("The archive holds %1 twice (\"%2\" and \"%3\")")
                                   .arg(c.name, byName.value(c.name), c.path));
        byName.insert(c.name, c.path);
        chosen.insert(c.index, c);
        // An unknown size adds nothing rather than taking one byte away.
        announced += std::max<qint64>(0, c.size);
    }
    // Only the tables must be there. Other names that catalogNameOf() accepts are unpacked when
    // present and not missed otherwise.
    for (const QString &table : catalogfiles::tableFiles())
        if (!byName.contains(table))
            throw EUpdateError(QStringLiteral("The archive holds no complete catalog: %1 is missing").arg(table));
    // Refuses on the headers' word alone, before a single byte is written; the loop below repeats
    // the test on the real data.
    if (announced > limits.maxTotalBytes)
        throw EUpdateError(QStringLiteral("The catalog in the archive would be %1, more than the limit of %2; refused")
                               .arg(formatBytes(announced), formatBytes(limits.maxTotalBytes)));

    // Second pass: the chosen entries' data, streamed into files of our own naming.
    QList<TUnpackedFile> written;
    ArchivePtr a = openArchive(archivePath);
    archive_entry *e = nullptr;
    qint64 total = 0;
    std::vector<char> buf(256 * 1024);
    const QByteArray dirName = QFile::encodeName(targetDir);
    // Stops after the last chosen entry, so whatever follows it is not read again. At least
    // FILES.DB was chosen, so the loop runs.
    for (int index = 0; written.size() < chosen.size(); ++index) {
        const int rc = archiveLib().read_next_header(a.get(), &e);
        if (rc == ARCHIVE_EOF)
            throw EUpdateError(QStringLiteral("The catalog archive changed while it was unpacked"));
        if (rc < ARCHIVE_WARN)
            throw EUpdateError(QStringLiteral("The catalog archive is damaged: %1").arg(archiveError(a.get())));
        const auto it = chosen.constFind(index);
        if (it == chosen.constEnd())
            continue;
        const Candidate &c = *it;
        // The file was opened anew and may have been replaced between the passes. The same number
        // must still carry the same path, or the choice made above no longer holds.
        if (entryPath(e) != c.path)
            throw EUpdateError(QStringLiteral("The catalog archive changed while it was unpacked"));
        TUnpackedFile out;
        out.name = c.name;
        out.entry = c.path;
        // Seconds and nanoseconds become milliseconds: 1000 s and 500000000 ns give 1000500.
        // Without a time in the archive, modified stays invalid and the file keeps the time it was
        // written.
        if (archiveLib().entry_mtime_is_set(e))
            out.modified = QDateTime::fromMSecsSinceEpoch(qint64(archiveLib().entry_mtime(e)) * 1000
                                                          + archiveLib().entry_mtime_nsec(e) / 1000000, Qt::UTC);
        // Built from the catalog name, not from the entry's path, so no text from the archive
        // reaches the file system.
        const QByteArray target = dirName + '/' + QFile::encodeName(c.name);
        // O_EXCL and O_NOFOLLOW: the folder is ours and fresh; anything already there is
        // someone else's doing and is not written through.
        const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            throw EUpdateError(writeErrorText(errno, c.name, targetDir));
        // Closes the file when anything in the loop below throws.
        struct FdCloser {
            int fd;
            ~FdCloser() { if (fd >= 0) ::close(fd); }
        } closer{fd};
        for (;;) {
            const la_ssize_t n = archiveLib().read_data(a.get(), buf.data(), buf.size());
            if (n == 0)
                break;
            if (n < 0)
                throw EUpdateError(QStringLiteral("The catalog archive is damaged: %1: %2").arg(c.path, archiveError(a.get())));
            // Counted and tested before the write, so a chunk that breaks a limit never reaches
            // the disk.
            out.size += n;
            total += n;
            if (out.size > limits.maxEntryBytes)
                throw EUpdateError(QStringLiteral("The archive's %1 unpacks to more than the limit of %2; refused")
                                       .arg(c.path, formatBytes(limits.maxEntryBytes)));
            if (total > limits.maxTotalBytes)
                throw EUpdateError(QStringLiteral("The catalog in the archive unpacks to more than the limit of %1; refused")
                                       .arg(formatBytes(limits.maxTotalBytes)));
            // The packed bytes read so far belong to the whole archive, hence the comparison with
            // total and not with this file's size. With maxRatio 100, 1000 packed bytes allow
            // 100000 unpacked ones. Below ratioFrom the ratio is not tested, since a small, very
            // regular file can exceed it harmlessly.
            const qint64 read = std::max<qint64>(1, archiveLib().filter_bytes(a.get(), -1));
            if (total >= limits.ratioFrom && double(total) > limits.maxRatio * double(read))
                throw EUpdateError(QStringLiteral("The archive's %1 unpacks to more than %2 times its packed size "
                                                  "(a zip bomb?); refused")
                                       .arg(c.path)
                                       .arg(limits.maxRatio));
            if (!writeAll(fd, buf.data(), size_t(n)))
                throw EUpdateError(writeErrorText(errno, c.name, targetDir));
            if (progress && !progress(total, announced))
                throw EOperationCancelled();
        }
        // Set after the last write, which would change the time again. Access and modification
        // time get the same value: 1000500 ms becomes 1000 s and 500000000 ns. A failure here is
        // ignored, as the contents are complete without it.
        if (out.modified.isValid()) {
            const qint64 ms = out.modified.toMSecsSinceEpoch();
            const timespec times[2] = {{time_t(ms / 1000), long(ms % 1000) * 1000000},
                                       {time_t(ms / 1000), long(ms % 1000) * 1000000}};
            ::futimens(fd, times);
        }
        // Some write errors show only when the data is forced to disk, so a file is listed as
        // written only after this.
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            closer.fd = -1;
            throw EUpdateError(writeErrorText(errno, c.name, targetDir));
        }
        // Already closed: the closer must not close the number again, when it may belong to
        // another file.
        closer.fd = -1;
        written << out;
    }
    return written;
}

// Looks at the first four bytes only: a zip begins with an entry's header or, when it holds no
// entries, with its end record. A file that cannot be opened or is shorter gives false.
bool isZipArchive(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(4);
    return head.startsWith("PK\x03\x04") || head.startsWith("PK\x05\x06");
}

// Writes each entry as it comes, as there is nothing to choose. The summary is returned only when
// the whole archive went through. Unlike the catalog's, this progress is in packed bytes against
// the size of the archive file.
TUnpackSummary unpackArchive(const QString &archivePath, const QString &targetDir, const TUnpackLimits &limits,
                             const std::function<bool(qint64, qint64)> &progress)
{
    TUnpackSummary summary;
    const QString what = QStringLiteral("The archive %1").arg(QFileInfo(archivePath).fileName());
    ArchivePtr a = openArchive(archivePath, what);
    const qint64 archiveSize = QFileInfo(archivePath).size();
    const QByteArray dirName = QFile::encodeName(targetDir);
    std::vector<char> buf(256 * 1024);
    archive_entry *e = nullptr;
    for (int index = 0;; ++index) {
        const int rc = archiveLib().read_next_header(a.get(), &e);
        if (rc == ARCHIVE_EOF)
            break;
        if (rc < ARCHIVE_WARN)
            throw EUpdateError(index == 0 ? QStringLiteral("%1 is not a zip archive or is damaged: %2").arg(what, archiveError(a.get()))
                                          : QStringLiteral("%1 is damaged: %2").arg(what, archiveError(a.get())));
        const QString path = entryPath(e);
        // Names go into messages and onto the disk, where a line break or escape character would
        // mislead. The message shows each one as a question mark: a line break between "a" and "b"
        // gives "a?b".
        for (const QChar c : path)
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                throw EUpdateError(QStringLiteral("The archive is unsafe: an entry's name holds a control character (\"%1\")")
                                       .arg(QString(path).replace(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")),
                                                                  QStringLiteral("?"))));
        QStringList parts = safeEntryParts(e, path, true);
        parts.removeAll(QStringLiteral("."));
        // An entry such as "./" names the target folder itself, which needs no making.
        if (parts.isEmpty())
            continue;
        // Folders are made as they are named, by the entry or as the parent of a file; never
        // through anything but folders of our own making.
        const bool folder = archiveLib().entry_filetype(e) == AE_IFDIR;
        QByteArray at = dirName;
        // A folder entry makes all its parts, a file entry all but the last: "a/b/c.txt" makes
        // "a", then "a/b". One that exists already is accepted, as an earlier entry may have made
        // it, but not counted.
        for (qsizetype i = 0; i + (folder ? 0 : 1) < parts.size(); ++i) {
            at += '/' + QFile::encodeName(parts[i]);
            if (::mkdir(at.constData(), 0755) == 0)
                ++summary.folders;
            else if (errno != EEXIST)
                throw EUpdateError(writeErrorText(errno, parts.mid(0, i + 1).join(u'/'), targetDir));
            struct stat st {};
            // mkdir reports a file or link of that name as existing too. lstat does not follow
            // links, so only a real folder passes: after a file "a", the entry "a/b" is refused.
            if (::lstat(at.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
                throw EUpdateError(QStringLiteral("The archive is unsafe: its entry \"%1\" goes through a file").arg(path));
        }
        if (folder)
            continue;
        const qint64 announced = archiveLib().entry_size_is_set(e) ? archiveLib().entry_size(e) : -1;
        if (announced > limits.maxEntryBytes)
            throw EUpdateError(QStringLiteral("The archive's %1 would be %2, more than the limit of %3; refused")
                                   .arg(path, formatBytes(announced), formatBytes(limits.maxEntryBytes)));
        // Joined from the checked parts instead of the raw path: "a\.\b.txt" is written as
        // "a/b.txt".
        const QByteArray target = dirName + '/' + QFile::encodeName(parts.join(u'/'));
        const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            // Duplicates are found by the file system, through O_EXCL, and so include names it
            // holds to be equal. This takes a target folder that starts empty: a file left there
            // earlier would give the same message.
            if (errno == EEXIST)
                throw EUpdateError(QStringLiteral("The archive holds \"%1\" twice").arg(path));
            throw EUpdateError(writeErrorText(errno, path, targetDir));
        }
        struct FdCloser {
            int fd;
            ~FdCloser() { if (fd >= 0) ::close(fd); }
        } closer{fd};
        qint64 size = 0;
        for (;;) {
            const la_ssize_t n = archiveLib().read_data(a.get(), buf.data(), buf.size());
            if (n == 0)
                break;
            if (n < 0)
                throw EUpdateError(QStringLiteral("%1 is damaged: %2: %3").arg(what, path, archiveError(a.get())));
            size += n;
            summary.bytes += n;
            if (size > limits.maxEntryBytes)
                throw EUpdateError(QStringLiteral("The archive's %1 unpacks to more than the limit of %2; refused")
                                       .arg(path, formatBytes(limits.maxEntryBytes)));
            // The sum runs over all files, so many small entries cannot get past the total limit
            // together.
            if (summary.bytes > limits.maxTotalBytes)
                throw EUpdateError(QStringLiteral("%1 unpacks to more than the limit of %2; refused")
                                       .arg(what, formatBytes(limits.maxTotalBytes)));
            const qint64 read = std::max<qint64>(1, archiveLib().filter_bytes(a.get(), -1));
            if (summary.bytes >= limits.ratioFrom && double(summary.bytes) > limits.maxRatio * double(read))
                throw EUpdateError(QStringLiteral("The archive's %1 unpacks to more than %2 times its packed size "
                                                  "(a zip bomb?); refused")
                                       .arg(path)
                                       .arg(limits.maxRatio));
            if (!writeAll(fd, buf.data(), size_t(n)))
                throw EUpdateError(writeErrorText(errno, path, targetDir));
            // Capped, so that the progress cannot pass its total. An empty file reports none, as
            // the loop ends before this.
            if (progress && !progress(std::min(read, archiveSize), archiveSize))
                throw EOperationCancelled();
        }
        // Passed on in full, without the rounding to milliseconds that the catalog's files get.
        if (archiveLib().entry_mtime_is_set(e)) {
            const timespec times[2] = {{time_t(archiveLib().entry_mtime(e)), archiveLib().entry_mtime_nsec(e)},
                                       {time_t(archiveLib().entry_mtime(e)), archiveLib().entry_mtime_nsec(e)}};
            ::futimens(fd, times);
        }
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            closer.fd = -1;
            throw EUpdateError(writeErrorText(errno, path, targetDir));
        }
        closer.fd = -1;
        ++summary.files;
    }
    return summary;
}
