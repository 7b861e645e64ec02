#include "catalog/catalogsession.h"

#include "catalog/catalogfiles.h"
#include "catalog/import.h"
#include "db/session.h"
#include "db/store.h"

#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSession, "orvbrow.session")

TCatalogSession::TCatalogSession(const QString &folder, QObject *parent)
    : QObject(parent), m_tables(std::make_unique<TCatalogTables>(folder)),
      m_runner(new TWorkRunner(this))
{
    // The window browses first; the search indexes a store lacks come beside it.
    m_tables->setSearchIndexes(TSearchIndexes::Later);
}

TCatalogSession::~TCatalogSession()
{
    // The work ends before the tables it uses go; what it would have applied is dropped.
    delete m_runner;
    m_runner = nullptr;
}

TCatalogSession::TActivity TCatalogSession::activity() const
{
    if (m_activity != TActivity::Idle)
        return m_activity;
    return m_update ? TActivity::Updating : m_indexing ? TActivity::Indexing : TActivity::Idle;
}

bool TCatalogSession::canStart(TActivity what) const
{
    switch (what) {
    case TActivity::Searching:
    case TActivity::Listing:
        // They read the catalog in place on the worker's connection, which an update beside
        // them leaves alone: the update's swap renames files that open connections go on reading.
        return m_activity == TActivity::Idle;
    case TActivity::Updating:
        // One at a time, and not beside a write into the catalog it replaces, nor beside the
        // tables' loading or indexing (which hold the import lock the update waits for).
        return !m_update && !m_indexing
            && (m_activity == TActivity::Idle || m_activity == TActivity::Searching || m_activity == TActivity::Listing);
    case TActivity::Indexing:
        return !m_indexing && !m_update && m_activity == TActivity::Idle;
    case TActivity::Loading:
    case TActivity::Preparing:
    case TActivity::Reopening:
        // The tables have one cursor and the worker one connection: one activity at a time.
        // Prepare would write into the catalog the update replaces (or the indexing holds); a
        // reopen waits for the update's catalog, or for the indexes.
        return m_activity == TActivity::Idle && !m_update && !m_indexing;
    case TActivity::Idle:
        break;
    }
    return false;
}

void TCatalogSession::setActivity(TActivity activity)
{
    Q_ASSERT(activity != TActivity::Updating);
    if (m_activity == activity)
        return;
    m_activity = activity;
    emit activityChanged(this->activity());
}

void TCatalogSession::setUpdate(TWork *update)
{
    if (m_update == update)
        return;
    m_update = update;
    emit activityChanged(activity());
}

void TCatalogSession::setIndexing(TWork *indexing)
{
    if (m_indexing == indexing)
        return;
    m_indexing = indexing;
    emit activityChanged(activity());
}

void TCatalogSession::cancelWork()
{
    if (m_work)
        m_work->cancel();
    if (m_update)
        m_update->cancel();
    if (m_indexing)
        m_indexing->cancel();
    m_indexPending = false;
}

void TCatalogSession::indexWhenIdle()
{
    if (!m_indexPending || !canStart(TActivity::Indexing) || !m_tables->isOpen())
        return;
    m_indexPending = false;
    const QString storePath = m_tables->database()->store()->path(), folder = m_tables->folder();
    startWork(
        TActivity::Indexing,
        [folder, storePath](TWorkControl &control) {
            control.setStage(TCatalogImport::indexingStage());
            TCatalogImport::addSearchIndexes(folder, storePath, &control);
        },
        {},
        [this](TWork &work) {
            if (work.outcome() == TWork::TOutcome::Done) {
                // The authors of the current file, where they came only now.
                m_tables->refreshDetails();
                emit indexed();
            } else if (work.outcome() == TWork::TOutcome::Failed) {
                // The catalog works without them: filters and searches only take longer.
                qCWarning(lcSession) << "the search indexes were not built:" << work.errorLine();
            }
        });
}

bool TCatalogSession::needsLoad() const
{
    const QString dir = directory();
    m_lookedFresh = QDeadlineTimer();
    const bool load =
        QFileInfo(dir).isDir() && TCatalogImport::needsLoad(dir, catalogfiles::storePath(dir), TSearchIndexes::Later);
    // The start asks just before it opens: the same look twice was a millisecond of it. A
    // catalog put in place in between is seen as one put in place after the opening.
    if (!load)
        m_lookedFresh = QDeadlineTimer(std::chrono::seconds(2));
    return load;
}

TWork *TCatalogSession::load()
{
    const QString dir = directory();
    const QString storePath = catalogfiles::storePath(dir);
    auto warnings = std::make_shared<QStringList>();
    return startWork(
        TActivity::Loading,
        [dir, storePath, warnings](TWorkControl &control) {
            control.setStage(TCatalogImport::loadingStage());
            TCatalogImport::loadCatalog(dir, storePath, &control, warnings.get(), TSearchIndexes::Later);
        },
        [this, warnings](TWork &) { m_warnings << *warnings; }, {});
}

void TCatalogSession::open()
{
    const bool looked = !m_lookedFresh.hasExpired();
    m_lookedFresh = QDeadlineTimer();
    m_tables->open(looked ? TStoreLook::DoneJustNow : TStoreLook::First);
    m_warnings << m_tables->takeWarnings();
    // Once the caller is through with the tables (the window shows them first).
    m_indexPending = TCatalogImport::searchIndexesMissing(m_tables->database()->store());
    if (m_indexPending)
        QMetaObject::invokeMethod(this, [this] { indexWhenIdle(); }, Qt::QueuedConnection);
}

QStringList TCatalogSession::takeWarnings()
{
    QStringList w;
    w.swap(m_warnings);
    return w;
}

TWork *TCatalogSession::startWork(TActivity what, TWorkRunner::TBody body, TThen apply, TThen then, bool here)
{
    if (!canStart(what))
        throw EDatabaseError(QStringLiteral("The catalog is busy; try again when the work under way has ended"));
    const bool update = what == TActivity::Updating, indexing = what == TActivity::Indexing;
    Q_ASSERT(!((update || indexing) && here));
    if (!update && !indexing)
        setActivity(what);
    TWork *work = m_runner->start(QVariant::fromValue(what).toString(), std::move(body),
                                  here ? TWorkRunner::TWhere::Here : TWorkRunner::TWhere::Worker);
    if (update)
        setUpdate(work);
    else if (indexing)
        setIndexing(work);
    else
        m_work = work;
    connect(work, &TWork::finished, this, [this, work, apply = std::move(apply), then = std::move(then)] {
        workEnded(work, apply, then);
    });
    if (here)
        work->settle(std::chrono::milliseconds(0));
    else
        emit workStarted(work);
    return work;
}

void TCatalogSession::workEnded(TWork *work, const TThen &apply, const TThen &then)
{
    if (apply && work->outcome() == TWork::TOutcome::Done) {
        try {
            apply(*work);
        } catch (...) {
            work->setFailed(std::current_exception());
        }
    }
    if (work == m_update) {
        setUpdate(nullptr);
    } else if (work == m_indexing) {
        setIndexing(nullptr);
    } else {
        m_work = nullptr;
        setActivity(TActivity::Idle);
    }
    if (then)
        then(*work);
    afterIdle();
}

void TCatalogSession::afterIdle()
{
    if (m_updateReopenPending && canStart(TActivity::Reopening)) {
        m_updateReopenPending = false;
        // The update's catalog is the newest there is: a replacement noticed meanwhile is
        // seen with it.
        m_replacedPending = false;
        m_reopenThen = std::exchange(m_afterUpdate, {});
        reopen(false);
        return;
    }
    if (isIdle() && std::exchange(m_replacedPending, false)) {
        reopenIfReplaced();
        return;
    }
    indexWhenIdle();
}

void TCatalogSession::reopenAfterUpdate(std::function<void(const QString &error)> then)
{
    m_afterUpdate = std::move(then);
    m_updateReopenPending = true;
    afterIdle();
}

TWork *TCatalogSession::findText(bool forward, const TTextMatcher &matcher, TThen then)
{
    TTable &files = m_tables->Table1;
    std::shared_ptr<TDataSet::TFindJob> job = files.beginFindText(forward, m_tables->Table1Description, matcher);
    if (!job)
        return nullptr;
    return startWork(
        TActivity::Searching, [job](TWorkControl &control) { job->run(control); },
        [&files, job](TWork &) { files.finishFindText(*job); }, std::move(then), job->runsHere());
}

TWork *TCatalogSession::prepareFlags(TThen then)
{
    TTable &files = m_tables->Table1;
    // The flags by their data type, in field order.
    std::vector<TField *> flags;
    for (int i = 0; i < files.fieldCount(); ++i)
        if (files.field(i)->dataType() == TFieldType::ftBoolean)
            flags.push_back(files.field(i));
    // Every record of the view with a flag that is not true is rewritten, all in one
    // statement on the worker thread; a record saved with unchanged values counts too.
    std::shared_ptr<TTable::TFalseFlagsJob> job = files.beginStoreFalseFlags(flags);
    auto apply = [&files, job, flags](TWork &) {
        if (!files.finishStoreFalseFlags(*job))
            return;   // on the last record
        // A record that cannot be saved (a required value missing) ends the command there, as
        // a walk from record to record would: the records before it keep their new values,
        // and it stays in edit with its flags false while its saving reports the error.
        for (TField *f : flags) {
            const QVariant v = f->value();
            if (!v.isNull() && v.toBool())
                continue;
            files.edit();
            f->setValue(false);
        }
        files.post();
    };
    return startWork(
        TActivity::Preparing, [job](TWorkControl &control) { job->run(control); }, std::move(apply), std::move(then));
}

bool TCatalogSession::catalogReplaced() const
{
    const auto db = m_tables->database();
    return db && db->wasReplaced();
}

void TCatalogSession::reopen()
{
    reopen(false);
}

void TCatalogSession::reopen(bool replaced)
{
    if (!canStart(TActivity::Reopening))
        throw EDatabaseError(QStringLiteral("The catalog is busy; try again when the work under way has ended"));
    emit aboutToReopen();
    m_tables->close();
    // A catalog whose new table files came without their store is loaded off this thread.
    bool load = false;
    try {
        load = needsLoad();
    } catch (const EDatabaseError &) {
        // opening says what is wrong
    }
    if (!load) {
        reopenNow(replaced);
        return;
    }
    const QString dir = directory();
    const QString storePath = catalogfiles::storePath(dir);
    auto warnings = std::make_shared<QStringList>();
    startWork(
        TActivity::Reopening,
        [dir, storePath, warnings](TWorkControl &control) {
            control.setStage(TCatalogImport::loadingStage());
            TCatalogImport::loadCatalog(dir, storePath, &control, warnings.get(), TSearchIndexes::Later);
        },
        {},
        [this, warnings, replaced](TWork &work) {
            m_warnings << *warnings;
            // A failed or cancelled load leaves the tables closed; opening says why.
            Q_UNUSED(work);
            reopenNow(replaced);
        });
}

void TCatalogSession::reopenNow(bool replaced)
{
    QString error;
    {
        setActivity(TActivity::Reopening);
        struct Idle {
            TCatalogSession *s;
            ~Idle() { s->setActivity(TActivity::Idle); }
        } idle{this};
        try {
            open();
        } catch (const EDatabaseError &e) {
            error = e.message();
        }
    }
    emit reopened(error);
    if (replaced && error.isEmpty())
        emit replacedReopened();
    if (auto then = std::exchange(m_reopenThen, {}))
        then(error);
}

bool TCatalogSession::reopenIfReplaced()
{
    if (!catalogReplaced())
        return false;
    if (!isIdle()) {
        // Never inside work: the work's result belongs to the catalog it read.
        m_replacedPending = true;
        return true;
    }
    if (m_updateReopenPending) {
        // The session's own update replaced it.
        afterIdle();
        return true;
    }
    qCInfo(lcSession) << "the catalog store" << m_tables->database()->store()->path() << "was replaced; opening it again";
    reopen(true);
    return true;
}
