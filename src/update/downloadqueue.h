// The downloads of components a program has under way: a queue of files to fetch into the
// library, a few at a time (the setting's number), each a work of the queue's own runner
// (fetchComponent as its body) with its progress, pause (a cancel that keeps the bytes so
// far) and resume, cancel, and retry. The queue is kept in the library's store as it
// changes, so that what was queued or paused is there again after the program ended, even
// when it was killed; what ran then is queued again.
//
//   item states:  Queued ──(a place free)──▶ Running ──▶ Done (in the library)
//                   ▲  │                       │  │
//                   │  └────pause()──┐  pause()│  └──(failed)──▶ Failed
//                   │                ▼         ▼                    │
//                   └────resume()── Paused ◀───┘                    │
//                   └────────────────────────────────retry()────────┘
//   cancel() takes an item of any state but Done out of the queue and deletes its bytes.
//   A running item paused or cancelled is Pausing or Cancelling until its work has ended.
#pragma once

#include "db/work.h"
#include "update/fetch.h"
#include "update/library.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class TDownloadQueue : public QObject
{
    Q_OBJECT

public:
    // Pausing and Cancelling: its work was asked to stop and has not ended yet. Resume
    // pressed meanwhile is kept: the download is queued again once its work has ended.
    enum class TState { Queued, Running, Paused, Failed, Done, Pausing, Cancelling };
    Q_ENUM(TState)

    struct TItem {
        qint64 id = 0;
        TComponentFile file;
        QString path;            // in the library; empty when the file's names were refused
        bool unpack = false;
        TState state = TState::Queued;
        QString error;           // for Failed: why, in one line
        QString stage;           // while it runs: what it does now
        QString note;            // while it runs: a passing remark (a wait before trying again)
        qint64 received = 0;     // bytes
        qint64 total = 0;        // bytes; 0: not known
        double rate = 0;         // bytes per second
        QString location;        // for Done: the file's path
        // Since when it waits to be fetched: what another program fetched since is not
        // fetched again.
        QDateTime queuedAt;

        // Since when (ms since the epoch) it waits for its server, which says nothing; 0 while
        // data comes.
        qint64 waitingSince = 0;

        // Seconds until it is done at the present rate; -1 when that cannot be told (also
        // while it waits for its server).
        qint64 secondsLeft() const;
        // Whether it runs and waits for its server (the note says for how long).
        bool waiting() const { return state == TState::Running && waitingSince > 0; }
    };

    explicit TDownloadQueue(TLibrarySettings settings, QObject *parent = nullptr);
    // Stops what runs, keeping its bytes; the queue kept in the store has it as queued.
    ~TDownloadQueue() override;

    const TLibrarySettings &settings() const { return m_settings; }
    // The library, on this thread's connection.
    TLibrary &library() { return *m_library; }
    TWorkRunner &runner() { return *m_runner; }
    int maxRunning() const { return m_settings.concurrent; }
    void setMaxRunning(int n);
    // For tests: the waits of the fetches' further tries, and their limits.
    void setRetryDelays(QList<int> ms) { m_retryDelays = std::move(ms); }
    void setDownloadLimits(const TDownloadLimits &limits) { m_limits = limits; }

public: // the queue
    // Brings back the queue the library keeps (queued, paused, failed) and starts what was
    // queued. Once, before anything is added.
    void restore();
    // Queues downloads of the files (unpacked when unpack says so, else as the settings say).
    // A file already queued or running is not queued twice; one paused or failed is queued
    // again. The items' ids, in the order of the files.
    QList<qint64> enqueue(const QList<TComponentFile> &files, std::optional<bool> unpack = std::nullopt);
    void pause(qint64 id);
    void pause(const QList<qint64> &ids);
    void resume(qint64 id);
    void retry(qint64 id) { resume(id); }
    void cancel(qint64 id);
    // The same for many at once, in time in proportion to them.
    void resume(const QList<qint64> &ids);
    void cancel(const QList<qint64> &ids);
    void pauseAll();
    // Done items leave the list.
    void clearFinished();

    QList<TItem> items() const { return m_items; }
    const TItem *item(qint64 id) const;
    int count(TState state) const;
    int runningCount() const { return count(TState::Running); }
    // Whether something runs or waits to.
    bool isActive() const { return holdingWork() + count(TState::Queued) > 0; }
    // Items whose work has not ended: running, pausing, cancelling.
    int holdingWork() const { return int(m_works.size()); }

signals:
    void itemAdded(qint64 id);
    void itemChanged(qint64 id);
    // Many items changed by one command (Pause, Resume, Cancel of many), in the queue's order.
    void itemsChanged(const QList<qint64> &ids);
    void itemRemoved(qint64 id);
    // A file came into the library, or left it.
    void libraryChanged();
    void activeChanged(bool active);

private:
    TItem *find(qint64 id);
    void pauseOne(qint64 id);
    // Paused and failed items queued again, without starting any.
    void requeue(const QList<qint64> &ids);
    void append(const TItem &item);
    void removeItems(const std::function<bool(const TItem &)> &leaves);
    void schedule();
    void start(TItem &item);
    void ended(qint64 id, TWork *work, const std::shared_ptr<TFetchResult> &result);
    void setState(TItem &item, TState state, const QString &error = QString());
    void deletePartial(const TItem &item);
    void forget(qint64 id);   // out of the queue the library keeps
    void notifyActive();
    // Changes of a command's items told once, together, when it is done.
    class TChanges;
    void changed(qint64 id);

    TLibrarySettings m_settings;
    std::unique_ptr<TLibrary> m_library;
    TWorkRunner *m_runner;
    QList<TItem> m_items;
    // Where each item stands in m_items; emptied when items leave, made again on the next
    // look-up.
    QHash<qint64, qsizetype> m_at;
    QHash<qint64, QPointer<TWork>> m_works;
    QSet<qint64> m_resumeAfterPause;
    QList<int> m_retryDelays = TFetchRequest().retryDelaysMs;
    TDownloadLimits m_limits = TFetchRequest::componentLimits();
    QList<qint64> *m_changes = nullptr;   // while a command collects its items' changes
    qint64 m_unkept = 0;   // ids of items the store could not keep count down from -1
    bool m_restored = false;
    // A download that waits for its server this long gives its place to the next one.
    static constexpr qint64 kStalledMs = 5000;
    QTimer *m_stallCheck = nullptr;
    bool m_wasActive = false;
};
