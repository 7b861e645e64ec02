// Components fetched into the library against a server on the loopback address: a good file
// comes in with its record and checksum; every bad answer (a web page, a size the catalog
// disagrees with, 404, 500, a body cut short, no server) gets one line and changes nothing in
// the library; a download cut short resumes from the bytes on disk when the server can send
// the rest of the same file, and starts over otherwise; names from the catalog never lead
// out of the library's folder; archives are unpacked with the update's guards; the queue
// pauses, resumes, cancels, runs three at a time and is there again after the program was
// killed; and after a catalog update the library tells which fetched files changed.
#include "fetchfixture.h"
#include "../common/scratchmount.h"

#include "db/store.h"
#include "update/addresses.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>

using namespace fixture;
using TState = TDownloadQueue::TState;

namespace {

// A program that queues three files served at URL (the first slowly), pauses the third, says
// "running" once the first has bytes on disk and waits to be killed:
// --child LIBRARY URL SIZE.
int runChild(const QStringList &args)
{
    // The arguments are the program's own list: 0 is the program, 1 is --child, 2 the library
    // folder, 3 the server's URL and 4 the size each file has. A missing one reads as an empty
    // string.
    TLibrarySettings settings;
    settings.folder = args.value(2);
    // One download at a time keeps second.bin waiting while slow.bin runs. With the pause of
    // third.bin below, the queue holds a running, a waiting and a paused file at the moment of the
    // kill, which are the three states queueIsThereAgainAfterAKill() looks for.
    settings.concurrent = 1;
    TDownloadQueue queue(settings);
    const QString url = args.value(3);
    const qint64 size = args.value(4).toLongLong();
    QList<TComponentFile> files;
    for (const char *name : {"slow.bin", "second.bin", "third.bin"}) {
        TComponentFile f;
        f.fileName = QString::fromLatin1(name);
        f.orvDir = QStringLiteral("kept");
        f.size = size;
        f.address = url + QStringLiteral("/kept/") + f.fileName;
        files << f;
    }
    const QList<qint64> ids = queue.enqueue(files);
    // The ids come back in the order of the files, so the index 2 is third.bin. It is paused
    // before the event loop turns again, while slow.bin still holds the single place.
    queue.pause(ids[2]);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000) {
        QTest::qWait(10);
        // For the 300,000 bytes the caller passes, this waits for more than 30,000 received. The
        // parent needs bytes in the partial file, as it checks the resumed request against their
        // number.
        if (queue.item(ids[0])->received > size / 10) {
            std::printf("running\n");
            // The output is a pipe here, and a pipe is buffered in full: without the flush the
            // word would stay in this process while the parent waits for it.
            std::fflush(stdout);
            // The event loop goes on turning, so the download is still moving when the parent's
            // SIGKILL comes. There is no ordinary way out of this loop, and so no destructor gets
            // to tidy the queue.
            for (;;)
                QTest::qWait(1000);
        }
    }
    // Reached when 60 seconds passed without enough bytes. The parent then fails in its own wait
    // for "running", since the word was not printed.
    return 1;
}

// A file whose first answer is cut short, the rest asked for by Range with these validators.
Route cutOnce(const QByteArray &body, const QByteArray &etag, const QByteArray &lastModified, bool ranges)
{
    // The first answer stops after half of the body, so a body of 200,000 bytes leaves 100,000 on
    // disk; as cuts is 1, later answers are sent to their end. An empty ETag or date stands for a
    // server that does not give one.
    Route route{200, body, "application/octet-stream", etag, Route::Mode::CutShort};
    route.lastModified = lastModified;
    route.ranges = ranges;
    route.cuts = 1;
    return route;
}

} // namespace

// Qt Test runs each private slot as a case, and a slot X once for each row of X_data(). init() and
// cleanup() surround each row, so a row starts with a new work folder and a server without routes,
// while the server itself and m_base last for the whole run. The server answers from this
// process's event loop: a test must wait with QTest::qWait(), QTRY_ macros or a helper that turns
// the loop, as a blocking wait would leave requests unanswered.
class TestFetch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fetchOutcomes_data();
    void fetchOutcomes();
    void bothHashEnginesAgree();
    void hashBesideTheWriting_data();
    void hashBesideTheWriting();
    void resumesFromTheBytesOnDisk_data();
    void resumesFromTheBytesOnDisk();
    void partOfAnotherVersionIsNotJoined_data();
    void partOfAnotherVersionIsNotJoined();
    void partialFilesAreNoCatalogNames();
    void unpackingLeavesOtherComponentsAlone();
    void secondProgramWaitsAndFindsTheFile();
    void namesNeverLeaveTheLibrary_data();
    void namesNeverLeaveTheLibrary();
    void unpacking_data();
    void unpacking();
    void fullDisk();
    void readOnlyFolder();
    void settings_data();
    void settings();

    void pauseAndResume();
    void aCommandWhilePausing_data();
    void aCommandWhilePausing();
    void cancelDeletesTheBytes();
    void threeAtATime();
    void queueTakesAFileOnce();
    void manyAtOnceKeepTheirStates();
    void manyAtOnce();
    void queueIsThereAgainAfterAKill();

    void updateAvailableAfterACatalogUpdate();

    void orvcatFetchesAndTellsTheLibrary();
    void orvcatExitStatus_data();
    void orvcatExitStatus();
    void orvcatCancelKeepsTheBytes();

private:
    // The generated catalog (40 files) and an edited copy of it (versions changed, files
    // removed) in m_base; a copy of the first, imported, in this case's folder.
    QString prepareCatalog();
    // The first files of the catalog (by FileID), each served with a body of its size.
    QList<TComponentFile> serveFirstFiles(const QString &catalog, int count);
    // What one run of the orvcat program left behind. A status of -1 means that it did not exit
    // normally, which no expected exit status in these tests can be mistaken for.
    struct TOrvcat {
        int status = -1;
        QString out, err;
    };
    TOrvcat orvcat(const QStringList &args, const std::function<void(QProcess &)> &meanwhile = {});
    // The path lies in this case's work folder and init() does not make it. Tests that need the
    // folder beforehand, to mount something on it, make it themselves.
    QString library() const { return m_work->filePath(QStringLiteral("library")); }
    TFetchRequest request(const TComponentFile &file) const
    {
        // A request as most tests want it: no unpacking asked for and no time given in heldSince.
        // Tests that need either set it on the copy they get.
        TFetchRequest r;
        r.file = file;
        r.libraryFolder = library();
        // Three delays mean three more tries after the first, so a fetch that keeps failing in a
        // way worth retrying makes four requests. They are 10 ms long to keep the failing rows
        // quick.
        r.retryDelaysMs = {10, 10, 10};
        return r;
    }
    std::unique_ptr<TDownloadQueue> queue(int concurrent = 3) const
    {
        // Several queues may be made on the same library folder one after the other; what they
        // share is what the library keeps on disk, not anything in memory.
        TLibrarySettings s;
        s.folder = library();
        s.concurrent = concurrent;
        auto q = std::make_unique<TDownloadQueue>(s);
        // Set before the queue is handed out, so that the first file queued already runs with the
        // short delays of request().
        q->setRetryDelays({10, 10, 10});
        return q;
    }

    // Lasts for the whole run: the configuration folder, local.bin and the two generated catalogs,
    // which are too costly to make for each case. Tests must not change what is in it; they work
    // on copies in m_work.
    QTemporaryDir m_base;
    // Replaced by init() before each case or data row. It is a pointer because a QTemporaryDir
    // cannot be given another folder: a new object is needed.
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<Server> m_server;
};

void TestFetch::initTestCase()
{
    // Libraries that heed this variable then go to the loopback server directly, even where the
    // environment names a proxy for http.
    qputenv("no_proxy", "127.0.0.1,localhost");
    m_server = std::make_unique<Server>();
    // The download root of this run is the server (file names below it are fetched there).
    qputenv("XDG_CONFIG_HOME", m_base.filePath(QStringLiteral("config")).toUtf8());
    // Both the variable and the file must be there before DownloadRoot() is first asked below.
    // Programs started from here, orvcat and the --child run, inherit the variable and so use the
    // same server.
    QDir().mkpath(m_base.filePath(QStringLiteral("config/orvbrow")));
    QFile ini(m_base.filePath(QStringLiteral("config/orvbrow/orvbrow.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Addresses]\nDownloadRoot=" + m_server->url(QStringLiteral("/")).toUtf8() + "\n");
    // Closing writes out what is buffered; DownloadRoot() reads the file by its name on the next
    // line and would otherwise find it empty.
    ini.close();
    // A guard for all later tests: were the setting not read, the files of the generated catalog
    // would be asked for at another address than the local server's.
    QCOMPARE(DownloadRoot(), m_server->url(QStringLiteral("/")));
    QVERIFY(writeFile(m_base.filePath(QStringLiteral("local.bin")), fileBody(3000, 9)));
}

void TestFetch::init()
{
    // The new folder is made before the old object is destroyed, and that destruction removes the
    // old folder with its library. Queues and libraries are local to the test functions, so they
    // are gone by now.
    m_work = std::make_unique<QTemporaryDir>();
    m_server->routes.clear();
    m_server->headers.clear();
    m_server->paths.clear();
    // The tests compare exact request counts and index headers and paths from 0, so counter and
    // lists have to start empty together.
    m_server->requests = 0;
    m_server->afterAnswer = {};
}

void TestFetch::cleanup()
{
    // The function set here may hold references to local variables of the test, as in
    // partOfAnotherVersionIsNotJoined(). A failed check returns from the test early, so the
    // function is dropped here, where it happens on each way out, and not at the end of the test.
    m_server->afterAnswer = {};
}

// ---------------------------------------------------------------- one fetch

void TestFetch::fetchOutcomes_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<qint64>("catalogSize");   // -1: the body's
    QTest::addColumn<QString>("address");      // empty: the server's /dir/file.zip
    // A part of the message is enough: the check is contains(), not equality.
    QTest::addColumn<QString>("error");        // empty: fetched
    QTest::addColumn<bool>("putAside");
    // Requests that reached the local server. It shows the tries made: 1 for an answer that is
    // final, 4 for one that is tried again after each of the three delays, 0 where the server was
    // not asked.
    QTest::addColumn<int>("requests");

    const QByteArray body = fileBody(50000);
    const QByteArray page = "<!DOCTYPE html>\n<html><head><title>Moved</title></head><body>The file moved.</body></html>";
    QTest::newRow("good file") << Route{200, body} << qint64(-1) << "" << "" << false << 1;
    // More bytes than the hash holds at once: it keeps up while the file is written.
    QTest::newRow("good file of many blocks") << Route{200, fileBody(12 * TSha256Stream::kBlockSize + 3, 5)}
                                              << qint64(-1) << "" << "" << false << 1;
    // A size of 0 means that the catalog does not know it, so a body of any length is taken. The
    // rows about web pages use 0 too, so that the size cannot be what refuses them.
    QTest::newRow("size not in the catalog") << Route{200, body} << qint64(0) << "" << "" << false << 1;
    QTest::newRow("a local file") << Route{} << qint64(-1) << QUrl::fromLocalFile(m_base.filePath("local.bin")).toString()
                                  << "" << false << 0;
    // An answer of another length is refused before its body; a body that passes the
    // catalog's size stops there, what came cut to little more than that size.
    QTest::newRow("a length the catalog disagrees with")
        << Route{200, body} << qint64(body.size() + 1) << "" << "file.zip is 50,000 bytes, but the catalog says 50,001 bytes"
        << false << 1;
    Route endless{200, body, "application/octet-stream", {}, Route::Mode::Endless};
    // Without a length in the header the size cannot be refused beforehand: the fetch has to count
    // the bytes as they come and stop by itself.
    endless.claimedLength = -2;
    QTest::newRow("a body without end")
        << endless << qint64(body.size()) << "" << "file.zip is more than 50,000 bytes, but the catalog says 50,000 bytes"
        << true << 1;
    Route shortBody{200, body};
    shortBody.claimedLength = -2;
    QTest::newRow("a body without a length, shorter than the catalog says")
        << shortBody << qint64(body.size() + 1) << "" << "file.zip is 50,000 bytes, but the catalog says 50,001 bytes"
        << true << 1;
    Route manyFields{200, body};
    // The 150 fields are short, about 5 KB together. The answer is refused for its header alone:
    // it is not tried again, and nothing is put aside.
    for (int i = 0; i < 150; ++i)
        manyFields.extraHeaders += "X-Field-" + QByteArray::number(i) + ": " + QByteArray(20, 'v') + "\r\n";
    QTest::newRow("more header fields than are read")
        << manyFields << qint64(-1) << "" << "sent header fields that cannot be read" << false << 1;
    QTest::newRow("web page") << Route{200, page, "text/html"} << qint64(0) << "" << "gives a web page, not the file"
                              << true << 1;
    // The type claims a plain file, so the page must be known by its first bytes, past the line
    // break and spaces and with the tag in capitals.
    QTest::newRow("web page sent as a file") << Route{200, "\n  <HTML><body>Sorry</body></HTML>", "application/octet-stream"}
                                             << qint64(0) << "" << "gives a web page" << true << 1;
    // Beginning with "<" does not make a web page: this one is fetched like any other file.
    QTest::newRow("XML is no web page") << Route{200, "<?xml version=\"1.0\"?>\n<package name=\"x\"/>", "application/xml"}
                                        << qint64(0) << "" << "" << false << 1;
    // The server's word that the file is not there is final, hence one request. The error page is
    // not put aside, unlike a page that comes with status 200.
    QTest::newRow("404") << Route{404, "<html>no</html>", "text/html"} << qint64(-1) << "" << "\"404 Not Found\"" << false
                         << 1;
    QTest::newRow("500, tried three more times") << Route{500, "oops", "text/plain"} << qint64(-1) << ""
                                                 << "\"500 Internal Server Error\"" << false << 4;
    // No number of cuts is given, so each of the four answers is cut. A cut body is no bad file:
    // it is not put aside as a rejected one.
    QTest::newRow("cut short every time, tried three more times")
        << Route{200, body, "application/zip", {}, Route::Mode::CutShort} << qint64(-1) << "" << "was cut short" << false
        << 4;
    // Nothing is expected to listen on port 9 of this machine. The tries do not reach the test's
    // own server, so its count stays 0 however many there are.
    QTest::newRow("no server, tried three more times") << Route{} << qint64(-1) << "http://127.0.0.1:9/dir/file.zip"
                                                       << "Cannot download http://127.0.0.1:9/dir/file.zip" << false << 0;
    QTest::newRow("a scheme other than http, https and file")
        << Route{} << qint64(-1) << "ftp://127.0.0.1/dir/file.zip" << "not an http, https or file address" << false << 0;
}

void TestFetch::fetchOutcomes()
{
    QFETCH(Route, route);
    QFETCH(qint64, catalogSize);
    QFETCH(QString, address);
    QFETCH(QString, error);
    QFETCH(bool, putAside);
    QFETCH(int, requests);
    m_server->routes.insert(QStringLiteral("/dir/file.zip"), route);
    // What the library should hold in the end: the local file's bytes for a file address,
    // otherwise the route's body. For the unreachable addresses the route is empty, so the size
    // given to the catalog record is 0.
    const QByteArray body = address.startsWith(QLatin1String("file:")) ? readFile(QUrl(address).toLocalFile()) : route.body;
    TComponentFile file = servedFile(*m_server, QStringLiteral("dir"), QStringLiteral("file.zip"),
                                     catalogSize < 0 ? body.size() : catalogSize);
    // The address of the record decides where the file comes from, while its folder and name still
    // decide where it goes: the local file also lands at dir/file.zip.
    if (!address.isEmpty())
        file.address = address;

    const TFetchRun run = runFetch(request(file));
    // Checked before success or failure, so that a wrong number of tries is seen even where the
    // outcome is the expected one.
    QCOMPARE(m_server->requests, requests);
    QCOMPARE(run.message.count(u'\n'), 0);
    TLibrary lib(library());
    if (error.isEmpty()) {
        QVERIFY2(run.ok, qPrintable(run.message));
        QCOMPARE(libraryFiles(library()), QStringList{"dir/file.zip"});
        QCOMPARE(readFile(lib.absolutePath(QStringLiteral("dir/file.zip"))), body);
        const QList<TLibraryEntry> entries = lib.entries();
        QCOMPARE(entries.size(), 1);
        const TLibraryEntry &e = entries.first();
        QCOMPARE(e.path, QStringLiteral("dir/file.zip"));
        QCOMPARE(e.bytes, body.size());
        // The hash is worked out again here from the body the server was given, not from the file
        // on disk, so the record is compared with what was sent.
        QCOMPARE(e.sha256, sha256Hex(body));
        QCOMPARE(e.file.version, file.version);
        QCOMPARE(e.file.size, file.size);
        QCOMPARE(e.file.address, file.address);
        // The difference is taken without its sign: a time up to a minute before or after now
        // passes, and a time written in the wrong zone does not.
        QVERIFY(qAbs(e.fetched.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        QCOMPARE(run.result.entry.sha256, e.sha256);
        return;
    }
    QVERIFY(!run.ok);
    QVERIFY2(run.message.contains(error), qPrintable(run.message));
    QVERIFY(lib.entries().isEmpty());
    // Nothing among the good files; a cut body's bytes stay for a retry to resume, in the
    // library's own folder, and never an empty partial file. The message names the file.
    QCOMPARE(libraryFiles(library()), QStringList());
    const QFileInfo part(lib.partPath(QStringLiteral("dir/file.zip")));
    QVERIFY2(!part.exists() || part.size() > 0, "an empty partial file stayed");
    QVERIFY2(!run.message.contains(QLatin1String(".part")), qPrintable(run.message));
    QCOMPARE(QFileInfo::exists(lib.rejectedPath(QStringLiteral("dir/file.zip"))), putAside);
    if (putAside) {
        QVERIFY2(run.message.contains(lib.rejectedPath(QStringLiteral("dir/file.zip"))), qPrintable(run.message));
        const QByteArray aside = readFile(lib.rejectedPath(QStringLiteral("dir/file.zip")));
        // The file put aside is the beginning of what the server sent, perhaps cut. The size may
        // pass the catalog's by up to 1 MB: for 50,000 bytes the bound is 50,000 + 1,048,576 =
        // 1,098,576. An unknown size counts as 0.
        QVERIFY(route.body.startsWith(aside));
        QVERIFY(aside.size() <= std::max<qint64>(file.size, 0) + (1 << 20));
    }
}

// libcrypto's digests and Qt's (the one used where libcrypto cannot be opened) are the same,
// fed in one piece or many, and each starts afresh after finish().
void TestFetch::bothHashEnginesAgree()
{
    const QByteArray data = fileBody(3 * TSha256Stream::kBlockSize + 11, 4);
    // finish() without a byte added gives the digest of empty input, not an empty string.
    QCOMPARE(TSha256(TSha256::TEngine::Qt).finish(),
             QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    for (const TSha256::TEngine engine : {TSha256::TEngine::Fastest, TSha256::TEngine::Qt}) {
        // One object serves for both digests below. If finish() left anything of "abc" behind, the
        // second one would be wrong.
        TSha256 h(engine);
        h.add("abc", 3);
        QCOMPARE(h.finish(), QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        // 65537 is 1 more than a multiple of 64, the block length of SHA-256, so the pieces do not
        // end on block borders: the second begins 1 byte into a block, the third 2 bytes. The
        // engine has to carry the rest over. std::min keeps the last piece within the data.
        for (qint64 at = 0; at < data.size(); at += 65537)
            h.add(data.constData() + at, std::min<qint64>(65537, data.size() - at));
        QCOMPARE(h.finish(), sha256Hex(data));
    }
}

// The hash worked out on a thread of its own: the digest of everything handed over, in
// order, whatever the pieces, also when the caller hands over blocks faster than they are
// hashed (a block lent again before its bytes were hashed would spoil it), and after the
// first bytes of a file (a resumed download).
void TestFetch::hashBesideTheWriting_data()
{
    QTest::addColumn<qint64>("fromFile");
    QTest::addColumn<QList<qint64>>("pieces");
    // The most that one lent block holds. No piece in the rows below may be larger, since the test
    // copies each piece into one block.
    const qint64 block = TSha256Stream::kBlockSize;
    QTest::newRow("nothing") << qint64(0) << QList<qint64>{};
    // The sizes fill a block of SHA-256 in two steps (1 + 63 = 64), fill a lent block exactly, and
    // then leave the position uneven with 7 and one byte less than a lent block.
    QTest::newRow("pieces of odd sizes") << qint64(0) << QList<qint64>{1, 63, block, 7, block - 1, 64};
    // The round brackets matter: they make a list of 40 equal pieces, where braces would make a
    // list of two numbers, 40 and the block size.
    QTest::newRow("more whole blocks than are lent at once") << qint64(0) << QList<qint64>(40, block);
    QTest::newRow("a file's first bytes, then pieces") << 3 * block + 5 << QList<qint64>{17, block};
}

void TestFetch::hashBesideTheWriting()
{
    QFETCH(qint64, fromFile);
    QFETCH(QList<qint64>, pieces);
    qint64 total = fromFile;
    for (qint64 p : pieces)
        total += p;
    const QByteArray data = fileBody(total, 9);
    // The file holds more than its first bytes: only those are hashed.
    const QString path = m_work->filePath(QStringLiteral("hashed.bin"));
    QVERIFY(writeFile(path, data + "more"));
    // One stream for both rounds, so whatever the first round leaves in it would show in the
    // digest of the second.
    TSha256Stream stream;
    // finish() starts afresh: the second round gives the same digest.
    for (int round = 0; round < 2; ++round) {
        // The bytes already in the file come before the pieces, as in a resumed download. The
        // digest depends on this order: addFile() after the first submit() would hash the parts
        // the wrong way round.
        if (fromFile > 0)
            QVERIFY(stream.addFile(path, fromFile));
        qint64 at = fromFile;
        for (qint64 p : pieces) {
            // block() lends the memory to fill and submit() gives it over with the number of bytes
            // used. A new block is asked for each time, because the one handed over may still be
            // waiting to be hashed.
            std::memcpy(stream.block(), data.constData() + at, size_t(p));
            stream.submit(p);
            at += p;
        }
        QCOMPARE(stream.finish(), sha256Hex(data));
    }
    // A file that cannot be opened is told by the return value. It is the caller who must act on
    // it, since the digest would then lack the first bytes.
    QVERIFY(!stream.addFile(m_work->filePath(QStringLiteral("missing.bin")), 1));
}

void TestFetch::resumesFromTheBytesOnDisk_data()
{
    QTest::addColumn<bool>("ranges");
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");
    QTest::addColumn<bool>("changesBetween");
    QTest::addColumn<QByteArray>("ifRange");   // what the second request sends; empty: no Range
    QTest::addColumn<bool>("resumed");

    const QByteArray date = "Sat, 03 Feb 2001 04:05:06 GMT";
    // Where the server gives both a strong ETag and a date, the ETag is the one sent in If-Range.
    QTest::newRow("validated by its ETag") << true << QByteArray("\"v1\"") << date << false << QByteArray("\"v1\"") << true;
    QTest::newRow("validated by its date") << true << QByteArray() << date << false << date << true;
    // HTTP does not allow a weak ETag in If-Range, because it does not promise equal bytes. The
    // date takes its place.
    QTest::newRow("a weak ETag validates nothing: the date does")
        << true << QByteArray("W/\"v1\"") << date << false << date << true;
    // The Range is still asked for, as the program cannot know beforehand. The server answers with
    // the whole file, and the bytes kept must be replaced by it, not followed by it.
    QTest::newRow("a server without ranges starts over") << false << QByteArray("\"v1\"") << date << false
                                                        << QByteArray("\"v1\"") << false;
    // If-Range names "v1" while the server has "v2" by then, so it sends the whole new file. The
    // result must be the second body alone.
    QTest::newRow("a file changed between the two parts starts over")
        << true << QByteArray("\"v1\"") << date << true << QByteArray("\"v1\"") << false;
    // With neither an ETag nor a date nothing could tell whether the rest belongs to the same
    // file, so the bytes on disk are not used.
    QTest::newRow("nothing to validate by: no Range") << true << QByteArray() << QByteArray() << false << QByteArray()
                                                      << false;
}

void TestFetch::resumesFromTheBytesOnDisk()
{
    QFETCH(bool, ranges);
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    QFETCH(bool, changesBetween);
    QFETCH(QByteArray, ifRange);
    QFETCH(bool, resumed);
    // Both versions have the same length, so the size cannot tell them apart: joining halves of
    // the two would give a file of the right size and the wrong content.
    const QByteArray first = fileBody(200000, 1), second = fileBody(200000, 2);
    const QString path = QStringLiteral("/dir/file.zip");
    m_server->routes.insert(path, cutOnce(first, etag, lastModified, ranges));
    if (changesBetween)
        m_server->afterAnswer = [this, path](const QString &, int n) {
            // The change comes right after the cut answer, before the retry is sent. Later answers
            // leave the route as it is.
            if (n == 1) {
                m_server->routes[path].body = fileBody(200000, 2);
                m_server->routes[path].etag = "\"v2\"";
            }
        };
    const QByteArray expected = changesBetween ? second : first;

    const TFetchRun run = runFetch(request(servedFile(*m_server, "dir", "file.zip", expected.size())));
    QVERIFY2(run.ok, qPrintable(run.message));
    // The resumption happens within one call: the cut answer is the first try, the Range request
    // the second, and the caller sees a plain success.
    QCOMPARE(m_server->requests, 2);
    QCOMPARE(run.result.tries, 2);
    // Index 0 is the cut answer's request, index 1 the retry. The server keeps the header names in
    // lower case.
    const auto &again = m_server->headers.at(1);
    QCOMPARE(again.value("if-range"), ifRange);
    QCOMPARE(again.contains("range"), !ifRange.isEmpty());
    if (!ifRange.isEmpty())
        QCOMPARE(again.value("range"), "bytes=" + QByteArray::number(first.size() / 2) + '-');
    // Half of 200,000 is 100,000, so a resumed run reports 100000 and asks for "bytes=100000-". A
    // run that had to start over reports 0, even where it had asked for a Range.
    QCOMPARE(run.result.resumedAt, resumed ? first.size() / 2 : 0);
    TLibrary lib(library());
    QVERIFY(readFile(lib.absolutePath(QStringLiteral("dir/file.zip"))) == expected);
    QCOMPARE(lib.entries().value(0).sha256, sha256Hex(expected));
    QCOMPARE(libraryFiles(library()), QStringList{"dir/file.zip"});
}

// A server that answers a Range request with part of another version of the file (its ETag or
// date is not the one If-Range named): the part is not joined to the bytes kept, the file is
// fetched again from the start and recorded as it is now.
void TestFetch::partOfAnotherVersionIsNotJoined_data()
{
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");
    QTest::addColumn<QByteArray>("laterEtag");
    QTest::addColumn<QByteArray>("laterModified");
    const QByteArray date = "Sat, 03 Feb 2001 04:05:06 GMT", later = "Sun, 04 Feb 2001 04:05:06 GMT";
    QTest::newRow("by its ETag") << QByteArray("\"v1\"") << date << QByteArray("\"v2\"") << date;
    // The first answer had an ETag and the part has none. That is enough to refuse it, although
    // the date is the same: a missing ETag does not count as a matching one.
    QTest::newRow("by its ETag, the part without one") << QByteArray("\"v1\"") << date << QByteArray() << date;
    QTest::newRow("by its date") << QByteArray() << date << QByteArray() << later;
    // The weak ETag is not what If-Range sends, and the dates agree, yet the part is refused: weak
    // ETags that differ still show another version.
    QTest::newRow("by its date, a weak ETag of another version")
        << QByteArray("W/\"v1\"") << date << QByteArray("W/\"v2\"") << date;
}

void TestFetch::partOfAnotherVersionIsNotJoined()
{
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    QFETCH(QByteArray, laterEtag);
    QFETCH(QByteArray, laterModified);
    const QByteArray first = fileBody(200000, 1), second = fileBody(200000, 2);
    const QString path = QStringLiteral("/dir/file.zip");
    m_server->routes.insert(path, cutOnce(first, etag, lastModified, true));
    // The function refers to this test's local variables, which is allowed because cleanup() takes
    // it away before the next case. It acts after the first answer only, so the third request
    // meets the same second version as the refused part.
    m_server->afterAnswer = [&](const QString &, int n) {
        if (n != 1)
            return;
        Route &r = m_server->routes[path];
        r.body = second;
        // The server now sends a part even though If-Range does not match. The program has to
        // compare the validators of the answer by itself instead of relying on the server.
        r.ignoresIfRange = true;
        r.lastModified = laterModified;
        r.etag = laterEtag;
    };
    const TFetchRun run = runFetch(request(servedFile(*m_server, "dir", "file.zip", second.size())));
    QVERIFY2(run.ok, qPrintable(run.message));
    // The three are the cut answer, the part that is refused, and the whole file. The last must go
    // without a Range, or the same part would come back.
    QCOMPARE(m_server->requests, 3);
    QVERIFY(m_server->headers.at(1).contains("range"));
    QVERIFY(!m_server->headers.at(2).contains("range"));
    QCOMPARE(run.result.resumedAt, 0);
    TLibrary lib(library());
    QVERIFY(readFile(lib.absolutePath(QStringLiteral("dir/file.zip"))) == second);
    QCOMPARE(lib.entries().value(0).sha256, sha256Hex(second));
}

// Partial files live apart from the components: one named as another's partial file is a
// component like any other, and neither takes the other's bytes.
void TestFetch::partialFilesAreNoCatalogNames()
{
    const QByteArray pp = fileBody(300000, 1), ppPart = fileBody(1000, 2);
    m_server->routes.insert(QStringLiteral("/dir/pp.zip.part"), Route{200, ppPart});
    Route cut{200, pp, "application/octet-stream", "\"pp\"", Route::Mode::CutShort};
    cut.ranges = true;
    // Four is the first try and the three retries of request(), so the whole fetch fails and its
    // bytes stay on disk for the next one.
    cut.cuts = 4;   // every try of the first fetch is cut short
    m_server->routes.insert(QStringLiteral("/dir/pp.zip"), cut);
    const TComponentFile partFile = servedFile(*m_server, "dir", "pp.zip.part", ppPart.size());
    const TComponentFile file = servedFile(*m_server, "dir", "pp.zip", pp.size());

    // The component whose name looks like a partial file goes in first. Were partial files kept
    // beside the components, the fetch of pp.zip would write over it.
    QVERIFY(runFetch(request(partFile)).ok);
    TFetchRun run = runFetch(request(file));
    QVERIFY(!run.ok);
    QVERIFY2(run.message.contains(QLatin1String("cut short")), qPrintable(run.message));
    QVERIFY2(!run.message.contains(QLatin1String(".part")), qPrintable(run.message));
    // The failed fetch left the other component whole, and its own bytes apart.
    TLibrary lib(library());
    QCOMPARE(readFile(lib.absolutePath(QStringLiteral("dir/pp.zip.part"))), ppPart);
    QVERIFY(lib.partPath(QStringLiteral("dir/pp.zip")).startsWith(library() + QStringLiteral("/.orvbrow/")));
    // At least the first half of 300,000 bytes, and less than the whole, since no try was allowed
    // to end.
    const qint64 kept = QFileInfo(lib.partPath(QStringLiteral("dir/pp.zip"))).size();
    QVERIFY(kept >= pp.size() / 2 && kept < pp.size());
    // Resumed from its own bytes, it is whole, and the other is still itself.
    m_server->routes[QStringLiteral("/dir/pp.zip")].cuts = 0;
    run = runFetch(request(file));
    QVERIFY2(run.ok, qPrintable(run.message));
    // A second call starts exactly at the length of the partial file the first call left, so the
    // bytes outlive the fetch that brought them.
    QCOMPARE(run.result.resumedAt, kept);
    QVERIFY(readFile(lib.absolutePath(QStringLiteral("dir/pp.zip"))) == pp);
    QCOMPARE(readFile(lib.absolutePath(QStringLiteral("dir/pp.zip.part"))), ppPart);
    QCOMPARE(libraryFiles(library()), (QStringList{"dir/pp.zip", "dir/pp.zip.part"}));
    // Once the file is in the library no partial file remains, neither of this component nor of
    // the other.
    QCOMPARE(filesBelow(library() + QStringLiteral("/.orvbrow/partial")), QStringList());
}

// A folder in the way of unpacking, or a file that would go into another component's unpacked
// folder, is refused in one line; the other component stays as it was, and so does its record.
void TestFetch::unpackingLeavesOtherComponentsAlone()
{
    const QByteArray archive = zip({{"readme.txt", "zz\n"}});
    m_server->routes.insert(QStringLiteral("/d1/misc/zz.zip"), Route{200, archive});
    m_server->routes.insert(QStringLiteral("/d1/misc/zz/other.zip"), Route{200, fileBody(500)});
    m_server->routes.insert(QStringLiteral("/d1/misc/zz/readme.txt"), Route{200, fileBody(600)});
    const TComponentFile other = servedFile(*m_server, "d1/misc/zz", "other.zip", 500);
    TFetchRequest zz = request(servedFile(*m_server, "d1/misc", "zz.zip", archive.size()));
    // The archive unpacks into a folder named like it, without the ending: d1/misc/zz.zip into
    // d1/misc/zz. That is the folder other.zip is fetched into first.
    zz.unpack = true;

    // Another component fetched into the folder the archive would unpack into.
    QVERIFY(runFetch(request(other)).ok);
    TFetchRun run = runFetch(zz);
    QVERIFY(!run.ok);
    QVERIFY2(run.message.contains(QLatin1String("d1/misc/zz/other.zip, another component")), qPrintable(run.message));
    QCOMPARE(run.message.count(u'\n'), 0);
    TLibrary lib(library());
    QCOMPARE(readFile(lib.absolutePath(QStringLiteral("d1/misc/zz/other.zip"))), fileBody(500));
    // The record of other.zip is the one left: an archive that cannot be unpacked is not entered
    // as a component, although its download went well.
    QCOMPARE(lib.entries().size(), 1);
    QVERIFY(!lib.entry(QStringLiteral("d1/misc/zz.zip")));

    // The other way round: the archive unpacked first (the empty folder the other left is in
    // nobody's way), a file of its folder refused.
    lib.remove(QStringLiteral("d1/misc/zz/other.zip"));
    run = runFetch(zz);
    QVERIFY2(run.ok, qPrintable(run.message));
    QCOMPARE(lib.entry(QStringLiteral("d1/misc/zz.zip"))->unpacked, QStringLiteral("d1/misc/zz"));
    // The library knows the folder d1/misc/zz as the archive's own from its record, so the name is
    // refused for the folder it would go into. The 600 bytes on the server differ from the
    // unpacked "zz" line, so an overwritten file would show.
    run = runFetch(request(servedFile(*m_server, "d1/misc/zz", "readme.txt", 600)));
    QVERIFY(!run.ok);
    QVERIFY2(run.message.contains(QLatin1String("would go into the folder d1/misc/zz unpacked from d1/misc/zz.zip")),
             qPrintable(run.message));
    QCOMPARE(readFile(lib.absolutePath(QStringLiteral("d1/misc/zz/readme.txt"))), QByteArray("zz\n"));
    // Fetched again, the archive replaces its own folder.
    run = runFetch(zz);
    QVERIFY2(run.ok, qPrintable(run.message));
    // The old folder is replaced and not kept beside the new one: one archive and one unpacked
    // file, as after the first time.
    QCOMPARE(libraryFiles(library()), (QStringList{"d1/misc/zz.zip", "d1/misc/zz/readme.txt"}));
}

// Two programs fetching the same file: the second waits while the first fetches (saying so),
// then takes the file from the library instead of fetching it again.
void TestFetch::secondProgramWaitsAndFindsTheFile()
{
    const QByteArray body = fileBody(200000);
    Route slow{200, body, "application/octet-stream", {}, Route::Mode::Slow};
    // A small slowBytes holds the answer back, so the first fetch is still under way when the
    // second starts. Other tests raise the value to let a download end soon.
    slow.slowBytes = 8192;
    m_server->routes.insert(QStringLiteral("/dir/file.zip"), slow);
    const TComponentFile file = servedFile(*m_server, "dir", "file.zip", body.size());
    TFetchRequest first = request(file);

    // The other program: a fetch of its own under way, holding the file.
    TWorkRunner runner;
    // Shared with the work, which holds its own pointer to it: the result can still be written if
    // a failed check leaves this function first.
    auto firstResult = std::make_shared<TFetchResult>();
    TWork *other = runner.start(QStringLiteral("download"),
                                [first, firstResult](TWorkControl &c) { *firstResult = fetchComponent(first, c); });
    std::optional<TWork::TOutcome> otherEnded;
    connect(other, &TWork::finished, this, [&otherEnded, other] { otherEnded = other->outcome(); });
    // The second fetch may start only when the first has asked the server. Before that, the first
    // might not hold the file yet and the two could change places.
    QTRY_VERIFY(m_server->requests == 1);
    QStringList notes;
    TFetchRequest second = request(file);
    // The moment from which a file found in the library counts as the answer to this request. The
    // first fetch ends after it, so the second takes that file.
    second.heldSince = QDateTime::currentDateTimeUtc();
    const TFetchRun run = runFetch(second, [&notes](TWork *w) {
        QObject::connect(w, &TWork::progressed, [&notes](const TWorkProgress &p) {
            if (!p.note.isEmpty())
                notes << p.note;
        });
    });
    QVERIFY2(run.ok, qPrintable(run.message));
    QTRY_VERIFY(otherEnded);
    QCOMPARE(*otherEnded, TWork::TOutcome::Done);
    // No try at all: the result comes from the library's record, and the server has still seen a
    // single request.
    QCOMPARE(run.result.tries, 0);
    QCOMPARE(m_server->requests, 1);
    QCOMPARE(run.result.entry.sha256, sha256Hex(body));
    QVERIFY2(notes.contains(QStringLiteral("Waiting for another program fetching file.zip")), qPrintable(notes.join(u'|')));
    QCOMPARE(filesBelow(library() + QStringLiteral("/.orvbrow/partial")), QStringList());

    // Fetched again when asked for after it was in the library.
    second.heldSince = QDateTime::currentDateTimeUtc().addSecs(1);
    m_server->routes[QStringLiteral("/dir/file.zip")].mode = Route::Mode::Whole;
    QVERIFY(runFetch(second).ok);
    QCOMPARE(m_server->requests, 2);
}

void TestFetch::namesNeverLeaveTheLibrary_data()
{
    QTest::addColumn<QString>("orvDir");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("error");

    QTest::newRow("ORVDir leads up") << "../../etc" << "x.zip" << "leads out of its folder";
    QTest::newRow("the name leads up") << "dir" << "../x.zip" << "leads out of its folder";
    QTest::newRow("absolute ORVDir") << "/tmp/evil" << "x.zip" << "is an absolute path";
    QTest::newRow("absolute name") << "" << "/etc/cron.d/x" << "is an absolute path";
    QTest::newRow("a drive letter") << "C:/windows" << "x.zip" << "is an absolute path";
    QTest::newRow("backslashes") << "dir\\..\\.." << "x.zip" << "holds a backslash";
    QTest::newRow("a control character") << "dir" << "x\x01.zip" << "holds a control character";
    QTest::newRow("a line break") << "dir\nx" << "x.zip" << "holds a control character";
    QTest::newRow("an empty name") << "dir" << "" << "is empty";
    QTest::newRow("an empty part") << "a//b" << "x.zip" << "has an empty part";
    QTest::newRow("the library's own folder") << ".orvbrow" << "library.sqlite" << "the library's own folder";
    // %2F is an encoded slash: decoded, the last part of the address reads ../../evil.zip. The
    // check has to look at the decoded name, as that is the one used on disk.
    QTest::newRow("an address whose last part leads up")
        << "" << "http://127.0.0.1:9/pub/..%2F..%2Fevil.zip" << "leads out of its folder";
    QTest::newRow("an address of another scheme") << "" << "ftp://127.0.0.1/x.zip" << "not an http, https or file address";
    QTest::newRow("an address of no scheme at all") << "" << "javascript://alert(1)" << "not an http, https or file";
    // The library's own folder in any part, any case, or as the folder a zip is unpacked into.
    QTest::newRow("the library's own folder deeper") << "a/.orvbrow/b" << "x.zip" << "the library's own folder";
    QTest::newRow("the library's own folder in capitals") << ".ORVBROW" << "x.zip" << "the library's own folder";
    QTest::newRow("a file named as the library's own folder") << "" << ".OrvBrow" << "the library's own folder";
    // The name itself differs from the library's own folder, but without .zip the folder for
    // unpacking would be .orvbrow. It is refused although this request does not ask for unpacking.
    QTest::newRow("unpacked into the library's own folder") << "" << ".orvbrow.zip" << "the library's own folder";
    // A record's address of this machine's files: a shared library would hand them out.
    QTest::newRow("a file address in the record") << "" << "file:///etc/passwd" << "is not an http or https address";
}

void TestFetch::namesNeverLeaveTheLibrary()
{
    QFETCH(QString, orvDir);
    QFETCH(QString, fileName);
    QFETCH(QString, error);
    TComponentFile file;
    file.fileName = fileName;
    file.orvDir = orvDir;
    // The address is worked out from the name and the folder by the program's own function, so the
    // rows meet the same values as a catalog record would give.
    file.address = fileDownloadAddress(fileName, orvDir);
    const TFetchRun run = runFetch(request(file));
    QVERIFY(!run.ok);
    QVERIFY2(run.message.contains(error), qPrintable(run.message));
    QCOMPARE(run.message.count(u'\n'), 0);
    QCOMPARE(m_server->requests, 0);
    // Looks at the whole work folder, not only at the components: a refused name does not even
    // make the library. This has to come before the queue below, which keeps its list in the
    // library.
    QCOMPARE(filesBelow(m_work->path()), QStringList());

    // Queued from the window, it fails at once with the same reason.
    auto q = queue();
    // A refused file still gets an id and an item, so the list can show the reason. The state is
    // Failed when enqueue() returns, without a turn of the event loop.
    const qint64 id = q->enqueue({file}).value(0);
    QCOMPARE(q->item(id)->state, TState::Failed);
    QVERIFY2(q->item(id)->error.contains(error), qPrintable(q->item(id)->error));
    // Gives a request sent by mistake the time to reach the server before the count is read again.
    QTest::qWait(50);
    QCOMPARE(m_server->requests, 0);
    QCOMPARE(libraryFiles(library()), QStringList());
}

void TestFetch::unpacking_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");         // empty: fetched
    QTest::addColumn<QStringList>("unpacked");  // the files of the folder beside it
    QTest::addColumn<int>("maxEntry");           // MB

    const QByteArray text = "unit Grids;\n";
    QTest::newRow("an archive") << zip({{"readme.txt", text}, {"src/", {}, Entry::Kind::Folder}, {"src/grids.pas", text}})
                                << "" << QStringList{"pkg/readme.txt", "pkg/src/grids.pas"} << 2;
    QTest::newRow("an archive of backslashed names") << zip({{"src\\grids.pas", text}}) << ""
                                                     << QStringList{"pkg/src/grids.pas"} << 2;
    // Asking to unpack is no demand that the file be an archive: one that is none is kept, with an
    // empty unpacked folder in its record.
    QTest::newRow("no archive is kept as it is") << fileBody(4000) << "" << QStringList{} << 2;
    // The good entry comes first on purpose: were the entries written out one by one as they are
    // checked, ok.txt would stay behind.
    QTest::newRow("an entry leading up") << zip({{"ok.txt", text}, {"../../evil.txt", text}}) << "points outside its folder"
                                         << QStringList{} << 2;
    QTest::newRow("an absolute entry") << zip({{"/tmp/evil.txt", text}}) << "has an absolute path" << QStringList{} << 2;
    QTest::newRow("a symbolic link") << zip({{"link", {}, Entry::Kind::Symlink, "/etc/passwd"}}) << "is a link"
                                     << QStringList{} << 2;
    QTest::newRow("a name with a control character") << zip({{"a\x1b[2J.txt", text}}) << "control character"
                                                     << QStringList{} << 2;
    // 8 MB of zeros pack to far less than a hundredth. The entry limit is 32 MB in this row, so
    // the size cannot be the reason and the ratio has to be.
    QTest::newRow("a zip bomb") << zip({{"zeros.bin", QByteArray(8 << 20, '\0')}}) << "zip bomb" << QStringList{} << 32;
    // 3 MB is 3,145,728 bytes against a limit of 2 MB, 2,097,152 bytes.
    QTest::newRow("a file above the limit") << zip({{"big.bin", fileBody(3 << 20)}}) << "more than the limit"
                                            << QStringList{} << 2;
}

void TestFetch::unpacking()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QFETCH(QStringList, unpacked);
    QFETCH(int, maxEntry);
    m_server->routes.insert(QStringLiteral("/dir/pkg.zip"), Route{200, body});
    // The limits of the catalog update, made small.
    TFetchRequest r = request(servedFile(*m_server, "dir", "pkg.zip", body.size()));
    r.unpack = true;
    r.unpackLimits.maxEntryBytes = qint64(maxEntry) << 20;
    // The ratio counts from 1 MB of unpacked data on, and 100 to 1 is the most allowed. Small
    // files may pack better than that without being refused.
    r.unpackLimits.ratioFrom = 1 << 20;
    r.unpackLimits.maxRatio = 100;
    const TFetchRun run = runFetch(r);
    QCOMPARE(run.message.count(u'\n'), 0);
    TLibrary lib(library());
    const QString dir = library() + QStringLiteral("/dir");
    if (error.isEmpty()) {
        QVERIFY2(run.ok, qPrintable(run.message));
        QStringList expected = unpacked;
        for (QString &f : expected)
            f.prepend(QStringLiteral("dir/"));
        // In text order the archive stands before its folder, because "." sorts before "/":
        // dir/pkg.zip, then dir/pkg/readme.txt.
        QCOMPARE(libraryFiles(library()), QStringList{"dir/pkg.zip"} + expected);
        QCOMPARE(lib.entries().value(0).unpacked, unpacked.isEmpty() ? QString() : QStringLiteral("dir/pkg"));
        return;
    }
    QVERIFY(!run.ok);
    QVERIFY2(run.message.contains(error), qPrintable(run.message));
    QVERIFY(lib.entries().isEmpty());
    // Nothing unpacked, nothing half unpacked; the archive is put aside.
    QCOMPARE(libraryFiles(library()), QStringList());
    // From library/dir/pkg the entry ../../evil.txt leads to library/evil.txt, which the list
    // above would show. This looks one folder higher, beside the library.
    QVERIFY(!QFileInfo::exists(m_work->filePath(QStringLiteral("evil.txt"))));
    // The download itself was right, so the archive is put aside whole, byte for byte, and can be
    // looked at.
    QCOMPARE(readFile(lib.rejectedPath(QStringLiteral("dir/pkg.zip"))), body);
}

void TestFetch::fullDisk()
{
    // The folder has to exist before something can be mounted on it.
    QDir().mkpath(library());
    ScratchMount mount(library(), 512);
    if (!mount.ok())
        QSKIP("cannot mount a scratch file system here");
    // 2 MB, more than the small file system holds. The length agrees with the catalog, so the
    // download starts and fails in the writing.
    const QByteArray body = fileBody(2 << 20);
    m_server->routes.insert(QStringLiteral("/dir/big.zip"), Route{200, body});
    const TFetchRun run = runFetch(request(servedFile(*m_server, "dir", "big.zip", body.size())));
    QVERIFY(!run.ok);
    QVERIFY2(run.message.contains(QLatin1String("The disk is full")), qPrintable(run.message));
    QCOMPARE(run.message.count(u'\n'), 0);
    QCOMPARE(m_server->requests, 1);   // a full disk is not tried again
    QVERIFY(TLibrary(library()).entries().isEmpty());
    QCOMPARE(libraryFiles(library()), QStringList());
}

void TestFetch::readOnlyFolder()
{
    QDir().mkpath(library());
    ScratchMount mount(library(), 512);
    // The second call is made only when the mount is there. Where mounting is not permitted the
    // test is skipped and does not count as failed.
    if (!mount.ok() || !mount.makeReadOnly())
        QSKIP("cannot mount a scratch file system here");
    m_server->routes.insert(QStringLiteral("/dir/file.zip"), Route{200, fileBody(1000)});
    const TFetchRun run = runFetch(request(servedFile(*m_server, "dir", "file.zip", 1000)));
    QVERIFY(!run.ok);
    QVERIFY2(run.message.contains(QLatin1String("The library folder %1 cannot be written").arg(library())),
             qPrintable(run.message));
    // The folder is tried before the server is asked: there is no use in a download that cannot be
    // stored.
    QCOMPARE(m_server->requests, 0);

    auto q = queue();
    // The queue finds this out in enqueue() too, although it could not write its list into this
    // library either. The item lives in memory and carries the reason.
    const qint64 id = q->enqueue({servedFile(*m_server, "dir", "file.zip", 1000)}).value(0);
    QCOMPARE(q->item(id)->state, TState::Failed);
    QVERIFY2(q->item(id)->error.contains(QLatin1String("cannot be written")), qPrintable(q->item(id)->error));
}

void TestFetch::settings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("folder");   // "default": TLibrarySettings::defaultFolder()
    QTest::addColumn<int>("concurrent");
    QTest::addColumn<bool>("unpack");
    QTest::newRow("nothing said") << QByteArray() << "default" << 3 << false;
    QTest::newRow("all said") << QByteArray("[Downloads]\nFolder=/srv/components\nConcurrent=5\nUnpack=true\n")
                              << "/srv/components" << 5 << true;
    // cleanPath: a home of "/" (as where HOME is unset) is no reason for "//pkg".
    QTest::newRow("in the home") << QByteArray("[Downloads]\nFolder=~/pkg\n") << QDir::cleanPath(QDir::homePath() + "/pkg")
                                 << 3 << false;
    // Each value falls back on its own: a relative folder to the default one, 0 downloads at a
    // time to 3, and a word that is neither true nor false to no unpacking.
    QTest::newRow("unusable values are ignored") << QByteArray("[Downloads]\nFolder=relative/x\nConcurrent=0\nUnpack=maybe\n")
                                                 << "default" << 3 << false;
    // A number that is too high is ignored like an unreadable one, giving the default 3. It is not
    // lowered to the highest number allowed.
    QTest::newRow("too many at a time") << QByteArray("[Downloads]\nConcurrent=50\n") << "default" << 3 << false;
}

void TestFetch::settings()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, folder);
    QFETCH(int, concurrent);
    QFETCH(bool, unpack);
    const QString file = m_work->filePath(QStringLiteral("orvbrow.ini"));
    QVERIFY(writeFile(file, ini));
    const TLibrarySettings s = TLibrarySettings::load(file);
    // "default" is a marker of the rows, not a folder: the default depends on the home of whoever
    // runs the tests.
    QCOMPARE(s.folder, folder == QLatin1String("default") ? TLibrarySettings::defaultFolder() : folder);
    QCOMPARE(s.concurrent, concurrent);
    QCOMPARE(s.unpack, unpack);
    QVERIFY(TLibrarySettings::defaultFolder().endsWith(QLatin1String("/orvbrow/components")));
}

// ---------------------------------------------------------------- the queue

void TestFetch::aCommandWhilePausing_data()
{
    QTest::addColumn<bool>("resume");
    QTest::newRow("Resume: queued again once the work has stopped") << true;
    QTest::newRow("Cancel: taken away once the work has stopped") << false;
}

// Pausing lasts until the download's work has stopped; a Resume or a Cancel pressed meanwhile
// is kept, not dropped.
void TestFetch::aCommandWhilePausing()
{
    QFETCH(bool, resume);
    const QByteArray body = fileBody(400000);
    Route slow{200, body, "application/octet-stream", "\"v1\"", Route::Mode::Slow};
    slow.ranges = true;
    slow.slowBytes = 8192;
    m_server->routes.insert(QStringLiteral("/dir/file.zip"), slow);
    auto q = queue();
    const qint64 id = q->enqueue({servedFile(*m_server, "dir", "file.zip", body.size())}).value(0);
    // Well inside the 400,000 bytes, so the work is running and will need a moment to stop. The
    // Pausing state exists for that moment.
    QTRY_VERIFY_WITH_TIMEOUT(q->item(id)->received > 20000, 30000);
    q->pause(id);
    // No event loop has turned since pause(), so the work cannot have told its end yet. The queue
    // counts as active until it has.
    QCOMPARE(q->item(id)->state, TState::Pausing);
    QVERIFY(q->isActive());
    if (resume) {
        q->resume(id);
        // The library is opened anew to read what is on disk. It says Queued before the work has
        // stopped, so a program killed in between would go on with the file after a restart.
        QCOMPARE(TLibrary(library()).queue().value(0).state, TQueuedDownload::TState::Queued);
        m_server->routes[QStringLiteral("/dir/file.zip")].slowBytes = 65536;
        QVERIFY(waitForState(*q, id, TState::Done));
        QVERIFY(readFile(TLibrary(library()).absolutePath(QStringLiteral("dir/file.zip"))) == body);
    } else {
        q->cancel(id);
        // The cancel takes the place of the pause. The item stays in the list until the work has
        // ended, because the partial file can be deleted only when nobody writes to it.
        QCOMPARE(q->item(id)->state, TState::Cancelling);
        QTRY_VERIFY(!q->item(id));
        QVERIFY(TLibrary(library()).queue().isEmpty());
        // A cancel takes the bytes with it, unlike a pause: nothing is left to resume.
        QVERIFY(!QFileInfo::exists(TLibrary(library()).partPath(QStringLiteral("dir/file.zip"))));
    }
    QTRY_VERIFY(!q->isActive());
}

void TestFetch::pauseAndResume()
{
    const QByteArray body = fileBody(400000);
    Route slow{200, body, "application/octet-stream", "\"v1\"", Route::Mode::Slow};
    slow.ranges = true;
    slow.slowBytes = 8192;
    m_server->routes.insert(QStringLiteral("/dir/file.zip"), slow);
    auto q = queue();
    const qint64 id = q->enqueue({servedFile(*m_server, "dir", "file.zip", body.size())}).value(0);
    // Waits for a measured rate as well as for bytes, since the time left is worked out from the
    // rate and is checked below.
    QTRY_VERIFY_WITH_TIMEOUT(q->item(id)->received > 40000 && q->item(id)->rate > 0, 30000);
    QCOMPARE(q->item(id)->state, TState::Running);
    QCOMPARE(q->item(id)->total, body.size());
    QVERIFY(q->item(id)->secondsLeft() >= 0);
    q->pause(id);
    QVERIFY(waitForState(*q, id, TState::Paused));
    const qint64 kept = QFileInfo(TLibrary(library()).partPath(QStringLiteral("dir/file.zip"))).size();
    QVERIFY(kept > 0);
    // After the stop the number shown is the length of the partial file. This is the figure the
    // next request starts from, so the two must agree.
    QCOMPARE(q->item(id)->received, kept);
    QCOMPARE(TLibrary(library()).queue().value(0).state, TQueuedDownload::TState::Paused);
    QVERIFY(!q->isActive());

    m_server->routes[QStringLiteral("/dir/file.zip")].slowBytes = 65536;
    q->resume(id);
    QVERIFY(waitForState(*q, id, TState::Done));
    // The last request is the resumed one. It starts at the first byte that is missing: with kept
    // bytes on disk, numbered from 0, that is number kept.
    QCOMPARE(m_server->headers.last().value("range"), "bytes=" + QByteArray::number(kept) + '-');
    QVERIFY(readFile(TLibrary(library()).absolutePath(QStringLiteral("dir/file.zip"))) == body);
    QCOMPARE(TLibrary(library()).entries().value(0).sha256, sha256Hex(body));
    QCOMPARE(q->item(id)->location, library() + QStringLiteral("/dir/file.zip"));
    // A finished download leaves the list the library keeps, so a restart does not bring it back.
    // The item in memory stays until it is cleared.
    QVERIFY(TLibrary(library()).queue().isEmpty());
}

void TestFetch::cancelDeletesTheBytes()
{
    const QByteArray body = fileBody(400000);
    Route slow{200, body, "application/octet-stream", "\"v1\"", Route::Mode::Slow};
    slow.ranges = true;
    m_server->routes.insert(QStringLiteral("/dir/running.zip"), slow);
    m_server->routes.insert(QStringLiteral("/dir/waiting.zip"), slow);
    // With one place, running.zip takes it and waiting.zip has to wait, which gives one file of
    // each kind to cancel.
    auto q = queue(1);
    const QList<qint64> ids = q->enqueue({servedFile(*m_server, "dir", "running.zip", body.size()),
                                          servedFile(*m_server, "dir", "waiting.zip", body.size())});
    QTRY_VERIFY_WITH_TIMEOUT(q->item(ids[0])->received > 0, 30000);
    QCOMPARE(q->item(ids[1])->state, TState::Queued);
    // A waiting one goes at once; a running one once its work has ended.
    q->cancel(ids[1]);
    QVERIFY(!q->item(ids[1]));
    q->cancel(ids[0]);
    QTRY_VERIFY_WITH_TIMEOUT(!q->item(ids[0]), 10000);
    QVERIFY(q->items().isEmpty());
    QCOMPARE(libraryFiles(library()), QStringList());
    QVERIFY(TLibrary(library()).entries().isEmpty());
    QVERIFY(TLibrary(library()).queue().isEmpty());
    // What the library noted about the partial file's origin goes with the bytes. Left behind, it
    // could be taken for the origin of a later partial file.
    QCOMPARE(TLibrary(library()).partialVersion(QStringLiteral("dir/running.zip")).source, QString());
    // The server was not asked for the waiting file at any time, neither before the cancel nor
    // when the place became free.
    QCOMPARE(m_server->paths.count(QStringLiteral("/dir/waiting.zip")), 0);
}

void TestFetch::threeAtATime()
{
    QList<TComponentFile> files;
    QList<QByteArray> bodies;
    for (int i = 0; i < 6; ++i) {
        // Another seed for each file gives six different bodies, so a hash recorded for the wrong
        // file would not match.
        bodies << fileBody(60000, quint32(i + 1));
        Route slow{200, bodies.last(), "application/octet-stream", {}, Route::Mode::Slow};
        slow.slowBytes = 4096;
        const QString name = QStringLiteral("file%1.zip").arg(i);
        m_server->routes.insert(QStringLiteral("/dir/") + name, slow);
        files << servedFile(*m_server, "dir", name, bodies.last().size());
    }
    auto q = queue();
    QCOMPARE(q->maxRunning(), 3);
    const QList<qint64> ids = q->enqueue(files);
    int most = 0;
    QElapsedTimer waited;
    waited.start();
    // Looks at the number running every few milliseconds; the waits also turn the event loop that
    // the downloads and the server need. The time limit ends the loop if a download hangs, and the
    // count after it then fails.
    while (q->count(TState::Done) < 6 && waited.elapsed() < 60000) {
        most = std::max(most, q->runningCount());
        QTest::qWait(5);
    }
    QCOMPARE(q->count(TState::Done), 6);
    // Exactly 3: more would break the limit, fewer would mean that free places are left empty. The
    // server's own count confirms it from the other side.
    QCOMPARE(most, 3);
    QCOMPARE(m_server->mostAtOnce(), 3);
    const QList<TLibraryEntry> entries = TLibrary(library()).entries();
    QCOMPARE(entries.size(), 6);
    // Relies on entries() listing file0.zip to file5.zip in the order of their names, whichever of
    // them was finished first.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(entries[i].sha256, sha256Hex(bodies[i]));
    // A download queued later is told apart from those done: ids are never used again.
    const qint64 later = q->enqueue({servedFile(*m_server, "dir", "late.zip", 0)}).value(0);
    QVERIFY(!ids.contains(later));
    QCOMPARE(q->items().size(), 7);
}

// A file already waiting or running is not queued twice, also within one call; one paused or
// failed is queued again under its id; one done is queued anew and its done row leaves.
void TestFetch::queueTakesAFileOnce()
{
    const QByteArray body = fileBody(300000);
    Route slow{200, body, "application/octet-stream", {}, Route::Mode::Slow};
    m_server->routes.insert(QStringLiteral("/dir/slow.zip"), slow);
    m_server->routes.insert(QStringLiteral("/dir/small.zip"), Route{200, fileBody(1000)});
    const TComponentFile running = servedFile(*m_server, "dir", "slow.zip", body.size());
    const TComponentFile waiting = servedFile(*m_server, "dir", "small.zip", 1000);
    const TComponentFile missing = servedFile(*m_server, "dir", "missing.zip", 10);
    auto q = queue(1);
    QSignalSpy removed(q.get(), &TDownloadQueue::itemRemoved);

    // The list has one id for each file given, repeated ones included, so a caller can match ids
    // to files by position: four ids, two items.
    const QList<qint64> ids = q->enqueue({running, waiting, running, waiting});
    QCOMPARE(ids.size(), 4);
    QCOMPARE(ids[2], ids[0]);
    QCOMPARE(ids[3], ids[1]);
    QCOMPARE(q->items().size(), 2);
    QCOMPARE(q->item(ids[0])->state, TState::Running);
    QCOMPARE(q->item(ids[1])->state, TState::Queued);

    q->pause(ids[1]);
    QCOMPARE(q->item(ids[1])->state, TState::Paused);
    QCOMPARE(q->enqueue({waiting}), QList<qint64>{ids[1]});
    QCOMPARE(q->item(ids[1])->state, TState::Queued);

    // There is no route for this name yet, so the server's answer makes it fail. It waits behind
    // small.zip, as the queue has one place.
    const qint64 failed = q->enqueue({missing}).value(0);
    // slow.zip would hold the place for long; its cancel lets the two others run one after the
    // other.
    q->cancel(ids[0]);
    QVERIFY(waitForState(*q, ids[1], TState::Done));
    QVERIFY(waitForState(*q, failed, TState::Failed));
    m_server->routes.insert(QStringLiteral("/dir/missing.zip"), Route{200, fileBody(10)});
    // The failed item starts again under its old id, now that the server has the file. A done one
    // is treated differently below: it gets a new id.
    QCOMPARE(q->enqueue({missing}), QList<qint64>{failed});
    QVERIFY(waitForState(*q, failed, TState::Done));

    // Forgets the removal of slow.zip, so that the count below is that of the done row alone.
    removed.clear();
    const qint64 again = q->enqueue({waiting}).value(0);
    QVERIFY(again != ids[1]);
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.first().first().toLongLong(), ids[1]);
    QVERIFY(!q->item(ids[1]));
    QVERIFY(waitForState(*q, again, TState::Done));
    QCOMPARE(q->items().size(), 2);   // missing.zip and small.zip, each once
    // Both remaining items are done, so nothing is left in the list. The files themselves are the
    // library's and are not touched by this.
    q->clearFinished();
    QVERIFY(q->items().isEmpty());
    QVERIFY(!q->item(again) && !q->item(failed));
}

// The chosen rows of a long list are paused, resumed and cancelled together.
void TestFetch::manyAtOnce()
{
    const QByteArray body = fileBody(300000);
    QList<TComponentFile> files;
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("f%1.zip").arg(i);
        m_server->routes.insert(QStringLiteral("/dir/") + name,
                                Route{200, body, "application/octet-stream", {}, Route::Mode::Slow});
        files << servedFile(*m_server, "dir", name, body.size());
    }
    auto q = queue(1);
    QSignalSpy active(q.get(), &TDownloadQueue::activeChanged);
    QSignalSpy removed(q.get(), &TDownloadQueue::itemRemoved);
    const QList<qint64> ids = q->enqueue(files);
    QCOMPARE(q->item(ids[0])->state, TState::Running);

    // The waiting files are paused before the running one. The other way round, the place that
    // becomes free could go to a waiting file.
    q->pause(ids.mid(1));
    for (qint64 id : ids.mid(1))
        QCOMPARE(q->item(id)->state, TState::Paused);
    q->pause(ids.mid(0, 1));
    QVERIFY(waitForState(*q, ids[0], TState::Paused));
    QVERIFY(!q->isActive());
    QCOMPARE(active.size(), 2);   // active, then not: once for the six

    // The place is free, so ids[4] starts within the call and ids[5] waits behind it. The files
    // not named stay paused.
    q->resume({ids[4], ids[5]});
    QCOMPARE(q->item(ids[4])->state, TState::Running);
    QCOMPARE(q->item(ids[5])->state, TState::Queued);
    QCOMPARE(q->item(ids[1])->state, TState::Paused);

    // Waiting and paused ones leave at once, in the order asked; the running one once it ended.
    q->cancel({ids[3], ids[5], ids[4], ids[1], ids[3]});
    // Five ids were given and three items left at once: ids[3] stands in the list twice but can
    // leave one time only, and ids[4] is running and goes later.
    QCOMPARE(removed.size(), 3);
    QCOMPARE(removed[0].first().toLongLong(), ids[3]);
    QCOMPARE(removed[1].first().toLongLong(), ids[5]);
    QCOMPARE(removed[2].first().toLongLong(), ids[1]);
    QTRY_VERIFY_WITH_TIMEOUT(!q->item(ids[4]), 10000);
    QCOMPARE(q->items().size(), 2);
    QCOMPARE(q->item(ids[0])->state, TState::Paused);
    QCOMPARE(q->item(ids[2])->state, TState::Paused);
    QCOMPARE(TLibrary(library()).queue().size(), 2);
}

// Files chosen in hundreds, some queued before and failed or paused (as a program ending with
// them leaves the queue), go through each command together: one notice of the changed items,
// and the states the library keeps are those shown.
void TestFetch::manyAtOnceKeepTheirStates()
{
    // The server holds them back, so none ends while the commands run.
    QList<TComponentFile> files;
    for (int i = 0; i < 300; ++i) {
        const QString name = QStringLiteral("f%1.zip").arg(i);
        m_server->routes.insert(QStringLiteral("/many/") + name,
                                Route{200, fileBody(200000), "application/octet-stream", {}, Route::Mode::Slow});
        // The bytes from toLatin1() live until the end of this statement, long enough for
        // servedFile() to use the pointer.
        files << servedFile(*m_server, "many", name.toLatin1().constData(), 200000);
    }
    QHash<QString, qint64> keptIds;
    {
        // Writes the list directly, as an earlier run of the program would have left it. The
        // braces close this library before the queue opens the same folder.
        TLibrary kept(library());
        for (int i = 0; i < 200; ++i) {
            TQueuedDownload d;
            d.file = files[i];
            d.path = libraryPathOf(files[i], nullptr);
            // Odd numbers are paused and even ones failed, 100 of each, so the commands below meet
            // both kinds.
            d.state = i % 2 ? TQueuedDownload::TState::Paused : TQueuedDownload::TState::Failed;
            d.error = i % 2 ? QString() : QStringLiteral("it failed before");
            keptIds.insert(d.file.fileName, kept.addToQueue(d));
        }
    }
    auto q = queue(2);
    q->restore();
    QCOMPARE(q->items().size(), 200);
    // The spies come after restore(), so they count the signals of the commands and not those of
    // the loading.
    QSignalSpy many(q.get(), &TDownloadQueue::itemsChanged);
    QSignalSpy one(q.get(), &TDownloadQueue::itemChanged);
    // Opens the library anew at each call, so the states are those on disk and not those the queue
    // has in memory.
    const auto keptStates = [this] {
        QHash<qint64, TQueuedDownload::TState> out;
        for (const TQueuedDownload &d : TLibrary(library()).queue())
            out.insert(d.id, d.state);
        return out;
    };

    // Queued: those kept come back under their ids, two run, the rest wait.
    const QList<qint64> ids = q->enqueue(files);
    QCOMPARE(ids.size(), 300);
    for (int i = 0; i < 200; ++i)
        QCOMPARE(ids[i], keptIds.value(files[i].fileName));
    QCOMPARE(q->items().size(), 300);
    // Two of the 300 run and 298 wait. The paused and failed ones are counted among them: being
    // queued again cleared their old state.
    QCOMPARE(q->count(TState::Running), 2);
    QCOMPARE(q->count(TState::Queued), 298);
    // One signal for the whole call, and none for single items: a list of hundreds of rows would
    // otherwise be redrawn hundreds of times.
    QCOMPARE(many.size(), 1);
    QCOMPARE(one.size(), 0);
    // At least the 200 that were in the list before and changed their state. The bound leaves open
    // whether the 100 new ones are named here too.
    QVERIFY(many.first().first().value<QList<qint64>>().size() >= 200);
    QHash<qint64, TQueuedDownload::TState> kept = keptStates();
    QCOMPARE(kept.size(), 300);
    // Two of them are running, but the library keeps them as Queued: that is how they are started
    // again if the program ends without a word.
    for (qint64 id : ids)
        QCOMPARE(kept.value(id), TQueuedDownload::TState::Queued);

    // Paused: the waiting ones at once, the running ones once their work has stopped.
    many.clear();
    q->pause(ids);
    QCOMPARE(many.size(), 1);
    // The two running ones are not among the 298; they are still stopping, and the loop below
    // waits for them.
    QCOMPARE(q->count(TState::Paused), 298);
    for (qint64 id : ids)
        QVERIFY(waitForState(*q, id, TState::Paused));
    kept = keptStates();
    for (qint64 id : ids)
        QCOMPARE(kept.value(id), TQueuedDownload::TState::Paused);

    // Resumed and cancelled: nothing is left, in the queue or in what the library keeps.
    q->resume(ids);
    QCOMPARE(q->count(TState::Running), 2);
    QCOMPARE(q->count(TState::Queued), 298);
    q->cancel(ids);
    // The waiting ones are gone already and the two running ones leave once their work has ended,
    // so the empty list takes a few turns of the event loop.
    QTRY_VERIFY(q->items().isEmpty());
    QVERIFY(keptStates().isEmpty());
}

void TestFetch::queueIsThereAgainAfterAKill()
{
    const QByteArray body = fileBody(300000);
    Route slow{200, body, "application/octet-stream", "\"k1\"", Route::Mode::Slow};
    slow.ranges = true;
    slow.slowBytes = 4096;
    for (const char *name : {"slow.bin", "second.bin", "third.bin"})
        m_server->routes.insert(QStringLiteral("/kept/") + QLatin1String(name), slow);
    QProcess child;
    // Starts this same test program again; main() sees --child and goes to runChild() instead of
    // the tests. The empty path gives the server's address without a slash at its end, and the
    // child adds "/kept/" to it.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), library(), m_server->url(QString()), QString::number(body.size())});
    QByteArray said;
    // The output is gathered over the tries, because the word may arrive in pieces and
    // readAllStandardOutput() gives each piece once.
    QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("running"), 60000);
    ::kill(pid_t(child.processId()), SIGKILL);
    // SIGKILL cannot be caught, so the child saved nothing on its way out. Waiting for its end
    // matters: its hold on the library must be gone before the queue here opens it.
    QVERIFY(child.waitForFinished(10000));
    // Read before the new queue starts, as the file grows from then on. It is the number the
    // resumed request must begin with.
    const qint64 kept = QFileInfo(TLibrary(library()).partPath(QStringLiteral("kept/slow.bin"))).size();
    QVERIFY(kept > 0);

    for (const char *name : {"slow.bin", "second.bin", "third.bin"})
        m_server->routes[QStringLiteral("/kept/") + QLatin1String(name)].slowBytes = 65536;
    auto q = queue(1);
    q->restore();
    const QList<TDownloadQueue::TItem> items = q->items();
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0].file.fileName, QStringLiteral("slow.bin"));
    // restore() starts the first waiting file by itself, while third.bin keeps the pause the child
    // gave it. The order is that of the queueing.
    QCOMPARE(items[0].state, TState::Running);
    QCOMPARE(items[1].state, TState::Queued);
    QCOMPARE(items[2].state, TState::Paused);
    // With one place, second.bin can be done only after slow.bin has ended, so one wait covers
    // both.
    QVERIFY(waitForState(*q, items[1].id, TState::Done));
    QCOMPARE(q->item(items[0].id)->state, TState::Done);
    // The paths and the headers are lists side by side. Index 0 is the child's own request for
    // slow.bin, so the search starts at 1 to find the resumed one.
    QCOMPARE(m_server->headers.at(m_server->paths.indexOf(QStringLiteral("/kept/slow.bin"), 1)).value("range"),
             "bytes=" + QByteArray::number(kept) + '-');
    QVERIFY(readFile(library() + QStringLiteral("/kept/slow.bin")) == body);
    QCOMPARE(q->item(items[2].id)->state, TState::Paused);
    QCOMPARE(TLibrary(library()).queue().size(), 1);
}

// ---------------------------------------------------------------- the library and the catalog

QString TestFetch::prepareCatalog()
{
    const QString old = m_base.filePath(QStringLiteral("old")), fresh = m_base.filePath(QStringLiteral("new"));
    // Made by the first test that needs it and used by the later ones. editCatalog() writes its
    // changed copy to another folder, so "old" stays as generated.
    if (!QFileInfo::exists(old)) {
        orvcat::generateCatalog(old, {40, 7});
        editCatalog(old, fresh, 0);
    }
    const QString catalog = m_work->filePath(QStringLiteral("catalog"));
    QDir().mkpath(catalog);
    // Each test gets its own copy, because a catalog update changes the folder it works on.
    for (const QString &name : QDir(old).entryList(QDir::Files))
        QFile::copy(QDir(old).filePath(name), QDir(catalog).filePath(name));
    // The import builds the store beside the copied tables, and it is this store that the queries
    // and orvcat read.
    TCatalogImport::importCatalog(catalog, catalogfiles::storePath(catalog));
    return catalog;
}

QList<TComponentFile> TestFetch::serveFirstFiles(const QString &catalog, int count)
{
    QList<TComponentFile> files;
    auto store = TStore::openForReading(catalogfiles::storePath(catalog));
    // The order is that of FileID. The tests with orvcat rely on it matching the order of the
    // records the edit counts.
    TQuery q(store.get(), QStringLiteral("SELECT FileName FROM FILES ORDER BY FileID LIMIT ?"));
    q->bind(1, count);
    while (q->step())
        files << catalogfilerecords::named(store.get(), q->text(0)).value(0);
    for (const TComponentFile &f : files) {
        // The body is made from the record's size and its FileID as the seed, so a test can work
        // out the expected hash from the record alone. The FileID is the ETag too, in quotes as
        // HTTP wants it, which allows resuming.
        Route r{200, fileBody(f.size, quint32(f.fileId)), "application/zip", "\"" + QByteArray::number(f.fileId) + '"'};
        r.ranges = true;
        m_server->routes.insert(QStringLiteral("/%1/%2").arg(f.orvDir, f.fileName), r);
    }
    return files;
}

TestFetch::TOrvcat TestFetch::orvcat(const QStringList &args, const std::function<void(QProcess &)> &meanwhile)
{
    QProcess p;
    p.start(QStringLiteral(ORVCAT_PATH), args);
    // Called right after the start, while the program is still running or even still starting. It
    // has to do its own waiting, as orvcatCancelKeepsTheBytes() does.
    if (meanwhile)
        meanwhile(p);
    // The server answers while orvcat runs.
    QElapsedTimer waited;
    waited.start();
    while (p.state() != QProcess::NotRunning && waited.elapsed() < 120000)
        QTest::qWait(5);
    TOrvcat r;
    // The exit code has no meaning for a program that crashed or was killed by a signal, so such
    // an end is told as -1.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

void TestFetch::updateAvailableAfterACatalogUpdate()
{
    const QString catalog = prepareCatalog();
    const QString old = m_base.filePath(QStringLiteral("old")), fresh = m_base.filePath(QStringLiteral("new"));

    // The files at record 0 (left alone), 3 (removed) and 5 (a new version) of the edit.
    QList<TComponentFile> files;
    {
        // Reads the generated table itself, as the edit goes by the position of a record in the
        // table and not by its FileID.
        const paradox::Table t = paradox::Table::open(QDir(old).filePath(QStringLiteral("FILES.DB")));
        const int name = t.info().indexOf(QStringLiteral("FileName"));
        QStringList names;
        paradox::Cursor c = t.cursor();
        // Leaves the loop after the sixth record. The names come in the order 0, 3, 5, so
        // files[0], files[1] and files[2] below are the unchanged, the removed and the changed
        // file.
        for (int n = 0; c.next() && n <= 5; ++n)
            if (n == 0 || n == 3 || n == 5)
                names << c.text(name);
        auto store = TStore::openForReading(catalogfiles::storePath(catalog));
        for (const QString &n : names)
            files << catalogfilerecords::named(store.get(), n).value(0);
    }
    for (const TComponentFile &f : files) {
        // The catalog's addresses lead to the local server because of the setting made in
        // initTestCase(). The routes below only work if this holds.
        QCOMPARE(f.address, m_server->url(QStringLiteral("/%1/%2").arg(f.orvDir, f.fileName)));
        m_server->routes.insert(QStringLiteral("/%1/%2").arg(f.orvDir, f.fileName), Route{200, fileBody(f.size)});
    }
    auto q = queue();
    for (qint64 id : q->enqueue(files))
        QVERIFY(waitForState(*q, id, TState::Done));

    // The update fetches an archive like the real one, packed from the edited catalog. It replaces
    // the catalog in m_work and leaves the library alone.
    m_server->routes.insert(QStringLiteral("/orv_db.zip"), Route{200, zip(catalogEntries(fresh))});
    const TUpdateRun r = update(catalog, m_server->url(QStringLiteral("/orv_db.zip")));
    QVERIFY2(r.outcome == TUpdateRun::TOutcome::Updated, qPrintable(r.message));

    // The library is as it was; the catalog now says something else of two of its files.
    TLibrary lib(library());
    const QList<TLibraryEntry> entries = lib.entries();
    QCOMPARE(entries.size(), 3);
    auto store = TStore::openForReading(catalogfiles::storePath(catalog));
    QHash<QString, TLibraryStatus> byName;
    // The states come in the order of the entries given, one for each, so the same index joins the
    // two lists. They are then looked up by name, as the entries need not be in the order of
    // files.
    const QList<TLibraryStatus> states = TLibrary::compare(entries, store.get());
    for (qsizetype i = 0; i < entries.size(); ++i)
        byName.insert(entries[i].file.fileName, states[i]);
    QCOMPARE(byName.value(files[0].fileName).state, TLibraryStatus::TState::Current);
    QCOMPARE(byName.value(files[1].fileName).state, TLibraryStatus::TState::NotInCatalog);
    const TLibraryStatus changed = byName.value(files[2].fileName);
    QCOMPARE(changed.state, TLibraryStatus::TState::UpdateAvailable);
    QCOMPARE(changed.text(), QStringLiteral("Update available"));
    // The old version is shown trimmed, with an "a" added by the edit: a version 1.2 would read
    // "version 1.2 → 1.2a". It is the one difference listed, so size and address must have stayed
    // equal.
    QCOMPARE(changed.differences,
             QStringList{QStringLiteral("version %1 → %1a").arg(files[2].version.trimmed())});
    QCOMPARE(changed.now.version, files[2].version + QStringLiteral("a"));

    // A file that left the catalog is no update: of the two that changed, only the one with a new
    // version is listed.
    const auto updates = lib.updatesAvailable(store.get());
    QCOMPARE(updates.size(), 1);
    QCOMPARE(updates.first().first.file.fileName, files[2].fileName);
}

// ---------------------------------------------------------------- orvcat

void TestFetch::orvcatFetchesAndTellsTheLibrary()
{
    const QString catalog = prepareCatalog();
    // Records 0 to 5 in file order: the edit removes record 3 and gives record 5 a new version.
    const QList<TComponentFile> files = serveFirstFiles(catalog, 6);
    const QString lib = library();
    // The second name is given in capitals and must still be found; the file is stored under the
    // name as the catalog writes it.
    TOrvcat r = orvcat({QStringLiteral("fetch"), catalog, files[0].fileName, files[5].fileName.toUpper(),
                        QStringLiteral("--to"), lib});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    for (int i : {0, 5}) {
        const QString path = QStringLiteral("%1/%2").arg(files[i].orvDir, files[i].fileName);
        QVERIFY2(r.out.contains(QStringLiteral("Fetched %1/%2: ").arg(lib, path)), qPrintable(r.out));
        QVERIFY2(r.out.contains(QString::fromLatin1(sha256Hex(fileBody(files[i].size, quint32(files[i].fileId))))),
                 qPrintable(r.out));
    }
    QCOMPARE(TLibrary(lib).entries().size(), 2);
    // Progress went to the error output, the outcome to the output.
    QVERIFY2(r.err.contains(QStringLiteral("Downloading %1").arg(files[0].fileName)), qPrintable(r.err));

    // Again: nothing is fetched twice; the filter adds what it passes.
    const int before = m_server->requests;
    // The name is in the library already and costs no request. The filter passes FileID 2, 3 and
    // 4, so three files are fetched and the library grows from 2 to 5.
    r = orvcat({QStringLiteral("fetch"), catalog, files[0].fileName, QStringLiteral("--all-shown"),
                QStringLiteral("(FileID <= 4) AND (FileID >= 2)"), QStringLiteral("--to"), lib});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral("%1 is in the library already").arg(files[0].fileName)), qPrintable(r.out));
    QCOMPARE(m_server->requests - before, 3);
    QCOMPARE(TLibrary(lib).entries().size(), 5);

    r = orvcat({QStringLiteral("library"), catalog, QStringLiteral("--to"), lib});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral("5 files in %1; none with an update in the catalog.").arg(lib)),
             qPrintable(r.out));
    QVERIFY2(!r.out.contains(QLatin1String("refused")), qPrintable(r.out));

    // A file the server sends at another size is refused and put aside; the library tells how
    // much is set aside, and takes it away when asked.
    Route shorter{200, fileBody(10)};
    shorter.claimedLength = -2;   // known to be short only at its end
    m_server->routes.insert(QStringLiteral("/%1/%2").arg(files[4].orvDir, files[4].fileName), shorter);
    r = orvcat({QStringLiteral("fetch"), catalog, files[4].fileName, QStringLiteral("--to"), lib});
    // Status 3 tells that a file could not be fetched, although the command itself was understood.
    // orvcatExitStatus() has the other causes.
    QCOMPARE(r.status, 3);
    QVERIFY(TLibrary(lib).rejected().files == 1);
    r = orvcat({QStringLiteral("library"), catalog, QStringLiteral("--to"), lib});
    QVERIFY2(r.out.contains(QStringLiteral("1 refused file (10 bytes) put aside in %1/.orvbrow/rejected.").arg(lib)),
             qPrintable(r.out));
    r = orvcat({QStringLiteral("library"), catalog, QStringLiteral("--to"), lib, QStringLiteral("--clear-rejected")});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral("1 refused file (10 bytes) taken away from %1/.orvbrow/rejected.").arg(lib)),
             qPrintable(r.out));
    QCOMPARE(TLibrary(lib).rejected().files, 0);
    // Clearing takes away the refused file alone; the five components keep their records.
    QCOMPARE(TLibrary(lib).entries().size(), 5);

    // A catalog update gives record 5 another version and takes record 3 away; each file's
    // line is followed by what the catalog now says of it, if anything.
    m_server->routes.insert(QStringLiteral("/orv_db.zip"), Route{200, zip(catalogEntries(m_base.filePath("new")))});
    QVERIFY(update(catalog, m_server->url(QStringLiteral("/orv_db.zip"))).outcome == TUpdateRun::TOutcome::Updated);
    r = orvcat({QStringLiteral("library"), catalog, QStringLiteral("--to"), lib});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    const QStringList lines = r.out.split(u'\n');
    // The status is the line below the file's own one, and only if it is indented by two spaces.
    // Otherwise the catalog has nothing to say and the result is empty. The names are escaped,
    // since the dot in a file name would match any character.
    auto statusOf = [&](const TComponentFile &f) {
        const qsizetype at = lines.indexOf(QRegularExpression(QStringLiteral("%1/%2  .*").arg(
            QRegularExpression::escape(f.orvDir), QRegularExpression::escape(f.fileName))));
        return at >= 0 && lines.value(at + 1).startsWith(QLatin1String("  ")) ? lines.value(at + 1).trimmed() : QString();
    };
    QVERIFY2(statusOf(files[0]).isEmpty(), qPrintable(r.out));
    QCOMPARE(statusOf(files[5]),
             QStringLiteral("update available: version %1 → %1a").arg(files[5].version.trimmed()));
    QCOMPARE(statusOf(files[3]), QStringLiteral("not in the catalog any more"));
    QVERIFY2(r.out.contains(QStringLiteral("5 files in %1; 1 with an update in the catalog.").arg(lib)),
             qPrintable(r.out));
}

void TestFetch::orvcatExitStatus_data()
{
    QTest::addColumn<QStringList>("args");   // after "fetch CATALOG"; LIB: the library
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::newRow("a name not in the catalog") << QStringList{"nosuchfile.zip", "FIRST", "--to", "LIB"} << 3
                                               << "nosuchfile.zip is not in the catalog";
    // The sixth file is in the catalog, but serveFirstFiles() made a route for the first one only.
    QTest::newRow("a file the server has not") << QStringList{"SIXTH", "--to", "LIB"} << 3 << "\"404 Not Found\"";
    // Status 1 means that the command could not be carried out at all, unlike 3, where single
    // files failed. The filter is refused before any download.
    QTest::newRow("a filter that cannot be read") << QStringList{"--all-shown", "(FileID <", "--to", "LIB"} << 1
                                                  << "(FileID <";
    // Nobody can make a folder in /proc, not even root, so the row also works where the tests run
    // with all rights.
    QTest::newRow("a library that cannot be made") << QStringList{"FIRST", "--to", "/proc/orvbrow"} << 1
                                                   << "The library folder /proc/orvbrow cannot be made";
}

void TestFetch::orvcatExitStatus()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, error);
    const QString catalog = prepareCatalog();
    const QList<TComponentFile> files = serveFirstFiles(catalog, 1);
    auto store = TStore::openForReading(catalogfiles::storePath(catalog));
    // OFFSET 5 skips five records and gives the sixth by FileID, in the same order as
    // serveFirstFiles().
    TQuery q(store.get(), QStringLiteral("SELECT FileName FROM FILES ORDER BY FileID LIMIT 1 OFFSET 5"));
    QVERIFY(q->step());
    // The rows are built before a catalog or a library exists, so they hold marker words that are
    // replaced here.
    args.replaceInStrings(QStringLiteral("FIRST"), files[0].fileName);
    args.replaceInStrings(QStringLiteral("SIXTH"), q->text(0));
    args.replaceInStrings(QStringLiteral("LIB"), library());
    const TOrvcat r = orvcat(QStringList{QStringLiteral("fetch"), catalog} + args);
    QVERIFY2(r.status == status, qPrintable(QStringLiteral("exit status %1: %2").arg(r.status).arg(r.err)));
    QVERIFY2(r.err.contains(error), qPrintable(r.err));
    // The error output may hold progress and errors, and each of its lines must be of a known
    // kind: a stray message of a library would be caught here.
    for (const QString &line : r.err.split(u'\n', Qt::SkipEmptyParts))
        QVERIFY2(line.startsWith(QLatin1String("orvcat: ")) || line.startsWith(QLatin1String("Downloading"))
                     || line.startsWith(QLatin1String("  ")) || line.startsWith(QLatin1String("Adding")),
                 qPrintable(line));
}

void TestFetch::orvcatCancelKeepsTheBytes()
{
    const QString catalog = prepareCatalog();
    const TComponentFile file = serveFirstFiles(catalog, 1).value(0);
    const QString route = QStringLiteral("/%1/%2").arg(file.orvDir, file.fileName);
    // Changes the route made by serveFirstFiles() and keeps its body, ETag and ranges, which the
    // second fetch needs in order to resume.
    m_server->routes[route].mode = Route::Mode::Slow;
    m_server->routes[route].slowBytes = 2048;
    const QString part = TLibrary(library()).partPath(QStringLiteral("%1/%2").arg(file.orvDir, file.fileName));
    TOrvcat r = orvcat({QStringLiteral("fetch"), catalog, file.fileName, QStringLiteral("--to"), library()},
                       [&](QProcess &p) {
                           // The interrupt may come only when bytes are on disk, or there would be
                           // nothing to resume. If the wait fails, only this function returns and
                           // no signal is sent.
                           QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(part).size() > 0, 30000);
                           ::kill(pid_t(p.processId()), SIGINT);
                       });
    // 4 is the status of a cancelled fetch. An exit status of its own also shows that the program
    // caught SIGINT and ended by itself; dying of the signal would give -1.
    QCOMPARE(r.status, 4);
    QVERIFY2(r.err.contains(QStringLiteral("cancelled; %1 resumes from where it stopped").arg(file.fileName)),
             qPrintable(r.err));
    const qint64 kept = QFileInfo(part).size();
    QVERIFY(kept > 0);
    QVERIFY(TLibrary(library()).entries().isEmpty());

    m_server->routes[route].mode = Route::Mode::Whole;
    r = orvcat({QStringLiteral("fetch"), catalog, file.fileName, QStringLiteral("--to"), library()});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // A new run of the program finds the bytes of the interrupted one and asks for the rest. The
    // hash below covers both parts, so the old bytes were hashed again.
    QCOMPARE(m_server->headers.last().value("range"), "bytes=" + QByteArray::number(kept) + '-');
    QCOMPARE(TLibrary(library()).entries().value(0).sha256, sha256Hex(fileBody(file.size, quint32(file.fileId))));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Looked at before Qt Test gets the arguments, as it would not know --child. The application
    // object comes first, since the child's downloads need its event loop as much as the tests do.
    if (argc > 1 && QByteArray(argv[1]) == "--child")
        return runChild(app.arguments());
    TestFetch t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_fetch.moc"
