// The catalog update end to end against a server on the loopback address: a good archive
// replaces the catalog and says what is new; an unchanged one is not fetched again; every
// failing download and every hostile archive leaves the old catalog byte for byte as it was
// with a one-line reason.
#include "updatefixture.h"

#include "catalog/catalogtables.h"
#include "db/store.h"
#include "db/table.h"
#include "update/addresses.h"
#include "update/unpack.h"
#include "update/updateerror.h"

#include "../common/testcontrol.h"
#include "update/whatsnew.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QSettings>
#include <QSslKey>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace fixture;

// Each case updates a fresh copy of one old catalog. initTestCase builds in m_base the old
// catalog, an edited copy of it and an archive of that copy; init then puts the old one into
// m_work with a store imported from it. Most cases differ in what the server sends or in the state
// of the store, and compare fingerprints of the folder taken before and after. Expected counts
// come from m_edit, so nothing here depends on which files were edited.
class TestCatalogUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void archiveAddress_data();
    void archiveAddress();
    void goodArchiveReplacesTheCatalog();
    void whatIsNewIsThePublishedNews_data();
    void whatIsNewIsThePublishedNews();
    void whatIsNewWithoutACurrentStore_data();
    void whatIsNewWithoutACurrentStore();
    void failuresKeepTheOldCatalog_data();
    void failuresKeepTheOldCatalog();
    void archiveWithoutTheBlobFileIsInstalledWithAWarning_data();
    void archiveWithoutTheBlobFileIsInstalledWithAWarning();
    void entriesBesideTheCatalogAreNeverWritten();
    void cancelStopsAtOnce();
    void untrustedCertificateIsRefused();
    void orvcatPrintsWhatIsNew();
    void orvcatWhatsNew();
    void republishedCatalogIsUpToDate_data();
    void republishedCatalogIsUpToDate();
    void twoUpdatesAtOnceReplaceOnce();
    void everyStageCountsUpOnce_data();
    void everyStageCountsUpOnce();
    void silentServerIsToldWithTheSeconds_data();
    void silentServerIsToldWithTheSeconds();
    void orvcatTellsWhatItWaitsFor();

private:
    // The folder being updated. After a successful update it holds the new catalog, though the
    // name still says old.
    QString oldCatalog() const { return m_work->filePath(QStringLiteral("catalog")); }
    // Cancels the update: it ends within a second, cancelled, the catalog byte for byte as before.
    void cancelLeavesTheCatalogAsItWas(TWork *u, const std::shared_ptr<TUpdateResult> &result,
                                       const QMap<QString, QByteArray> &before)
    {
        // The clock runs until finishUpdate returns, so the one second covers the end of the work
        // and not just the call of cancel, which merely asks for it.
        QElapsedTimer clock;
        clock.start();
        u->cancel();
        const TUpdateRun r = finishUpdate(u, result);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(r.outcome, TUpdateRun::TOutcome::Cancelled);
        QCOMPARE(fingerprint(oldCatalog()), before);
    }
    QTemporaryDir m_base;                       // the catalogs the cases start from
    // Giving it a new folder in init deletes the previous one, so that what one case leaves behind
    // cannot reach the next.
    std::unique_ptr<QTemporaryDir> m_work;      // a fresh copy for each case
    // What editCatalog did to the copy: how many files it added, removed and changed, and their
    // names. The expected results are computed from it.
    Edit m_edit;
    QByteArray m_archive;                       // the edited catalog, one folder down
};

void TestCatalogUpdate::initTestCase()
{
    // The loopback server is reached directly whatever proxy the machine names.
    qputenv("no_proxy", "127.0.0.1,localhost");
    // The 60 is the number of files in the old catalog and returns in the counts below; changing
    // it here means changing it there.
    orvcat::generateCatalog(m_base.filePath(QStringLiteral("old")), {60, 7});
    m_edit = editCatalog(m_base.filePath(QStringLiteral("old")), m_base.filePath(QStringLiteral("new")), 5);
    // The archive starts with an entry for the folder itself, and the tables follow as
    // "orv_db/FILES.DB" and so on. An update from m_archive therefore has to find the catalog one
    // folder down; cases that call catalogEntries without a prefix have it at the top of the
    // archive.
    m_archive = zip(QList<Entry>{{QStringLiteral("orv_db/"), {}, Entry::Kind::Folder}}
                    + catalogEntries(m_base.filePath(QStringLiteral("new")), QStringLiteral("orv_db/")));
}

void TestCatalogUpdate::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QDir().mkpath(oldCatalog());
    for (const QString &name : QDir(m_base.filePath(QStringLiteral("old"))).entryList(QDir::Files))
        QVERIFY(QFile::copy(m_base.filePath(QStringLiteral("old/") + name), QDir(oldCatalog()).filePath(name)));
    // Gives the case a store that matches the tables, as after normal use. Cases about a missing
    // or older store remove this one first.
    TCatalogImport::importCatalog(oldCatalog(), catalogfiles::storePath(oldCatalog()));
}

void TestCatalogUpdate::archiveAddress_data()
{
    QTest::addColumn<QString>("ini");        // lines of [Addresses]
    QTest::addColumn<QString>("expected");
    const QString builtIn = QStringLiteral("https://www.orvalis.example/ftp/resource/orv_db.zip");
    QTest::newRow("built in") << "" << builtIn;
    QTest::newRow("download root") << "DownloadRoot=https://dl.example/pub" << "https://dl.example/pub/resource/orv_db.zip";
    QTest::newRow("mirror") << "CatalogArchive=https://mirror.example/x/orv_db.zip" << "https://mirror.example/x/orv_db.zip";
    QTest::newRow("local file") << "CatalogArchive=file:///srv/orv_db.zip" << "file:///srv/orv_db.zip";
    // A bare path is accepted too and comes out as a file address.
    QTest::newRow("local path") << "CatalogArchive=/srv/orv_db.zip" << "file:///srv/orv_db.zip";
    // An address of a kind that is not accepted is no error: the built-in one is used, as if the
    // line were not there.
    QTest::newRow("ftp is ignored") << "CatalogArchive=ftp://mirror.example/orv_db.zip" << builtIn;
    QTest::newRow("a command is ignored") << "CatalogArchive=javascript:alert(1)" << builtIn;
}

void TestCatalogUpdate::archiveAddress()
{
    QFETCH(QString, ini);
    QFETCH(QString, expected);
    const QString file = m_work->filePath(QStringLiteral("orvbrow.ini"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Addresses]\n" + ini.toUtf8() + "\n");
    f.close();
    QCOMPARE(catalogArchiveUrl(loadWebAddresses(file)).toString(), expected);
}

// Follows one catalog through two updates from the same address. The first must replace tables and
// store and record the news; the second must find nothing to do. The second relies on the version
// noted by the first, so the order matters.
void TestCatalogUpdate::goodArchiveReplacesTheCatalog()
{
    Server server;
    // The last value is the version tag the server sends. Its inner quotes are part of the tag and
    // must come back unchanged in the second request.
    server.routes.insert(QStringLiteral("/resource/orv_db.zip"), Route{200, m_archive, "application/zip", "\"v1\""});
    const QString url = server.url(QStringLiteral("/resource/orv_db.zip"));
    const QMap<QString, QByteArray> oldTables = tableFingerprint(oldCatalog());

    const TUpdateRun r = update(oldCatalog(), url);
    QCOMPARE(r.message.count(u'\n'), 0);
    QVERIFY2(r.outcome == TUpdateRun::TOutcome::Updated, qPrintable(r.message));
    QCOMPARE(tableFingerprint(oldCatalog()), tableFingerprint(m_base.filePath(QStringLiteral("new"))));
    // Shows that the old and the new tables differ at all; otherwise the comparison above would
    // also pass if nothing had been replaced.
    QVERIFY(tableFingerprint(oldCatalog()) != oldTables);
    // Nothing of ours is left: no journal, no staging folder, no log of the old store.
    const QStringList left = QDir(oldCatalog()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // The store's name is compared whole, so a "-wal" or "-shm" file left beside it fails here. A
    // lock file may stay.
    for (const QString &name : left)
        QVERIFY2(name.endsWith(QLatin1String(".DB")) || name.endsWith(QLatin1String(".MB"))
                     || name == QLatin1String("orvbrow-store.sqlite") || name.endsWith(QLatin1String(".update-lock")),
                 qPrintable(name));
    // The store in place is the new catalog's, and the engine does not import it again.
    QVERIFY(!TCatalogImport::needsImport(oldCatalog(), catalogfiles::storePath(oldCatalog())));
    // Counts the records in the store itself. With 5 files added and 3 removed, for example, it
    // would have to hold 60 - 3 + 5 = 62.
    QCOMPARE(storeFileCount(oldCatalog()), 60 - m_edit.removed + m_edit.added);
    // The catalog's date is its publication date, the archive entry's.
    QCOMPARE(r.catalogDate, Entry{}.modified);
    // The table on disk carries the time of its archive entry, not the time at which it was
    // unpacked.
    QCOMPARE(QFileInfo(QDir(oldCatalog()).filePath(QStringLiteral("FILES.DB"))).lastModified(), Entry{}.modified);

    // What is new, by name, against what the edit did; recorded in the new store with the
    // catalog's date.
    const TCatalogChanges &c = r.changes;
    QVERIFY(c.hadPreviousCatalog);
    QCOMPARE(c.added, m_edit.added);
    QCOMPARE(c.removed, m_edit.removed);
    QCOMPARE(c.changed, m_edit.changed);
    // The 60 old files are either removed, changed or unchanged. Added files are not among them
    // and so do not enter this sum.
    QCOMPARE(c.unchanged, 60 - m_edit.removed - m_edit.changed);
    // Reads the news back from the store on disk. The comparisons that follow show that what the
    // update returned was also saved.
    std::unique_ptr<TWhatsNew> news = TWhatsNew::open(catalogfiles::storePath(oldCatalog()));
    QVERIFY(news);
    QCOMPARE(news->summary().added, c.added);
    QCOMPARE(news->summary().removed, c.removed);
    QCOMPARE(news->summary().changed, c.changed);
    QCOMPARE(news->summary().unchanged, c.unchanged);
    QCOMPARE(news->summary().catalogDate, Entry{}.modified);
    // Collects the names of one kind in the order the news gives them. A row of the wrong kind or
    // without a category adds an extra text to the list, so the comparison fails and shows it;
    // QCOMPARE itself cannot be used in a function that returns a value.
    auto names = [&](TChangeKind kind) {
        QStringList n;
        for (const qint64 id : news->find(kind)) {
            const TWhatsNew::TRow row = news->row(id);
            if (row.kind != kind)
                n << QStringLiteral("(%1 of another kind)").arg(row.fileName);
            n << row.fileName;
            if (row.category.isEmpty())
                n << QStringLiteral("(no category for %1)").arg(row.fileName);
        }
        return n;
    };
    auto sorted = [](QStringList l) {
        l.sort(Qt::CaseInsensitive);
        return l;
    };
    // Only the expected names are sorted here. The news must therefore deliver its own in order,
    // without regard to case.
    QCOMPARE(names(TChangeKind::Added), sorted(m_edit.addedNames));
    QCOMPARE(names(TChangeKind::Removed), sorted(m_edit.removedNames));
    QCOMPARE(names(TChangeKind::Changed), sorted(m_edit.changedNames));
    // Each change with the field's label and its old and new values.
    for (const qint64 id : news->find(TChangeKind::Changed)) {
        const QList<TFieldChange> fields = news->fields(id);
        // The edit touches a single field of a changed file: it appends "a" to the version or "
        // Now faster." to the description. More than one entry would mean that a field was
        // reported that did not change.
        QCOMPARE(fields.size(), 1);
        const TFieldChange &f = fields[0];
        if (f.field == u"FileVersion") {
            QCOMPARE(f.label, QStringLiteral("FileVersion"));
            QCOMPARE(f.newText, f.oldText + u'a');
        } else {
            QCOMPARE(f.field, QStringLiteral("Description"));
            QCOMPARE(f.newText, f.oldText + QStringLiteral(" Now faster."));
        }
        // The short text of a row must be the one made from its field changes, so that list and
        // details agree.
        QCOMPARE(news->row(id).changes, describeFieldChanges(fields));
    }
    // Lets go of the store before the second update works on the same folder.
    news.reset();
    QCOMPARE(server.bodiesSent, 1);

    // Unchanged on the server: asked once more, conditionally, and nothing else happens.
    const QMap<QString, QByteArray> updated = fingerprint(oldCatalog());
    // Two requests but one body: the second is answered without the archive, because it names the
    // version it has. The fingerprint takes in the store as well as the tables, so even the store
    // must not be written.
    const TUpdateRun again = update(oldCatalog(), url);
    QCOMPARE(again.outcome, TUpdateRun::TOutcome::UpToDate);
    QCOMPARE(again.message, QStringLiteral("The catalog is up to date."));
    QCOMPARE(server.requests, 2);
    QCOMPARE(server.bodiesSent, 1);
    QCOMPARE(server.headers.last().value("if-none-match"), QByteArray("\"v1\""));
    QCOMPARE(fingerprint(oldCatalog()), updated);
}

void TestCatalogUpdate::whatIsNewIsThePublishedNews_data()
{
    QTest::addColumn<QString>("edit");
    QTest::newRow("a file deleted before") << "delete";
    QTest::newRow("the flags prepared before") << "prepare";
    QTest::newRow("a description edited before") << "edit";
}

// What is new tells what the publisher changed, against the catalog published before, not
// against what the user did to it since: a file the user deleted that the new catalog still
// holds is not "added", nor a file whose flags Prepare filled "changed".
void TestCatalogUpdate::whatIsNewIsThePublishedNews()
{
    // The three edits stand for changes the user makes between two publications. After each of
    // them the counts must be the same as for an untouched catalog.
    QFETCH(QString, edit);
    {
        // The block ends the use of the tables before the update starts, since the update replaces
        // these files.
        TCatalogTables cat(oldCatalog());
        cat.open();
        TTable &files = cat.Table1;
        files.first();
        // A file the edit of the catalog leaves as it is.
        while (!files.eof() && (m_edit.removedNames.contains(cat.Table1FileName->asString())
                                || m_edit.changedNames.contains(cat.Table1FileName->asString())))
            files.next();
        // A file that is in neither list must exist, or the edits below would have no record to
        // work on.
        QVERIFY(!files.eof());
        if (edit == QLatin1String("delete")) {
            // The new catalog still holds this file. Compared with the edited store it would look
            // added, and the count would be one too high.
            files.deleteRecord();
        } else if (edit == QLatin1String("prepare")) {
            TStore *store = cat.database()->store();
            // Fills missing flags with 0 and leaves those already set. A comparison with this
            // store would see a change from nothing to 0 in files the publisher did not touch.
            store->exec(QStringLiteral("UPDATE FILES SET D10 = coalesce(D10, 0), D20 = coalesce(D20, 0)"));
        } else {
            files.edit();
            cat.Table1Description->setAsString(QStringLiteral("my own note"));
            files.post();
        }
    }
    Server server;
    server.routes.insert(QStringLiteral("/resource/orv_db.zip"), Route{200, m_archive, "application/zip", "\"v1\""});
    const TUpdateRun r = update(oldCatalog(), server.url(QStringLiteral("/resource/orv_db.zip")));
    QVERIFY2(r.outcome == TUpdateRun::TOutcome::Updated, qPrintable(r.message));
    QCOMPARE(r.changes.added, m_edit.added);
    QCOMPARE(r.changes.removed, m_edit.removed);
    QCOMPARE(r.changes.changed, m_edit.changed);
}

void TestCatalogUpdate::whatIsNewWithoutACurrentStore_data()
{
    QTest::addColumn<bool>("storeLeft");   // false: no store at all; true: one older than the tables
    QTest::newRow("no store") << false;
    QTest::newRow("a store of other tables") << true;
}

// Without a usable store the previous catalog has to be read from its tables. The counts must come
// out as they do with a store.
void TestCatalogUpdate::whatIsNewWithoutACurrentStore()
{
    QFETCH(bool, storeLeft);
    const QString store = catalogfiles::storePath(oldCatalog());
    if (storeLeft) {
        // The tables were copied in after the last import, which read other tables.
        for (const QString &name : QDir(oldCatalog()).entryList({QStringLiteral("orvbrow-store.sqlite*")}, QDir::Files))
            QVERIFY(QFile::remove(QDir(oldCatalog()).filePath(name)));
        // This store is made from the new tables while the old ones are in the folder. If the
        // update compared against it, new would meet new and nothing would be added, removed or
        // changed. needsImport has to notice the mismatch, which the next line makes sure of.
        TCatalogImport::importCatalog(m_base.filePath(QStringLiteral("new")), store);
        QVERIFY(TCatalogImport::needsImport(oldCatalog(), store));
    } else {
        // The pattern takes the store's side files along with it; a log left alone would belong to
        // no store.
        for (const QString &name : QDir(oldCatalog()).entryList({QStringLiteral("orvbrow-store.sqlite*")}, QDir::Files))
            QVERIFY(QFile::remove(QDir(oldCatalog()).filePath(name)));
    }

    Server server;
    server.routes.insert(QStringLiteral("/resource/orv_db.zip"), Route{200, m_archive, "application/zip", "\"v1\""});
    const TUpdateRun r = update(oldCatalog(), server.url(QStringLiteral("/resource/orv_db.zip")));
    QVERIFY2(r.outcome == TUpdateRun::TOutcome::Updated, qPrintable(r.message));
    // The tables in the folder count as a previous catalog, even where no store was made from
    // them.
    QVERIFY(r.changes.hadPreviousCatalog);
    QCOMPARE(r.changes.added, m_edit.added);
    QCOMPARE(r.changes.removed, m_edit.removed);
    QCOMPARE(r.changes.changed, m_edit.changed);
    QCOMPARE(storeFileCount(oldCatalog()), 60 - m_edit.removed + m_edit.added);
}

// A row is a server answer and a part of the message it must lead to. Most of the archives are the
// good one with a single change, so the reason can come from that change alone.
void TestCatalogUpdate::failuresKeepTheOldCatalog_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<QString>("reason");   // a part of the one line that says why

    // Takes the entries of the new catalog, lets the row change them and packs the result. The
    // entries are read afresh for each row, so one row's change does not reach another.
    auto archive = [this](const std::function<void(QList<Entry> &)> &change) {
        QList<Entry> entries = catalogEntries(m_base.filePath(QStringLiteral("new")));
        change(entries);
        return Route{200, zip(entries)};
    };
    // Gives back a change for the function above. It keeps the two pointers and not copies, which
    // works because they point to string literals.
    auto rename = [](const char *from, const char *to) {
        return [from, to](QList<Entry> &entries) {
            for (Entry &e : entries)
                if (e.path == QLatin1String(from))
                    e.path = QLatin1String(to);
        };
    };
    QTest::newRow("404") << Route{404, "<html>gone</html>", "text/html"} << "\"404 Not Found\"";
    QTest::newRow("500") << Route{500, "oops", "text/plain"} << "\"500 Internal Server Error\"";
    // The body is the good archive, but the connection ends before all of it has been sent. The
    // part that did arrive must not be unpacked as if it were whole.
    QTest::newRow("body cut short") << Route{200, m_archive, "application/zip", {}, Route::Mode::CutShort}
                                    << "was cut short";
    // The status is 200, so only the content tells that this is not the archive.
    QTest::newRow("web page") << Route{200, "<!DOCTYPE html><html><body>Download here</body></html>", "text/html"}
                              << "gives a web page, not the catalog archive";
    QTest::newRow("not a zip") << Route{200, QByteArray(5000, 'x'), "application/octet-stream"} << "is not a zip archive";
    QTest::newRow("missing FILES.DB") << archive([](QList<Entry> &e) {
        e.removeIf([](const Entry &x) { return x.path == QLatin1String("FILES.DB"); });
    }) << "FILES.DB is missing";
    QTest::newRow("missing AUTHORS.DB") << archive([](QList<Entry> &e) {
        e.removeIf([](const Entry &x) { return x.path == QLatin1String("AUTHORS.DB"); });
    }) << "AUTHORS.DB is missing";
    QTest::newRow("damaged table") << archive([](QList<Entry> &e) {
        // Keeps the first 0x800 bytes, that is 2048, and overwrites the rest with 0xff at the same
        // length. The file is there and has its full size, so the fault shows only when the table
        // is read.
        for (Entry &x : e)
            if (x.path == QLatin1String("FILES.DB"))
                x.data = x.data.left(0x800) + QByteArray(x.data.size() - 0x800, '\xff');
    }) << "Cannot read the catalog";
    QTest::newRow("../ path") << archive(rename("FILES.DB", "../FILES.DB")) << "points outside its folder";
    // The entry is quoted as the archive names it, however deep the way out.
    QTest::newRow("../ in a folder") << archive(rename("FILES.DB", "orv_db/../../FILES.DB"))
                                     << "its entry \"orv_db/../../FILES.DB\" points outside its folder";
    // Two folders down and three up ends one level above the start. A check that looks just at the
    // beginning of the path would miss it.
    QTest::newRow("../ two folders down") << archive(rename("FILES.DB", "a/b/../../../FILES.DB"))
                                          << "its entry \"a/b/../../../FILES.DB\" points outside its folder";
    // A "." part does not move: this path goes one down and two up, and so ends one above.
    QTest::newRow("./ and ../ in a folder") << archive(rename("FILES.DB", "./orv_db/./../../FILES.DB"))
                                            << "its entry \"./orv_db/./../../FILES.DB\" points outside its folder";
    // The empty part between the two slashes is no folder. Counted as one, the path would seem to
    // go two down and two up and stay inside; in truth it goes one down and two up.
    QTest::newRow("../ after a double slash") << archive(rename("FILES.DB", "orv_db//../../FILES.DB"))
                                              << "its entry \"orv_db//../../FILES.DB\" points outside its folder";
    QTest::newRow("absolute path") << archive(rename("FILES.DB", "/tmp/FILES.DB")) << "has an absolute path";
    QTest::newRow("symlink") << archive([](QList<Entry> &e) {
        // The link takes the place of a needed table. It must be refused for what it is and not
        // followed to its target.
        for (Entry &x : e)
            if (x.path == QLatin1String("FILES.DB"))
                x = Entry{QStringLiteral("FILES.DB"), {}, Entry::Kind::Symlink, QStringLiteral("/etc/passwd")};
    }) << "is a link, not a file";
    // Zip has no hard links: the writer keeps one as an empty file, which is no blob file.
    QTest::newRow("hardlink") << archive([](QList<Entry> &e) {
        for (Entry &x : e)
            if (x.path == QLatin1String("FILES.MB"))
                x = Entry{QStringLiteral("FILES.MB"), {}, Entry::Kind::Hardlink, QStringLiteral("FILES.DB")};
    }) << "Cannot read the catalog";
    QTest::newRow("two catalogs") << archive([](QList<Entry> &e) {
        // The copy is taken first because the loop below changes the entries in place. The result
        // holds the full catalog twice, under "a/" and under "b/", and neither may be picked
        // silently.
        const QList<Entry> copy = e;
        for (Entry &x : e)
            x.path.prepend(QStringLiteral("a/"));
        for (Entry x : copy)
            e << Entry{QStringLiteral("b/") + x.path, x.data};
    }) << "more than one catalog";
    QTest::newRow("zip bomb") << archive([](QList<Entry> &e) {
        // 96 << 20 is 100,663,296 bytes of zeros, which pack to a tiny fraction of that. The
        // archive is small to download and is refused for the size it would grow to.
        for (Entry &x : e)
            if (x.path == QLatin1String("FILES.DB"))
                x.data = QByteArray(qsizetype(96) << 20, '\0');
    }) << "zip bomb";
}

// Whatever the row sends, the outcome must be the same: failed, one line with the reason, and the
// whole folder as before, the store included.
void TestCatalogUpdate::failuresKeepTheOldCatalog()
{
    QFETCH(Route, route);
    QFETCH(QString, reason);
    Server server;
    server.routes.insert(QStringLiteral("/orv_db.zip"), route);
    const QMap<QString, QByteArray> before = fingerprint(oldCatalog());

    const TUpdateRun r = update(oldCatalog(), server.url(QStringLiteral("/orv_db.zip")));
    QCOMPARE(r.outcome, TUpdateRun::TOutcome::Failed);
    QVERIFY2(r.message.contains(reason), qPrintable(r.message));
    QCOMPARE(r.message.count(u'\n'), 0);
    QCOMPARE(fingerprint(oldCatalog()), before);
    // Two places outside the catalog where a path from the rows could have led: the absolute one,
    // and the folder directly above the catalog.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/FILES.DB")));
    QVERIFY(!QFileInfo::exists(m_work->filePath(QStringLiteral("FILES.DB"))));
}

void TestCatalogUpdate::archiveWithoutTheBlobFileIsInstalledWithAWarning_data()
{
    QTest::addColumn<bool>("throughOrvcat");
    QTest::newRow("update") << false;
    QTest::newRow("orvcat update") << true;
}

// The files arrive with blank descriptions, and the user hears why.
void TestCatalogUpdate::archiveWithoutTheBlobFileIsInstalledWithAWarning()
{
    QFETCH(bool, throughOrvcat);
    QList<Entry> entries = catalogEntries(m_base.filePath(QStringLiteral("new")));
    // Exactly one entry must go. If the name did not match, the archive would still be complete
    // and the case would test nothing.
    QVERIFY(entries.removeIf([](const Entry &x) { return x.path == QLatin1String("FILES.MB"); }) == 1);
    const QByteArray archive = zip(entries);
    const QString missing = QStringLiteral("FILES.DB: the blob file FILES.MB is missing");
    // The same archive goes once through the program and once through the update function. The
    // warning has to reach the user on both ways, and in neither does it turn the update into a
    // failure.
    if (throughOrvcat) {
        const QString file = m_work->filePath(QStringLiteral("orv_db.zip"));
        QVERIFY(writeFile(file, archive));
        QProcess p;
        p.start(QStringLiteral(ORVCAT_PATH), {QStringLiteral("update"), oldCatalog(), QStringLiteral("--from"), file});
        QVERIFY(p.waitForFinished(120000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(p.exitCode() == 0, qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("orvcat: warning: ") + missing), qPrintable(err));
    } else {
        Server server;
        server.routes.insert(QStringLiteral("/orv_db.zip"), Route{200, archive});
        const TUpdateResult r = update(oldCatalog(), server.url(QStringLiteral("/orv_db.zip")));
        QVERIFY2(r.outcome == TUpdateResult::TOutcome::Updated, qPrintable(r.message));
        QCOMPARE(r.warnings.size(), 1);
        // Compares the beginning only, so the warning may go on after the name of the missing
        // file.
        QVERIFY2(r.warnings[0].startsWith(missing), qPrintable(r.warnings[0]));
    }
    // The old catalog's blob file must not stay either: it would be read together with the new
    // FILES.DB, to which it does not belong.
    QVERIFY(!QFileInfo::exists(QDir(oldCatalog()).filePath(QStringLiteral("FILES.MB"))));
    QCOMPARE(storeFileCount(oldCatalog()), 60 - m_edit.removed + m_edit.added);
    auto store = TStore::open(catalogfiles::storePath(oldCatalog()));
    // The records are there but none has a description. The count is 0 because a missing text is
    // stored as NULL.
    TQuery q(store.get(), QStringLiteral("SELECT count(*) FROM FILES WHERE Description IS NOT NULL"));
    QVERIFY(q->step());
    QCOMPARE(q->int64(0), qint64(0));
}

void TestCatalogUpdate::entriesBesideTheCatalogAreNeverWritten()
{
    // Only the six catalog files are taken; whatever else the archive holds, links and
    // paths out of the folder included, is skipped, and the update goes on.
    const QString outside = m_work->filePath(QStringLiteral("escaped.txt"));
    QList<Entry> entries = catalogEntries(m_base.filePath(QStringLiteral("new")));
    // Paths that lead outside make an archive fail when they belong to a needed table, as in the
    // failure rows. Here they belong to files nobody asked for, so they are passed over. The last
    // entry bears a table's name but lies deeper than the catalog and is no second catalog.
    entries << Entry{QStringLiteral("../escaped.txt"), "x"} << Entry{outside, "x"}
            << Entry{QStringLiteral("readme.txt"), "x"}
            << Entry{QStringLiteral("link"), {}, Entry::Kind::Symlink, outside}
            << Entry{QStringLiteral("deep/er/FILES.DB"), "not the catalog"};
    const QString file = m_work->filePath(QStringLiteral("orv_db.zip"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(zip(entries));
    f.close();

    const TUpdateRun r = update(oldCatalog(), QUrl::fromLocalFile(file).toString());
    QVERIFY2(r.outcome == TUpdateRun::TOutcome::Updated, qPrintable(r.message));
    QVERIFY(!QFileInfo::exists(outside));
    for (const char *name : {"readme.txt", "link", "escaped.txt", "deep"})
        QVERIFY(!QFileInfo::exists(QDir(oldCatalog()).filePath(QLatin1String(name))));
    // Also shows that the FILES.DB from the deeper folder did not take the place of the real one.
    QCOMPARE(tableFingerprint(oldCatalog()), tableFingerprint(m_base.filePath(QStringLiteral("new"))));
}

void TestCatalogUpdate::cancelStopsAtOnce()
{
    Server server;
    // The 8 << 20 extra bytes, 8,388,608, and the slow sending keep the download going long enough
    // to be cancelled in the middle.
    server.routes.insert(QStringLiteral("/orv_db.zip"),
                         Route{200, m_archive + QByteArray(8 << 20, 'z'), "application/zip", {}, Route::Mode::Slow});
    const QMap<QString, QByteArray> before = fingerprint(oldCatalog());
    TUpdateRequest request;
    request.catalogDirectory = oldCatalog();
    request.source = QUrl(server.url(QStringLiteral("/orv_db.zip")));
    TWorkRunner runner;
    auto result = std::make_shared<TUpdateResult>();
    TWork *u = startUpdate(runner, request, result);
    // Waits until bytes have arrived. Cancelling earlier would only show that an update can be
    // stopped before it has begun to download.
    QTRY_VERIFY_WITH_TIMEOUT(u->progress().step == int(TUpdateStage::Downloading) && u->progress().done > 0, 20000);
    QCOMPARE(u->progress().total, qint64(m_archive.size() + (8 << 20)));   // the total is known
    QVERIFY(server.sending());
    cancelLeavesTheCatalogAsItWas(u, result, before);
}

void TestCatalogUpdate::untrustedCertificateIsRefused()
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        QSKIP("the openssl command is missing");
    if (!QSslSocket::supportsSsl())
        QSKIP("Qt has no TLS backend here");
    const QString key = m_work->filePath(QStringLiteral("key.pem")), cert = m_work->filePath(QStringLiteral("cert.pem"));
    QProcess p;
    p.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                      QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                      QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                      QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);

    auto *tls = new QSslServer;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QFile k(key), c(cert);
    QVERIFY(k.open(QIODevice::ReadOnly) && c.open(QIODevice::ReadOnly));
    config.setPrivateKey(QSslKey(k.readAll(), QSsl::Rsa));
    config.setLocalCertificate(QSslCertificate(c.readAll()));
    tls->setSslConfiguration(config);
    Server server(tls);
    server.routes.insert(QStringLiteral("/orv_db.zip"), Route{200, m_archive});
    const QMap<QString, QByteArray> before = fingerprint(oldCatalog());

    const TUpdateRun r = update(oldCatalog(), server.url(QStringLiteral("/orv_db.zip"), QStringLiteral("https")));
    QCOMPARE(r.outcome, TUpdateRun::TOutcome::Failed);
    QVERIFY2(r.message.contains(QLatin1String("is not trusted")), qPrintable(r.message));
    QCOMPARE(r.message.count(u'\n'), 0);
    // The refusal comes before the archive is sent, not after it has been received.
    QCOMPARE(server.bodiesSent, 0);
    QCOMPARE(fingerprint(oldCatalog()), before);
}

void TestCatalogUpdate::orvcatPrintsWhatIsNew()
{
    const QString file = m_work->filePath(QStringLiteral("orv_db.zip"));
    QVERIFY(writeFile(file, m_archive));
    QProcess p;
    p.start(QStringLiteral(ORVCAT_PATH), {QStringLiteral("update"), oldCatalog(), QStringLiteral("--from"), file});
    QVERIFY(p.waitForFinished(120000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(p.exitCode() == 0, qPrintable(err));
    // The program prints its summary from the same counts that the update function returns, so
    // m_edit gives the expected text here too.
    QVERIFY2(out.contains(QStringLiteral("What is new: %1 files added, %2 removed, %3 changed")
                              .arg(m_edit.added)
                              .arg(m_edit.removed)
                              .arg(m_edit.changed)),
             qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("The catalog is dated 2001-02-03")), qPrintable(out));
    for (const QString &name : m_edit.addedNames)
        QVERIFY2(out.contains(QStringLiteral("  %1  (").arg(name)), qPrintable(name));
    // Not a terminal: plain progress lines, no carriage returns.
    QVERIFY(err.contains(QLatin1String("Unpacking the catalog archive\n")));
    QVERIFY(!err.contains(u'\r'));
    // Each stage once, its count going up to its total.
    static const QRegularExpression count(QStringLiteral("^  ([0-9]+) of ([0-9]+) (records|files)$"));
    QString stage;
    QStringList stages;
    qint64 last = -1, total = -1;
    for (const QString &line : err.split(u'\n', Qt::SkipEmptyParts)) {
        // A line without indent opens a stage. The stage before it must have reached its total,
        // and the name must not have come up earlier. Both numbers start at -1, so the check also
        // holds for the first line and for a stage that shows no count.
        if (!line.startsWith(u' ')) {
            QVERIFY2(last == total, qPrintable(stage));
            QVERIFY2(!stages.contains(line), qPrintable(line));
            stage = line;
            stages << line;
            last = total = -1;
            continue;
        }
        const QRegularExpressionMatch m = count.match(line);
        // Other indented lines carry no count and are passed over.
        if (!m.hasMatch())
            continue;
        // Within a stage the count may stand still but not fall, and the total must not change.
        // After "30 of 60" a line "20 of 60" fails the first check and "40 of 80" the second.
        QVERIFY2(m.captured(1).toLongLong() >= last, qPrintable(stage + u':' + line));
        QVERIFY2(total < 0 || m.captured(2).toLongLong() == total, qPrintable(stage + u':' + line));
        last = m.captured(1).toLongLong();
        total = m.captured(2).toLongLong();
    }
    for (const char *s : {"Reading the new catalog", "Indexing the new catalog", "Comparing with the previous catalog"})
        QVERIFY2(stages.contains(QLatin1String(s)), qPrintable(stages.join(u'|')));
}

// orvcat whatsnew prints what the last update recorded, as the update printed it; --all
// every file, --json one object per change.
void TestCatalogUpdate::orvcatWhatsNew()
{
    // Runs the program and returns its exit status, or -1 if it did not end in time, which matches
    // none of the expected values. The error text is handed back only when asked for.
    auto orvcat = [](const QStringList &args, QString *out, QString *err = nullptr) {
        QProcess p;
        p.start(QStringLiteral(ORVCAT_PATH), args);
        if (!p.waitForFinished(120000))
            return -1;
        *out = QString::fromUtf8(p.readAllStandardOutput());
        if (err)
            *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitCode();
    };
    QString out, err;
    // Nothing recorded yet: one line says so.
    QCOMPARE(orvcat({QStringLiteral("whatsnew"), oldCatalog()}, &out, &err), 1);
    QVERIFY2(err.startsWith(QStringLiteral("orvcat: no update of the catalog in ")), qPrintable(err));
    QCOMPARE(err.count(u'\n'), 1);

    // More added than a list shows.
    const QString many = m_work->filePath(QStringLiteral("many"));
    // Asks for a larger edit than the shared one, so that the list of added files grows past what
    // is shown by default.
    const Edit edit = editCatalog(m_base.filePath(QStringLiteral("old")), many, 40);
    const QString file = m_work->filePath(QStringLiteral("orv_db.zip"));
    QVERIFY(writeFile(file, zip(catalogEntries(many))));
    QString updated;
    QCOMPARE(orvcat({QStringLiteral("update"), oldCatalog(), QStringLiteral("--from"), file}, &updated, &err), 0);

    QCOMPARE(orvcat({QStringLiteral("whatsnew"), oldCatalog()}, &out, &err), 0);
    // The update prints the news last and in the same form, so its output must end with what
    // whatsnew prints. The texts before it, such as the summary of the update, may differ.
    QVERIFY2(updated.endsWith(out), qPrintable(updated + u'|' + out));
    // The list stops after 25 names. With 40 files added, the closing line would read "… and 15
    // more".
    QVERIFY2(out.contains(QStringLiteral("  … and %1 more\n").arg(edit.added - 25)), qPrintable(out));

    QCOMPARE(orvcat({QStringLiteral("whatsnew"), oldCatalog(), QStringLiteral("--all")}, &out), 0);
    // With --all no list is cut, so the closing line must be gone. The names are then looked up
    // one by one.
    QVERIFY(!out.contains(QStringLiteral("more\n")));
    for (const QStringList *names : {&edit.addedNames, &edit.removedNames, &edit.changedNames})
        for (const QString &name : *names)
            QVERIFY2(out.contains(QStringLiteral("\n  %1  (").arg(name)), qPrintable(name));
    // A change says which field, from what to what.
    QVERIFY2(out.contains(QRegularExpression(QStringLiteral("\\): FileVersion: [^\\n]+ → [^\\n]+a\\n"))), qPrintable(out));

    QCOMPARE(orvcat({QStringLiteral("whatsnew"), oldCatalog(), QStringLiteral("--json")}, &out), 0);
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    // One line per change and nothing else: no heading and no summary, so that each line can be
    // parsed alone.
    QCOMPARE(lines.size(), edit.added + edit.removed + edit.changed);
    QHash<QString, QStringList> byChange;
    for (const QString &line : lines) {
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(line));
        // Names are appended in the order of the lines. That keeps the program's order, which the
        // comparisons at the end check along with the names.
        byChange[o.value(QStringLiteral("change")).toString()] << o.value(QStringLiteral("file")).toString();
        QVERIFY(!o.value(QStringLiteral("category")).toString().isEmpty());
        const QJsonArray fields = o.value(QStringLiteral("fields")).toArray();
        // A file that was added or removed has no old and new values to set side by side, so its
        // list of fields is empty.
        if (o.value(QStringLiteral("change")) != QLatin1String("changed")) {
            QVERIFY(fields.isEmpty());
            continue;
        }
        QCOMPARE(fields.size(), 1);
        const QJsonObject f = fields[0].toObject();
        const QString old = f.value(QStringLiteral("old")).toString(), now = f.value(QStringLiteral("new")).toString();
        if (f.value(QStringLiteral("field")) == QLatin1String("FileVersion"))
            QCOMPARE(now, old + u'a');
        else
            QCOMPARE(now, old + QStringLiteral(" Now faster."));
    }
    auto sorted = [](QStringList l) {
        l.sort(Qt::CaseInsensitive);
        return l;
    };
    QCOMPARE(byChange.value(QStringLiteral("added")), sorted(edit.addedNames));
    QCOMPARE(byChange.value(QStringLiteral("removed")), sorted(edit.removedNames));
    QCOMPARE(byChange.value(QStringLiteral("changed")), sorted(edit.changedNames));
}

void TestCatalogUpdate::republishedCatalogIsUpToDate_data()
{
    QTest::addColumn<QString>("archive");
    QTest::newRow("the same archive under a new version") << "again";
    QTest::newRow("the catalog in place, dated anew") << "in place";
    QTest::newRow("the catalog in place, one folder down in other letters") << "in place, renamed";
}

// An archive that holds the catalog in place ends as "up to date": nothing is imported or
// replaced, and the next update asks for that version conditionally.
void TestCatalogUpdate::republishedCatalogIsUpToDate()
{
    QFETCH(QString, archive);
    Server server;
    const QString path = QStringLiteral("/resource/orv_db.zip");
    const QString url = server.url(path);
    QByteArray body;
    // Brings the new catalog into place first and then offers the same bytes under another
    // version. The other rows offer the old catalog, which is in place already, in an archive
    // packed anew.
    if (archive == u"again") {
        server.routes.insert(path, Route{200, m_archive, "application/zip", "\"v1\""});
        QCOMPARE(update(oldCatalog(), url).outcome, TUpdateRun::TOutcome::Updated);
        body = m_archive;
    } else {
        QList<Entry> entries = catalogEntries(m_base.filePath(QStringLiteral("old")));
        for (Entry &e : entries) {
            // Another date changes the bytes of the archive but not the tables in it. The
            // comparison must therefore look at the contents and not at the archive or its dates.
            e.modified = QDateTime(QDate(2002, 3, 4), QTime(5, 6, 7), Qt::UTC);
            // "FILES.DB" becomes "Orv/files.db", so neither the folder nor the case of the letters
            // may matter.
            if (archive.endsWith(u"renamed"))
                e.path = QStringLiteral("Orv/") + e.path.toLower();
        }
        body = zip(entries);
    }
    server.routes.insert(path, Route{200, body, "application/zip", "\"v2\""});
    const QMap<QString, QByteArray> before = fingerprint(oldCatalog());
    const QString store = catalogfiles::storePath(oldCatalog());
    // Returns the inode number of a file. A store written anew and moved into place would have
    // another one even if its contents were equal, which a fingerprint cannot show.
    auto fileId = [](const QString &path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_ino) : qint64(-1);
    };
    const qint64 storeId = fileId(store);
    // A failed lookup gives -1. Without this check two failed lookups would be equal and pass as
    // the same file.
    QVERIFY(storeId >= 0);
    const int bodies = server.bodiesSent;

    const TUpdateRun r = update(oldCatalog(), url);
    QVERIFY2(r.outcome == TUpdateRun::TOutcome::UpToDate, qPrintable(r.message));
    QCOMPARE(r.message, QStringLiteral("The catalog is up to date."));
    // The archive had to be fetched, as its version was unknown. That it holds nothing new is
    // found out only afterwards.
    QCOMPARE(server.bodiesSent, bodies + 1);
    // The tables and the store are those in place (the store noted the version, nothing else):
    // no staging folder, no journal.
    const QMap<QString, QByteArray> after = fingerprint(oldCatalog());
    QCOMPARE(after.keys(), before.keys());
    // The store's files are left out of this comparison because noting the new version may change
    // them. The names were compared above, so no file can have appeared or gone.
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!it.key().startsWith(QLatin1String("orvbrow-store")))
            QCOMPARE(after.value(it.key()), it.value());
    QCOMPARE(fileId(store), storeId);

    // Asked again: conditionally, for the version just seen.
    const TUpdateRun again = update(oldCatalog(), url);
    QCOMPARE(again.outcome, TUpdateRun::TOutcome::UpToDate);
    QCOMPARE(server.headers.last().value("if-none-match"), QByteArray("\"v2\""));
    // Still one body more than before: the version noted a moment ago was enough, and the archive
    // was not sent again.
    QCOMPARE(server.bodiesSent, bodies + 1);
    QCOMPARE(fileId(store), storeId);
}

// Two updates of one catalog at once, from the same archive: the second finds the first one's
// catalog in place when its turn comes, and leaves it there.
void TestCatalogUpdate::twoUpdatesAtOnceReplaceOnce()
{
    const QString file = m_work->filePath(QStringLiteral("orv_db.zip"));
    QVERIFY(writeFile(file, m_archive));
    TWorkRunner runner;
    // Set by the handler of the second update's progress and read in the first one's checkpoint
    // while it waits, hence atomic.
    std::atomic<bool> secondWaits{false};
    int swaps = 0;
    TUpdateRequest first;
    first.catalogDirectory = oldCatalog();
    first.source = QUrl::fromLocalFile(file);
    // The first holds the catalog until the second waits for it.
    first.checkpoint = [&](const QString &point) {
        // Holds the first update just before it replaces the catalog. The wait ends after 20
        // seconds at the latest, so if the second never reports that it waits, the case fails at
        // the check below and does not hang.
        if (point == u"before-swap") {
            QElapsedTimer waited;
            waited.start();
            while (!secondWaits && waited.elapsed() < 20000)
                QThread::msleep(5);
        }
        if (point == u"swap-done")
            ++swaps;
    };
    TUpdateRequest second = first;
    // The copied request would bring the waiting checkpoint along. The second gets its own, which
    // just counts.
    second.checkpoint = [&](const QString &point) {
        if (point == u"swap-done")
            ++swaps;
    };
    auto r1 = std::make_shared<TUpdateResult>(), r2 = std::make_shared<TUpdateResult>();
    TWork *w1 = startUpdate(runner, first, r1);
    // The second starts when the first is already comparing but has not replaced anything. It thus
    // begins while the old catalog is still in place and has to look again when its turn comes.
    QTRY_VERIFY_WITH_TIMEOUT(w1->progress().step == int(TUpdateStage::Comparing), 20000);
    TWork *w2 = startUpdate(runner, second, r2);
    connect(w2, &TWork::progressed, this, [&](const TWorkProgress &p) {
        if (p.step == int(TUpdateStage::Waiting))
            secondWaits = true;
    });
    const TUpdateRun one = finishUpdate(w1, r1);
    const TUpdateRun two = finishUpdate(w2, r2);
    // Confirms that the two did overlap. Run one after the other they would give the same outcomes
    // and prove much less.
    QVERIFY(secondWaits.load());
    QCOMPARE(one.outcome, TUpdateRun::TOutcome::Updated);
    QVERIFY2(two.outcome == TUpdateRun::TOutcome::UpToDate, qPrintable(two.message));
    // Both checkpoints add to the same counter, so a replacement by the second would make it 2.
    QCOMPARE(swaps, 1);
    QCOMPARE(tableFingerprint(oldCatalog()), tableFingerprint(m_base.filePath(QStringLiteral("new"))));
    QCOMPARE(storeFileCount(oldCatalog()), 60 - m_edit.removed + m_edit.added);
}

void TestCatalogUpdate::everyStageCountsUpOnce_data()
{
    QTest::addColumn<bool>("storeInPlace");
    QTest::newRow("a store in place") << true;
    QTest::newRow("no store: the previous catalog is read") << false;
}

// One stage, one count that only grows to its total: the import's loading and indexing are
// stages of their own, and so is reading the previous catalog for comparing.
void TestCatalogUpdate::everyStageCountsUpOnce()
{
    QFETCH(bool, storeInPlace);
    // Without a store the old tables have to be read for the comparison, which adds two stages.
    if (!storeInPlace)
        for (const QString &name : QDir(oldCatalog()).entryList({QStringLiteral("orvbrow-store.sqlite*")}, QDir::Files))
            QVERIFY(QFile::remove(QDir(oldCatalog()).filePath(name)));
    const QString file = m_work->filePath(QStringLiteral("orv_db.zip"));
    QVERIFY(writeFile(file, m_archive));
    TUpdateRequest request;
    request.catalogDirectory = oldCatalog();
    request.source = QUrl::fromLocalFile(file);
    QList<TWorkProgress> reports;
    // Calls the update directly, without a runner, and keeps the progress reports in the order
    // they are made.
    TTestControl control([&](const TWorkProgress &p) { reports << p; });
    const TUpdateResult r = updateCatalog(request, control);
    QCOMPARE(r.outcome, TUpdateResult::TOutcome::Updated);
    // Gives a text that names what is wrong with the counts, empty if nothing is. The order of the
    // stages is compared separately below.
    const QString faults = stageFaults(reports);
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
    using S = TUpdateStage;
    // The new catalog is read and indexed first. The stages for the previous one, if needed, come
    // after it and before the comparison that uses both.
    QList<S> expected{S::Downloading, S::Unpacking, S::Importing, S::Indexing};
    if (!storeInPlace)
        expected << S::ReadingPrevious << S::IndexingPrevious;
    expected << S::Comparing << S::Replacing;
    QList<int> steps;
    for (S s : expected)
        steps << int(s);
    QCOMPARE(stagesOf(reports), steps);
    // The comparing counts the files of both catalogs.
    for (const TWorkProgress &p : reports)
        if (p.step == int(S::Comparing) && p.total > 0)
            QCOMPARE(p.total, qint64(60 + 60 - m_edit.removed + m_edit.added));
}

void TestCatalogUpdate::silentServerIsToldWithTheSeconds_data()
{
    QTest::addColumn<bool>("accepts");
    QTest::newRow("takes the request and says nothing") << true;
    QTest::newRow("never takes the connection") << false;
}

// A server that says nothing: what is awaited, with the seconds, as the stage's note; Cancel
// still acts at once.
void TestCatalogUpdate::silentServerIsToldWithTheSeconds()
{
    QFETCH(bool, accepts);
    Server server;
    // This server takes the request and never answers. The other row replaces the address below,
    // so the server is then not asked at all.
    server.routes.insert(QStringLiteral("/orv_db.zip"), Route{200, m_archive, "application/zip", {}, Route::Mode::Silent});
    QString url = server.url(QStringLiteral("/orv_db.zip"));
    // A listener whose queue is full: the connection is never made.
    int full = -1;
    std::vector<std::unique_ptr<QTcpSocket>> queued;
    if (!accepts) {
        // Builds a listener that never accepts. The port is left at 0 so that the system picks a
        // free one, which getsockname then tells. With a queue length of 0 the three sockets below
        // fill the queue, and a further connection stays pending.
        full = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QVERIFY(::bind(full, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0);
        QVERIFY(::listen(full, 0) == 0);
        socklen_t len = sizeof a;
        QVERIFY(::getsockname(full, reinterpret_cast<sockaddr *>(&a), &len) == 0);
        for (int i = 0; i < 3; ++i) {
            queued.push_back(std::make_unique<QTcpSocket>());
            queued.back()->connectToHost(QHostAddress::LocalHost, ntohs(a.sin_port));
        }
        // Gives the three connections time to take their places before the update tries its own.
        QTest::qWait(200);
        url = QStringLiteral("http://127.0.0.1:%1/orv_db.zip").arg(ntohs(a.sin_port));
    }
    // Closes the listener however the function ends, also when a check returns early. A value of
    // -1 means that none was opened.
    const auto closeListener = qScopeGuard([full] {
        if (full >= 0)
            ::close(full);
    });
    const QMap<QString, QByteArray> before = fingerprint(oldCatalog());
    TUpdateRequest request;
    request.catalogDirectory = oldCatalog();
    request.source = QUrl(url);
    TWorkRunner runner;
    auto result = std::make_shared<TUpdateResult>();
    TWork *u = startUpdate(runner, request, result);
    QStringList notes;
    connect(u, &TWork::progressed, this, [&](const TWorkProgress &p) {
        // Drops repeats of the same note. For the empty list value(-1) gives an empty string,
        // which differs from the first note, so that one is kept.
        if (!p.note.isEmpty() && notes.value(notes.size() - 1) != p.note)
            notes << p.note;
    });
    QTRY_VERIFY_WITH_TIMEOUT(notes.size() >= 2, 10000);
    // Once the connection is made the note says "Waiting for"; before that it says "Connecting
    // to". The seconds must start at 1 and go up by 1, without one being left out.
    const QString awaited = accepts ? QStringLiteral("Waiting for 127.0.0.1… ") : QStringLiteral("Connecting to 127.0.0.1… ");
    QCOMPARE(notes.first(), awaited + QStringLiteral("1 s"));
    QCOMPARE(notes.at(1), awaited + QStringLiteral("2 s"));
    QCOMPARE(u->progress().step, int(TUpdateStage::Downloading));
    // Nothing is arriving at this point, so the work must react to the cancel by itself and not
    // when the next data comes.
    cancelLeavesTheCatalogAsItWas(u, result, before);
}

// orvcat update says what it waits for, with the seconds, in its progress; Ctrl+C still
// cancels there.
void TestCatalogUpdate::orvcatTellsWhatItWaitsFor()
{
    Server server;
    server.routes.insert(QStringLiteral("/orv_db.zip"), Route{200, m_archive, "application/zip", {}, Route::Mode::Silent});
    const QMap<QString, QByteArray> before = fingerprint(oldCatalog());
    QProcess p;
    p.start(QStringLiteral(ORVCAT_PATH), {QStringLiteral("update"), oldCatalog(), QStringLiteral("--from"),
                                          server.url(QStringLiteral("/orv_db.zip"))});
    QVERIFY(p.waitForStarted());
    QString err;
    // The condition is evaluated again and again, and each time it appends what has arrived since.
    // The text has to be collected because the awaited line may come in a later piece than the
    // first one.
    QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(p.readAllStandardError())).contains(u"Waiting for 127.0.0.1… 1 s\n"),
                             10000);
    QVERIFY2(err.startsWith(QStringLiteral("Downloading ")), qPrintable(err));
    ::kill(pid_t(p.processId()), SIGINT);
    QVERIFY(p.waitForFinished(10000));
    // Adds what the program wrote after the signal. The last line must say that the catalog is
    // unchanged, and the fingerprint below shows that it is.
    err += QString::fromUtf8(p.readAllStandardError());
    // The program handles Ctrl+C and ends by itself with status 1.
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(err.endsWith(QStringLiteral("orvcat: The update was cancelled; the catalog is unchanged.\n")), qPrintable(err));
    QCOMPARE(fingerprint(oldCatalog()), before);
}

QTEST_GUILESS_MAIN(TestCatalogUpdate)
#include "tst_catalogupdate.moc"
