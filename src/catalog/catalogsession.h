// One catalog as a program works with it: the four tables on one database (the window's
// connection and the worker's, opened and reopened together, so every reader of a session
// reads one file), the runner of its long work, and one busy state.
//
//   activity:  Idle ──load()──────────▶ Loading ─────┐
//               │ ──findText()────────▶ Searching ───┤
//               │ ──prepareFlags()────▶ Preparing ───┼──▶ Idle (then a reopen waiting for it)
//               │ ──startWork(Listing)─▶ Listing ────┤
//               └ ──reopen()──────────▶ Reopening ───┘
//   beside it:  no update ──startWork(Updating)──▶ an update ──▶ no update
//               search indexes missing ──(opened)──▶ indexing ──▶ indexed
//
// The busy state is the activity of the tables (one at a time) and whether an update runs.
// An update reads and writes only files of its own until it puts the new catalog in place,
// so it runs beside the tables' work: the user goes on browsing and searching the catalog
// in place meanwhile; what writes into that catalog (Prepare) or takes the tables away
// (loading, reopening) does not start while an update runs. canStart() is the one place that says
// what may start. A catalog replaced (by another program, or by the session's own update) is
// reopened only while the session is idle: noticed during work, the reopen waits for the work
// to end, so a result is always applied to the tables of the file it was read from.
//
// A catalog is browsed before its search indexes are built: the load imports the tables and
// their orders, and once the tables are open the session builds the rest beside them
// (Indexing, on a connection of its own). Searches and listings run meanwhile (more slowly);
// what writes into the store or replaces it waits for the indexes, as it waits for an update.
#pragma once

#include "catalog/catalogtables.h"
#include "db/textmatch.h"
#include "db/work.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

class TCatalogSession : public QObject
{
    Q_OBJECT

public:
    // Listing: reading the records of the files shown, for a command that works on all of them.
    // Indexing: building the search indexes beside the tables.
    enum class TActivity { Idle, Loading, Searching, Preparing, Updating, Reopening, Listing, Indexing };
    Q_ENUM(TActivity)

    // The catalog in folder (the program finds it once, at its start).
    explicit TCatalogSession(const QString &folder, QObject *parent = nullptr);
    // Cancels the work under way and waits for it to end.
    ~TCatalogSession() override;

    TCatalogTables &tables() { return *m_tables; }
    TWorkRunner &runner() { return *m_runner; }

public: // the busy state
    // The tables' activity; Updating (or Indexing) when they have none and an update (or the
    // indexing) runs.
    TActivity activity() const;
    // Neither the tables' work nor an update nor the indexing runs.
    bool isIdle() const { return m_activity == TActivity::Idle && !m_update && !m_indexing; }
    bool canStart(TActivity what) const;
    // The tables' work under way, if any; the update under way, if any.
    TWork *currentWork() const { return m_work; }
    TWork *updateWork() const { return m_update; }
    // The search indexes being built beside the tables, if they are.
    TWork *indexingWork() const { return m_indexing; }
    // Cancels the tables' work and the update.
    void cancelWork();

public: // opening
    // The catalog's folder; another one (where an update moved the catalog) counts from the
    // next opening.
    const QString &directory() const { return m_tables->folder(); }
    void setDirectory(const QString &folder) { m_tables->setFolder(folder); }
    // Whether opening the catalog now would import it or add indexes to it: long work that
    // load() does off this thread. When not, an open() within a moment does not look again.
    bool needsLoad() const;
    // Brings the catalog's store up to date (load the tables, finish an update a killed
    // program left) as work; open() afterwards. Loading meanwhile.
    TWork *load();
    // Opens the four tables (recovering and importing here when load() did not run first).
    void open();
    // What loading or opening had to say (a failed import that left the older catalog), once.
    QStringList takeWarnings();

public: // work
    // Runs body as work of the kind what when canStart(what) (else throws EDatabaseError).
    // When it has ended, apply runs (still busy: it may change the tables), then the session
    // is idle again, then `then` runs. here: the body runs now on this thread (it uses this
    // thread's connection) and both run before this returns. Updating: the work is the
    // session's update, beside the tables' work; its body must not use the tables.
    using TThen = std::function<void(TWork &)>;
    TWork *startWork(TActivity what, TWorkRunner::TBody body, TThen apply, TThen then, bool here = false);

    // The description search from the current file: moves Table1 to the match as
    // TDataSet::findText does once the work is Done. nullptr (and nothing runs) when the
    // end or begin flag in that direction is set.
    TWork *findText(bool forward, const TTextMatcher &matcher, TThen then);
    // "Prepare": false into every flag of the files of the view that is not true. Once Done,
    // Table1 stands on the last file; a record that saving requires more of stops it there
    // (the records before it keep their new values), and its failed save is the work's error.
    TWork *prepareFlags(TThen then);

public: // a catalog replaced by another program
    // Whether the store the tables read is no longer the one at its path.
    bool catalogReplaced() const;
    // Closes the tables and opens them on the catalog as it is now (Reopening meanwhile):
    // aboutToReopen() before, reopened() after, with why the tables could not be opened
    // (empty when they were). Runs the load as work first when the new catalog needs one,
    // so reopened() may come later.
    void reopen();
    // When the catalog was replaced: reopens it now when idle (then replacedReopened()
    // follows reopened()), else once the work under way has ended. True when it was
    // replaced: the caller must not write into it.
    bool reopenIfReplaced();
    // After the session's own update put a new catalog in place: reopens the tables on it (as
    // reopen(); no replacedReopened()) once the tables' work under way has ended, at once
    // when there is none; then `then` runs with reopened()'s error.
    void reopenAfterUpdate(std::function<void(const QString &error)> then);

signals:
    void activityChanged(TCatalogSession::TActivity activity);
    // Work of the session began (after activityChanged): its owner may show it.
    void workStarted(TWork *work);
    void aboutToReopen();
    void reopened(const QString &error);
    // The search indexes the catalog lacked are built (searches, counts and filters go their
    // quick ways from now on).
    void indexed();
    // reopenIfReplaced() reopened a catalog another program had replaced.
    void replacedReopened();

private:
    void setActivity(TActivity activity);
    void setUpdate(TWork *update);
    void setIndexing(TWork *indexing);
    // Builds the search indexes beside the tables, when the store lacks them and the session
    // is idle.
    void indexWhenIdle();
    void workEnded(TWork *work, const TThen &apply, const TThen &then);
    void reopen(bool replaced);
    void reopenNow(bool replaced);
    void afterIdle();

    std::unique_ptr<TCatalogTables> m_tables;
    TWorkRunner *m_runner;
    TActivity m_activity = TActivity::Idle;   // of the tables; never Updating
    TWork *m_work = nullptr;
    TWork *m_update = nullptr;
    TWork *m_indexing = nullptr;
    bool m_indexPending = false;
    bool m_replacedPending = false;
    // Until when needsLoad()'s look at an up-to-date store stands for open()'s.
    mutable QDeadlineTimer m_lookedFresh;
    // Set while the session's own update waits to be reopened; run after that reopen.
    std::function<void(const QString &)> m_afterUpdate;
    bool m_updateReopenPending = false;
    // What runs once the reopen under way has ended.
    std::function<void(const QString &)> m_reopenThen;
    QStringList m_warnings;
};
