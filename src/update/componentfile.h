// A file of the catalog as the downloads and the library see it: what the catalog said of it
// when it was chosen, where it is fetched from and where it goes in the library. The names
// come from the catalog, which is outside input: a name that would lead out of the library's
// folder is refused, never mended.
#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class TStore;
class TWorkControl;
struct TViewQuery;

struct TComponentFile {
    qint64 fileId = 0;
    QString fileName;   // as the catalog has it; a name holding "://" is a complete address
    QString orvDir;
    QString version;
    QDate date;         // the record's Changed, else its Created
    qint64 size = 0;    // FileSize; 0 or less: not known
    QString address;    // where it is fetched from (fileDownloadAddress)

    // The one way a record of FILES becomes a component file: the date is Changed, else
    // Created; the address the one the file-name row's link opens.
    static TComponentFile fromRecord(qint64 fileId, const QString &fileName, const QString &orvDir,
                                     const QString &version, const QDate &changed, const QDate &created, qint64 size);

    // How messages name it: the file name, or for a complete address its last part.
    QString displayName() const;
    // Whether the catalog describes another version of the file than other does: another
    // version text, date or size. differences, when given, gets what differs, for the user.
    bool differsFrom(const TComponentFile &other, QStringList *differences = nullptr) const;
};

// Where the file goes in the library: its folder (ORVDir, whose parts "/" separates) and its
// name, as a path below the library's folder, "/" between the parts. Empty, with *error set
// to one line saying why, when ORVDir or the name would lead out of the folder or cannot name
// a file there: an absolute path, a part "." or "..", a backslash, a control character, an
// empty name, or the library's own folder ".orvbrow" (in any part, any case, also as the
// folder it would be unpacked into).
// A file name that is itself an address must be an http or https one.
QString libraryPathOf(const TComponentFile &file, QString *error);

// The folder a zip archive at path (below the library's folder) is unpacked into, beside it:
// the name without ".zip", else the name with ".files".
QString unpackedFolderOf(const QString &path);

// Whether the address is one a download may fetch: http, https or file. Otherwise *error
// says so in one line.
bool isFetchableAddress(const QString &address, QString *error);

// The catalog's records of files, read from a catalog store on the caller's connection.
namespace catalogfilerecords {

// The files of the view (a table's TViewQuery) in its order; progress and cancel through
// control when given.
QList<TComponentFile> ofView(TStore *catalog, const TViewQuery &view, TWorkControl *control = nullptr);
// The records whose file name is name, letters compared without case (the catalog's index).
QList<TComponentFile> named(TStore *catalog, const QString &name);
// The record of the same file as `file` in this catalog: by file name, the one in the same
// ORVDir when there are several; none when the catalog has no file of that name.
std::optional<TComponentFile> find(TStore *catalog, const TComponentFile &file);

} // namespace catalogfilerecords
