// Fetching the catalog archive into a file with Qt Network: certificates checked, a bounded
// number of redirects and never from https to http, the system's proxy settings, a
// conditional request, a size limit, and a check that what arrives is a zip archive.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

struct TDownloadLimits {
    qint64 maxBytes = qint64(1) << 30;   // 1 GiB
    int maxRedirects = 5;
    int stallSeconds = 60;               // no data for this long ends the download
};

// What identifies the version of the archive a catalog came from (HTTP validators).
struct TArchiveVersion {
    QString source;         // the address asked for
    QByteArray etag;        // as the server sent it, quotes included
    QByteArray lastModified;
    bool isEmpty() const { return etag.isEmpty() && lastModified.isEmpty(); }
};

// One download; start() once. Runs on the thread that owns it, driven by its event loop.
class TCatalogDownload : public QObject
{
    Q_OBJECT

public:
    enum class TOutcome { Running, Downloaded, NotModified, Failed, Cancelled };

    explicit TCatalogDownload(const TDownloadLimits &limits = {}, QObject *parent = nullptr);
    ~TCatalogDownload() override;

    // Fetches url into the file target (created; removed again unless the outcome is
    // Downloaded). When known comes from the same address, the request is conditional:
    // an unchanged archive ends as NotModified without a body.
    void start(const QUrl &url, const QString &target, const TArchiveVersion &known = {});
    // Stops at once; finished() follows before this returns.
    void cancel();

    TOutcome outcome() const { return m_outcome; }
    // One line saying why, for Failed.
    const QString &errorMessage() const { return m_error; }
    // The version of the archive fetched (for Downloaded).
    const TArchiveVersion &version() const { return m_version; }
    qint64 received() const { return m_received; }

    // "Connecting to HOST… 5 s" while the connection is being made, "Waiting for HOST… 12 s"
    // while the server, asked, sends nothing (before its answer, or in the middle of the
    // archive); empty while data comes. Said once a second has passed without news.
    QString waitingNote() const;

signals:
    // total is -1 while unknown; the rate is averaged over the last seconds.
    void progress(qint64 received, qint64 total, double bytesPerSecond);
    // waitingNote() changed.
    void waiting(const QString &note);
    void finished();

private:
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void fail(const QString &message);
    void finish(TOutcome outcome);
    void reportProgress(bool force);
    void updateWaiting();
    QString describeNetworkError() const;

    TDownloadLimits m_limits;
    QNetworkAccessManager *m_nam;
    QPointer<QNetworkReply> m_reply;
    QFile m_file;
    QUrl m_url;
    TArchiveVersion m_version;
    TOutcome m_outcome = TOutcome::Running;
    QString m_error;
    QString m_sslProblem;
    qint64 m_received = 0;
    qint64 m_total = -1;
    bool m_checkedMagic = false;
    QByteArray m_head;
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
