/*
 * Turns catalog records into component files and decides where each may be stored and whether its
 * address may be fetched. Rows read by the queries at the end pass through one column list and one
 * conversion, which also works out the download address. Names stay as the catalog gives them
 * until a library path is asked for; then folder and name are checked part by part, and again
 * together with the folder an archive would unpack into. Refusals come back as an empty or false
 * result with a one-line reason, and the error text is left untouched on success.
 */
#include "update/componentfile.h"

#include "catalog/catalogschema.h"
#include "db/store.h"
#include "db/viewquery.h"
#include "db/work.h"
#include "update/addresses.h"

#include <QLocale>
#include <QUrl>

namespace {

// The parts of a path the catalog gives, or empty with *error set.
QStringList safeParts(const QString &text, const QString &what, bool allowEmpty, QString *error)
{
    // Returns an empty list so that a check can report and leave in one statement; why completes
    // the sentence, as in: The file name "a\b" holds a backslash.
    auto refuse = [&](const QString &why) {
        *error = QStringLiteral("The %1 \"%2\" %3; the file is not fetched").arg(what, text, why);
        return QStringList();
    };
    if (text.isEmpty()) {
        if (!allowEmpty)
            return refuse(QStringLiteral("is empty"));
        // An allowed empty text gives the same empty list as a refusal, so callers must test the
        // error text, not the list.
        return {};
    }
    // Checked before the other rules, because their messages quote the text as it is; here each
    // control character is shown as "?", which keeps the message on one line.
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            QString shown = text;
            for (QChar &d : shown)
                if (d.unicode() < 0x20 || d.unicode() == 0x7f)
                    d = u'?';
            *error = QStringLiteral("The %1 \"%2\" holds a control character; the file is not fetched").arg(what, shown);
            return {};
        }
    if (text.contains(QLatin1Char('\\')))
        return refuse(QStringLiteral("holds a backslash"));
    // The colon test catches drive forms such as "C:/x" and "C:x", which do not start with a
    // slash.
    if (text.startsWith(QLatin1Char('/')) || (text.size() > 1 && text.at(1) == QLatin1Char(':')))
        return refuse(QStringLiteral("is an absolute path"));
    // The split keeps empty parts, so "a//b" and "a/" are refused below instead of being shortened
    // to another path.
    const QStringList parts = text.split(QLatin1Char('/'));
    for (const QString &p : parts) {
        if (p.isEmpty())
            return refuse(QStringLiteral("has an empty part"));
        if (p == QLatin1String(".") || p == QLatin1String(".."))
            return refuse(QStringLiteral("leads out of its folder"));
    }
    return parts;
}

// The columns the file records are read from, in this order.
QString recordColumns()
{
    using namespace catalogschema;
    // fromRow reads these by position: a column added, removed or moved here must be changed there
    // too.
    return QStringList{kFileID, kFileName, kORVDir, kFileVersion, kChanged, kCreated, kFileSize}.join(u", ");
}

TComponentFile fromRow(const TStatement &s)
{
    return TComponentFile::fromRecord(s.int64(0), s.text(1), s.text(2), s.text(3), s.value(4, TFieldType::ftDate).toDate(),
                                      s.value(5, TFieldType::ftDate).toDate(), s.int64(6));
}

} // namespace

TComponentFile TComponentFile::fromRecord(qint64 fileId, const QString &fileName, const QString &orvDir,
                                          const QString &version, const QDate &changed, const QDate &created, qint64 size)
{
    TComponentFile f;
    f.fileId = fileId;
    f.fileName = fileName;
    f.orvDir = orvDir;
    f.version = version;
    // When neither date is valid the result is an invalid date, which differsFrom compares like
    // any other value.
    f.date = changed.isValid() ? changed : created;
    f.size = size;
    f.address = fileDownloadAddress(f.fileName, f.orvDir);
    return f;
}

QString TComponentFile::displayName() const
{
    if (!fileName.contains(QStringLiteral("://")))
        return fileName;
    // An address ending in "/" has no last part and is shown whole.
    const QString last = QUrl(fileName).fileName();
    return last.isEmpty() ? fileName : last;
}

bool TComponentFile::differsFrom(const TComponentFile &other, QStringList *differences) const
{
    // Each entry reads from other to this file, so the earlier record belongs in other.
    QStringList d;
    if (version.trimmed() != other.version.trimmed())
        d << QStringLiteral("version %1 → %2").arg(other.version.trimmed(), version.trimmed());
    if (date != other.date)
        d << QStringLiteral("date %1 → %2")
                 .arg(other.date.toString(Qt::ISODate), date.toString(Qt::ISODate));
    if (size != other.size)
        d << QStringLiteral("size %1 → %2").arg(QLocale::c().toString(other.size), QLocale::c().toString(size));
    // Replaces whatever the list held, so it ends up empty when nothing differs.
    if (differences)
        *differences = d;
    return !d.isEmpty();
}

QString unpackedFolderOf(const QString &path)
{
    // "a/b.zip" gives "a/b" and "tool.exe" gives "tool.exe.files". A file named just ".zip" would
    // leave no folder name, so it takes the suffix as well: "a/.zip.files".
    if (path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive) && path.size() > 4
        && !path.endsWith(QLatin1String("/.zip"), Qt::CaseInsensitive))
        return path.left(path.size() - 4);
    return path + QStringLiteral(".files");
}

QString libraryPathOf(const TComponentFile &file, QString *error)
{
    QString name = file.fileName;
    if (name.contains(QStringLiteral("://"))) {
        // A complete address in the record: only one of the web's. A file address of the
        // machine comes from the user (the download root of the settings), never a record,
        // or a shared library would hand out any file its owner can read.
        const QUrl url(name);
        const QString scheme = url.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
            *error = QStringLiteral("The file name \"%1\" is not an http or https address; the file is not fetched")
                         .arg(file.fileName);
            return QString();
        }
        // The file keeps the last part of its path, decoded (so that an encoded slash cannot
        // hide a part of its own).
        const QString encoded = url.path(QUrl::FullyEncoded);
        name = url.isValid() ? QUrl::fromPercentEncoding(encoded.mid(encoded.lastIndexOf(u'/') + 1).toUtf8()) : QString();
        if (name.isEmpty()) {
            *error = QStringLiteral("The address \"%1\" names no file; the file is not fetched").arg(file.fileName);
            return QString();
        }
    }
    // Starts empty and is the only sign of failure, since a file without ORVDir rightly has no
    // folder parts.
    QString why;
    const QStringList dir = safeParts(file.orvDir, QStringLiteral("folder (ORVDir)"), true, &why);
    if (!why.isEmpty()) {
        *error = why;
        return QString();
    }
    const QStringList parts = safeParts(name, QStringLiteral("file name"), false, &why);
    if (!why.isEmpty()) {
        *error = why;
        return QString();
    }
    // The name ".orvbrow.zip" passes as a path, but would unpack into ".orvbrow"; hence both
    // candidates are tested.
    const QString path = (dir + parts).join(u'/');
    // Neither the file nor the folder it may be unpacked into is the library's own folder
    // or inside it, in any part and any case.
    for (const QString &candidate : {path, unpackedFolderOf(path)})
        for (const QString &part : candidate.split(u'/'))
            if (part.compare(QLatin1String(".orvbrow"), Qt::CaseInsensitive) == 0) {
                *error = QStringLiteral("The file \"%1\" would go into the library's own folder; the file is not fetched")
                             .arg(path);
                return QString();
            }
    return path;
}

bool isFetchableAddress(const QString &address, QString *error)
{
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    // A web address needs a host and a file address a local path. File addresses pass here, though
    // libraryPathOf refuses them as a record's file name.
    const bool ok = url.isValid()
                    && (((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty())
                        || (scheme == QLatin1String("file") && !url.toLocalFile().isEmpty()));
    if (!ok)
        *error = QStringLiteral("The address %1 is not an http, https or file address; it is not fetched").arg(address);
    return ok;
}

namespace catalogfilerecords {

QList<TComponentFile> ofView(TStore *catalog, const TViewQuery &view, TWorkControl *control)
{
    // Filled by where() and bound to both queries below, which share the same condition.
    std::vector<QVariant> params;
    const QString where = view.where(nullptr, params);
    QList<TComponentFile> files;
    // Stays alive until the return, so the count and the rows are read under the same read.
    TStoreRead read(catalog);
    qint64 total = 0;
    if (control) {
        TQuery count(catalog, QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(view.table, where));
        count->bindAll(params);
        if (count->step())
            total = count->int64(0);
        control->setProgress(0, total);
    }
    TQuery q(catalog, QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %4")
                          .arg(recordColumns(), view.table, where, view.orderBy(false)));
    q->bindAll(params);
    while (q->step()) {
        files << fromRow(*q);
        // With 2500 records this runs at 1024 and 2048, keeping the cost per row low while a long
        // read can still be cancelled.
        if (control && files.size() % 1024 == 0) {
            control->checkCancelled();
            control->setProgress(files.size(), total);
        }
    }
    return files;
}

QList<TComponentFile> named(TStore *catalog, const QString &name)
{
    QList<TComponentFile> files;
    // NOCASE folds ASCII letters only. The rowid order makes the result repeatable, which find
    // relies on when it falls back to the first record.
    TQuery q(catalog, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? COLLATE NOCASE ORDER BY rowid")
                          .arg(recordColumns(), catalogschema::kFiles, catalogschema::kFileName));
    q->bind(1, name);
    while (q->step())
        files << fromRow(*q);
    return files;
}

std::optional<TComponentFile> find(TStore *catalog, const TComponentFile &file)
{
    const QList<TComponentFile> all = named(catalog, file.fileName);
    if (all.isEmpty())
        return std::nullopt;
    // The folder must match exactly, case included; otherwise the record with the lowest rowid
    // stands for the file, as when it moved to another folder.
    for (const TComponentFile &f : all)
        if (f.orvDir == file.orvDir)
            return f;
    return all.first();
}

} // namespace catalogfilerecords
