// The first start: the bundled sample catalog is copied into the user's data folder and the
// alias is pointed there, once; a failed copy falls back to the bundled catalog; a fresh
// catalog unpacked into the data folder is what the next start shows.
#include "testmain.h"

#include "browser/firstrun.h"
#include "browser/orvbrowse1.h"
#include "browser/startup.h"
#include "catalog_generator.h"
#include "catalog/catalogfiles.h"
#include "catalog/catalogschema.h"
#include "catalog/catalogtables.h"
#include "catalog/import.h"
#include "db/session.h"
#include "grid/kxvgrid2.h"
#include "grid/dialogs.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// A home of its own: data and configuration folders in a temporary directory.
struct Home {
    Home()
    {
        qunsetenv("ORVBROW_ALIAS_ORVALIS");
        qputenv("XDG_DATA_HOME", dataDir().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", QDir(root.path()).filePath(QStringLiteral("config")).toLocal8Bit());
    }
    ~Home() = default;
    QString dataDir() const { return QDir(root.path()).filePath(QStringLiteral("data")); }
    QString userCatalog() const { return dataDir() + QStringLiteral("/orvbrow/catalog"); }
    QString savedAlias() const
    {
        QSettings ini(TSession::configFile(), QSettings::IniFormat);
        return ini.value(QStringLiteral("Aliases/Orvalis")).toString();
    }
    QTemporaryDir root;
};

QStringList catalogFiles(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

} // namespace

class TstFirstRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void bundledCatalogIsFound_data();
    void bundledCatalogIsFound();
    void userCatalogFollowsTheDataFolder();
    void configuredAliasIsLeftAlone_data();
    void configuredAliasIsLeftAlone();
    void firstStartCopiesTheSample();
    void catalogAlreadyInTheDataFolderIsAdopted();
    void nothingBundledDoesNothing();
    void failedCopyFallsBackToTheBundledCatalog_data();
    void failedCopyFallsBackToTheBundledCatalog();
    void copyKeepsWhatIsThereAndSkipsTheStore();
    void freshCatalogIsShownOnTheNextStart();
    void noticeWaitsForTheWindow();
    void noticeComesBeforeTheFreshnessQuestion();

private:
    QTemporaryDir m_bundled;
    orvcat::CatalogSummary m_sample;
};

void TstFirstRun::initTestCase()
{
    QVERIFY(m_bundled.isValid());
    m_sample = orvcat::generateCatalog(m_bundled.path(), {40, 3});
    // A store beside the sample, as the program leaves one after opening it in place.
    QFile store(m_bundled.filePath(QStringLiteral("orvbrow-store.sqlite")));
    QVERIFY(store.open(QIODevice::WriteOnly));
    store.write("not a catalog file");
    store.close();
    // An old date, so that a kept date is told apart from the copy's own.
    for (const QString &f : catalogFiles(m_bundled.path())) {
        QFile file(m_bundled.filePath(f));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime(QDate(2020, 5, 17), QTime(10, 0)), QFileDevice::FileModificationTime));
    }
}

void TstFirstRun::cleanup()
{
    qunsetenv("ORVBROW_ALIAS_ORVALIS");
}

void TstFirstRun::bundledCatalogIsFound_data()
{
    QTest::addColumn<bool>("installed");   // <prefix>/share/orvbrow/catalog holds a catalog
    QTest::addColumn<bool>("buildTree");   // the build's catalog holds one
    QTest::addColumn<QString>("expected"); // "installed", "build" or ""
    QTest::newRow("installed wins") << true << true << "installed";
    QTest::newRow("build tree") << false << true << "build";
    QTest::newRow("installed only") << true << false << "installed";
    QTest::newRow("neither") << false << false << "";
}

void TstFirstRun::bundledCatalogIsFound()
{
    QFETCH(bool, installed);
    QFETCH(bool, buildTree);
    QFETCH(QString, expected);
    QTemporaryDir prefix;
    QVERIFY(QDir().mkpath(prefix.filePath(QStringLiteral("bin"))));
    const QString share = prefix.filePath(QStringLiteral("share/orvbrow/catalog"));
    const QString build = prefix.filePath(QStringLiteral("build/catalog"));
    QVERIFY(QDir().mkpath(share) && QDir().mkpath(build));
    // The name's case is whatever the catalog archive had.
    if (installed)
        QVERIFY(QFile::copy(m_bundled.filePath(QStringLiteral("FILES.DB")), share + QStringLiteral("/files.db")));
    if (buildTree)
        QVERIFY(QFile::copy(m_bundled.filePath(QStringLiteral("FILES.DB")), build + QStringLiteral("/FILES.DB")));

    const QString found = bundledCatalogDirectory(prefix.filePath(QStringLiteral("bin")), build);
    const QString want = expected == QLatin1String("installed") ? share
                         : expected == QLatin1String("build")   ? build
                                                                 : QString();
    QCOMPARE(found, want);
}

void TstFirstRun::userCatalogFollowsTheDataFolder()
{
    Home home;
    QCOMPARE(userCatalogDirectory(), home.userCatalog());
}

void TstFirstRun::configuredAliasIsLeftAlone_data()
{
    QTest::addColumn<bool>("byEnvironment");
    QTest::newRow("environment variable") << true;
    QTest::newRow("aliases.ini") << false;
}

void TstFirstRun::configuredAliasIsLeftAlone()
{
    QFETCH(bool, byEnvironment);
    Home home;
    QVERIFY(!catalogAliasConfigured());
    if (byEnvironment)
        qputenv("ORVBROW_ALIAS_ORVALIS", m_bundled.path().toLocal8Bit());
    else
        TSession::saveAliasDirectory(QStringLiteral("ORVALIS"), m_bundled.path());
    QVERIFY(catalogAliasConfigured());

    const TFirstRun run = prepareCatalog(m_bundled.path());
    QCOMPARE(run.outcome, TFirstRun::TOutcome::Configured);
    QCOMPARE(run.catalogDirectory, m_bundled.path());
    QVERIFY(run.message.isEmpty());
    QVERIFY(!QFileInfo::exists(home.userCatalog()));
}

void TstFirstRun::firstStartCopiesTheSample()
{
    Home home;
    const TFirstRun run = prepareCatalog(m_bundled.path());
    QCOMPARE(run.outcome, TFirstRun::TOutcome::Copied);
    QCOMPARE(run.catalogDirectory, home.userCatalog());
    QCOMPARE(home.savedAlias(), home.userCatalog());
    // The notice names the folder and what to put there.
    QVERIFY2(run.message.contains(home.userCatalog()), qPrintable(run.message));
    QVERIFY(run.message.contains(QStringLiteral("orv_db.zip")));
    QVERIFY(run.message.contains(QStringLiteral("next start")));

    QStringList expected = catalogFiles(m_bundled.path());
    expected.removeAll(QStringLiteral("orvbrow-store.sqlite"));
    QCOMPARE(catalogFiles(home.userCatalog()), expected);
    for (const QString &f : expected) {
        const QFileInfo from(m_bundled.filePath(f));
        const QFileInfo to(QDir(home.userCatalog()).filePath(f));
        QCOMPARE(to.size(), from.size());
        QCOMPARE(to.lastModified(), from.lastModified());
    }

    // Said once: the next start finds the alias set.
    const TFirstRun again = prepareCatalog(m_bundled.path());
    QCOMPARE(again.outcome, TFirstRun::TOutcome::Configured);
    QVERIFY(again.message.isEmpty());
}

void TstFirstRun::catalogAlreadyInTheDataFolderIsAdopted()
{
    Home home;
    orvcat::generateCatalog(home.userCatalog(), {7, 5});
    const QStringList before = catalogFiles(home.userCatalog());
    const TFirstRun run = prepareCatalog(m_bundled.path());
    QCOMPARE(run.outcome, TFirstRun::TOutcome::Adopted);
    QCOMPARE(run.catalogDirectory, home.userCatalog());
    QVERIFY(run.message.isEmpty());
    QCOMPARE(home.savedAlias(), home.userCatalog());
    QCOMPARE(catalogFiles(home.userCatalog()), before);
}

void TstFirstRun::nothingBundledDoesNothing()
{
    Home home;
    const TFirstRun run = prepareCatalog(QString());
    QCOMPARE(run.outcome, TFirstRun::TOutcome::NoBundledCatalog);
    QVERIFY(run.catalogDirectory.isEmpty());
    QVERIFY(run.message.isEmpty());
    QVERIFY(home.savedAlias().isEmpty());
}

void TstFirstRun::failedCopyFallsBackToTheBundledCatalog_data()
{
    // Where a plain file stands in the way (tests may run with every permission, so a
    // read-only folder would not stop them).
    QTest::addColumn<QString>("blocker");
    QTest::newRow("data folder is a file") << "orvbrow";
    QTest::newRow("catalog folder is a file") << "orvbrow/catalog";
}

void TstFirstRun::failedCopyFallsBackToTheBundledCatalog()
{
    QFETCH(QString, blocker);
    Home home;
    const QString path = home.dataDir() + u'/' + blocker;
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile block(path);
    QVERIFY(block.open(QIODevice::WriteOnly));
    block.close();

    const TFirstRun run = prepareCatalog(m_bundled.path());
    QCOMPARE(run.outcome, TFirstRun::TOutcome::CopyFailed);
    QCOMPARE(run.catalogDirectory, m_bundled.path());
    QVERIFY2(run.message.contains(QStringLiteral("could not be copied")), qPrintable(run.message));
    QVERIFY(run.message.contains(home.userCatalog()));
    QVERIFY(run.message.contains(m_bundled.path()));
    // Nothing points at the failed folder: the next start tries again.
    QVERIFY(home.savedAlias().isEmpty());
    QVERIFY(QFileInfo(path).isFile());
}

void TstFirstRun::copyKeepsWhatIsThereAndSkipsTheStore()
{
    Home home;
    const QString target = home.userCatalog();
    QVERIFY(QDir().mkpath(target));
    QFile mine(QDir(target).filePath(QStringLiteral("FILESCAT.DB")));
    QVERIFY(mine.open(QIODevice::WriteOnly));
    mine.write("the user's own");
    mine.close();

    QString error;
    QVERIFY2(copyCatalog(m_bundled.path(), target, &error), qPrintable(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(QFileInfo(mine).size(), qint64(14));
    QVERIFY(!QFileInfo::exists(QDir(target).filePath(QStringLiteral("orvbrow-store.sqlite"))));
    QVERIFY(QFileInfo::exists(QDir(target).filePath(QStringLiteral("FILES.MB"))));
    QVERIFY(QDir(target).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());

    // A source that is not there copies nothing and leaves nothing half-done.
    QTemporaryDir empty;
    const QString other = home.dataDir() + QStringLiteral("/other");
    QVERIFY(copyCatalog(empty.filePath(QStringLiteral("missing")), other, &error));
    QVERIFY(catalogFiles(other).isEmpty());
}

void TstFirstRun::freshCatalogIsShownOnTheNextStart()
{
    Home home;
    dialogs::TDialogRecorder boxes(false);
    TFirstRun run = prepareCatalog(m_bundled.path());
    QCOMPARE(run.outcome, TFirstRun::TOutcome::Copied);
    TSession::instance().setDefaultAliasDirectory(QStringLiteral("Orvalis"), run.catalogDirectory);
    {
        QString error;
        auto form = createMainForm(&error);
        QVERIFY2(form, qPrintable(error));
        QCOMPARE(form->tables().Table1.recordCount(), int(m_sample.files));
    }

    // The user unpacks a fresh catalog over the copy; its tables are newer.
    const orvcat::CatalogSummary fresh = orvcat::generateCatalog(home.userCatalog(), {75, 9});
    QVERIFY(fresh.files != m_sample.files);
    const QDateTime now = QDateTime::currentDateTime();
    for (const QString &f : catalogfiles::tableFiles()) {
        QFile file(QDir(home.userCatalog()).filePath(f));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(now, QFileDevice::FileModificationTime));
    }

    run = prepareCatalog(m_bundled.path());
    QCOMPARE(run.outcome, TFirstRun::TOutcome::Configured);
    QString error;
    auto form = createMainForm(&error);
    QVERIFY2(form, qPrintable(error));
    QCOMPARE(form->tables().Table1.recordCount(), int(fresh.files));
    QVERIFY(form->session().takeWarnings().isEmpty());
}

// The notice is said by the window's first activation, once; the window says nothing when
// there is nothing to say.
void TstFirstRun::noticeWaitsForTheWindow()
{
    Home home;
    const TFirstRun run = prepareCatalog(m_bundled.path());
    QCOMPARE(run.outcome, TFirstRun::TOutcome::Copied);
    TSession::instance().setDefaultAliasDirectory(QStringLiteral("Orvalis"), run.catalogDirectory);
    // A catalog written just now: no question about its age.
    QFile files(QDir(home.userCatalog()).filePath(QStringLiteral("FILES.DB")));
    QVERIFY(files.open(QIODevice::ReadWrite));
    QVERIFY(files.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime));
    files.close();
    dialogs::TDialogRecorder boxes;
    for (const QString &notice : {QStringLiteral("the notice"), QString()}) {
        boxes.calls.clear();
        QString error;
        auto form = createMainForm(&error);
        QVERIFY2(form, qPrintable(error));
        form->setStartupNotice(notice);
        QTest::qWait(50);
        QVERIFY(boxes.calls.empty());
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QTRY_VERIFY(form->activated());
        QCOMPARE(int(boxes.calls.size()), notice.isEmpty() ? 0 : 1);
        if (!notice.isEmpty()) {
            QCOMPARE(boxes.calls.front().kind, dialogs::TDialogKind::Message);
            QCOMPARE(boxes.calls.front().text, notice);
            // The categories are listed by then: the box does not stand before an empty list.
            QCOMPARE(form->combo1->currentText(), QStringLiteral("All File Categories"));
        }
        // Once only.
        form->hide();
        form->show();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QCOMPARE(int(boxes.calls.size()), notice.isEmpty() ? 0 : 1);
    }
}

// On screen, with the program's real boxes: the copied sample keeps its old date, so the
// window asks whether to fetch a fresh copy; the notice of what the first start did comes
// before that question.
void TstFirstRun::noticeComesBeforeTheFreshnessQuestion()
{
    Home home;
    const TFirstRun run = prepareCatalog(m_bundled.path());
    QCOMPARE(run.outcome, TFirstRun::TOutcome::Copied);
    TSession::instance().setDefaultAliasDirectory(QStringLiteral("Orvalis"), run.catalogDirectory);

    // Each box as it comes up: its text, then Esc (OK for the notice, No for the question).
    QStringList seen;
    QTimer answer;
    answer.setInterval(20);
    connect(&answer, &QTimer::timeout, this, [&seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen << box->text();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    answer.start();

    QString error;
    auto form = createMainForm(&error);
    QVERIFY2(form, qPrintable(error));
    form->setStartupNotice(run.message);
    form->show();
    QTRY_VERIFY(form->activated());
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 20000);
    QVERIFY2(seen.at(0).startsWith(QStringLiteral("No catalog was set up yet")), qPrintable(seen.at(0)));
    QVERIFY2(seen.at(1).startsWith(QStringLiteral("ORV Database was last updated on ")), qPrintable(seen.at(1)));
    // The activation went on to its end.
    QTRY_COMPARE(form->KXVGrid2->MemoLines(), 12);
    QCOMPARE(seen.size(), 2);
    QVERIFY(!QApplication::activeModalWidget());
}

ORV_BROWSER_TEST_MAIN(TstFirstRun)
#include "tst_firstrun.moc"
