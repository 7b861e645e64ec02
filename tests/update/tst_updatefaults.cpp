// Faults around the swap: a program killed at any moment of an update, a second program
// with the old store open, another program holding the import lock, a read-only catalog
// folder (and the read-only sample that comes with the program), a full disk while
// unpacking.
#include "updatefixture.h"
#include "../common/scratchmount.h"

#include "catalog/catalogfiles.h"
#include "catalog/catalogschema.h"
#include "catalog/catalogtables.h"
#include "catalog/importlock.h"
#include "catalog/swap.h"
#include "db/session.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

using namespace fixture;

namespace {

// A program that updates the catalog in DIR from ARCHIVE and stops at the step POINT of the
// swap until it is killed: --child DIR ARCHIVE POINT.
int runChild(const QStringList &args)
{
    TUpdateRequest request;
    request.catalogDirectory = args.value(2);
    request.source = QUrl::fromLocalFile(args.value(3));
    const QString point = args.value(4);
    request.checkpoint = [point](const QString &step) {
        if (step != point)
            return;
        std::fprintf(stderr, "orvbrow: paused at %s\n", qPrintable(step));
        std::fflush(stderr);
        for (;;)
            QThread::sleep(1);
    };
    const TUpdateRun r = update(request);
    std::fprintf(stderr, "orvbrow: %s\n", qPrintable(r.message));
    return r.outcome == TUpdateRun::TOutcome::Updated ? 0 : 1;
}

void copyFolder(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const QString &name : QDir(from).entryList(QDir::Files))
        QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name));
}

} // namespace

class TestUpdateFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void killLeavesOneWholeCatalog_data();
    void killLeavesOneWholeCatalog();
    void secondProgramKeepsTheOldStore();
    void updateWaitsForTheImportLock();
    void readOnlyFolderIsRefused();
    void readOnlySampleMovesToTheUserFolder();
    void fullDiskDuringUnpack();

private:
    QString catalog() const { return m_work->filePath(QStringLiteral("catalog")); }
    void prepareOld(const QString &dir);
    QTemporaryDir m_base;
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_archiveFile;
    Edit m_edit;
};

void TestUpdateFaults::initTestCase()
{
    orvcat::generateCatalog(m_base.filePath(QStringLiteral("old")), {60, 7});
    m_edit = editCatalog(m_base.filePath(QStringLiteral("old")), m_base.filePath(QStringLiteral("new")), 5);
    m_archiveFile = m_base.filePath(QStringLiteral("orv_db.zip"));
    QVERIFY(writeFile(m_archiveFile, zip(catalogEntries(m_base.filePath(QStringLiteral("new"))))));
}

void TestUpdateFaults::init()
{
    m_work = std::make_unique<QTemporaryDir>();
}

void TestUpdateFaults::prepareOld(const QString &dir)
{
    copyFolder(m_base.filePath(QStringLiteral("old")), dir);
    TCatalogImport::importCatalog(dir, catalogfiles::storePath(dir));
}

void TestUpdateFaults::killLeavesOneWholeCatalog_data()
{
    QTest::addColumn<QString>("point");
    QTest::addColumn<bool>("becomesNew");
    // The swap moves the six old files and the store out, then six new files and the
    // new store in: 14 renames, numbered from 0.
    QTest::newRow("after the import, before the swap") << "before-swap" << false;
    QTest::newRow("before the first rename") << "swap-0" << true;
    QTest::newRow("half the old files moved out") << "swap-3" << true;
    QTest::newRow("old store moved out") << "swap-7" << true;
    QTest::newRow("half the new files moved in") << "swap-10" << true;
    QTest::newRow("only the store left") << "swap-13" << true;
    QTest::newRow("renames done, journal left") << "swap-done" << true;
}

void TestUpdateFaults::killLeavesOneWholeCatalog()
{
    QFETCH(QString, point);
    QFETCH(bool, becomesNew);
    prepareOld(catalog());
    const QMap<QString, QByteArray> oldTables = tableFingerprint(catalog());
    const QMap<QString, QByteArray> newTables = tableFingerprint(m_base.filePath(QStringLiteral("new")));

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), catalog(), m_archiveFile, point});
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += child.readAllStandardError()).contains("orvbrow: paused at " + point.toUtf8())
                                 || child.state() == QProcess::NotRunning,
                             60000);
    QVERIFY2(child.state() == QProcess::Running, err.constData());
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(10000));

    // The next program to open the catalog finds it whole, old or new, and opens normally.
    QProcess next;
    next.start(QStringLiteral(ORVCAT_PATH), {QStringLiteral("list"), catalog(), QStringLiteral("--count")});
    QVERIFY(next.waitForFinished(60000));
    QVERIFY2(next.exitCode() == 0, next.readAllStandardError().constData());
    const qint64 count = next.readAllStandardOutput().trimmed().toLongLong();
    const QMap<QString, QByteArray> tables = tableFingerprint(catalog());
    QCOMPARE(tables, becomesNew ? newTables : oldTables);
    QCOMPARE(count, becomesNew ? 60 - m_edit.removed + m_edit.added : 60);
    QCOMPARE(integrity(catalogfiles::storePath(catalog())), QStringLiteral("ok"));
    QVERIFY(!TCatalogImport::needsImport(catalog(), catalogfiles::storePath(catalog())));
    const QStringList left = QDir(catalog()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : left)
        QVERIFY2(!name.contains(QLatin1String("orvbrow-update")), qPrintable(name));
}

void TestUpdateFaults::secondProgramKeepsTheOldStore()
{
    // Another program (here: a connection of this one) has the old store open and writes
    // into it after the swap: its writes go to the old files, never into the new store.
    prepareOld(catalog());
    const QString storePath = catalogfiles::storePath(catalog());
    auto other = TStore::open(storePath);
    TStatement *count = other->prepare(QStringLiteral("SELECT count(*) FROM FILES"));
    QVERIFY(count->step());
    QCOMPARE(count->int64(0), 60);
    count->reset();
    QVERIFY(!other->fileWasReplaced());

    const TUpdateRun r = update(catalog(), QUrl::fromLocalFile(m_archiveFile).toString());
    QVERIFY2(r.outcome == TUpdateRun::TOutcome::Updated, qPrintable(r.message));
    QVERIFY(other->fileWasReplaced());
    const QMap<QString, QByteArray> after = fingerprint(catalog());

    // Its statements and transactions are refused: it is told instead of losing the change.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, [&] {
        TQuery refused(other.get(), QStringLiteral("UPDATE FILES SET FileVersion = 'refused'"));
        refused->step();
    }());
    other->exec(QStringLiteral("UPDATE FILES SET FileVersion = 'written later'"));
    other->exec(QStringLiteral("DELETE FROM FILES WHERE rowid % 2 = 0"));
    QVERIFY(count->step());
    QCOMPARE(count->int64(0), 30);
    count->reset();
    other.reset();

    QCOMPARE(integrity(storePath), QStringLiteral("ok"));
    QCOMPARE(storeFileCount(catalog()), 60 - m_edit.removed + m_edit.added);
    auto fresh = TStore::open(storePath);
    TStatement *s = fresh->prepare(QStringLiteral("SELECT count(*) FROM FILES WHERE FileVersion = 'written later'"));
    QVERIFY(s->step());
    QCOMPARE(s->int64(0), 0);
    fresh.reset();
    // And the old program's logs are not left beside the new store.
    QCOMPARE(fingerprint(catalog()).value(QStringLiteral("orvbrow-store.sqlite")), after.value(QStringLiteral("orvbrow-store.sqlite")));
}

void TestUpdateFaults::updateWaitsForTheImportLock()
{
    // Another program holds the import lock: here an update of its own, stopped before its
    // swap (a start-up import holds the same lock).
    prepareOld(catalog());
    const QMap<QString, QByteArray> oldTables = tableFingerprint(catalog());
    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--child"), catalog(), m_archiveFile, QStringLiteral("before-swap")});
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += holder.readAllStandardError()).contains("orvbrow: paused at before-swap")
                                 || holder.state() == QProcess::NotRunning,
                             60000);
    QVERIFY2(holder.state() == QProcess::Running, err.constData());
    const auto killHolder = qScopeGuard([&] {
        if (holder.state() != QProcess::NotRunning && holder.processId() > 0) {
            ::kill(pid_t(holder.processId()), SIGKILL);
            holder.waitForFinished(10000);
        }
    });
    // It is the engine's import lock: the start-up import of this program would wait too.
    int waits = 0;
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, TImportLock(catalogfiles::storePath(catalog()), [&](const QString &) {
        return ++waits < 3;
    }));
    QCOMPARE(waits, 3);

    TUpdateRequest request;
    request.catalogDirectory = catalog();
    request.source = QUrl::fromLocalFile(m_archiveFile);
    TWorkRunner runner;
    auto result = std::make_shared<TUpdateResult>();
    TWork *u = startUpdate(runner, request, result);
    QSignalSpy finished(u, &TWork::finished);
    QTRY_VERIFY_WITH_TIMEOUT(u->progress().step == int(TUpdateStage::Waiting), 60000);
    QVERIFY(finished.isEmpty());
    QElapsedTimer clock;
    clock.start();
    u->cancel();
    const TUpdateRun cancelled = finishUpdate(u, result);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(cancelled.outcome, TUpdateRun::TOutcome::Cancelled);
    QCOMPARE(tableFingerprint(catalog()), oldTables);

    // Once the other program is gone, the update goes through.
    QVERIFY(holder.processId() > 0);
    ::kill(pid_t(holder.processId()), SIGKILL);
    QVERIFY(holder.waitForFinished(10000));
    const TUpdateRun r = update(catalog(), QUrl::fromLocalFile(m_archiveFile).toString());
    QVERIFY2(r.outcome == TUpdateRun::TOutcome::Updated, qPrintable(r.message));
    QCOMPARE(tableFingerprint(catalog()), tableFingerprint(m_base.filePath(QStringLiteral("new"))));
}

void TestUpdateFaults::readOnlyFolderIsRefused()
{
    QDir().mkpath(catalog());
    ScratchMount mount(catalog(), 8192);
    if (!mount.ok())
        QSKIP("cannot mount a scratch file system here");
    prepareOld(catalog());
    QVERIFY(mount.makeReadOnly());
    const QMap<QString, QByteArray> before = fingerprint(catalog());
    const TUpdateRun r = update(catalog(), QUrl::fromLocalFile(m_archiveFile).toString());
    QCOMPARE(r.outcome, TUpdateRun::TOutcome::Failed);
    QVERIFY2(r.message.contains(QLatin1String("is read-only")), qPrintable(r.message));
    QCOMPARE(r.message.count(u'\n'), 0);
    QCOMPARE(fingerprint(catalog()), before);
}

void TestUpdateFaults::readOnlySampleMovesToTheUserFolder()
{
    const QString sample = m_work->filePath(QStringLiteral("share/orvbrow/catalog"));
    QDir().mkpath(sample);
    ScratchMount mount(sample, 8192);
    if (!mount.ok())
        QSKIP("cannot mount a scratch file system here");
    copyFolder(m_base.filePath(QStringLiteral("old")), sample);
    QVERIFY(mount.makeReadOnly());
    // The read-only sample's store lives in the cache; the user's folders are ours here.
    const QByteArray data = qgetenv("XDG_DATA_HOME"), config = qgetenv("XDG_CONFIG_HOME"), cache = qgetenv("XDG_CACHE_HOME");
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_DATA_HOME", data);
        qputenv("XDG_CONFIG_HOME", config);
        qputenv("XDG_CACHE_HOME", cache);
    });
    qputenv("XDG_DATA_HOME", m_work->filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", m_work->filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", m_work->filePath(QStringLiteral("cache")).toUtf8());
    TCatalogImport::importCatalog(sample, catalogfiles::storePath(sample));
    const QMap<QString, QByteArray> before = fingerprint(sample);

    TUpdateRequest request;
    request.catalogDirectory = sample;
    request.bundledDirectory = sample;
    request.source = QUrl::fromLocalFile(m_archiveFile);
    const TUpdateRun r = update(request);
    QVERIFY2(r.outcome == TUpdateRun::TOutcome::Updated, qPrintable(r.message));
    const QString user = userCatalogDirectory();
    QCOMPARE(r.catalogDirectory, user);
    QVERIFY2(r.movedNotice.contains(user) && r.movedNotice.contains(QLatin1String("the alias Orvalis now names")),
             qPrintable(r.movedNotice));
    QCOMPARE(tableFingerprint(user), tableFingerprint(m_base.filePath(QStringLiteral("new"))));
    QCOMPARE(fingerprint(sample), before);
    // What is new is told against the sample the user saw.
    QCOMPARE(r.changes.added, m_edit.added);
    QCOMPARE(r.changes.removed, m_edit.removed);
    QSettings ini(TSession::configFile(), QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("Aliases/Orvalis")).toString(), user);
}

void TestUpdateFaults::fullDiskDuringUnpack()
{
    // Room for the old catalog and the download, not for the unpacked tables.
    QDir().mkpath(catalog());
    const qint64 archive = QFileInfo(m_archiveFile).size();
    qint64 oldSize = 0;
    for (const QFileInfo &fi : QDir(m_base.filePath(QStringLiteral("old"))).entryInfoList(QDir::Files))
        oldSize += fi.size();
    // The store with its search indexes, as an import elsewhere builds it.
    qint64 storeSize = 0;
    {
        QTemporaryDir measure;
        prepareOld(measure.path());
        for (const QFileInfo &fi : QDir(measure.path()).entryInfoList(QDir::Files))
            storeSize += fi.size();
        storeSize -= oldSize;
    }
    ScratchMount mount(catalog(), int((oldSize + storeSize + archive) / 1024 + 64));
    if (!mount.ok())
        QSKIP("cannot mount a scratch file system here");
    prepareOld(catalog());
    const QMap<QString, QByteArray> before = fingerprint(catalog());
    const TUpdateRun r = update(catalog(), QUrl::fromLocalFile(m_archiveFile).toString());
    QCOMPARE(r.outcome, TUpdateRun::TOutcome::Failed);
    QVERIFY2(r.message.contains(QLatin1String("disk is full")), qPrintable(r.message));
    QCOMPARE(r.message.count(u'\n'), 0);
    QCOMPARE(fingerprint(catalog()), before);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--child")
        return runChild(app.arguments());
    TestUpdateFaults t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_updatefaults.moc"
