// The library of fetched components: one folder, by default
// $XDG_DATA_HOME/orvbrow/components, holding each file at <ORVDir>/<name> (written as a
// partial file in .orvbrow/partial/ and moved there only when whole), a zip archive's files
// unpacked beside it when
// asked for, and a store of its own, .orvbrow/library.sqlite: per fetched file what the
// catalog said of it then (file id and name, version, date, size), where it is, its SHA-256
// and when it was fetched; the validators of partial files, so that a download resumes
// where it stopped; and the download queue, so that it survives the program. Files that were
// refused (a size the catalog disagrees with, a web page) are put aside in
// .orvbrow/rejected/, never among the good ones.
//
// The store is the library's own, apart from the catalog's: a catalog update replaces the
// catalog's store wholesale and leaves the library as it is. Each TLibrary object is one
// connection, used by one thread; work on another thread makes a TLibrary of its own.
#pragma once

#include "update/componentfile.h"
#include "update/download.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

class TStore;

// The library's settings, from the program's settings file (orvbrow.ini):
//   [Downloads]
//   Folder=/path/to/library     the library's folder (default $XDG_DATA_HOME/orvbrow/components)
//   Concurrent=3                downloads at a time, 1 to 8
//   Unpack=false                unpack a fetched zip archive into a folder beside it
struct TLibrarySettings {
    QString folder = defaultFolder();
    int concurrent = 3;
    bool unpack = false;

    static QString defaultFolder();
    // The settings of a settings file; the defaults where it says nothing (or something
    // unusable, with a warning in the log).
    static TLibrarySettings load(const QString &settingsFile);
};

struct TLibraryEntry {
    QString path;           // below the library's folder, "/" between the parts
    TComponentFile file;    // what the catalog said of it when it was fetched
    qint64 bytes = 0;       // the file's size on the disk
    QByteArray sha256;      // lower-case hex
    QDateTime fetched;      // UTC
    QString unpacked;       // the folder it was unpacked into, below the library's; empty: none
};

// A fetched file against the catalog as it is now.
struct TLibraryStatus {
    enum class TState { Current, UpdateAvailable, NotInCatalog };
    TState state = TState::Current;
    TComponentFile now;          // the catalog's record of the file (unless NotInCatalog)
    QStringList differences;     // for UpdateAvailable: "version 1.0 → 1.1", ...

    // "Update available", "Not in the catalog" or empty.
    QString text() const;
};

// A download kept in the queue across runs.
struct TQueuedDownload {
    enum class TState { Queued, Paused, Failed };
    qint64 id = 0;
    TComponentFile file;
    QString path;
    bool unpack = false;
    TState state = TState::Queued;
    QString error;
};

// What a library holds, read once, to tell of many catalog files quickly whether each is
// there as the catalog describes it now: its entry says what the catalog says, and its file
// is still there, whole. A plain value, for any thread.
class TLibraryHoldings
{
public:
    TLibraryHoldings(QString folder, const QList<TLibraryEntry> &entries);
    // Where the library holds the file as described (relative to its folder); empty when it
    // does not.
    QString heldPath(const TComponentFile &file) const;

private:
    QString m_folder;
    QHash<QString, TLibraryEntry> m_byPath;
};

class TLibrary
{
public:
    explicit TLibrary(QString folder);
    ~TLibrary();
    TLibrary(const TLibrary &) = delete;
    TLibrary &operator=(const TLibrary &) = delete;

public: // where things are
    const QString &folder() const { return m_folder; }
    QString storePath() const;
    QString absolutePath(const QString &path) const;
    // The file being fetched, and the folder an archive is unpacked into before it is put in
    // place: in the library's own folder, named after the path.
    QString partPath(const QString &path) const;
    QString stagingPath(const QString &path) const;
    QString rejectedPath(const QString &path) const;   // where a refused file is put aside
    QString rejectedFolder() const;
    // What is put aside, and taking it away.
    struct TRejected {
        int files = 0;
        qint64 bytes = 0;
    };
    TRejected rejected() const;
    TRejected clearRejected();
    // Takes the oldest files put aside away until they hold at most maxBytes; keep goes last.
    void trimRejected(qint64 maxBytes, const QString &keep = QString());
    // Whether the library has a store yet (nothing was ever fetched or queued otherwise).
    bool exists() const;
    // Throws EUpdateError with one line when the folder cannot be made or written.
    void checkWritable() const;

public: // fetched files
    QList<TLibraryEntry> entries();
    std::optional<TLibraryEntry> entry(const QString &path);
    TLibraryHoldings holdings() { return TLibraryHoldings(m_folder, entries()); }
    // Whether the library holds this one file as the catalog describes it (one look-up).
    bool holds(const TComponentFile &file);
    // Adds the entry, or replaces the one of the same path.
    void record(const TLibraryEntry &entry);
    // Deletes the entry's file and unpacked folder, and the entry.
    void remove(const QString &path);

public: // partial files
    TArchiveVersion partialVersion(const QString &path);
    void setPartialVersion(const QString &path, const TArchiveVersion &version);
    void forgetPartial(const QString &path);

public: // the queue
    // The queue's changes of a scope written together (one commit, not one a change), as
    // long as a batch object lives; its failures are the changes' own.
    class TBatch
    {
    public:
        explicit TBatch(TLibrary &library);
        ~TBatch();
        TBatch(const TBatch &) = delete;
        TBatch &operator=(const TBatch &) = delete;

    private:
        TStore *m_store = nullptr;
    };
    QList<TQueuedDownload> queue();
    qint64 addToQueue(const TQueuedDownload &download);
    void setQueueState(qint64 id, TQueuedDownload::TState state, const QString &error = QString());
    void removeFromQueue(qint64 id);

public: // against the catalog
    // Each entry against the catalog's record of the same file (catalogfilerecords::find).
    static QList<TLibraryStatus> compare(const QList<TLibraryEntry> &entries, TStore *catalog);
    // The fetched files whose catalog record now differs (another version, date or size),
    // with what the catalog says now.
    QList<std::pair<TLibraryEntry, TLibraryStatus>> updatesAvailable(TStore *catalog);

private:
    // The store, opened on first use (made when create); nullptr when there is none yet.
    TStore *store(bool create);

    QString m_folder;
    std::unique_ptr<TStore> m_store;
};
