/*
 * Keeps the list of downloads, runs a limited number of them at once as works, and mirrors each
 * one's state in the library's store so that the next run can take them up again. Commands change
 * the state of items, and schedule() then starts queued ones while places are free. A work reports
 * back through its signals: progress updates the item, and its end goes to ended(), which settles
 * the item and calls schedule() again. Pausing or cancelling a running item only asks its work to
 * stop, so the item stays in an in-between state until ended() runs. Handlers look items up by id,
 * because the list moves its elements as it grows and shrinks.
 */
#include "update/downloadqueue.h"

#include "update/updateerror.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcQueue, "orvbrow.downloads")

namespace {

// Maps the states of this list to the three the store knows. Done falls to Queued here, but
// setState() takes a done item out of the store instead of asking.
TQueuedDownload::TState keptState(TDownloadQueue::TState state)
{
    switch (state) {
    // A program that ends while a download's work stops has it paused: nothing is lost,
    // and a cancel is asked again.
    case TDownloadQueue::TState::Paused:
    case TDownloadQueue::TState::Pausing:
    case TDownloadQueue::TState::Cancelling: return TQueuedDownload::TState::Paused;
    case TDownloadQueue::TState::Failed: return TQueuedDownload::TState::Failed;
    default: break;
    }
    // Running is kept as queued: a program that ends meanwhile starts it again next time.
    return TQueuedDownload::TState::Queued;
}

} // namespace

// Collects the items a command changes, and tells them in one signal at its end: a list
// view walks its rows for each change it hears of, so 50,000 told one by one take the
// square of the time. Nested commands join the outer one.
class TDownloadQueue::TChanges
{
public:
    explicit TChanges(TDownloadQueue &queue) : m_queue(queue)
    {
        // Only the outermost collector registers. A nested one leaves its own list empty, and
        // changed() goes on filling the outer one.
        if (!m_queue.m_changes)
            m_queue.m_changes = &m_ids;
    }
    ~TChanges()
    {
        if (m_queue.m_changes != &m_ids)
            return;
        // Unregistered before the signal goes out, so a command a slot gives in answer collects
        // its own changes. An id may stand in the list more than once, such as for an item queued
        // and then started by the same resume().
        m_queue.m_changes = nullptr;
        if (m_ids.size() == 1)
            emit m_queue.itemChanged(m_ids.front());
        else if (!m_ids.isEmpty())
            emit m_queue.itemsChanged(m_ids);
    }
    TChanges(const TChanges &) = delete;
    TChanges &operator=(const TChanges &) = delete;

private:
    TDownloadQueue &m_queue;
    QList<qint64> m_ids;
};

// Remaining bytes over the rate, rounded to the nearest second: with 650 bytes left at 250 a
// second, 2.6 + 0.5 is cut to 3. It gives -1 when no estimate is possible, and 0 when more has
// come than total said.
qint64 TDownloadQueue::TItem::secondsLeft() const
{
    if (state != TState::Running || total <= 0 || rate <= 0 || waiting())
        return -1;
    return qint64(double(std::max<qint64>(0, total - received)) / rate + 0.5);
}

TDownloadQueue::TDownloadQueue(TLibrarySettings settings, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_library(std::make_unique<TLibrary>(m_settings.folder))
    , m_runner(new TWorkRunner(this))
{
}

TDownloadQueue::~TDownloadQueue()
{
    // What runs ends as a pause would, its bytes kept; its end is not delivered any more.
    for (const QPointer<TWork> &w : std::as_const(m_works))
        if (w) {
            // Disconnected first, so that ended() is not called on a queue being destroyed. The
            // store needs no write: a running item is kept there as Queued and starts again next
            // time.
            w->disconnect(this);
            w->cancel();
        }
    m_runner->waitForBodies(std::chrono::seconds(30));
}

void TDownloadQueue::setMaxRunning(int n)
{
    // The limit stays within 1 to 8, so 0 becomes 1 and 20 becomes 8. A higher limit starts queued
    // items at once; a lower one stops nothing and takes effect as running ones end.
    m_settings.concurrent = std::clamp(n, 1, 8);
    schedule();
}

// Looks up an item through m_at, which maps ids to positions and is rebuilt when its size differs
// from the list's. The pointer is good only until the list next changes, as append() may move the
// items and removeItems() shifts them.
TDownloadQueue::TItem *TDownloadQueue::find(qint64 id)
{
    if (m_at.size() != m_items.size()) {
        m_at.clear();
        for (qsizetype i = 0; i < m_items.size(); ++i)
            m_at.insert(m_items[i].id, i);
    }
    const qsizetype at = m_at.value(id, -1);
    return at >= 0 && m_items[at].id == id ? &m_items[at] : nullptr;
}

void TDownloadQueue::append(const TItem &item)
{
    m_items << item;
    // The index is extended only if it was complete before this item; otherwise it stays short,
    // and the size check in find() rebuilds it.
    if (m_at.size() == m_items.size() - 1)
        m_at.insert(item.id, m_items.size() - 1);
}

void TDownloadQueue::removeItems(const std::function<bool(const TItem &)> &leaves)
{
    m_items.removeIf(leaves);
    // Positions after a removed item have shifted, so the whole index is dropped rather than
    // mended.
    m_at.clear();   // made again on the next look-up
}

const TDownloadQueue::TItem *TDownloadQueue::item(qint64 id) const
{
    return const_cast<TDownloadQueue *>(this)->find(id);
}

int TDownloadQueue::count(TState state) const
{
    return int(std::count_if(m_items.begin(), m_items.end(), [state](const TItem &i) { return i.state == state; }));
}

// Takes the kept downloads into the list and starts them as places allow. Only the first call does
// anything, even if the store could not be read then.
void TDownloadQueue::restore()
{
    if (std::exchange(m_restored, true))
        return;
    QList<TQueuedDownload> kept;
    try {
        kept = m_library->queue();
    } catch (const EDatabaseError &e) {
        qCWarning(lcQueue) << "the downloads of the last run cannot be read:" << e.message();
        return;
    }
    for (const TQueuedDownload &k : kept) {
        TItem item;
        item.id = k.id;
        item.file = k.file;
        item.path = k.path;
        item.unpack = k.unpack;
        item.error = k.error;
        item.state = k.state == TQueuedDownload::TState::Paused   ? TState::Paused
                     : k.state == TQueuedDownload::TState::Failed ? TState::Failed
                                                                  : TState::Queued;
        // The partial file on disk tells how far the download came; without one the size is 0.
        if (!item.path.isEmpty())
            item.received = QFileInfo(m_library->partPath(item.path)).size();
        // An unknown size, given as a negative number, becomes 0, which secondsLeft() takes as no
        // estimate.
        item.total = std::max<qint64>(0, item.file.size);
        item.queuedAt = QDateTime::currentDateTimeUtc();
        append(item);
        emit itemAdded(item.id);
    }
    schedule();
}

// Adds files to the queue and returns one id for each, in the same order. A path that already has
// an unfinished item gets that item's id, so a file listed twice yields the same id twice. A
// refused address or name still gets an item, in state Failed with its reason and an empty path,
// and such items are not matched with others.
QList<qint64> TDownloadQueue::enqueue(const QList<TComponentFile> &files, std::optional<bool> unpack)
{
    const TChanges changes(*this);
    QList<qint64> ids;
    // The items by path, looked at once for all the files: a "Download All Shown" of a large
    // category queues tens of thousands.
    QHash<QString, qint64> notDone;
    QMultiHash<QString, qint64> done;
    for (const TItem &i : std::as_const(m_items)) {
        if (i.path.isEmpty())
            continue;
        if (i.state == TState::Done)
            done.insert(i.path, i.id);
        else
            notDone.insert(i.path, i.id);
    }
    QList<qint64> replaced, again;
    const TLibrary::TBatch batch(*m_library);
    for (const TComponentFile &file : files) {
        QString error;
        QString path;
        if (isFetchableAddress(file.address, &error))
            path = libraryPathOf(file, &error);
        if (!path.isEmpty()) {
            if (TItem *same = notDone.contains(path) ? find(notDone.value(path)) : nullptr) {
                // Asking again for a paused or failed file counts as resuming it, with the newer
                // description. It is requeued after the loop, together with the others.
                if (same->state == TState::Paused || same->state == TState::Failed) {
                    same->file = file;
                    again << same->id;
                }
                ids << same->id;
                continue;
            }
        }
        TItem item;
        item.file = file;
        item.path = path;
        item.unpack = unpack.value_or(m_settings.unpack);
        item.total = std::max<qint64>(0, file.size);
        item.state = error.isEmpty() ? TState::Queued : TState::Failed;
        item.queuedAt = QDateTime::currentDateTimeUtc();
        item.error = error;
        try {
            TQueuedDownload k;
            k.file = file;
            k.path = path;
            k.unpack = item.unpack;
            k.state = keptState(item.state);
            k.error = error;
            item.id = m_library->addToQueue(k);
        } catch (const EDatabaseError &e) {
            // Without a store the download cannot be kept, nor the file recorded: it fails now.
            item.id = --m_unkept;
            item.state = TState::Failed;
            item.error = e.message();
        }
        // A file fetched again replaces the one done before in the list.
        if (!path.isEmpty())
            replaced << done.values(path);
        done.remove(path);
        append(item);
        if (!path.isEmpty())
            notDone.insert(path, item.id);
        ids << item.id;
        emit itemAdded(item.id);
    }
    // Removed in one pass after the loop: each removal drops the index, and the next find() would
    // have to walk the whole list to rebuild it.
    if (!replaced.isEmpty()) {
        const QSet<qint64> gone(replaced.begin(), replaced.end());
        removeItems([&gone](const TItem &i) { return gone.contains(i.id); });
        for (qint64 id : std::as_const(replaced))
            emit itemRemoved(id);
    }
    requeue(again);
    schedule();
    return ids;
}

// Changes an item's state in memory and in the store, then reports it. What describes a transfer
// under way is cleared for any state but Running. If the store cannot be written, the state in
// memory stands and only a warning is logged.
void TDownloadQueue::setState(TItem &item, TState state, const QString &error)
{
    item.state = state;
    item.error = error;
    if (state != TState::Running) {
        item.rate = 0;
        item.note.clear();
        item.stage.clear();
        item.waitingSince = 0;
    }
    if (item.id > 0) {
        try {
            if (state == TState::Done)
                m_library->removeFromQueue(item.id);
            else
                m_library->setQueueState(item.id, keptState(state), error);
        } catch (const EDatabaseError &e) {
            qCWarning(lcQueue) << "the queue's state is not kept:" << e.message();
        }
    }
    changed(item.id);
}

void TDownloadQueue::changed(qint64 id)
{
    if (m_changes)
        *m_changes << id;
    else
        emit itemChanged(id);
}

// Starts queued items in list order until the limit is reached. Items being paused or cancelled
// still hold their place, since their work has not ended.
void TDownloadQueue::schedule()
{
    // Downloads whose servers have said nothing for a while keep going, but not in a place of
    // their own: the next one starts meanwhile, and they take a place again when data comes.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    int running = 0;
    bool waiting = false;
    for (const TItem &i : std::as_const(m_items))
        if (i.state == TState::Running || i.state == TState::Pausing || i.state == TState::Cancelling) {
            waiting = waiting || i.waitingSince > 0;
            // With a limit of 2, one download moving and one silent for kStalledMs count as 1, so
            // a third starts. If the silent one comes back, 3 run; none is stopped, and no other
            // starts until the count falls below 2.
            if (i.waitingSince == 0 || now - i.waitingSince < kStalledMs)
                ++running;
        }
    // No signal tells that a silence has grown long enough, so a timer looks every second while
    // something waits.
    if (waiting && !m_stallCheck) {
        m_stallCheck = new QTimer(this);
        m_stallCheck->setInterval(1000);
        connect(m_stallCheck, &QTimer::timeout, this, &TDownloadQueue::schedule);
    }
    if (m_stallCheck) {
        if (waiting && !m_stallCheck->isActive())
            m_stallCheck->start();
        else if (!waiting)
            m_stallCheck->stop();
    }
    for (TItem &item : m_items) {
        if (running >= m_settings.concurrent)
            break;
        if (item.state == TState::Queued) {
            start(item);
            ++running;
        }
    }
    notifyActive();
}

// Hands the item to a work. The body gets copies and a shared result, so it does not depend on the
// item's place in the list.
void TDownloadQueue::start(TItem &item)
{
    TFetchRequest request;
    request.file = item.file;
    request.libraryFolder = m_settings.folder;
    request.unpack = item.unpack;
    request.retryDelaysMs = m_retryDelays;
    request.download = m_limits;
    request.heldSince = item.queuedAt;
    auto result = std::make_shared<TFetchResult>();
    const qint64 id = item.id;
    item.stage = fetchingStage(item.file);
    item.note.clear();
    item.error.clear();
    TWork *work = m_runner->start(QStringLiteral("download"), [request, result](TWorkControl &control) {
        *result = fetchComponent(request, control);
    });
    m_works.insert(id, work);
    // Set directly, not through setState(): the store keeps a running item as Queued, which it
    // already is.
    item.state = TState::Running;
    changed(id);
    connect(work, &TWork::progressed, this, [this, id](const TWorkProgress &p) {
        TItem *i = find(id);
        // Progress that arrives after a pause or cancel is dropped, or it would bring back the
        // rate and note that setState() cleared.
        if (!i || i->state != TState::Running)
            return;
        i->stage = p.stage;
        i->note = p.note;
        // The download's own word that it waits for its server.
        const bool waiting = p.note.startsWith(QLatin1String("Waiting for ")) || p.note.startsWith(QLatin1String("Connecting to "));
        if (waiting != (i->waitingSince > 0)) {
            // The download says it waits only after a second without news, so the silence is dated
            // back by that second.
            i->waitingSince = waiting ? QDateTime::currentMSecsSinceEpoch() - 1000 : 0;
            if (waiting)
                schedule();
        }
        if (p.step == int(TFetchStage::Downloading)) {
            i->received = p.done;
            // A total not yet known leaves the one from the item's description in place.
            if (p.total > 0)
                i->total = p.total;
            i->rate = p.rate;
        }
        changed(id);
    });
    connect(work, &TWork::finished, this, [this, id, work, result] { ended(id, work, result); });
}

// Settles an item whose work has ended and fills the place it left. A work that ended as Done
// makes the item done even if a pause or cancel was asked meanwhile.
void TDownloadQueue::ended(qint64 id, TWork *work, const std::shared_ptr<TFetchResult> &result)
{
    m_works.remove(id);
    const bool resumeNow = m_resumeAfterPause.remove(id);
    TItem *item = find(id);
    if (!item)
        return;
    const bool cancelling = item->state == TState::Cancelling;
    switch (work->outcome()) {
    case TWork::TOutcome::Done:
        item->received = result->entry.bytes;
        item->total = result->entry.bytes;
        item->location = m_library->absolutePath(result->entry.path);
        setState(*item, TState::Done);
        emit libraryChanged();
        break;
    case TWork::TOutcome::Cancelled:
        if (cancelling) {
            deletePartial(*item);
            // The id is copied because item points into the list that removeItems() is about to
            // change.
            const qint64 gone = item->id;
            removeItems([gone](const TItem &i) { return i.id == gone; });
            forget(gone);
            emit itemRemoved(gone);
        } else {
            item->received = QFileInfo(m_library->partPath(item->path)).size();
            if (resumeNow)
                item->queuedAt = QDateTime::currentDateTimeUtc();
            // A resume asked for while the work was stopping takes effect here; the item goes back
            // to the queue instead of staying paused.
            setState(*item, resumeNow ? TState::Queued : TState::Paused);
        }
        break;
    default:
        if (!item->path.isEmpty())
            item->received = QFileInfo(m_library->partPath(item->path)).size();
        setState(*item, TState::Failed, work->errorLine());
        break;
    }
    schedule();
}

void TDownloadQueue::pause(qint64 id)
{
    pause(QList<qint64>{id});
}

void TDownloadQueue::pause(const QList<qint64> &ids)
{
    {
        // Declared before the batch, so it is destroyed after it: the batch ends first, then the
        // changes are told.
        const TChanges changes(*this);
        const TLibrary::TBatch batch(*m_library);
        for (qint64 id : ids)
            pauseOne(id);
    }
    // Once for all: whether anything is still active takes a look at every item.
    notifyActive();
}

void TDownloadQueue::pauseOne(qint64 id)
{
    TItem *item = find(id);
    if (!item)
        return;
    // The second case is pause, resume, pause before the work has ended: the resume is taken back,
    // and setState() puts Paused in the store over the Queued that requeue() wrote.
    if (item->state == TState::Running || (item->state == TState::Pausing && m_resumeAfterPause.remove(id))) {
        // Kept as paused now: a program that ends before the work does has it paused.
        setState(*item, TState::Pausing);
        if (TWork *w = m_works.value(id))
            w->cancel();
    } else if (item->state == TState::Queued) {
        setState(*item, TState::Paused);
    }
}

void TDownloadQueue::pauseAll()
{
    QList<qint64> ids;
    for (const TItem &i : std::as_const(m_items))
        if (i.state == TState::Running || i.state == TState::Queued)
            ids << i.id;
    pause(ids);
}

void TDownloadQueue::resume(qint64 id)
{
    resume(QList<qint64>{id});
}

void TDownloadQueue::resume(const QList<qint64> &ids)
{
    const TChanges changes(*this);
    requeue(ids);
    schedule();
}

void TDownloadQueue::requeue(const QList<qint64> &ids)
{
    const TLibrary::TBatch batch(*m_library);
    for (qint64 id : ids) {
        TItem *item = find(id);
        // Pausing: queued again once its work has ended, where it stopped.
        if (item && item->state == TState::Pausing) {
            m_resumeAfterPause.insert(id);
            if (id > 0) {
                try {
                    // Written to the store alone: the item stays Pausing until its work ends, but
                    // a program that closes before then should start it again.
                    m_library->setQueueState(id, TQueuedDownload::TState::Queued);
                } catch (const EDatabaseError &e) {
                    qCWarning(lcQueue) << "the queue's state is not kept:" << e.message();
                }
            }
            changed(id);
            continue;
        }
        if (!item || (item->state != TState::Paused && item->state != TState::Failed))
            continue;
        // Names refused stay refused.
        QString error;
        if (!isFetchableAddress(item->file.address, &error) || libraryPathOf(item->file, &error).isEmpty())
            setState(*item, TState::Failed, error);
        else {
            item->queuedAt = QDateTime::currentDateTimeUtc();
            setState(*item, TState::Queued);
        }
    }
}

void TDownloadQueue::cancel(qint64 id)
{
    cancel(QList<qint64>{id});
}

// Waiting, paused and failed items are removed at once with their partial files. A running one
// becomes Cancelling and is removed by ended(). Done items are left alone.
void TDownloadQueue::cancel(const QList<qint64> &ids)
{
    // Those waiting leave at once, all together; those running once their work has ended.
    QSet<qint64> gone;
    const TLibrary::TBatch batch(*m_library);
    for (qint64 id : ids) {
        TItem *item = find(id);
        if (!item || item->state == TState::Done || gone.contains(id))
            continue;
        if (item->state == TState::Running || item->state == TState::Pausing) {
            m_resumeAfterPause.remove(id);
            setState(*item, TState::Cancelling);
            if (TWork *w = m_works.value(id))
                w->cancel();
            continue;
        }
        if (item->state == TState::Cancelling)
            continue;
        deletePartial(*item);
        forget(id);
        gone.insert(id);
    }
    if (gone.isEmpty())
        return;
    removeItems([&gone](const TItem &i) { return gone.contains(i.id); });
    for (qint64 id : ids)
        if (gone.remove(id))
            emit itemRemoved(id);
    notifyActive();
}

void TDownloadQueue::forget(qint64 id)
{
    if (id <= 0)
        return;
    try {
        m_library->removeFromQueue(id);
    } catch (const EDatabaseError &e) {
        qCWarning(lcQueue) << "the queue's state is not kept:" << e.message();
    }
}

// Deletes the partial file along with what the library recorded about it, the validators a later
// resume would rely on.
void TDownloadQueue::deletePartial(const TItem &item)
{
    if (item.path.isEmpty())
        return;
    QFile::remove(m_library->partPath(item.path));
    try {
        m_library->forgetPartial(item.path);
    } catch (const EDatabaseError &e) {
        qCWarning(lcQueue) << "the validators of" << item.path << "stay:" << e.message();
    }
}

// Only the list changes, as done items left the store when they finished. The signals follow the
// removal, so slots see the list without them.
void TDownloadQueue::clearFinished()
{
    QList<qint64> gone;
    for (const TItem &i : std::as_const(m_items))
        if (i.state == TState::Done)
            gone << i.id;
    removeItems([](const TItem &i) { return i.state == TState::Done; });
    for (qint64 id : std::as_const(gone))
        emit itemRemoved(id);
}

void TDownloadQueue::notifyActive()
{
    const bool active = isActive();
    // The new value is stored before the signal goes out, so a slot that leads back here does not
    // cause the same one again.
    if (active != std::exchange(m_wasActive, active))
        emit activeChanged(active);
}
