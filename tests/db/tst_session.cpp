/*
 * Checks how the session resolves an alias to a folder, and how opening a table or catalog reports
 * a store it cannot use. Alias folders come from three places, and the first test sets them from
 * weakest to strongest: the default, the saved setting, the environment variable. The other tests
 * each build a temporary folder and break one thing in it, then look at the text of the
 * EDatabaseError or at what still works.
 */
#include "../catalog/catalogfixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function, so the folder that aliasResolution() saves does
    // not carry over into the next test.
    void init() { qunsetenv("ORVBROW_ALIAS_ORVALIS"); QFile::remove(TSession::configFile()); }
    void aliasResolution();
    void missingTableNamesFileAndReason();
    void storeThatIsNoDatabase();
    void readOnlyStoreBrowsesButRefusesWrites();
};

void TestSession::aliasResolution()
{
    TSession &s = TSession::instance();
    try {
        s.aliasDirectory(QStringLiteral("Orvalis"));
        QFAIL("no error");
    } catch (const EDatabaseError &e) {
        // The message tells how to set the folder.
        QVERIFY(e.message().contains(QStringLiteral("ORVBROW_ALIAS_ORVALIS")));
        QVERIFY(e.message().contains(TSession::configFile()));
    }
    QTemporaryDir a, b, c;
    s.setDefaultAliasDirectory(QStringLiteral("Orvalis"), c.path());
    QCOMPARE(s.describeDatabase(QStringLiteral("Orvalis")).directory, c.path());
    TSession::saveAliasDirectory(QStringLiteral("Orvalis"), b.path());
    // The saved folder b wins over the default c, and the alias is found in another letter case.
    QCOMPARE(s.aliasDirectory(QStringLiteral("orvalis")), b.path());
    // The environment comes first (what a program's start reads, once).
    qputenv("ORVBROW_ALIAS_ORVALIS", a.path().toLocal8Bit());
    // A failing QCOMPARE returns from the function at once; the guard unsets the variable on that
    // way out too.
    const auto unset = qScopeGuard([] { qunsetenv("ORVBROW_ALIAS_ORVALIS"); });
    QCOMPARE(s.describeDatabase(QStringLiteral("Orvalis")).directory, a.path());
    // init() clears the variable and the settings file but not this default, which is set on the
    // shared session instance.
    s.setDefaultAliasDirectory(QStringLiteral("Orvalis"), QString());
}

void TestSession::missingTableNamesFileAndReason()
{
    CatalogFixture fx;
    fx.done();
    TTable t;
    t.setDatabaseName(QStringLiteral("Orvalis"));
    t.setTableName(QStringLiteral("NOSUCH.DB"));
    t.setDatabase(TDatabase::open(QStringLiteral("Orvalis"), fx.dir.path(), catalogfiles::storePath(fx.dir.path())));
    try {
        t.open();
        QFAIL("no error");
    } catch (const EDatabaseError &e) {
        QVERIFY(e.message().contains(QStringLiteral("NOSUCH.DB")));
        QVERIFY(e.message().contains(QStringLiteral("does not exist")));
    }
    QVERIFY(!t.active());
    // A folder without any store.
    QTemporaryDir empty;
    TCatalogTables cat(empty.path());
    try {
        cat.open();
        QFAIL("no error");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("FILES.DB is missing")), qPrintable(e.message()));
    }
}

void TestSession::storeThatIsNoDatabase()
{
    QTemporaryDir dir;
    QFile f(catalogfiles::storePath(dir.path()));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The file needs content that is no SQLite header: SQLite accepts an empty file as a new,
    // empty database.
    f.write(QByteArray(4096, 'x'));
    f.close();
    TCatalogTables cat(dir.path());
    try {
        cat.open();
        QFAIL("no error");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.message().contains(f.fileName()), qPrintable(e.message()));
    }
}

void TestSession::readOnlyStoreBrowsesButRefusesWrites()
{
    if (geteuid() == 0)
        QSKIP("root writes read-only files");
    CatalogFixture fx;
    fx.addCategory(1, QStringLiteral("C"));
    fx.addFile({"a", 1, 1, {}, {}, {}});
    fx.done();
    const QString path = catalogfiles::storePath(fx.dir.path());
    // Write permission goes only after the fixture has written its rows and before the catalog
    // opens the store.
    QFile::setPermissions(path, QFile::ReadOwner);
    TCatalogTables cat(fx.dir.path());
    cat.open();
    QCOMPARE(cat.Table1FileName->asString(), QStringLiteral("a"));
    QVERIFY(!cat.Table1.canModify());
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, cat.Table1.edit());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
