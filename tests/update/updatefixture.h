// What the update tests share: a small HTTP/1.1 server on the loopback address, zip
// archives made with libarchive's writer, catalogs made by the generator and edited by the
// Paradox writer, and fingerprints of a catalog folder.
#pragma once

#include "catalog_generator.h"
#include "catalog/catalogfiles.h"
#include "catalog/import.h"
#include "db/store.h"
#include "db/work.h"
#include "paradox/table.h"
#include "paradox/writer.h"
#include "update/catalogupdate.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QSignalSpy>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <archive.h>
#include <archive_entry.h>

namespace fixture {

// ---------------------------------------------------------------- the server

struct Route {
    // Silent: the request is read and never answered. Endless: the body again and again,
    // quickly, until the client goes.
    enum class Mode { Whole, CutShort, Slow, Silent, Endless };
    Route(int status = 200, QByteArray body = {}, QByteArray contentType = "application/zip", QByteArray etag = {},
          Mode mode = Mode::Whole)
        : status(status), body(std::move(body)), contentType(std::move(contentType)), etag(std::move(etag)), mode(mode)
    {
    }
    int status;
    QByteArray body;
    QByteArray contentType;
    QByteArray etag;                 // answered with 304 when the request names it
    Mode mode;
    QByteArray lastModified;         // sent when set
    bool ranges = false;             // answers "Range: bytes=N-" with 206 (If-Range checked)
    int cuts = -1;                   // CutShort: the answers cut short, the later ones whole; -1: all
    int slowBytes = 1024;            // Slow: bytes sent every 20 ms
    QByteArray extraHeaders;         // raw header lines ("Name: value\r\n" each) added to every answer
    qint64 claimedLength = -1;       // the Content-Length sent: -1 the body's, -2 none
    bool ignoresIfRange = false;     // answers a Range request with 206 whatever If-Range says
};

// One request per connection ("Connection: close"); counts what it was asked and sent.
class Server : public QObject
{
public:
    explicit Server(QTcpServer *listener = nullptr) : m_listener(listener ? listener : new QTcpServer(this))
    {
        m_listener->setParent(this);
        connect(m_listener, &QTcpServer::pendingConnectionAvailable, this, &Server::accept);
        if (!m_listener->listen(QHostAddress::LocalHost))
            qFatal("cannot listen on the loopback address");
    }
    QString url(const QString &path, const QString &scheme = QStringLiteral("http")) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(m_listener->serverPort()).arg(path);
    }
    QHash<QString, Route> routes;
    int requests = 0;
    int bodiesSent = 0;
    QList<QHash<QByteArray, QByteArray>> headers;   // of each request, names in lower case
    QStringList paths;                              // of each request
    bool sending() const { return *m_sending; }    // a slow body is still going out
    // Bodies going out now, and the most at once so far.
    int bodiesGoingOut() const { return *m_active; }
    int mostAtOnce() const { return *m_most; }
    // Called after each answer was begun, with the path and the number of the request (from 1):
    // a test changes a route between two requests.
    std::function<void(const QString &path, int request)> afterAnswer;

private:
    void accept()
    {
        while (QTcpSocket *s = m_listener->nextPendingConnection()) {
            auto *buffer = new QByteArray;
            connect(s, &QObject::destroyed, [buffer] { delete buffer; });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
                *buffer += s->readAll();
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end >= 0 && !buffer->isEmpty()) {
                    const QByteArray head = buffer->left(end);
                    buffer->clear();
                    answer(s, head);
                }
            });
        }
    }

    void answer(QTcpSocket *s, const QByteArray &head)
    {
        ++requests;
        const QList<QByteArray> lines = head.split('\n');
        const QString path = QString::fromLatin1(lines.value(0).split(' ').value(1));
        QHash<QByteArray, QByteArray> h;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                h.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        headers << h;
        paths << path;
        const int number = requests;
        const auto it = routes.find(path);
        const bool known = it != routes.end();
        bool cut = false;
        if (known && it->mode == Route::Mode::CutShort) {
            cut = it->cuts != 0;
            if (it->cuts > 0)
                --it->cuts;
        }
        const Route r = known ? *it : Route{404, "<html><body>Not Found</body></html>", "text/html"};
        if (r.mode == Route::Mode::Silent)
            return;
        QByteArray reply;
        auto status = [&](int code, const char *text) {
            reply = "HTTP/1.1 " + QByteArray::number(code) + ' ' + text + "\r\nConnection: close\r\n";
        };
        if (!r.etag.isEmpty() && h.value("if-none-match") == r.etag) {
            status(304, "Not Modified");
            reply += "ETag: " + r.etag + "\r\n\r\n";
            s->write(reply);
            s->disconnectFromHost();
            if (afterAnswer)
                afterAnswer(path, number);
            return;
        }
        // A range of the body when asked for one the server can give and the validator fits.
        QByteArray body = r.body;
        qint64 from = 0;
        bool partial = false;
        const QByteArray range = h.value("range");
        if (r.status == 200 && r.ranges && range.startsWith("bytes=") && range.endsWith('-')) {
            const QByteArray ifRange = h.value("if-range");
            const bool same = r.ignoresIfRange || ifRange.isEmpty() || ifRange == r.etag
                              || (!r.lastModified.isEmpty() && ifRange == r.lastModified);
            from = range.mid(6, range.size() - 7).toLongLong();
            if (same && from >= r.body.size()) {
                status(416, "Range Not Satisfiable");
                reply += "Content-Range: bytes */" + QByteArray::number(r.body.size()) + "\r\nContent-Length: 0\r\n\r\n";
                s->write(reply);
                s->disconnectFromHost();
                if (afterAnswer)
                    afterAnswer(path, number);
                return;
            }
            partial = same;
            if (!partial)
                from = 0;
        }
        if (partial) {
            status(206, "Partial Content");
            reply += "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(r.body.size() - 1) + '/'
                     + QByteArray::number(r.body.size()) + "\r\n";
            body = r.body.mid(from);
        } else {
            switch (r.status) {
            case 200: status(200, "OK"); break;
            case 404: status(404, "Not Found"); break;
            default: status(r.status, "Internal Server Error"); break;
            }
        }
        if (!r.etag.isEmpty())
            reply += "ETag: " + r.etag + "\r\n";
        if (!r.lastModified.isEmpty())
            reply += "Last-Modified: " + r.lastModified + "\r\n";
        if (r.ranges)
            reply += "Accept-Ranges: bytes\r\n";
        reply += r.extraHeaders;
        reply += "Content-Type: " + r.contentType + "\r\n";
        if (r.claimedLength != -2)
            reply += "Content-Length: " + QByteArray::number(r.claimedLength >= 0 ? r.claimedLength : body.size()) + "\r\n";
        reply += "\r\n";
        s->write(reply);
        if (r.status == 200)
            ++bodiesSent;
        // A body going out counts until its connection goes.
        if (r.status == 200) {
            *m_most = std::max(*m_most, ++*m_active);
            connect(s, &QObject::destroyed, [active = m_active] { --*active; });
        }
        switch (cut ? Route::Mode::CutShort : r.mode == Route::Mode::CutShort ? Route::Mode::Whole : r.mode) {
        case Route::Mode::Whole:
            s->write(body);
            s->disconnectFromHost();
            break;
        case Route::Mode::CutShort:
            s->write(body.left(body.size() / 2));
            s->disconnectFromHost();
            break;
        case Route::Mode::Silent:
            break;
        case Route::Mode::Endless: {
            // Whenever what was written has gone out, the body once more.
            s->write(body);
            connect(s, &QTcpSocket::bytesWritten, s, [s, body] {
                if (s->bytesToWrite() < body.size() && s->state() == QAbstractSocket::ConnectedState)
                    s->write(body);
            });
            break;
        }
        case Route::Mode::Slow: {
            // slowBytes every 20 ms until the client goes away.
            // The flag outlives the server: its sockets and their timers go after it.
            *m_sending = true;
            auto *timer = new QTimer(s);
            auto *pos = new qsizetype(0);
            connect(timer, &QObject::destroyed, [sending = m_sending, pos] {
                delete pos;
                *sending = false;
            });
            connect(timer, &QTimer::timeout, s, [s, timer, pos, body, step = r.slowBytes] {
                if (s->state() != QAbstractSocket::ConnectedState || *pos >= body.size()) {
                    timer->stop();
                    timer->deleteLater();
                    if (s->state() == QAbstractSocket::ConnectedState)
                        s->disconnectFromHost();
                    return;
                }
                s->write(body.mid(*pos, step));
                *pos += step;
            });
            timer->start(20);
            break;
        }
        }
        if (afterAnswer)
            afterAnswer(path, number);
    }

    QTcpServer *m_listener;
    std::shared_ptr<bool> m_sending = std::make_shared<bool>(false);
    std::shared_ptr<int> m_active = std::make_shared<int>(0), m_most = std::make_shared<int>(0);
};

// ---------------------------------------------------------------- archives

struct Entry {
    enum class Kind { File, Symlink, Hardlink, Folder };
    Entry(QString path = {}, QByteArray data = {}, Kind kind = Kind::File, QString target = {})
        : path(std::move(path)), data(std::move(data)), kind(kind), target(std::move(target))
    {
    }
    QString path;
    QByteArray data;
    Kind kind;
    QString target;   // of a link
    QDateTime modified = QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
};

inline QByteArray zip(const QList<Entry> &entries)
{
    archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    QByteArray out(qsizetype(256) << 20, Qt::Uninitialized);
    size_t used = 0;
    if (archive_write_open_memory(a, out.data(), size_t(out.size()), &used) != ARCHIVE_OK)
        qFatal("archive_write_open_memory: %s", archive_error_string(a));
    for (const Entry &e : entries) {
        archive_entry *ae = archive_entry_new();
        archive_entry_set_pathname_utf8(ae, e.path.toUtf8().constData());
        archive_entry_set_mtime(ae, e.modified.toSecsSinceEpoch(), 0);
        archive_entry_set_perm(ae, 0644);
        switch (e.kind) {
        case Entry::Kind::File:
            archive_entry_set_filetype(ae, AE_IFREG);
            archive_entry_set_size(ae, e.data.size());
            break;
        case Entry::Kind::Symlink:
            archive_entry_set_filetype(ae, AE_IFLNK);
            archive_entry_set_symlink_utf8(ae, e.target.toUtf8().constData());
            break;
        case Entry::Kind::Hardlink:
            archive_entry_set_filetype(ae, AE_IFREG);
            archive_entry_set_hardlink_utf8(ae, e.target.toUtf8().constData());
            archive_entry_set_size(ae, 0);
            break;
        case Entry::Kind::Folder:
            archive_entry_set_filetype(ae, AE_IFDIR);
            archive_entry_set_perm(ae, 0755);
            break;
        }
        archive_write_header(a, ae);
        if (e.kind == Entry::Kind::File && !e.data.isEmpty())
            archive_write_data(a, e.data.constData(), size_t(e.data.size()));
        archive_entry_free(ae);
    }
    archive_write_close(a);
    archive_write_free(a);
    out.truncate(qsizetype(used));
    return out;
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The catalog files of a folder as archive entries, below prefix.
inline QList<Entry> catalogEntries(const QString &dir, const QString &prefix = QString())
{
    QList<Entry> entries;
    for (const QString &name : QDir(dir).entryList(QDir::Files, QDir::Name))
        if (name.endsWith(QLatin1String(".DB"), Qt::CaseInsensitive) || name.endsWith(QLatin1String(".MB"), Qt::CaseInsensitive))
            entries << Entry{prefix + name, readFile(QDir(dir).filePath(name))};
    return entries;
}

// ---------------------------------------------------------------- catalogs

struct Edit {
    int removed = 0, changed = 0, added = 0;
    QStringList addedNames, removedNames, changedNames;
};

// Copies the catalog of from into to with FILES edited: every tenth record from the
// fourth is left out, every tenth from the sixth gets another version and every tenth from
// the eighth another description; `extra` new files are appended.
inline Edit editCatalog(const QString &from, const QString &to, int extra)
{
    Edit edit;
    QDir().mkpath(to);
    for (const QString &name : QDir(from).entryList(QDir::Files))
        if (!name.startsWith(QLatin1String("FILES.")) && !name.startsWith(QLatin1String("orvbrow")))
            QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name));
    const paradox::Table old = paradox::Table::open(QDir(from).filePath(QStringLiteral("FILES.DB")));
    QList<paradox::FieldSpec> specs;
    for (const paradox::Field &f : old.fields())
        specs << paradox::FieldSpec{f.name, f.type, f.type == paradox::FieldType::Memo ? 1 : f.size};
    paradox::TableWriter w(QDir(to).filePath(QStringLiteral("FILES.DB")), specs);
    const int name = old.info().indexOf(QStringLiteral("FileName"));
    const int version = old.info().indexOf(QStringLiteral("FileVersion"));
    const int description = old.info().indexOf(QStringLiteral("Description"));
    auto copyField = [&](const paradox::Cursor &c, int i) {
        using T = paradox::FieldType;
        if (c.isNull(i))
            return;
        switch (old.fields()[i].type) {
        case T::Alpha:
        case T::Memo: w.setText(i, c.text(i)); break;
        case T::Logical: w.setLogical(i, c.logical(i)); break;
        case T::Date: w.setDate(i, c.date(i)); break;
        default: w.setInteger(i, c.integer(i)); break;
        }
    };
    int n = 0;
    paradox::Cursor last = old.cursor();
    for (paradox::Cursor c = old.cursor(); c.next(); ++n) {
        if (n % 10 == 3) {
            edit.removedNames << c.text(name);
            continue;
        }
        for (int i = 0; i < old.fieldCount(); ++i)
            copyField(c, i);
        if (n % 10 == 5) {
            w.setText(version, c.text(version) + QStringLiteral("a"));
            edit.changedNames << c.text(name);
        } else if (n % 10 == 7) {
            w.setText(description, c.text(description) + QStringLiteral(" Now faster."));
            edit.changedNames << c.text(name);
        }
        w.appendRecord();
        last.seek(c.position());
    }
    for (int k = 0; k < extra; ++k) {
        for (int i = 0; i < old.fieldCount(); ++i)
            if (i != old.info().indexOf(QStringLiteral("FileID")))
                copyField(last, i);
        const QString fresh = QStringLiteral("freshcomponent%1.zip").arg(k);
        w.setText(name, fresh);
        w.appendRecord();
        edit.addedNames << fresh;
    }
    w.finish();
    edit.removed = int(edit.removedNames.size());
    edit.changed = int(edit.changedNames.size());
    edit.added = extra;
    return edit;
}

// The bytes of every catalog table and of the store: what must not change when an update fails.
inline QMap<QString, QByteArray> fingerprint(const QString &dir)
{
    QMap<QString, QByteArray> sums;
    for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (name.endsWith(QLatin1String("-shm")) || name.endsWith(QLatin1String(".update-lock")))
            continue;   // SQLite's shared index changes when the store is only read
        sums.insert(name, QCryptographicHash::hash(readFile(QDir(dir).filePath(name)), QCryptographicHash::Sha256).toHex());
    }
    // Left-overs of an update count too.
    for (const QString &name : QDir(dir).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        sums.insert(name + u'/', "folder");
    return sums;
}

// The table files only (the store is rebuilt from them).
inline QMap<QString, QByteArray> tableFingerprint(const QString &dir)
{
    QMap<QString, QByteArray> sums = fingerprint(dir);
    for (auto it = sums.begin(); it != sums.end();)
        it = it.key().endsWith(QLatin1String(".DB"), Qt::CaseInsensitive) || it.key().endsWith(QLatin1String(".MB"), Qt::CaseInsensitive)
                 ? std::next(it)
                 : sums.erase(it);
    return sums;
}

inline qint64 storeFileCount(const QString &dir)
{
    auto store = TStore::open(catalogfiles::storePath(dir));
    TStatement *s = store->prepare(QStringLiteral("SELECT count(*) FROM FILES"));
    s->step();
    return s->int64(0);
}

// What is wrong with the progress a work reported, report by report (empty: nothing): a
// stage that comes back after another, a count that goes back or whose total changes within
// its stage, a counted stage that ends short of its total (when the work was done).
inline QString stageFaults(const QList<TWorkProgress> &reports, bool done = true)
{
    QList<int> seen;
    const TWorkProgress *last = nullptr;
    auto endOf = [&](const TWorkProgress &p) -> QString {
        if (done && p.total > 0 && p.done != p.total)
            return QStringLiteral("%1 ends at %2 of %3").arg(p.stage).arg(p.done).arg(p.total);
        return QString();
    };
    for (const TWorkProgress &p : reports) {
        if (p.stage.isEmpty())
            continue;
        if (!last || last->step != p.step || last->stage != p.stage) {
            if (last)
                if (const QString e = endOf(*last); !e.isEmpty())
                    return e;
            if (seen.contains(p.step))
                return QStringLiteral("%1 (step %2) comes again").arg(p.stage).arg(p.step);
            seen << p.step;
        } else if (p.done < last->done || (last->total > 0 && p.total != last->total)) {
            return QStringLiteral("%1 goes from %2 of %3 to %4 of %5")
                .arg(p.stage)
                .arg(last->done)
                .arg(last->total)
                .arg(p.done)
                .arg(p.total);
        }
        last = &p;
    }
    return last ? endOf(*last) : QString();
}

// The steps of the stages reported, in order, each once.
inline QList<int> stagesOf(const QList<TWorkProgress> &reports)
{
    QList<int> steps;
    for (const TWorkProgress &p : reports)
        if (!p.stage.isEmpty() && (steps.isEmpty() || steps.last() != p.step))
            steps << p.step;
    return steps;
}

// An update as the program runs it, with how it ended.
struct TUpdateRun : TUpdateResult {
    enum class TOutcome { Updated, UpToDate, Failed, Cancelled };
    TOutcome outcome = TOutcome::Failed;   // hides the result's own: it says how the work ended too
    QString message;                       // one line: the result's, or the error's
};

// Starts an update as work of runner; run() waits for what it started.
inline TWork *startUpdate(TWorkRunner &runner, const TUpdateRequest &request, std::shared_ptr<TUpdateResult> result)
{
    return runner.start(QStringLiteral("update"),
                        [request, result](TWorkControl &control) { *result = updateCatalog(request, control); });
}

// Waits for an update started with startUpdate() on this thread's event loop.
inline TUpdateRun finishUpdate(TWork *work, const std::shared_ptr<TUpdateResult> &result)
{
    TUpdateRun run;
    bool ended = false;
    QObject::connect(work, &TWork::finished, [&] {
        ended = true;
        switch (work->outcome()) {
        case TWork::TOutcome::Cancelled:
            run.outcome = TUpdateRun::TOutcome::Cancelled;
            run.message = updateCancelledMessage();
            break;
        case TWork::TOutcome::Failed:
            run.outcome = TUpdateRun::TOutcome::Failed;
            run.message = work->errorMessage().replace(u'\n', u' ');
            break;
        default:
            static_cast<TUpdateResult &>(run) = *result;
            run.outcome = result->outcome == TUpdateResult::TOutcome::Updated ? TUpdateRun::TOutcome::Updated
                                                                               : TUpdateRun::TOutcome::UpToDate;
            run.message = result->message;
            break;
        }
    });
    QElapsedTimer waited;
    waited.start();
    while (!ended && waited.elapsed() < 120000)
        QTest::qWait(5);
    return run;
}

// Runs an update to its end on this thread's event loop.
inline TUpdateRun update(const TUpdateRequest &request)
{
    TWorkRunner runner;
    auto result = std::make_shared<TUpdateResult>();
    return finishUpdate(startUpdate(runner, request, result), result);
}

inline TUpdateRun update(const QString &dir, const QString &url, const TUnpackLimits &limits = {})
{
    TUpdateRequest r;
    r.catalogDirectory = dir;
    r.source = QUrl(url);
    r.unpack = limits;
    return update(r);
}

} // namespace fixture

Q_DECLARE_METATYPE(fixture::Route)
