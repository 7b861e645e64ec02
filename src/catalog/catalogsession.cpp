#include "catalog/catalogsession.h"

#include "catalog/catalogfiles.h"
#include "catalog/import.h"
#include "db/session.h"
#include "db/store.h"

#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSession, "orvbrow.session")

TCatalogSession::TCatalogSession(const QString &alias, QObject *parent)
    : QObject(parent), m_alias(alias), m_tables(std::make_unique<TCatalogTables>(alias)),
      m_runner(new TWorkRunner(this))
{
}

TCatalogSession::~TCatalogSession()
{
    // The work ends before the tables it uses go; what it would have applied is dropped.
    delete m_runner;
    m_runner = nullptr;
}

bool TCatalogSession::canStart(TActivity what) const
{
    Q_UNUSED(what);
    // The tables have one cursor and the worker one connection: one activity at a time.
    return m_activity == TActivity::Idle;
}

void TCatalogSession::setActivity(TActivity activity)
{
    if (m_activity == activity)
        return;
    m_activity = activity;
    emit activityChanged(activity);
}

void TCatalogSession::cancelWork()
{
    if (m_work)
        m_work->cancel();
}

QString TCatalogSession::directory() const
{
    return TSession::instance().aliasDirectory(m_alias);
}

bool TCatalogSession::needsLoad() const
{
    const QString dir = directory();
    return QFileInfo(dir).isDir() && TCatalogImport::needsLoad(dir, catalogfiles::storePath(dir));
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
            TCatalogImport::loadCatalog(dir, storePath, &control, warnings.get());
        },
        [this, warnings](TWork &) { m_warnings << *warnings; }, {});
}

void TCatalogSession::open()
{
    m_tables->open();
    m_warnings << m_tables->takeWarnings();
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
    setActivity(what);
    TWork *work = m_runner->start(QVariant::fromValue(what).toString(), std::move(body),
                                  here ? TWorkRunner::TWhere::Here : TWorkRunner::TWhere::Worker);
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
    m_work = nullptr;
    setActivity(TActivity::Idle);
    if (then)
        then(*work);
    afterIdle();
}

void TCatalogSession::afterIdle()
{
    if (isIdle() && std::exchange(m_replacedPending, false))
        reopenIfReplaced();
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
            TCatalogImport::loadCatalog(dir, storePath, &control, warnings.get());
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
    qCInfo(lcSession) << "the catalog store" << m_tables->database()->store()->path() << "was replaced; opening it again";
    reopen(true);
    return true;
}
