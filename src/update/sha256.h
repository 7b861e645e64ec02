// SHA-256 of what is fed in, by OpenSSL's libcrypto (several times faster than a portable
// implementation where the processor has instructions for it: a download is hashed as its
// bytes arrive, and must not be slowed down by it); by Qt's where libcrypto cannot be opened.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class TSha256
{
public:
    // Qt's is there for a system without libcrypto.
    enum class TEngine { Fastest, Qt };

    explicit TSha256(TEngine engine = TEngine::Fastest);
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

// SHA-256 worked out on a thread of its own while the caller goes on with the same bytes
// (writes them to disk): the hash of a fast download then costs no time of its own. The
// caller fills blocks the stream lends it and hands them over in order; while every block
// is still being hashed, block() waits, so a caller faster than the hash is held back
// rather than piling up memory.
class TSha256Stream
{
public:
    static constexpr qint64 kBlockSize = qint64(1) << 20;

    TSha256Stream();
    // Waits for the block being hashed, drops the rest.
    ~TSha256Stream();
    TSha256Stream(const TSha256Stream &) = delete;
    TSha256Stream &operator=(const TSha256Stream &) = delete;

    // A block of kBlockSize bytes to fill: the same one until it is handed over.
    char *block();
    // Hands over the first `size` bytes of the block (size > 0), hashed after everything
    // handed over before. The caller may still read them (write them out) meanwhile.
    void submit(qint64 size);
    // Feeds the first `bytes` of a file, after everything handed over; false when it cannot
    // be read whole.
    bool addFile(const QString &path, qint64 bytes);
    // The digest of everything handed over, in lower-case hex, once it is hashed; the stream
    // starts afresh afterwards.
    QByteArray finish();

private:
    struct Shared;
    std::unique_ptr<Shared> d;
};
