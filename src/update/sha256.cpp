#include "update/sha256.h"

#include "update/updateerror.h"

#include <QFile>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#include <vector>

struct TSha256::Context {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

TSha256::TSha256() : d(std::make_unique<Context>())
{
    reset();
}

TSha256::~TSha256() = default;
TSha256::TSha256(TSha256 &&) noexcept = default;
TSha256 &TSha256::operator=(TSha256 &&) noexcept = default;

void TSha256::reset()
{
    EVP_DigestInit_ex(d->ctx, EVP_sha256(), nullptr);
}

void TSha256::add(const char *data, qint64 size)
{
    if (size > 0)
        EVP_DigestUpdate(d->ctx, data, size_t(size));
}

QByteArray TSha256::finish()
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(d->ctx, md, &n);
    reset();
    return QByteArray(reinterpret_cast<const char *>(md), int(n)).toHex();
}

bool TSha256::addFile(const QString &path, qint64 bytes, const std::function<bool()> &keepGoing)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<char> buf(1 << 20);
    qint64 left = bytes < 0 ? std::numeric_limits<qint64>::max() : bytes;
    bool ok = true;
    while (left > 0) {
        const ssize_t n = ::read(fd, buf.data(), size_t(std::min<qint64>(left, qint64(buf.size()))));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) {
            ok = bytes < 0;   // a file shorter than asked for
            break;
        }
        add(buf.data(), n);
        left -= n;
        if (keepGoing && !keepGoing()) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

QByteArray TSha256::ofFile(const QString &path, qint64 bytes, const std::function<bool()> &keepGoing)
{
    TSha256 h;
    errno = 0;
    if (!h.addFile(path, bytes, keepGoing)) {
        const int err = errno;
        if (keepGoing && !keepGoing())
            return QByteArray();
        throw EUpdateError(QStringLiteral("Cannot read %1: %2")
                               .arg(path, err ? QString::fromLocal8Bit(std::strerror(err))
                                              : QStringLiteral("it is shorter than expected")));
    }
    return h.finish();
}
