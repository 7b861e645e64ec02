#include "update/download.h"

#include "db/work.h"
#include "update/updateerror.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslError>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Bytes read from the reply at a time (a block of the hash when there is one), and what Qt
// may hold for us before it stops reading the socket: large enough that a fast transfer
// costs few calls, small enough that a slow disk does not pile up the body in memory.
constexpr qint64 kChunk = TSha256Stream::kBlockSize;
constexpr qint64 kReplyBuffer = qint64(8) << 20;
// Written data is handed to the disk in steps of this much, so that the final flush of a
// large file is short.
constexpr qint64 kWriteBehind = qint64(32) << 20;
// The header fields Qt reads of an answer.
constexpr int kMostHeaderFields = 100;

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

// A page a server sent in place of a file: it says it is HTML and reads like markup, or it
// starts as an HTML document whatever it says it is. Files of other kinds that happen to
// start with "<" (XML, say) are not pages.
bool isHtmlPage(QByteArray head, const QString &contentType)
{
    if (head.startsWith("\xEF\xBB\xBF"))
        head.remove(0, 3);
    const QByteArray t = head.trimmed().toLower();
    static const char *const starts[] = {"<!doctype html", "<html", "<head", "<body", "<title", "<meta", "<script"};
    for (const char *s : starts)
        if (t.startsWith(s))
            return true;
    return contentType.contains(QLatin1String("html"), Qt::CaseInsensitive) && t.startsWith("<");
}

QString capitalized(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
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

QByteArray TArchiveVersion::rangeValidator() const
{
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return lastModified;
}

TDownload::TDownload(const TDownloadLimits &limits, QObject *parent)
    : QObject(parent), m_limits(limits), m_nam(new QNetworkAccessManager(this))
{
    // The desktop's proxy (http_proxy, https_proxy, no_proxy): a download behind a company
    // proxy comes through it.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    m_nam->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_waitTimer.setInterval(250);
    connect(&m_waitTimer, &QTimer::timeout, this, &TDownload::updateWaiting);
}

TDownload::~TDownload()
{
    if (m_outcome == TOutcome::Running && m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
        if (m_outcome != TOutcome::Downloaded && !m_request.keepPartial)
            QFile::remove(m_request.target);
    }
}

void TDownload::start(const QUrl &url, const QString &target, const TArchiveVersion &known)
{
    TDownloadRequest request;
    request.url = url;
    request.target = target;
    request.known = known;
    start(request);
}

QString TDownload::writeError(const QString &why) const
{
    return QStringLiteral("Cannot write the download to %1: %2")
        .arg(m_request.shownTarget.isEmpty() ? m_request.target : m_request.shownTarget, why);
}

bool TDownload::sizeRefused(qint64 size, bool atLeast)
{
    if (m_request.expectedSize < 0 || (atLeast ? size <= m_request.expectedSize : size == m_request.expectedSize))
        return false;
    const QLocale english(QLocale::English);
    fail(TFailure::Size, QStringLiteral("%1 is %2%3 bytes, but the catalog says %4 bytes")
                             .arg(capitalized(m_request.what), atLeast ? QStringLiteral("more than ") : QString(),
                                  english.toString(atLeast ? m_request.expectedSize : size),
                                  english.toString(m_request.expectedSize)));
    return true;
}

QString TDownload::whatAt() const
{
    return QStringLiteral("%1 at %2").arg(capitalized(m_request.what), m_url.toDisplayString());
}

bool TDownload::openTarget(bool truncate)
{
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    // A download that is not kept when it fails writes a file of its own only.
    flags |= truncate ? (m_request.keepPartial ? O_TRUNC : O_EXCL) : 0;
    m_fd = ::open(QFile::encodeName(m_request.target).constData(), flags, 0644);
    if (m_fd < 0) {
        m_errno = errno;
        return false;
    }
    m_opened = true;
    return true;
}

void TDownload::start(const TDownloadRequest &request)
{
    Q_ASSERT(m_outcome == TOutcome::Running && !m_reply);
    m_request = request;
    m_url = request.url;
    m_version = TArchiveVersion{m_url.toString(), {}, {}};
    // The rest of a file is asked for only from the address its bytes came from, and only
    // when a validator can tell whether they still belong to it.
    const QByteArray validator = request.resumeFrom.rangeValidator();
    qint64 have = 0;
    if (request.resume && !m_url.isLocalFile() && !validator.isEmpty() && request.resumeFrom.source == m_url.toString())
        have = QFileInfo(request.target).size();
    if (!openTarget(have == 0)) {
        fail(TFailure::Disk, writeError(QString::fromLocal8Bit(std::strerror(m_errno))));
        return;
    }
    // The hash is worked out beside the writing, on a thread of its own.
    if (request.sha256)
        m_hash = std::make_unique<TSha256Stream>();
    else
        m_buffer.resize(kChunk);

    QNetworkRequest r(m_url);
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    r.setMaximumRedirectsAllowed(m_limits.maxRedirects);
    r.setTransferTimeout(m_limits.stallSeconds * 1000);
    r.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("orvbrow/2"));
    // An archive is not worth compressing again; a length known ahead gives a true total.
    r.setRawHeader("Accept-Encoding", "identity");
    if (request.known.source == m_url.toString() && !request.known.isEmpty()) {
        if (!request.known.etag.isEmpty())
            r.setRawHeader("If-None-Match", request.known.etag);
        if (!request.known.lastModified.isEmpty())
            r.setRawHeader("If-Modified-Since", request.known.lastModified);
    }
    if (have > 0) {
        r.setRawHeader("Range", "bytes=" + QByteArray::number(have) + '-');
        r.setRawHeader("If-Range", validator);
        m_askedRange = true;
        m_resumedAt = have;
    }
    m_clock.start();
    m_reply = m_nam->get(r);
    m_reply->setReadBufferSize(kReplyBuffer);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &TDownload::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &TDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &TDownload::onFinished);
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64, qint64 total) {
        if (total > 0 && m_total < 0)
            m_total = m_resumedAt + total;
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
    if (!m_url.isLocalFile())
        m_waitTimer.start();
    // Never ignored: an untrusted certificate ends the download. Kept to say which one.
    connect(m_reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError> &errors) {
        if (!errors.isEmpty() && m_sslProblem.isEmpty())
            m_sslProblem = errors.first().errorString();
    });
}

void TDownload::cancel()
{
    if (m_outcome != TOutcome::Running)
        return;
    finish(TOutcome::Cancelled);
}

void TDownload::updateWaiting()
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

void TDownload::heardFromServer()
{
    m_quietSince = m_clock.elapsed();
    updateWaiting();
}

void TDownload::run(const TDownloadRequest &request, TWorkControl &control)
{
    QEventLoop loop;
    connect(this, &TDownload::finished, &loop, &QEventLoop::quit);
    const auto reporting = connect(this, &TDownload::progress, [&control](qint64 done, qint64 total, double rate) {
        control.setProgress(done, std::max<qint64>(0, total), rate);
    });
    const auto noting = connect(this, &TDownload::waiting, [&control](const QString &note) { control.setNote(note); });
    const auto interrupt = control.onCancel([this] {
        QMetaObject::invokeMethod(this, &TDownload::cancel, Qt::QueuedConnection);
    });
    start(request);
    if (m_outcome == TOutcome::Running)
        loop.exec();
    disconnect(reporting);
    disconnect(noting);
}

bool TDownload::acceptAnswer()
{
    if (m_answered)
        return true;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Qt reads at most a hundred header fields of an answer; of one with more, or with a field
    // it cannot parse, it keeps none, the length among them, and reads the body to a silence
    // that may never end. Every server's answer has some.
    if (status > 0 && m_reply->rawHeaderPairs().isEmpty()) {
        fail(TFailure::Refused, QStringLiteral("The server of %1 sent header fields that cannot be read (more than "
                                               "%2, or malformed); the download was refused")
                                    .arg(m_url.toDisplayString())
                                    .arg(kMostHeaderFields));
        return false;
    }
    if (status >= 300)
        return false;   // not the resource: onFinished says what happened
    m_answered = true;
    const bool partial = status == 206;
    if (partial) {
        // "bytes 1000-4999/5000": the rest, from where the file ends.
        static const QRegularExpression range(QStringLiteral("^bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)$"));
        const auto m = range.match(QString::fromLatin1(m_reply->rawHeader("Content-Range")).trimmed());
        if (!m_askedRange || !m.hasMatch() || m.captured(1).toLongLong() != m_resumedAt) {
            fail(TFailure::RangeRefused, QStringLiteral("The server of %1 sent another part of the file than the one asked for")
                                             .arg(m_url.toDisplayString()));
            return false;
        }
        // The rest belongs to the bytes kept only when the answer names the version they came
        // from: the ETag sent when it was a strong one, else the date, and no other ETag.
        const TArchiveVersion &was = m_request.resumeFrom;
        const QByteArray etag = m_reply->rawHeader("ETag"), date = m_reply->rawHeader("Last-Modified");
        const auto opaque = [](QByteArray tag) { return tag.startsWith("W/") ? tag.mid(2) : tag; };
        const bool byTag = was.rangeValidator() == was.etag;
        const bool same = byTag ? etag == was.etag
                                : date == was.lastModified
                                      && (etag.isEmpty() || was.etag.isEmpty() || opaque(etag) == opaque(was.etag));
        if (!same) {
            fail(TFailure::RangeRefused, QStringLiteral("The file at %1 changed since its first part came")
                                             .arg(m_url.toDisplayString()));
            return false;
        }
        if (m.captured(3) != QLatin1String("*"))
            m_total = m.captured(3).toLongLong();
        // The bytes kept start the file again: as many as the server agreed to continue from.
        if (::ftruncate(m_fd, m_resumedAt) != 0 || ::lseek(m_fd, 0, SEEK_END) < 0) {
            m_errno = errno;
            fail(TFailure::Disk, writeError(QString::fromLocal8Bit(std::strerror(m_errno))));
            return false;
        }
        m_received = m_resumedAt;
        QFile kept(m_request.target);
        if (kept.open(QIODevice::ReadOnly))
            m_head = kept.read(64);
        m_checkedHead = m_head.size() >= 64;
        if (m_hash && !m_hash->addFile(m_request.target, m_resumedAt)) {
            fail(TFailure::Disk, QStringLiteral("Cannot read the part of %1 downloaded before").arg(m_request.target));
            return false;
        }
    } else if (m_askedRange) {
        // The whole resource: the server cannot send parts, or it changed since the bytes on
        // disk came (If-Range). It starts over.
        if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) < 0) {
            m_errno = errno;
            fail(TFailure::Disk, writeError(QString::fromLocal8Bit(std::strerror(m_errno))));
            return false;
        }
        m_resumedAt = 0;
    }
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (!partial && length.isValid())
        m_total = length.toLongLong();
    if (m_total >= 0 && sizeRefused(m_total, false))
        return false;
    if (m_total > m_limits.maxBytes) {
        fail(TFailure::Content, QStringLiteral("%1 is %2, more than the limit of %3; refused")
                                    .arg(whatAt(), formatBytes(m_total), formatBytes(m_limits.maxBytes)));
        return false;
    }
    m_version.etag = m_reply->rawHeader("ETag");
    m_version.lastModified = m_reply->rawHeader("Last-Modified");
    emit answered(m_version);
    return m_outcome == TOutcome::Running;
}

void TDownload::onMetaData()
{
    if (!m_reply || m_outcome != TOutcome::Running)
        return;
    heardFromServer();
    // A local file has no status; its length is all there is to it.
    if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() || m_url.isLocalFile())
        acceptAnswer();
}

QString TDownload::checkHead(TFailure *failure)
{
    if (m_checkedHead || m_request.check == TBodyCheck::Anything) {
        m_checkedHead = true;
        return QString();
    }
    const QString type = m_reply ? m_reply->header(QNetworkRequest::ContentTypeHeader).toString() : QString();
    switch (m_request.check) {
    case TBodyCheck::ZipArchive:
        if (m_head.size() < 4)
            return QString();
        m_checkedHead = true;
        if (isZipStart(m_head))
            return QString();
        *failure = TFailure::Content;
        return looksLikeWebPage(m_head, type)
                   ? QStringLiteral("The address %1 gives a web page, not %2").arg(m_url.toDisplayString(), m_request.what)
                   : QStringLiteral("What the address %1 gives is not a zip archive").arg(m_url.toDisplayString());
    case TBodyCheck::NotWebPage:
        if (m_head.size() < 64 && m_reply && m_reply->isRunning())
            return QString();
        m_checkedHead = true;
        if (!isHtmlPage(m_head, type))
            return QString();
        *failure = TFailure::WebPage;
        return QStringLiteral("The address %1 gives a web page, not %2").arg(m_url.toDisplayString(), m_request.what);
    case TBodyCheck::Anything:
        break;
    }
    return QString();
}

bool TDownload::writeOut(const char *data, qint64 size)
{
    const qint64 before = m_received;
    while (size > 0) {
        const ssize_t w = ::write(m_fd, data, size_t(size));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            m_errno = errno;
            fail(TFailure::Disk,
                 m_errno == ENOSPC || m_errno == EDQUOT
                     ? QStringLiteral("The disk is full: the download to %1 stopped at %2")
                           .arg(m_request.shownTarget.isEmpty() ? m_request.target : m_request.shownTarget,
                                formatBytes(m_received))
                     : writeError(QString::fromLocal8Bit(std::strerror(m_errno))));
            return false;
        }
        data += w;
        size -= w;
        m_received += w;
    }
    // Hands what was written to the disk now and then, without waiting for it.
    if (m_request.keepPartial && before / kWriteBehind != m_received / kWriteBehind)
        ::sync_file_range(m_fd, (before / kWriteBehind) * kWriteBehind, 0, SYNC_FILE_RANGE_WRITE);
    return true;
}

void TDownload::onReadyRead()
{
    if (!m_reply || m_outcome != TOutcome::Running)
        return;
    heardFromServer();
    if (!acceptAnswer()) {
        // An error page's body is not the resource; onFinished says what happened.
        if (m_outcome == TOutcome::Running)
            m_reply->skip(m_reply->bytesAvailable());
        return;
    }
    for (;;) {
        char *const data = m_hash ? m_hash->block() : m_buffer.data();
        const qint64 n = m_reply->read(data, kChunk);
        if (n <= 0)
            break;
        if (!m_checkedHead) {
            m_head += QByteArray(data, int(std::min<qint64>(n, 64 - m_head.size())));
            TFailure failure = TFailure::None;
            if (const QString why = checkHead(&failure); !why.isEmpty()) {
                // A page put aside shows what came.
                if (m_request.keepPartial && !writeOut(data, n))
                    return;
                fail(failure, why);
                return;
            }
        }
        if (m_request.expectedSize >= 0 && m_received + n > m_request.expectedSize) {
            // What came up to the size shows what it was; nothing beyond it is written.
            const qint64 beyond = m_received + n;
            if (m_request.keepPartial && !writeOut(data, m_request.expectedSize - m_received))
                return;
            sizeRefused(beyond, true);
            return;
        }
        if (m_received + n > m_limits.maxBytes) {
            fail(TFailure::Content, QStringLiteral("%1 is larger than the limit of %2; refused")
                                        .arg(whatAt(), formatBytes(m_limits.maxBytes)));
            return;
        }
        // Hashed while it is written.
        if (m_hash)
            m_hash->submit(n);
        if (!writeOut(data, n))
            return;
    }
    reportProgress(false);
}

QString TDownload::describeNetworkError() const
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
            return QStringLiteral("%1 %2 does not exist").arg(capitalized(m_request.what), m_url.toLocalFile());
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

void TDownload::onFinished()
{
    if (!m_reply || m_outcome != TOutcome::Running)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 304) {
        finish(TOutcome::NotModified);
        return;
    }
    if (status == 416) {
        fail(TFailure::RangeRefused,
             QStringLiteral("The server of %1 has no more of the file than is on the disk").arg(m_url.toDisplayString()));
        return;
    }
    if (m_reply->error() != QNetworkReply::NoError || status >= 300) {
        TFailure kind = TFailure::Network;
        switch (m_reply->error()) {
        case QNetworkReply::SslHandshakeFailedError:
        case QNetworkReply::TooManyRedirectsError:
        case QNetworkReply::InsecureRedirectError:
        case QNetworkReply::ContentAccessDenied:
        case QNetworkReply::ProtocolUnknownError:
        // An answer Qt cannot read will not read better the next time.
        case QNetworkReply::ProtocolFailure:
        case QNetworkReply::ProtocolInvalidOperationError:
            kind = TFailure::Refused;
            break;
        case QNetworkReply::ContentNotFoundError:
            kind = status == 0 ? TFailure::Refused : kind;
            break;
        default:
            break;
        }
        // A server's trouble may pass; a refusal of the request will not.
        if (status >= 500 || status == 408 || status == 429)
            kind = TFailure::Server;
        else if (status >= 300)
            kind = TFailure::Refused;
        // What arrived before a cut is written, so that a later download resumes from it.
        if (kind == TFailure::Network && m_answered)
            onReadyRead();
        if (m_outcome == TOutcome::Running)
            fail(kind, describeNetworkError());
        return;
    }
    onReadyRead();
    if (m_outcome != TOutcome::Running)
        return;
    if (m_total >= 0 && m_received < m_total) {
        fail(TFailure::Network, QStringLiteral("The download of %1 was cut short: %2 of %3 arrived")
                                    .arg(m_url.toDisplayString(), formatBytes(m_received), formatBytes(m_total)));
        return;
    }
    if (m_request.check == TBodyCheck::ZipArchive && !isZipStart(m_head)) {
        fail(TFailure::Content,
             m_received == 0 ? QStringLiteral("The address %1 gives nothing").arg(m_url.toDisplayString())
                             : QStringLiteral("What the address %1 gives is not a zip archive").arg(m_url.toDisplayString()));
        return;
    }
    TFailure failure = TFailure::None;
    if (const QString why = checkHead(&failure); !why.isEmpty()) {
        fail(failure, why);
        return;
    }
    if (m_request.keepPartial && ::fdatasync(m_fd) != 0) {
        m_errno = errno;
        fail(TFailure::Disk, writeError(QString::fromLocal8Bit(std::strerror(m_errno))));
        return;
    }
    if (::close(std::exchange(m_fd, -1)) != 0) {
        m_errno = errno;
        fail(TFailure::Disk, writeError(QString::fromLocal8Bit(std::strerror(m_errno))));
        return;
    }
    if (m_hash)
        m_sha256 = m_hash->finish();
    reportProgress(true);
    finish(TOutcome::Downloaded);
}

void TDownload::fail(TFailure failure, const QString &message)
{
    m_failure = failure;
    m_error = message;
    finish(TOutcome::Failed);
}

void TDownload::finish(TOutcome outcome)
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
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
        if (m_opened && !m_request.keepPartial)
            QFile::remove(m_request.target);
    }
    emit finished();
}

void TDownload::reportProgress(bool force)
{
    const qint64 now = m_clock.elapsed();
    if (!force && m_lastReport >= 0 && now - m_lastReport < 100)
        return;
    m_lastReport = now;
    // The rate over roughly the last two seconds: steady, yet it follows a change.
    const qint64 fetched = m_received - m_resumedAt;
    if (now - m_rateMs >= 500) {
        const double seconds = double(now - m_rateMs) / 1000.0;
        const double recent = double(fetched - m_rateBytes) / seconds;
        m_rate = m_rateMs == 0 && m_rateBytes == 0 && m_rate == 0 ? recent : 0.75 * m_rate + 0.25 * recent;
        m_rateMs = now;
        m_rateBytes = fetched;
    }
    emit progress(m_received, m_total, m_rate);
}
