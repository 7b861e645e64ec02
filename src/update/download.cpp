#include "update/download.h"

#include "update/updateerror.h"

#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QSslError>

namespace {

bool isZipStart(const QByteArray &head)
{
    // A local file header, or the end record of an empty archive.
    return head.startsWith("PK\x03\x04") || head.startsWith("PK\x05\x06");
}

bool looksLikeWebPage(const QByteArray &head, const QString &contentType)
{
    if (contentType.contains(QLatin1String("html"), Qt::CaseInsensitive))
        return true;
    const QByteArray t = head.trimmed().left(15).toLower();
    return t.startsWith("<!doctype") || t.startsWith("<html") || t.startsWith("<?xml") || t.startsWith("<");
}

} // namespace

QString formatBytes(qint64 bytes)
{
    if (bytes < 1000)
        return QStringLiteral("%1 bytes").arg(bytes);
    static const char *const units[] = {"kB", "MB", "GB", "TB"};
    double v = double(bytes) / 1000.0;
    int u = 0;
    while (v >= 1000.0 && u < 3) {
        v /= 1000.0;
        ++u;
    }
    return QStringLiteral("%1 %2").arg(v, 0, 'f', v < 10 ? 2 : (v < 100 ? 1 : 0)).arg(QLatin1String(units[u]));
}

TCatalogDownload::TCatalogDownload(const TDownloadLimits &limits, QObject *parent)
    : QObject(parent), m_limits(limits), m_nam(new QNetworkAccessManager(this))
{
    // The desktop's proxy (http_proxy, https_proxy, no_proxy): a catalog behind a company
    // proxy comes through it.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    m_nam->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_waitTimer.setInterval(250);
    connect(&m_waitTimer, &QTimer::timeout, this, &TCatalogDownload::updateWaiting);
}

TCatalogDownload::~TCatalogDownload()
{
    if (m_outcome == TOutcome::Running && m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    if (m_outcome != TOutcome::Downloaded && m_file.isOpen())
        m_file.remove();
}

void TCatalogDownload::start(const QUrl &url, const QString &target, const TArchiveVersion &known)
{
    Q_ASSERT(m_outcome == TOutcome::Running && !m_reply);
    m_url = url;
    m_version = TArchiveVersion{url.toString(), {}, {}};
    m_file.setFileName(target);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        fail(QStringLiteral("Cannot write the download to %1: %2").arg(target, m_file.errorString()));
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(m_limits.maxRedirects);
    request.setTransferTimeout(m_limits.stallSeconds * 1000);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("orvbrow/2"));
    // An archive is not worth compressing again; a length known ahead gives a true total.
    request.setRawHeader("Accept-Encoding", "identity");
    if (known.source == url.toString() && !known.isEmpty()) {
        if (!known.etag.isEmpty())
            request.setRawHeader("If-None-Match", known.etag);
        if (!known.lastModified.isEmpty())
            request.setRawHeader("If-Modified-Since", known.lastModified);
    }
    m_clock.start();
    m_reply = m_nam->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &TCatalogDownload::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &TCatalogDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &TCatalogDownload::onFinished);
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64, qint64 total) {
        if (total > 0)
            m_total = total;
    });
    // A server that takes the connection and then says nothing would show a bare busy bar
    // until the transfer timeout: the user hears what is awaited, and for how long.
    connect(m_reply, &QNetworkReply::socketStartedConnecting, this, [this] {
        m_requestSent = false;
        m_quietSince = m_clock.elapsed();
    });
    connect(m_reply, &QNetworkReply::requestSent, this, [this] {
        m_requestSent = true;
        m_quietSince = m_clock.elapsed();
    });
    if (!url.isLocalFile())
        m_waitTimer.start();
    // Never ignored: an untrusted certificate ends the download. Kept to say which one.
    connect(m_reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError> &errors) {
        if (!errors.isEmpty() && m_sslProblem.isEmpty())
            m_sslProblem = errors.first().errorString();
    });
}

void TCatalogDownload::cancel()
{
    if (m_outcome != TOutcome::Running)
        return;
    finish(TOutcome::Cancelled);
}

QString TCatalogDownload::waitingNote() const
{
    return m_waitingNote;
}

void TCatalogDownload::updateWaiting()
{
    if (!m_reply || m_outcome != TOutcome::Running)
        return;
    const qint64 quiet = m_clock.elapsed() - m_quietSince;
    QString note;
    if (quiet >= 1000) {
        const QString host = m_reply->url().host();
        note = (m_requestSent ? QStringLiteral("Waiting for %1… %2 s") : QStringLiteral("Connecting to %1… %2 s"))
                   .arg(host)
                   .arg(quiet / 1000);
    }
    if (note == m_waitingNote)
        return;
    m_waitingNote = note;
    emit waiting(note);
}

void TCatalogDownload::onMetaData()
{
    if (!m_reply || m_outcome != TOutcome::Running)
        return;
    m_quietSince = m_clock.elapsed();
    updateWaiting();
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid()) {
        m_total = length.toLongLong();
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (m_total > m_limits.maxBytes && (status == 0 || status == 200))
            fail(QStringLiteral("The catalog archive at %1 is %2, more than the limit of %3; refused")
                     .arg(m_url.toDisplayString(), formatBytes(m_total), formatBytes(m_limits.maxBytes)));
    }
}

void TCatalogDownload::onReadyRead()
{
    if (!m_reply || m_outcome != TOutcome::Running)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300)
        return;   // an error page's body is not the archive; onFinished says what happened
    const QByteArray data = m_reply->readAll();
    if (data.isEmpty())
        return;
    m_quietSince = m_clock.elapsed();
    updateWaiting();
    if (!m_checkedMagic) {
        m_head += data.left(64 - m_head.size());
        if (m_head.size() >= 4) {
            m_checkedMagic = true;
            if (!isZipStart(m_head)) {
                const QString type = m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
                fail(looksLikeWebPage(m_head, type)
                         ? QStringLiteral("The address %1 gives a web page, not the catalog archive").arg(m_url.toDisplayString())
                         : QStringLiteral("What the address %1 gives is not a zip archive").arg(m_url.toDisplayString()));
                return;
            }
        }
    }
    m_received += data.size();
    if (m_received > m_limits.maxBytes) {
        fail(QStringLiteral("The catalog archive at %1 is larger than the limit of %2; refused")
                 .arg(m_url.toDisplayString(), formatBytes(m_limits.maxBytes)));
        return;
    }
    if (m_file.write(data) != data.size()) {
        fail(QStringLiteral("Cannot write the download to %1: %2").arg(m_file.fileName(), m_file.errorString()));
        return;
    }
    reportProgress(false);
}

QString TCatalogDownload::describeNetworkError() const
{
    const QString where = m_url.toDisplayString();
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString reason = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    switch (m_reply->error()) {
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("The certificate of %1 is not trusted (%2); the download was refused")
            .arg(m_reply->url().host(), m_sslProblem.isEmpty() ? m_reply->errorString() : m_sslProblem);
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("The address %1 redirects more than %2 times; the download was refused")
            .arg(where)
            .arg(m_limits.maxRedirects);
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("The address %1 redirects from https to plain http; the download was refused").arg(where);
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("The server of %1 sent nothing for %2 s; the download was stopped")
            .arg(where)
            .arg(m_limits.stallSeconds);
    case QNetworkReply::ContentNotFoundError:
        if (status == 0)
            return QStringLiteral("The catalog archive %1 does not exist").arg(m_url.toLocalFile());
        break;
    default:
        break;
    }
    if (status >= 400)
        return QStringLiteral("The server answered \"%1 %2\" for %3").arg(status).arg(reason, where);
    if (m_total > 0 && m_received < m_total)
        return QStringLiteral("The download of %1 was cut short: %2 of %3 arrived")
            .arg(where, formatBytes(m_received), formatBytes(m_total));
    return QStringLiteral("Cannot download %1: %2").arg(where, m_reply->errorString());
}

void TCatalogDownload::onFinished()
{
    if (!m_reply || m_outcome != TOutcome::Running)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 304) {
        finish(TOutcome::NotModified);
        return;
    }
    if (m_reply->error() != QNetworkReply::NoError || status >= 300) {
        fail(describeNetworkError());
        return;
    }
    onReadyRead();
    if (m_outcome != TOutcome::Running)
        return;
    if (m_total >= 0 && m_received < m_total) {
        fail(QStringLiteral("The download of %1 was cut short: %2 of %3 arrived")
                 .arg(m_url.toDisplayString(), formatBytes(m_received), formatBytes(m_total)));
        return;
    }
    if (!isZipStart(m_head)) {
        fail(m_received == 0 ? QStringLiteral("The address %1 gives nothing").arg(m_url.toDisplayString())
                             : QStringLiteral("What the address %1 gives is not a zip archive").arg(m_url.toDisplayString()));
        return;
    }
    if (!m_file.flush()) {
        fail(QStringLiteral("Cannot write the download to %1: %2").arg(m_file.fileName(), m_file.errorString()));
        return;
    }
    m_file.close();
    m_version.etag = m_reply->rawHeader("ETag");
    m_version.lastModified = m_reply->rawHeader("Last-Modified");
    reportProgress(true);
    finish(TOutcome::Downloaded);
}

void TCatalogDownload::fail(const QString &message)
{
    m_error = message;
    finish(TOutcome::Failed);
}

void TCatalogDownload::finish(TOutcome outcome)
{
    m_outcome = outcome;
    m_waitTimer.stop();
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
    if (outcome != TOutcome::Downloaded) {
        m_file.close();
        m_file.remove();
    }
    emit finished();
}

void TCatalogDownload::reportProgress(bool force)
{
    const qint64 now = m_clock.elapsed();
    if (!force && m_lastReport >= 0 && now - m_lastReport < 100)
        return;
    m_lastReport = now;
    // The rate over roughly the last two seconds: steady, yet it follows a change.
    if (now - m_rateMs >= 500) {
        const double seconds = double(now - m_rateMs) / 1000.0;
        const double recent = double(m_received - m_rateBytes) / seconds;
        m_rate = m_rateMs == 0 && m_rateBytes == 0 && m_rate == 0 ? recent : 0.75 * m_rate + 0.25 * recent;
        m_rateMs = now;
        m_rateBytes = m_received;
    }
    emit progress(m_received, m_total, m_rate);
}
