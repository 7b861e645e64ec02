// Putting a new catalog store (and, for an update, new table files) in place of the old one
// so that a kill at any moment leaves one of them whole. What comes in waits complete
// beside what it replaces (so every move is a rename on one file system). A journal
// listing the renames is made durable before the first one; whoever opens the catalog next
// finishes the renames (or, when that cannot be done, undoes them) before anything reads it.
//
// The old store moves away together with its -wal, -shm and -journal files, and the new
// store arrives without any: a program that still has the old store open keeps working
// on the old files (open files stay valid when renamed), and SQLite does not checkpoint or
// delete by name the log of a database file that has moved, so it never writes into the
// new store's files.
#pragma once

#include <QString>
#include <functional>
#include <memory>

class TFileLock;
class TImportLock;

// A fresh folder of ours inside a catalog folder (".orvbrow-update-XXXXXX"), removed with
// everything in it when destroyed. While it lives, a lock in it tells the recovery of other
// programs that it is in use.
class TStagingFolder
{
public:
    // Throws EDatabaseError: a read-only folder is named as such.
    explicit TStagingFolder(const QString &catalogDir);
    ~TStagingFolder();
    TStagingFolder(const TStagingFolder &) = delete;
    TStagingFolder &operator=(const TStagingFolder &) = delete;

    const QString &path() const { return m_path; }
    QString newTablesDir() const { return m_path + QStringLiteral("/new"); }
    QString newStorePath() const { return m_path + QStringLiteral("/store.sqlite"); }
    QString archivePath() const { return m_path + QStringLiteral("/archive.zip"); }

private:
    QString m_path;
    std::unique_ptr<TFileLock> m_owner;
};

// The exclusive lock the swap and the recovery hold on a catalog's store: the import lock
// (TImportLock), so that an update and the start-up import of any program exclude each
// other. It nests within one thread. waiting(text) is called while another program holds
// it; returning false gives up (EOperationCancelled). Empty when the store's folder cannot
// hold a lock file (read-only: nothing can be swapped there either).
std::unique_ptr<TImportLock> holdImportLock(const QString &storePath,
                                            const std::function<bool(const QString &)> &waiting = {});

// Called with the name of each step of a swap just before it is taken ("swap-0" … for the
// renames, "swap-done" once all are done): a test stops a program there.
using TSwapCheckpoint = std::function<void(const QString &point)>;

// Replaces the catalog tables of catalogDir (every spelling of the six names) by the files
// in staging.newTablesDir(), keeping an old file's spelling for its successor, and the store
// at storePath by staging.newStorePath(). Hold holdImportLock() around it. On failure the
// old catalog is put back and EDatabaseError says why.
void swapCatalog(const QString &catalogDir, const QString &storePath, const TStagingFolder &staging,
                 const TSwapCheckpoint &checkpoint = {});

// Puts the complete store at newStore (in the same folder) in place of the one at storePath,
// by the same journal. Hold holdImportLock() around it. Throws EDatabaseError; the old store
// then stays.
void replaceStore(const QString &newStore, const QString &storePath, const TSwapCheckpoint &checkpoint = {});

// Whether recoverCatalog() has anything to do: a journal or a staging folder is there (a
// look without the lock, cheap enough for every opening).
bool catalogNeedsRecovery(const QString &catalogDir, const QString &storePath);

// Finishes (or undoes) a swap a killed program left for the store at storePath (the store of
// catalogDir) and removes staging folders in catalogDir whose programs have ended. Hold
// holdImportLock() around it. Throws EDatabaseError when the catalog cannot be brought back
// to one whole catalog.
void recoverCatalog(const QString &catalogDir, const QString &storePath);
