// Aliases name database folders; a database is one store file opened for the tables that
// name the same alias.
//
// An alias resolves, in this order, to: the environment variable ORVBROW_ALIAS_<ALIAS>
// (alias in upper case), the entry <alias>=<folder> in the [Aliases] group of
// $XDG_CONFIG_HOME/orvbrow/aliases.ini, and the built-in default the program registers
// (the bundled sample catalog).
#pragma once

#include "db/dbtypes.h"

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

class TStore;

struct TDatabaseDesc {
    QString name;        // the alias
    QString directory;   // the folder it names
    QString driver;      // "PARADOX": what the folder holds
};

// One store file, through two connections: the one of the thread that opened it (store()),
// and one for work on another thread (useWorkerConnection). Both read the same file for as
// long as the database lives, also when another program puts a new store in its place: the
// second connection is opened when first used, and only on the file the first one has open.
class TDatabase
{
public:
    // Opens the first connection; throws EDatabaseError naming the file and the reason.
    static std::shared_ptr<TDatabase> open(const QString &alias, const QString &directory, const QString &storePath);
    ~TDatabase();
    TDatabase(const TDatabase &) = delete;
    TDatabase &operator=(const TDatabase &) = delete;

    const QString &aliasName() const { return m_alias; }
    const QString &directory() const { return m_directory; }
    TStore *store() const { return m_store.get(); }
    // Whether another file is now at the store's path (an update replaced the catalog).
    bool wasReplaced() const;

    // Runs work with the second connection, on any thread; one work at a time uses it, the
    // others wait their turn. Throws EStoreReplaced when the file at the path is no longer
    // the one store() reads (another program put a new catalog in place): open it again.
    void useWorkerConnection(const std::function<void(TStore *)> &work);

private:
    TDatabase() = default;
    QString m_alias, m_directory, m_path;
    std::unique_ptr<TStore> m_store;
    std::mutex m_workerMutex;
    std::unique_ptr<TStore> m_worker;
};

class TSession
{
public:
    static TSession &instance();

    // The folder an alias names; throws EDatabaseError saying how to set it when none.
    QString aliasDirectory(const QString &alias) const;
    TDatabaseDesc describeDatabase(const QString &alias) const;

    void setDefaultAliasDirectory(const QString &alias, const QString &directory);
    static QString configFile();
    // Writes alias=directory into the config file.
    static void saveAliasDirectory(const QString &alias, const QString &directory);

    // The database of the store at storePath for the alias: the one already open for them,
    // unless its file was replaced since, else a new one. Tables that name the alias and
    // were given no database of their own open it (TTable::open).
    std::shared_ptr<TDatabase> openDatabase(const QString &alias, const QString &storePath);
    // The database last opened for the alias that is still in use and still reads the file
    // at its path; none otherwise.
    std::shared_ptr<TDatabase> database(const QString &alias) const;

private:
    TSession() = default;
    QHash<QString, QString> m_defaults;
    QHash<QString, std::weak_ptr<TDatabase>> m_open;   // by alias in upper case
};
