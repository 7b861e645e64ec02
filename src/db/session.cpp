/*
 * Resolves aliases to folders and hands out shared databases for them. openDatabase() resolves the
 * folder anew on each call, then reuses the database remembered in m_open only if folder, store
 * path and file still match; database() just looks there and opens nothing. Each database has a
 * second connection, made on demand and guarded by its own mutex. The session's maps carry no
 * lock, so a call that changes them must not overlap with another that uses them.
 */
#include "db/session.h"

#include "db/store.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

std::shared_ptr<TDatabase> TDatabase::open(const QString &alias, const QString &directory, const QString &storePath)
{
    // The constructor is private, out of reach of std::make_shared. If the store fails to open,
    // the half-built database is released here.
    std::shared_ptr<TDatabase> db(new TDatabase);
    db->m_alias = alias;
    db->m_directory = directory;
    db->m_path = storePath;
    db->m_store = TStore::open(storePath);
    return db;
}

// Defined here because the header only declares TStore, and destroying the unique_ptr members
// needs the complete type.
TDatabase::~TDatabase() = default;

bool TDatabase::wasReplaced() const
{
    return m_store->fileWasReplaced();
}

void TDatabase::useWorkerConnection(const std::function<void(TStore *)> &work)
{
    // Held until work returns, so work must not call useWorkerConnection on the same database: the
    // mutex is not recursive and the thread would wait for itself.
    const std::lock_guard<std::mutex> lock(m_workerMutex);
    if (!m_worker) {
        // Opened by path, so it must be told apart from a file another program put there
        // since: rows and keys from two files would not match.
        std::unique_ptr<TStore> worker;
        try {
            worker = TStore::open(m_path);
        } catch (const EDatabaseError &) {
            // In the middle of another program's swap the path may name no file at all.
            if (m_store->fileWasReplaced())
                throw EStoreReplaced(TStore::replacedMessage());
            throw;
        }
        if (!worker->sameFileAs(*m_store))
            throw EStoreReplaced(TStore::replacedMessage());
        // Kept only after the check has passed; after a throw m_worker stays empty and the next
        // call tries again.
        m_worker = std::move(worker);
    }
    work(m_worker.get());
}

TSession &TSession::instance()
{
    static TSession session;
    return session;
}

QString TSession::configFile()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.config");
    return dir + QStringLiteral("/orvbrow/aliases.ini");
}

void TSession::saveAliasDirectory(const QString &alias, const QString &directory)
{
    QSettings ini(configFile(), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Aliases"));
    ini.setValue(alias, directory);
    ini.endGroup();
    ini.sync();
    // setValue only changes memory; the write happens in sync(), so the status means something
    // only after it.
    if (ini.status() != QSettings::NoError)
        throw EDatabaseError(QStringLiteral("Cannot write the engine settings %1").arg(configFile()));
}

QString TSession::aliasDirectory(const QString &alias) const
{
    if (alias.isEmpty())
        throw EDatabaseError(QStringLiteral("No database alias given"));
    const QByteArray env = qgetenv(("ORVBROW_ALIAS_" + alias.toUpper()).toLocal8Bit().constData());
    QString dir;
    if (!env.isEmpty()) {
        dir = QString::fromLocal8Bit(env);
    } else {
        const QString file = configFile();
        if (QFileInfo::exists(file)) {
            QSettings ini(file, QSettings::IniFormat);
            ini.beginGroup(QStringLiteral("Aliases"));
            // Key lookup in an INI file can depend on case, hence the comparison by hand. The loop
            // does not stop at a match: of keys differing only in case, the last one listed
            // counts.
            for (const QString &key : ini.childKeys())
                if (key.compare(alias, Qt::CaseInsensitive) == 0)
                    dir = ini.value(key).toString();
            ini.endGroup();
        }
        // An empty entry counts as none and falls through to the defaults, just as an empty
        // environment variable falls through to the file.
        if (dir.isEmpty()) {
            for (auto it = m_defaults.begin(); it != m_defaults.end(); ++it)
                if (it.key().compare(alias, Qt::CaseInsensitive) == 0)
                    dir = it.value();
        }
    }
    if (dir.isEmpty())
        throw EDatabaseError(QStringLiteral("Unknown database alias '%1'. Name its catalog folder in the environment "
                                            "variable ORVBROW_ALIAS_%2, or add the line \"%1=/path/to/folder\" "
                                            "under [Aliases] in %3.")
                                 .arg(alias, alias.toUpper(), configFile()));
    // A relative folder is taken from the current directory. One normal form, /data/x for
    // /data/y/../x, lets openDatabase() compare folders as plain strings.
    return QDir::cleanPath(QDir(dir).absolutePath());
}

TDatabaseDesc TSession::describeDatabase(const QString &alias) const
{
    return TDatabaseDesc{alias, aliasDirectory(alias), QStringLiteral("PARADOX")};
}

void TSession::setDefaultAliasDirectory(const QString &alias, const QString &directory)
{
    m_defaults.insert(alias, directory);
}

std::shared_ptr<TDatabase> TSession::openDatabase(const QString &alias, const QString &storePath)
{
    const QString dir = aliasDirectory(alias);
    if (!QFileInfo(dir).isDir())
        throw EDatabaseError(QStringLiteral("The folder %1 of the alias '%2' does not exist").arg(dir, alias));
    const QString key = alias.toUpper();
    // A store another program (or an update of ours) has put a new one in place of is left
    // to the tables that still hold it; whoever opens the database now gets the new one.
    if (auto db = m_open.value(key).lock();
        db && db->directory() == dir && db->store()->path() == storePath && !db->wasReplaced())
        return db;
    auto db = TDatabase::open(alias, dir, storePath);
    // A weak reference, so the database closes when its last user lets go. An older one under the
    // same key is forgotten here but lives on for its holders.
    m_open.insert(key, db);
    return db;
}

std::shared_ptr<TDatabase> TSession::database(const QString &alias) const
{
    auto db = m_open.value(alias.toUpper()).lock();
    if (!db || db->wasReplaced())
        return nullptr;
    return db;
}
