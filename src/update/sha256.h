// SHA-256 of what is fed in, by OpenSSL's libcrypto (several times faster than a portable
// implementation where the processor has instructions for it: a download is hashed as its
// bytes arrive, and must not be slowed down by it).
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class TSha256
{
public:
    TSha256();
    ~TSha256();
    TSha256(TSha256 &&) noexcept;
    TSha256 &operator=(TSha256 &&) noexcept;

    void reset();
    void add(const char *data, qint64 size);
    // The digest in lower-case hex; the object starts afresh afterwards.
    QByteArray finish();

    // The digest of the first `bytes` of a file (all of it when -1), in lower-case hex;
    // stopped (empty result) when keepGoing() says false between blocks. Throws EUpdateError
    // when the file cannot be read.
    static QByteArray ofFile(const QString &path, qint64 bytes = -1, const std::function<bool()> &keepGoing = {});
    // Feeds the first `bytes` of the file into this hash; false when stopped or unreadable.
    bool addFile(const QString &path, qint64 bytes, const std::function<bool()> &keepGoing = {});

private:
    struct Context;
    std::unique_ptr<Context> d;
};
