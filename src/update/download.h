// Fetching a file with Qt Network: certificates checked, a bounded number of redirects and
// never from https to http, the system's proxy settings, a size limit, a conditional
// request, the rest of a file asked for with a Range request validated by If-Range, a check
// of what arrives (a zip archive, or anything but a web page), and its SHA-256 worked out
// as the bytes arrive. The catalog update fetches its archive with it, the library of
// components their files.
#pragma once

#include "update/sha256.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class TWorkControl;

struct TDownloadLimits {
    qint64 maxBytes = qint64(1) << 30;   // 1 GiB
    int maxRedirects = 5;
    int stallSeconds = 60;               // no data for this long ends the download
};

// What identifies the version of a resource (HTTP validators): a conditional request asks
// whether it changed, a Range request whether the bytes on disk still belong to it.
struct TArchiveVersion {
    QString source;         // the address asked for
    QByteArray etag;        // as the server sent it, quotes included
    QByteArray lastModified;
    bool isEmpty() const { return etag.isEmpty() && lastModified.isEmpty(); }
    // The validator an If-Range header carries: the ETag when it is a strong one, else the
    // date (a weak ETag cannot validate a range).
    QByteArray rangeValidator() const;
};

// What a download accepts as its body.
enum class TBodyCheck {
    ZipArchive,   // a zip archive and nothing else
    NotWebPage,   // anything but a web page (a server's page where a file was expected)
    Anything,
};

struct TDownloadRequest {
    QUrl url;
    QString target;                         // the file written
    // The file as messages name it (a partial file stands for the file it becomes); empty:
    // target.
    QString shownTarget;
    QString what = QStringLiteral("the catalog archive");   // what messages call it
    // The size the file must have (the catalog's); -1: any. An answer that announces
    // another, or a body that passes it, ends the download at once (TFailure::Size).
    qint64 expectedSize = -1;
    TBodyCheck check = TBodyCheck::ZipArchive;
    // A conditional request: when known comes from the same address, an unchanged resource
    // ends as NotModified without a body.
    TArchiveVersion known;
    // The bytes target holds already belong to the resource as `resumeFrom` describes it:
    // only the rest is asked for (Range, with If-Range on its validator). A server that sends
    // the whole resource instead, or one that changed, starts target over. Without a
    // validator, or for a local file, target is started over.
    bool resume = false;
    TArchiveVersion resumeFrom;
    // Leaves target as it is when the download fails or is cancelled (a later one resumes
    // it); otherwise a download that does not end as Downloaded removes it.
    bool keepPartial = false;
    bool sha256 = false;                    // work out the whole file's SHA-256
};

// One download; start() once. Runs on the thread that owns it, driven by its event loop.
class TDownload : public QObject
{
    Q_OBJECT

public:
    enum class TOutcome { Running, Downloaded, NotModified, Failed, Cancelled };
    // Why a download failed, as far as a retry is concerned.
    enum class TFailure {
        None,
        Network,       // no connection, a reset, a stall, a body cut short: worth another try
        Server,        // a 5xx answer: worth another try
        Refused,       // a 4xx answer, a certificate, a redirect, a local file missing
        WebPage,       // a web page where a file was expected
        Content,       // not a zip archive, more than the limit
        RangeRefused,  // 416: the bytes on disk do not fit the resource; start over
        Disk,          // target cannot be written
        Size,          // the answer's length, or the body so far, is not the expected size
    };

    explicit TDownload(const TDownloadLimits &limits = {}, QObject *parent = nullptr);
    ~TDownload() override;

    void start(const TDownloadRequest &request);
    // The catalog update's form: a zip archive, conditional on known.
    void start(const QUrl &url, const QString &target, const TArchiveVersion &known = {});
    // Stops at once; finished() follows before this returns.
    void cancel();

    // Runs the download to its end on this thread's own event loop (the thread of a work,
    // never the window's), reporting its progress to control (bytes and rate) and stopping
    // at once when control is cancelled. The outcome is then this object's.
    void run(const TDownloadRequest &request, TWorkControl &control);

    TOutcome outcome() const { return m_outcome; }
    TFailure failure() const { return m_failure; }
    bool transient() const { return m_failure == TFailure::Network || m_failure == TFailure::Server; }
    // One line saying why, for Failed.
    const QString &errorMessage() const { return m_error; }
    // The version of the resource fetched, as its validators tell (for Downloaded; once the
    // answer came, also of a download that failed later).
    const TArchiveVersion &version() const { return m_version; }
    // The bytes target holds, those kept from before included.
    qint64 received() const { return m_received; }
    // The whole file's size as the answer gave it; -1 when it did not.
    qint64 total() const { return m_total; }
    // The bytes kept from before (the server sent the rest); 0 when target started over.
    qint64 resumedAt() const { return m_resumedAt; }
    // For Downloaded with request.sha256: the whole file's, in lower-case hex.
    QByteArray sha256() const { return m_sha256; }
    // The errno of a failed write, for Disk.
    int writeErrno() const { return m_errno; }
    // "Connecting to HOST… 5 s" while the connection is being made, "Waiting for HOST… 12 s"
    // while the server, asked, sends nothing (before its answer, or in the middle of the
    // file); empty while data comes. Said once a second has passed without news.
    QString waitingNote() const { return m_waitingNote; }

signals:
    // The answer came: its validators, before any byte of its body is written. A download
    // that may be resumed later keeps them with the bytes.
    void answered(const TArchiveVersion &version);
    // total is -1 while unknown; the rate is averaged over the last seconds.
    void progress(qint64 received, qint64 total, double bytesPerSecond);
    // waitingNote() changed.
    void waiting(const QString &note);
    void finished();

private:
    void onMetaData();
    void onReadyRead();
    void onFinished();
    bool acceptAnswer();
    // Why the first bytes are not what the request accepts; empty when they are (or too few
    // have come to tell). failure says of what kind.
    QString checkHead(TFailure *failure);
    bool writeOut(const char *data, qint64 size);
    bool openTarget(bool truncate);
    void fail(TFailure failure, const QString &message);
    void finish(TOutcome outcome);
    void reportProgress(bool force);
    void updateWaiting();
    void heardFromServer();
    QString describeNetworkError() const;
    QString whatAt() const;   // "The catalog archive at <address>"
    QString writeError(const QString &why) const;   // "Cannot write the download to <file>: why"
    bool sizeRefused(qint64 size, bool atLeast);

    TDownloadLimits m_limits;
    TDownloadRequest m_request;
    QNetworkAccessManager *m_nam;
    QPointer<QNetworkReply> m_reply;
    int m_fd = -1;
    bool m_opened = false;   // target was opened (made, for a download not kept)
    QUrl m_url;
    TArchiveVersion m_version;
    TOutcome m_outcome = TOutcome::Running;
    TFailure m_failure = TFailure::None;
    QString m_error;
    QString m_sslProblem;
    bool m_answered = false;
    bool m_askedRange = false;
    qint64 m_received = 0;
    qint64 m_resumedAt = 0;
    qint64 m_total = -1;
    bool m_checkedHead = false;
    QByteArray m_head;
    QByteArray m_buffer;                       // what is read, when not hashed
    std::unique_ptr<TSha256Stream> m_hash;     // for request.sha256: lends the blocks read into
    QByteArray m_sha256;
    int m_errno = 0;
    QElapsedTimer m_clock;
    qint64 m_lastReport = -1;
    // (elapsed ms, bytes) some moments back, for the rate
    qint64 m_rateMs = 0, m_rateBytes = 0;
    double m_rate = 0;
    // Since when the transfer waits for the connection, the answer or more data (elapsed ms);
    // whether the request went out.
    qint64 m_quietSince = 0;
    bool m_requestSent = false;
    QTimer m_waitTimer;
    QString m_waitingNote;
};
