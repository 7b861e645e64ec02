// What the tests of fetched components share: files served by the loopback server of
// updatefixture.h, a fetch run as work to its end, a queue waited on, and what a library
// folder holds.
#pragma once

#include "updatefixture.h"

#include "update/downloadqueue.h"
#include "update/fetch.h"
#include "update/library.h"
#include "update/updateerror.h"

#include <QDirIterator>
#include <random>

namespace fixture {

// Bytes that look like no web page and no archive, the same for the same seed.
inline QByteArray fileBody(qint64 size, quint32 seed = 1)
{
    QByteArray b(size, Qt::Uninitialized);
    std::mt19937 gen(seed);
    for (qint64 i = 0; i < size; ++i)
        b[i] = char('A' + gen() % 26);
    return b;
}

inline QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A file of the catalog served at the server's /<orvDir>/<name>.
inline TComponentFile servedFile(const Server &server, const QString &orvDir, const QString &name, qint64 size,
                                 const QString &version = QStringLiteral("1.0"))
{
    TComponentFile f;
    f.fileId = 7;
    f.fileName = name;
    f.orvDir = orvDir;
    f.version = version;
    f.date = QDate(2001, 2, 3);
    f.size = size;
    f.address = server.url(QStringLiteral("/%1/%2").arg(orvDir, name));
    return f;
}

// How a fetch run as work ended.
struct TFetchRun {
    bool ok = false;
    bool cancelled = false;
    QString message;          // the error's one line
    TFetchResult result;
};

inline TFetchRun runFetch(const TFetchRequest &request, const std::function<void(TWork *)> &started = {})
{
    TWorkRunner runner;
    auto result = std::make_shared<TFetchResult>();
    TWork *work = runner.start(QStringLiteral("download"),
                               [request, result](TWorkControl &control) { *result = fetchComponent(request, control); });
    if (started)
        started(work);
    TFetchRun run;
    bool ended = false;
    QObject::connect(work, &TWork::finished, [&] {
        ended = true;
        run.ok = work->outcome() == TWork::TOutcome::Done;
        run.cancelled = work->outcome() == TWork::TOutcome::Cancelled;
        run.message = work->errorMessage();
        if (run.ok)
            run.result = *result;
    });
    QElapsedTimer waited;
    waited.start();
    while (!ended && waited.elapsed() < 120000)
        QTest::qWait(5);
    return run;
}

// Waits until the queue's item is in the state (or gone, for an id the queue no longer has).
inline bool waitForState(const TDownloadQueue &queue, qint64 id, TDownloadQueue::TState state, int ms = 60000)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const auto *item = queue.item(id);
        if (item && item->state == state)
            return true;
        if (waited.elapsed() > ms)
            return false;
        QTest::qWait(5);
    }
}

// Every file below a folder, as paths relative to it, sorted.
inline QStringList filesBelow(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// The files of a library folder that are the user's: what its own folder holds aside.
inline QStringList libraryFiles(const QString &dir)
{
    QStringList out = filesBelow(dir);
    out.removeIf([](const QString &f) { return f.startsWith(QLatin1String(".orvbrow/")); });
    return out;
}

} // namespace fixture
