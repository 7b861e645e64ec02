// Aliases name catalog folders; a database is the open store of one folder, shared by the
// tables that name the same alias.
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

class TDatabase
{
public:
    TDatabase(QString alias, QString directory, std::unique_ptr<TStore> store);
    ~TDatabase();
    const QString &aliasName() const { return m_alias; }
    const QString &directory() const { return m_directory; }
    TStore *store() const { return m_store.get(); }

    // Runs work with a second connection to the store, for work on another thread than the
    // one that uses store(): opened on first use and kept; one work at a time uses it, the
    // others wait their turn. It reads the same file as store() for as long as it lives.
    void useWorkerConnection(const std::function<void(TStore *)> &work);

private:
    QString m_alias, m_directory;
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
    // Opens (or shares) the store of the alias's folder, bringing it up to date with the
    // catalog's table files first. A shared store whose file was replaced since (a catalog
    // update) is not shared any more: the new one is opened.
    std::shared_ptr<TDatabase> openDatabase(const QString &alias);

    void setDefaultAliasDirectory(const QString &alias, const QString &directory);
    static QString configFile();
    // Writes alias=directory into the config file.
    static void saveAliasDirectory(const QString &alias, const QString &directory);

    // Brings the store at storePath up to date with the tables in directory (imports
    // them when needed). Installed by the import code; without it a store must exist.
    using CatalogLoader = std::function<void(const QString &directory, const QString &storePath)>;
    void setCatalogLoader(CatalogLoader loader) { m_loader = std::move(loader); }
    const CatalogLoader &catalogLoader() const { return m_loader; }

    // Drops the shared databases no table holds any more (tests reopen stores).
    void releaseUnused();

private:
    TSession() = default;
    QHash<QString, QString> m_defaults;
    QHash<QString, std::weak_ptr<TDatabase>> m_open;
    CatalogLoader m_loader;
};
