// The lock that lets one program at a time load a catalog into its store.
#pragma once

#include <QString>
#include <functional>

// An exclusive, process-wide lock on the import of one store (a lock file beside the store,
// "<store>.lock", held with an OS advisory lock so a killed holder releases it by itself).
// Within one program the thread that holds it may take it again (the locks nest); other
// threads wait as other programs do.
class TImportLock
{
public:
    // Waits until held. `waiting` is called about every 100 ms while another program holds it
    // (with a text such as "Waiting for another program to finish loading the catalog…");
    // returning false from it gives up, and the constructor throws EDatabaseError. It also
    // throws when the lock file cannot be made (a folder that cannot be written).
    explicit TImportLock(const QString &storePath, std::function<bool(const QString &)> waiting = {});
    ~TImportLock();   // releases
    TImportLock(const TImportLock &) = delete;
    TImportLock &operator=(const TImportLock &) = delete;

    static QString lockPath(const QString &storePath);
    // Whether another program (or thread) holds the lock now; never waits.
    static bool heldElsewhere(const QString &storePath);

private:
    QString m_key;
};
