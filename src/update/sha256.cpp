#include "update/sha256.h"

#include "update/updateerror.h"

#include <QCryptographicHash>
#include <QFile>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

#define ORV_STRINGIFY2(x) #x
#define ORV_STRINGIFY(x) ORV_STRINGIFY2(x)

// libcrypto is opened the first time something is hashed, not with the program: its loading
// and relocation were a few milliseconds of every start, and most runs hash nothing. Where
// it cannot be opened, Qt's own SHA-256 gives the same digests, only slower.
struct Crypto {
    decltype(&EVP_MD_CTX_new) newContext = nullptr;
    decltype(&EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
    decltype(&OPENSSL_thread_stop) threadStop = nullptr;
    bool loaded = false;
};

const Crypto &crypto()
{
    static const Crypto c = [] {
        Crypto c;
        void *lib = dlopen("libcrypto.so." ORV_STRINGIFY(OPENSSL_SHLIB_VERSION), RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return c;
        auto find = [lib](auto &f, const char *name) {
            f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(lib, name));
            return f != nullptr;
        };
        c.loaded = find(c.newContext, "EVP_MD_CTX_new") && find(c.freeContext, "EVP_MD_CTX_free")
            && find(c.sha256, "EVP_sha256") && find(c.init, "EVP_DigestInit_ex")
            && find(c.update, "EVP_DigestUpdate") && find(c.final, "EVP_DigestFinal_ex")
            && find(c.threadStop, "OPENSSL_thread_stop");
        return c;
    }();
    return c;
}

} // namespace

struct TSha256::Context {
    const Crypto &lib = crypto();
    EVP_MD_CTX *ctx = nullptr;
    std::optional<QCryptographicHash> qt;   // without libcrypto
    explicit Context(TEngine engine)
    {
        if (engine == TEngine::Fastest && lib.loaded)
            ctx = lib.newContext();
        if (!ctx)
            qt.emplace(QCryptographicHash::Sha256);
    }
    ~Context()
    {
        if (!ctx)
            return;
        lib.freeContext(ctx);
        // OpenSSL keeps state for each thread that used it (its error queue) and frees it
        // only as the thread ends, after a pool's wait for it has returned: a program that
        // ends right after a download would end with it unfreed. The next hash on this
        // thread makes it again.
        lib.threadStop();
    }
};

TSha256::TSha256(TEngine engine) : d(std::make_unique<Context>(engine))
{
    reset();
}

TSha256::~TSha256() = default;
TSha256::TSha256(TSha256 &&) noexcept = default;
TSha256 &TSha256::operator=(TSha256 &&) noexcept = default;

void TSha256::reset()
{
    if (d->ctx)
        d->lib.init(d->ctx, d->lib.sha256(), nullptr);
    else
        d->qt->reset();
}

void TSha256::add(const char *data, qint64 size)
{
    if (size <= 0)
        return;
    if (d->ctx)
        d->lib.update(d->ctx, data, size_t(size));
    else
        d->qt->addData(QByteArrayView(data, size));
}

QByteArray TSha256::finish()
{
    QByteArray digest;
    if (d->ctx) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        d->lib.final(d->ctx, md, &n);
        digest = QByteArray(reinterpret_cast<const char *>(md), int(n));
    } else {
        digest = d->qt->result();
    }
    reset();
    return digest.toHex();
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

// Enough blocks that reading the next one and writing it out overlap with hashing the ones
// before, few enough to be a small part of what a download holds in memory.
namespace {
constexpr int kStreamBlocks = 8;
}

struct TSha256Stream::Shared {
    TSha256 hash;                                   // touched by the thread only while busy
    std::vector<std::unique_ptr<char[]>> blocks;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<int, qint64>> pending;     // blocks handed over, in order
    std::vector<int> free;
    int lent = -1;
    bool busy = false;                              // the thread hashes a block
    bool stop = false;
    std::thread thread;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stop || !pending.empty(); });
            if (stop)
                return;
            const auto [index, size] = pending.front();
            pending.pop_front();
            busy = true;
            lock.unlock();
            hash.add(blocks[size_t(index)].get(), size);
            lock.lock();
            busy = false;
            free.push_back(index);
            changed.notify_all();
        }
    }

    // Returns with the lock held and nothing left to hash: the hash is the caller's then.
    void waitIdle(std::unique_lock<std::mutex> &lock)
    {
        changed.wait(lock, [this] { return pending.empty() && !busy; });
    }
};

TSha256Stream::TSha256Stream() : d(std::make_unique<Shared>())
{
    for (int i = 0; i < kStreamBlocks; ++i) {
        d->blocks.push_back(std::make_unique<char[]>(size_t(kBlockSize)));
        d->free.push_back(i);
    }
    d->thread = std::thread([s = d.get()] { s->run(); });
}

TSha256Stream::~TSha256Stream()
{
    {
        std::lock_guard lock(d->mutex);
        d->stop = true;
    }
    d->changed.notify_all();
    d->thread.join();
}

char *TSha256Stream::block()
{
    std::unique_lock lock(d->mutex);
    if (d->lent < 0) {
        d->changed.wait(lock, [this] { return !d->free.empty(); });
        d->lent = d->free.back();
        d->free.pop_back();
    }
    return d->blocks[size_t(d->lent)].get();
}

void TSha256Stream::submit(qint64 size)
{
    Q_ASSERT(size > 0 && size <= kBlockSize);
    {
        std::lock_guard lock(d->mutex);
        Q_ASSERT(d->lent >= 0);
        d->pending.emplace_back(std::exchange(d->lent, -1), size);
    }
    d->changed.notify_all();
}

bool TSha256Stream::addFile(const QString &path, qint64 bytes)
{
    std::unique_lock lock(d->mutex);
    d->waitIdle(lock);
    return d->hash.addFile(path, bytes);
}

QByteArray TSha256Stream::finish()
{
    std::unique_lock lock(d->mutex);
    d->waitIdle(lock);
    return d->hash.finish();
}
