#include "db/store.h"

#include "db/work.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringEncoder>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <cstring>
#include <sqlite3.h>

Q_LOGGING_CATEGORY(lcStore, "orvbrow.store")

namespace {

const char kFieldsTable[] = "orv_fields";
const char kIndexesTable[] = "orv_indexes";
const char kMetaTable[] = "orv_meta";

QString sqlType(TFieldType t)
{
    if (isIntegerType(t) || t == TFieldType::ftBoolean)
        return QStringLiteral("INTEGER");
    if (isFloatType(t))
        return QStringLiteral("REAL");
    if (isTextType(t) || isDateTimeType(t))
        return QStringLiteral("TEXT");
    if (t == TFieldType::ftUnknown)
        return QString();
    return QStringLiteral("BLOB");
}

// The kinds the store keeps in a form of their own; values of the others are kept as
// they come (memos and strings as text, binary kinds as blobs).
bool hasOwnForm(TFieldType t)
{
    return t == TFieldType::ftBoolean || isDateTimeType(t);
}

int booleanForm(bool b)
{
    return b ? 1 : 0;
}

// Dates and times as ISO text, which sorts and compares as the values do.
QString dateForm(QDate d)
{
    return d.toString(Qt::ISODate);
}

QString timeForm(QTime t)
{
    return t.toString(Qt::ISODateWithMs);
}

QString dateTimeForm(const QDateTime &dt)
{
    return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// A date as the store keeps it, YYYY-MM-DD, read straight from its bytes (every record read
// has two dates); another text as Qt reads ISO dates. Invalid when it reads as none.
QDate storeDate(QByteArrayView u)
{
    const auto digits = [&](qsizetype from, qsizetype n) {
        int v = 0;
        for (qsizetype i = from; i < from + n; ++i) {
            if (u[i] < '0' || u[i] > '9')
                return -1;
            v = v * 10 + (u[i] - '0');
        }
        return v;
    };
    if (u.size() == 10 && u[4] == '-' && u[7] == '-') {
        const int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
        if (y >= 0 && m >= 0 && d >= 0)
            return QDate(y, m, d);
    }
    return QDate::fromString(QString::fromUtf8(u), Qt::ISODate);
}

// orv_no_date(x): 1 where x reads as no date (TStatement::value gives none), else 0.
void noDate(sqlite3_context *context, int, sqlite3_value **args)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(args[0]));
    const int n = sqlite3_value_bytes(args[0]);
    sqlite3_result_int(context, !text || !storeDate(QByteArrayView(text, n)).isValid());
}

} // namespace

// ---------------------------------------------------------------- TStatement

TStatement::~TStatement()
{
    sqlite3_finalize(m_stmt);
}

void TStatement::reset()
{
    sqlite3_reset(m_stmt);
}

void TStatement::clearBindings()
{
    sqlite3_clear_bindings(m_stmt);
}

QString TStatement::sql() const
{
    return QString::fromUtf8(sqlite3_sql(m_stmt));
}

void TStatement::checkBind(int rc)
{
    if (rc != SQLITE_OK)
        m_store->check(rc, sql());
}

void TStatement::bindNull(int index)
{
    checkBind(sqlite3_bind_null(m_stmt, index));
}

void TStatement::bindInteger(int index, qint64 v)
{
    checkBind(sqlite3_bind_int64(m_stmt, index, v));
}

void TStatement::bindReal(int index, double v)
{
    checkBind(sqlite3_bind_double(m_stmt, index, v));
}

void TStatement::bindBoolean(int index, bool v)
{
    bindInteger(index, booleanForm(v));
}

void TStatement::bindText(int index, const QString &v)
{
    // Encoded straight into memory that SQLite takes over: no copy of the text on the way.
    QStringEncoder utf8(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    char *text = static_cast<char *>(sqlite3_malloc64(sqlite3_uint64(utf8.requiredSpace(v.size())) + 1));
    if (!text)
        checkBind(SQLITE_NOMEM);
    char *end = utf8.appendToBuffer(text, v);
    checkBind(sqlite3_bind_text64(m_stmt, index, text, sqlite3_uint64(end - text), sqlite3_free, SQLITE_UTF8));
}

void TStatement::bindBytes(int index, const QByteArray &v)
{
    checkBind(sqlite3_bind_blob64(m_stmt, index, v.constData(), sqlite3_uint64(v.size()), SQLITE_TRANSIENT));
}

void TStatement::bindUtf8(int index, QByteArrayView utf8)
{
    checkBind(sqlite3_bind_text64(m_stmt, index, utf8.data() ? utf8.data() : "", sqlite3_uint64(utf8.size()),
                                  SQLITE_TRANSIENT, SQLITE_UTF8));
}

void TStatement::bindUtf8Kept(int index, QByteArrayView utf8)
{
    checkBind(sqlite3_bind_text64(m_stmt, index, utf8.data() ? utf8.data() : "", sqlite3_uint64(utf8.size()),
                                  SQLITE_STATIC, SQLITE_UTF8));
}

void TStatement::bindDate(int index, int year, int month, int day)
{
    // The form dateForm() gives, written without a QDate and a QString on the way.
    Q_ASSERT(year >= 0 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31);
    char text[10] = {char('0' + year / 1000), char('0' + year / 100 % 10), char('0' + year / 10 % 10),
                     char('0' + year % 10), '-', char('0' + month / 10), char('0' + month % 10), '-',
                     char('0' + day / 10), char('0' + day % 10)};
    checkBind(sqlite3_bind_text64(m_stmt, index, text, sizeof text, SQLITE_TRANSIENT, SQLITE_UTF8));
}

void TStatement::bindDate(int index, QDate v)
{
    bindText(index, dateForm(v));
}

void TStatement::bindTime(int index, QTime v)
{
    bindText(index, timeForm(v));
}

void TStatement::bindDateTime(int index, const QDateTime &v)
{
    bindText(index, dateTimeForm(v));
}

void TStatement::bind(int index, const QVariant &v)
{
    // Straight to the value inside: QVariant's own conversions cost more than the binding.
    switch (v.typeId()) {
    case QMetaType::UnknownType:
        bindNull(index);
        break;
    case QMetaType::Bool:
        bindBoolean(index, *static_cast<const bool *>(v.constData()));
        break;
    case QMetaType::Int:
        bindInteger(index, *static_cast<const int *>(v.constData()));
        break;
    case QMetaType::LongLong:
        bindInteger(index, *static_cast<const qlonglong *>(v.constData()));
        break;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        bindInteger(index, v.toLongLong());
        break;
    case QMetaType::Double:
        bindReal(index, *static_cast<const double *>(v.constData()));
        break;
    case QMetaType::Float:
        bindReal(index, v.toDouble());
        break;
    case QMetaType::QByteArray:
        bindBytes(index, *static_cast<const QByteArray *>(v.constData()));
        break;
    case QMetaType::QString:
        bindText(index, *static_cast<const QString *>(v.constData()));
        break;
    default:
        if (v.isNull())
            bindNull(index);
        else
            bindText(index, v.toString());
        break;
    }
}

void TStatement::bind(int index, const QVariant &v, TFieldType t)
{
    if (hasOwnForm(t))
        bind(index, TStore::toStoreValue(v, t));
    else
        bind(index, v);   // no copy on the way
}

void TStatement::bindAll(const std::vector<QVariant> &values, int first)
{
    for (size_t i = 0; i < values.size(); ++i)
        bind(first + int(i), values[i]);
}

bool TStatement::step()
{
    // A write outside a transaction gets one of its own, so that the check of the file
    // runs with the write lock held (see TStore::begin).
    if (m_store->m_txDepth == 0 && !m_store->m_readOnly && !sqlite3_stmt_readonly(m_stmt)) {
        TStoreTransaction tx(m_store);
        const bool row = stepOnce();   // no write of ours returns rows: it has run to its end
        tx.commit();
        return row;
    }
    return stepOnce();
}

bool TStatement::stepOnce()
{
    if (m_store->m_interrupted.load(std::memory_order_relaxed)) {
        sqlite3_reset(m_stmt);
        throw EOperationCancelled();
    }
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    sqlite3_reset(m_stmt);
    m_store->check(rc, sql());
    return false;
}

int TStatement::changes() const
{
    return sqlite3_changes(sqlite3_db_handle(m_stmt));
}

qint64 TStatement::lastInsertId() const
{
    return sqlite3_last_insert_rowid(sqlite3_db_handle(m_stmt));
}

int TStatement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

bool TStatement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

qint64 TStatement::int64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double TStatement::real(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

QString TStatement::text(int column) const
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p ? QString::fromUtf8(p, n) : QString();
}

QByteArrayView TStatement::utf8(int column) const
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p ? QByteArrayView(p, n) : QByteArrayView();
}

QByteArray TStatement::blob(int column) const
{
    const void *p = sqlite3_column_blob(m_stmt, column);
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p ? QByteArray(static_cast<const char *>(p), n) : QByteArray();
}

TStoreValueKind TStatement::kind(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER: return TStoreValueKind::Integer;
    case SQLITE_FLOAT: return TStoreValueKind::Real;
    case SQLITE_TEXT: return TStoreValueKind::Text;
    case SQLITE_BLOB: return TStoreValueKind::Blob;
    default: return TStoreValueKind::Null;
    }
}

QByteArrayView TStatement::bytes(int column) const
{
    // As a blob: text comes as it is kept, without a conversion.
    const auto *p = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p ? QByteArrayView(p, n) : QByteArrayView();
}

bool TStatement::sameValue(int column, const TStatement &other, int otherColumn) const
{
    sqlite3_stmt *a = m_stmt, *b = other.m_stmt;
    const int ta = sqlite3_column_type(a, column), tb = sqlite3_column_type(b, otherColumn);
    if (ta == SQLITE_NULL || tb == SQLITE_NULL)
        return ta == tb;
    const bool na = ta == SQLITE_INTEGER || ta == SQLITE_FLOAT, nb = tb == SQLITE_INTEGER || tb == SQLITE_FLOAT;
    if (na && nb)
        return ta == SQLITE_INTEGER && tb == SQLITE_INTEGER
                   ? sqlite3_column_int64(a, column) == sqlite3_column_int64(b, otherColumn)
                   : sqlite3_column_double(a, column) == sqlite3_column_double(b, otherColumn);
    if (na != nb)
        return false;
    return bytes(column) == other.bytes(otherColumn);
}

QVariant TStatement::value(int column, TFieldType t) const
{
    return cellValue(cell(column, t), t);
}

TStoreCell TStatement::cell(int column, TFieldType t) const
{
    TStoreCell c;
    const int ct = sqlite3_column_type(m_stmt, column);
    if (ct == SQLITE_NULL)
        return c;
    switch (t) {
    case TFieldType::ftBoolean:
        c.kind = TStoreCell::Kind::Boolean;
        c.integer = sqlite3_column_int64(m_stmt, column) != 0;
        break;
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
        c.kind = TStoreCell::Kind::Integer;
        c.integer = ct == SQLITE_INTEGER || ct == SQLITE_FLOAT ? qint64(sqlite3_column_int64(m_stmt, column))
                                                               : text(column).toLongLong();
        break;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
        c.kind = TStoreCell::Kind::Real;
        c.real = sqlite3_column_double(m_stmt, column);
        break;
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
    case TFieldType::ftString:
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftUnknown:
        c.kind = TStoreCell::Kind::Text;
        c.bytes = utf8(column);
        break;
    default: {
        c.kind = TStoreCell::Kind::Blob;
        const void *p = sqlite3_column_blob(m_stmt, column);
        const int n = sqlite3_column_bytes(m_stmt, column);
        c.bytes = p ? QByteArrayView(static_cast<const char *>(p), n) : QByteArrayView();
        break;
    }
    }
    return c;
}

QVariant TStatement::cellValue(const TStoreCell &c, TFieldType t)
{
    switch (c.kind) {
    case TStoreCell::Kind::Null:
        return QVariant();
    case TStoreCell::Kind::Boolean:
        return QVariant(c.integer != 0);
    case TStoreCell::Kind::Integer:
        return QVariant(c.integer);
    case TStoreCell::Kind::Real:
        return QVariant(c.real);
    case TStoreCell::Kind::Blob:
        return QVariant(c.bytes.isNull() ? QByteArray() : c.bytes.toByteArray());
    case TStoreCell::Kind::Text:
        break;
    }
    switch (t) {
    case TFieldType::ftDate: {
        const QDate d = storeDate(c.bytes);
        return d.isValid() ? QVariant(d) : QVariant();
    }
    case TFieldType::ftTime: {
        const QTime tm = QTime::fromString(QString::fromUtf8(c.bytes), Qt::ISODateWithMs);
        return tm.isValid() ? QVariant(tm) : QVariant();
    }
    case TFieldType::ftDateTime: {
        const QDateTime dt = QDateTime::fromString(QString::fromUtf8(c.bytes), Qt::ISODateWithMs);
        return dt.isValid() ? QVariant(dt) : QVariant();
    }
    default:
        return QVariant(c.bytes.isNull() ? QString() : QString::fromUtf8(c.bytes));
    }
}

TStoreKey TStatement::key(int column, qint64 id) const
{
    TStoreKey k;
    k.id = id;
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_NULL:
        break;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        k.kind = TStoreKey::Kind::Number;
        k.number = sqlite3_column_double(m_stmt, column);
        break;
    default:
        k.kind = TStoreKey::Kind::Text;
        k.text = utf8(column).toByteArray();
        break;
    }
    return k;
}

int TStoreKey::compare(const TStoreKey &a, const TStoreKey &b, bool noCase)
{
    if (a.kind != b.kind)
        return a.kind < b.kind ? -1 : 1;
    int c = 0;
    if (a.kind == Kind::Number) {
        c = a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
    } else if (a.kind == Kind::Text) {
        c = compareText(a.text, b.text, noCase);
    }
    if (c == 0)
        c = a.id < b.id ? -1 : (a.id > b.id ? 1 : 0);
    return c;
}

int TStoreKey::compareText(QByteArrayView a, QByteArrayView b, bool noCase)
{
    // As SQLite's BINARY and NOCASE collations compare: bytes (ASCII letters folded), then
    // the shorter first.
    const qsizetype n = std::min(a.size(), b.size());
    int c = 0;
    if (n > 0)
        c = noCase ? sqlite3_strnicmp(a.data(), b.data(), int(n)) : std::memcmp(a.data(), b.data(), size_t(n));
    if (c == 0)
        c = a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    return c;
}

// ---------------------------------------------------------------- TQuery

TQuery::TQuery(TStore *store, const QString &sql)
    : m_s(store->prepare(sql))
{
    ++m_s->m_users;
}

// ---------------------------------------------------------------- TStore

TStore::~TStore()
{
    qDeleteAll(m_cache);
    m_cache.clear();
    if (m_db)
        sqlite3_close_v2(m_db);
}

namespace {

// SQLite's counts of the memory it holds take a lock around every allocation, shared by all
// connections of the program; the program never reads them, and an import allocates millions
// of times. Set before SQLite's first use, once.
void configureSqlite()
{
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return sqlite3_initialize() == SQLITE_OK;
    }();
    Q_UNUSED(configured);
}

} // namespace

std::unique_ptr<TStore> TStore::open(const QString &path, bool create)
{
    const QFileInfo info(path);
    if (!info.exists() && !create)
        throw EDatabaseError(QStringLiteral("Cannot open the store %1: the file does not exist").arg(path));
    if (create)
        QDir().mkpath(info.absolutePath());
    std::unique_ptr<TStore> store(new TStore);
    store->m_path = path;
    // A store whose file or folder cannot be written (read-only media, a shared folder)
    // is still browsed: opened read-only, and as an unchanging file when SQLite cannot
    // even keep its lock files beside it.
    store->m_readOnly = info.exists() && (!info.isWritable() || !QFileInfo(info.absolutePath()).isWritable());
    auto openAs = [&](const QByteArray &name, int flags) {
        if (store->m_db) {
            sqlite3_close_v2(store->m_db);
            store->m_db = nullptr;
        }
        // One thread uses a connection: no need for SQLite's own locking on every call.
        configureSqlite();
        const int rc = sqlite3_open_v2(name.constData(), &store->m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            const QString why = store->m_db ? QString::fromUtf8(sqlite3_errmsg(store->m_db))
                                            : QStringLiteral("out of memory");
            throw EDatabaseError(QStringLiteral("Cannot open the store %1: %2").arg(path, why));
        }
    };
    if (!store->m_readOnly) {
        openAs(path.toUtf8(), SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0));
    } else {
        const QByteArray uri = QUrl::fromLocalFile(info.absoluteFilePath()).toEncoded();
        openAs(uri + "?mode=ro", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
        if (sqlite3_exec(store->m_db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)
            openAs(uri + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    }
    sqlite3_extended_result_codes(store->m_db, 1);
    // Another instance may be writing: wait a while instead of failing at once.
    sqlite3_busy_timeout(store->m_db, 5000);
    store->addFunctions();
    try {
        // Reading the schema is the first thing that fails on a file that is no database.
        store->exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        if (!store->m_readOnly) {
            store->exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            store->exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
            if (!store->hasTable(QLatin1String(kMetaTable)))
                store->ensureSchemaTables();
        }
        // Walks in index order jump around the file: map it instead of copying pages.
        store->exec(QStringLiteral("PRAGMA mmap_size=4294967296"));
        store->exec(QStringLiteral("PRAGMA cache_size=-16384"));
    } catch (const EDatabaseError &e) {
        throw EDatabaseError(QStringLiteral("Cannot open the store %1: %2").arg(path, e.message()));
    }
    // The file at the path is the one opened unless it has moved since: then it cannot be told.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !store->fileWasReplaced()) {
        store->m_device = quint64(st.st_dev);
        store->m_inode = quint64(st.st_ino);
    }
    return store;
}

bool TStore::sameFileAs(const TStore &other) const
{
    return m_inode != 0 && m_device == other.m_device && m_inode == other.m_inode;
}

std::unique_ptr<TStore> TStore::openForReading(const QString &path)
{
    if (!QFileInfo::exists(path))
        throw EDatabaseError(QStringLiteral("Cannot open the store %1: the file does not exist").arg(path));
    std::unique_ptr<TStore> store(new TStore);
    store->m_path = path;
    store->m_readOnly = true;
    // Opened for writing all the same where it can be: a connection opened read-only leaves
    // the log files it had to make beside the store, while the last ordinary connection to
    // close removes them again. query_only keeps it from writing.
    const bool writable = QFileInfo(path).isWritable() && QFileInfo(QFileInfo(path).absolutePath()).isWritable();
    const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    configureSqlite();
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &store->m_db, flags, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(store->m_db, 1);
        sqlite3_busy_timeout(store->m_db, 5000);
        store->addFunctions();
        rc = sqlite3_exec(store->m_db, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        const QString why = store->m_db ? QString::fromUtf8(sqlite3_errmsg(store->m_db)) : QStringLiteral("out of memory");
        throw EDatabaseError(QStringLiteral("Cannot open the store %1: %2").arg(path, why));
    }
    try {
        store->exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    } catch (const EDatabaseError &e) {
        throw EDatabaseError(QStringLiteral("Cannot open the store %1: %2").arg(path, e.message()));
    }
    return store;
}

std::optional<QHash<QString, QString>> TStore::readMeta(const QString &path)
{
    sqlite3 *db = nullptr;
    std::optional<QHash<QString, QString>> meta;
    configureSqlite();
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        const QByteArray sql = QByteArrayLiteral("SELECT key, value FROM ") + kMetaTable;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK) {
            QHash<QString, QString> values;
            while (sqlite3_step(st) == SQLITE_ROW)
                values.insert(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))),
                              QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1))));
            if (sqlite3_finalize(st) == SQLITE_OK)
                meta = std::move(values);
        }
    }
    sqlite3_close_v2(db);
    return meta;
}

QString TStore::replacedMessage()
{
    return QStringLiteral("The catalog was updated by another program; the change cannot be saved into the old "
                          "catalog. Open the catalog again to see the new one.");
}

bool TStore::fileWasReplaced() const
{
    int moved = 0;
    return sqlite3_file_control(m_db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

bool TStore::foldLog(const QString &path)
{
    sqlite3 *db = nullptr;
    configureSqlite();
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        // A connection finds the log only once it reads: a checkpoint before that has
        // nothing to fold (and says so with success).
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        int logFrames = 0, done = 0;
        rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &done);
    }
    sqlite3_close_v2(db);
    return rc != SQLITE_BUSY && rc != SQLITE_LOCKED;
}

void TStore::addFunctions()
{
    sqlite3_create_function_v2(m_db, "orv_no_date", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               noDate, nullptr, nullptr, nullptr);
}

QString TStore::readsAsNoneSql(const QString &column, TFieldType t)
{
    if (t == TFieldType::ftDate)
        return QStringLiteral("orv_no_date(%1)").arg(column);
    return column + QStringLiteral(" IS NULL");
}

void TStore::check(int rc, const QString &sql) const
{
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE)
        return;
    const QString sqliteMessage = QString::fromUtf8(sqlite3_errmsg(m_db));
    // The user reads what went wrong; the statement that failed is for whoever looks
    // into it.
    if ((rc & 0xff) == SQLITE_INTERRUPT)
        throw EOperationCancelled();
    qCWarning(lcStore).noquote() << m_path << QStringLiteral("error %1:").arg(rc) << sqliteMessage << "in" << sql;
    QString msg = sqliteMessage;
    // A full disk can show as an input/output error while a journal file grows.
    if ((rc & 0xff) == SQLITE_IOERR && sqlite3_system_errno(m_db) == ENOSPC)
        rc = SQLITE_FULL;
    switch (rc & 0xff) {
    case SQLITE_FULL:
        msg = QStringLiteral("the disk is full (%1)").arg(msg);
        break;
    case SQLITE_READONLY:
        msg = QStringLiteral("the catalog store is read-only (%1)").arg(msg);
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        msg = QStringLiteral("another program is writing the catalog; try again (%1)").arg(msg);
        break;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        msg = QStringLiteral("the store %1 is damaged or not a database (%2)").arg(m_path, msg);
        break;
    default:
        break;
    }
    throw EDatabaseError(msg);
}

void TStore::exec(const QString &sql)
{
    if (m_interrupted.load(std::memory_order_relaxed))
        throw EOperationCancelled();
    char *err = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &err);
    if (err)
        sqlite3_free(err);
    check(rc, sql);
}

TStatement *TStore::prepare(const QString &sql)
{
    auto it = m_cache.find(sql);
    if (it != m_cache.end()) {
        (*it)->reset();
        (*it)->clearBindings();
        (*it)->m_lastUse = ++m_useClock;
        return *it;
    }
    sqlite3_stmt *stmt = nullptr;
    const QByteArray u = sql.toUtf8();
    const int rc = sqlite3_prepare_v3(m_db, u.constData(), int(u.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    check(rc, sql);
    auto *s = new TStatement(this, stmt);
    s->m_lastUse = ++m_useClock;
    m_cache.insert(sql, s);
    if (m_cache.size() > kStatementCacheSize)
        trimCache();
    return s;
}

void TStore::trimCache()
{
    // A filter typed by the user is a statement of its own: without a bound every one of
    // them would stay prepared for the rest of the run.
    while (m_cache.size() > kStatementCacheSize) {
        auto oldest = m_cache.end();
        for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
            TStatement *s = *it;
            if (s->m_users > 0 || sqlite3_stmt_busy(s->m_stmt))
                continue;
            if (oldest == m_cache.end() || s->m_lastUse < (*oldest)->m_lastUse)
                oldest = it;
        }
        // All in use (nested queries): the cache shrinks again once they are done.
        if (oldest == m_cache.end() || (*oldest)->m_lastUse == m_useClock)
            return;
        delete *oldest;
        m_cache.erase(oldest);
    }
}

void TStore::ensureSchemaTables()
{
    exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (tbl TEXT NOT NULL, pos INTEGER NOT NULL, name TEXT NOT NULL,"
                        " type INTEGER NOT NULL, size INTEGER NOT NULL, PRIMARY KEY (tbl, pos))")
             .arg(QLatin1String(kFieldsTable)));
    exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (tbl TEXT NOT NULL, name TEXT NOT NULL, field TEXT NOT NULL,"
                        " nocase INTEGER NOT NULL, PRIMARY KEY (tbl, name))")
             .arg(QLatin1String(kIndexesTable)));
    exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (key TEXT PRIMARY KEY, value TEXT)")
             .arg(QLatin1String(kMetaTable)));
}

void TStore::markChanges(const QString &table, const QStringList &columns, const QString &key)
{
    QStringList quoted;
    for (const QString &c : columns)
        quoted << quoteIdentifier(c);
    QString literal = key;
    literal.replace(u'\'', QStringLiteral("''"));
    const QString body = QStringLiteral("INSERT OR REPLACE INTO %1 (key, value) VALUES ('%2', '1');")
                             .arg(QLatin1String(kMetaTable), literal);
    const QString tbl = quoteIdentifier(table);
    // Once set, a change of a million rows costs a look-up a row, not a write.
    const QString unset = QStringLiteral("(SELECT value FROM %1 WHERE key = '%2') IS NULL")
                              .arg(QLatin1String(kMetaTable), literal);
    auto trigger = [&](const QString &suffix, const QString &when) {
        const QString name = quoteIdentifier(table + QStringLiteral("_marks_") + suffix);
        exec(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(name));
        exec(QStringLiteral("CREATE TRIGGER %1 AFTER %2 ON %3 WHEN %4 BEGIN %5 END").arg(name, when, tbl, unset, body));
    };
    trigger(QStringLiteral("delete"), QStringLiteral("DELETE"));
    if (!quoted.isEmpty())
        trigger(QStringLiteral("update"), QStringLiteral("UPDATE OF %1").arg(quoted.join(QStringLiteral(", "))));
}

QString TStore::quoteIdentifier(const QString &name)
{
    QString q = name;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

void TStore::createTable(const QString &name, const QList<TFieldDef> &fields, const QList<TIndexDef> &indexes)
{
    TStoreTransaction tx(this);
    QStringList cols;
    for (const TFieldDef &f : fields)
        cols << (quoteIdentifier(f.name) + u' ' + sqlType(f.type)).trimmed();
    exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(quoteIdentifier(name), cols.join(QStringLiteral(", "))));
    TStatement *ins = prepare(QStringLiteral("INSERT INTO %1 (tbl, pos, name, type, size) VALUES (?, ?, ?, ?, ?)")
                                  .arg(QLatin1String(kFieldsTable)));
    for (int i = 0; i < fields.size(); ++i) {
        TQuery q(ins);
        q->bindAll({name, i, fields[i].name, int(fields[i].type), fields[i].size});
        q->step();
    }
    createIndexes(name, indexes);
    tx.commit();
}

void TStore::createIndexes(const QString &table, const QList<TIndexDef> &indexes)
{
    TStoreTransaction tx(this);
    TStatement *idx = prepare(QStringLiteral("INSERT INTO %1 (tbl, name, field, nocase) VALUES (?, ?, ?, ?)")
                                  .arg(QLatin1String(kIndexesTable)));
    for (const TIndexDef &ix : indexes) {
        {
            TQuery q(idx);
            q->bindAll({table, ix.name, ix.field, ix.caseInsensitive ? 1 : 0});
            q->step();
        }
        if (ix.field.isEmpty())
            continue;
        exec(QStringLiteral("CREATE INDEX %1 ON %2 (%3%4)")
                 .arg(quoteIdentifier(table + u'_' + (ix.name.isEmpty() ? ix.field : ix.name)), quoteIdentifier(table),
                      quoteIdentifier(ix.field),
                      ix.caseInsensitive ? QStringLiteral(" COLLATE NOCASE") : QString()));
    }
    tx.commit();
}

bool TStore::hasTable(const QString &name) const
{
    TQuery q(const_cast<TStore *>(this), QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?"));
    q->bind(1, name);
    return q->step();
}

QStringList TStore::tableNames() const
{
    TQuery q(const_cast<TStore *>(this),
             QStringLiteral("SELECT DISTINCT tbl FROM %1 ORDER BY tbl").arg(QLatin1String(kFieldsTable)));
    QStringList names;
    while (q->step())
        names << q->text(0);
    return names;
}

QList<TFieldDef> TStore::tableFields(const QString &name) const
{
    TQuery q(const_cast<TStore *>(this),
             QStringLiteral("SELECT name, type, size FROM %1 WHERE tbl=? ORDER BY pos").arg(QLatin1String(kFieldsTable)));
    q->bind(1, name);
    QList<TFieldDef> fields;
    while (q->step()) {
        const qint64 t = q->int64(1);
        fields << TFieldDef{q->text(0), (t >= 0 && t < kFieldTypeCount) ? TFieldType(t) : TFieldType::ftUnknown,
                            int(q->int64(2))};
    }
    return fields;
}

QList<TIndexDef> TStore::tableIndexes(const QString &name) const
{
    TQuery q(const_cast<TStore *>(this),
             QStringLiteral("SELECT name, field, nocase FROM %1 WHERE tbl=? ORDER BY rowid").arg(QLatin1String(kIndexesTable)));
    q->bind(1, name);
    QList<TIndexDef> list;
    while (q->step())
        list << TIndexDef{q->text(0), q->text(1), q->int64(2) != 0};
    return list;
}

void TStore::insertRow(const QString &table, const QList<TFieldDef> &fields, const std::vector<QVariant> &row)
{
    QStringList names, marks;
    for (const TFieldDef &f : fields) {
        names << quoteIdentifier(f.name);
        marks << QStringLiteral("?");
    }
    TQuery q(this, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                       .arg(quoteIdentifier(table), names.join(u','), marks.join(u',')));
    for (int i = 0; i < fields.size() && size_t(i) < row.size(); ++i)
        q->bind(i + 1, row[size_t(i)], fields[i].type);
    q->step();
}

void TStore::setWriteObserver(WriteObserver observer)
{
    m_writeObserver = std::move(observer);
    if (!m_writeObserver) {
        sqlite3_update_hook(m_db, nullptr, nullptr);
        return;
    }
    sqlite3_update_hook(
        m_db,
        [](void *self, int, const char *, const char *table, sqlite3_int64 rowid) {
            // A statement writes the rows of one table or two: their names made once.
            auto *store = static_cast<TStore *>(self);
            if (store->m_observedTable != table) {
                store->m_observedTable = table;
                store->m_observedTableName = QString::fromUtf8(table);
            }
            store->m_writeObserver(store->m_observedTableName, rowid);
        },
        this);
}

// ---------------------------------------------------------------- substring search

namespace {

// The trigram tokenizer stops reading a text at U+0000, and SQL cannot replace that
// character (replace() takes it for an empty pattern). The index therefore sees such a
// text only up to its first U+0000, and a small partial index names the rows that hold
// one: they are candidates for every needle.
QString holdsNul(const QString &columnSql)
{
    return QStringLiteral("instr(CAST(%1 AS BLOB), x'00') > 0").arg(columnSql);
}

QString nulIndexName(const QString &table, const QString &column)
{
    return TStore::textIndexName(table, column) + QStringLiteral("_nul");
}

// Trigrams a query asks for at most. The index reads the whole list of rows of every
// trigram asked for, and a trigram of common letters is in nearly every description: a
// few rare ones find almost the same candidates at a fraction of the reading. Fewer
// trigrams can only add candidates, never lose one.
constexpr int kMaxQueryTrigrams = 4;

// How common a character is in English text, in tenths of a percent (letters of either
// case alike); what the table does not know counts as rare.
int characterFrequency(uint c)
{
    static constexpr int kLetters[26] = {82, 15, 28, 43, 127, 22, 20, 61, 70, 2, 8, 40, 24,
                                         67, 75, 19, 1, 60, 63, 91, 28, 10, 24, 2, 20, 1};
    if (c >= 'A' && c <= 'Z')
        c += 'a' - 'A';
    if (c >= 'a' && c <= 'z')
        return kLetters[c - 'a'];
    if (c == ' ')
        return 180;
    if (c == '.' || c == ',' || (c >= '0' && c <= '9'))
        return 10;
    return 3;
}

} // namespace

QString TStore::textIndexName(const QString &table, const QString &column)
{
    return table + u'_' + column + QStringLiteral("_search");
}

bool TStore::hasTextIndex(const QString &table, const QString &column) const
{
    if (!hasTable(textIndexName(table, column)))
        return false;
    return hasSchemaObject("index", nulIndexName(table, column));
}

bool TStore::hasSchemaObject(const char *type, const QString &name) const
{
    TQuery q(const_cast<TStore *>(this), QStringLiteral("SELECT 1 FROM sqlite_schema WHERE type = ? AND name = ?"));
    q->bindAll({QString::fromLatin1(type), name});
    return q->step();
}

QString TStore::textIndexCandidates(const QString &table, const QString &column)
{
    return QStringLiteral("SELECT rowid FROM %1(?) UNION ALL SELECT rowid FROM %2 WHERE %3")
        .arg(quoteIdentifier(textIndexName(table, column)), quoteIdentifier(table), holdsNul(quoteIdentifier(column)));
}

void TStore::createTextIndex(const QString &table, const QString &column, const Progress &progress)
{
    TStoreTransaction tx(this);
    const QString name = textIndexName(table, column);
    const QString idx = quoteIdentifier(name);
    const QString tbl = quoteIdentifier(table);
    const QString col = quoteIdentifier(column);
    // Contentless: the index holds trigrams and row ids, no copy of the text. Without
    // positions (detail=none) it stays a fraction of the text's size; a query then finds
    // rows that hold all of a needle's trigrams anywhere, which the caller confirms.
    exec(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS %1 USING fts5(%2, content='', tokenize='trigram',"
                        " detail=none, columnsize=0)")
             .arg(idx, col));
    exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3) WHERE %4")
             .arg(quoteIdentifier(nulIndexName(table, column)), tbl, col, holdsNul(col)));
    if (hasSchemaObject("trigger", name + QStringLiteral("_insert"))) {
        // Only the partial index was missing; the text index is filled and kept.
        tx.commit();
        return;
    }
    // Filling the index before the triggers exist lets it take the rows in large steps.
    qint64 low = 0, high = -1;
    {
        // Apart: min() and max() in one query make SQLite read the whole table.
        TQuery range(this, QStringLiteral("SELECT (SELECT min(rowid) FROM %1), (SELECT max(rowid) FROM %1)")
                             .arg(tbl));
        if (range->step() && !range->isNull(0)) {
            low = range->int64(0);
            high = range->int64(1);
        }
    }
    const qint64 step = 20000;
    const QString fill = QStringLiteral("INSERT INTO %1 (rowid, %2) SELECT rowid, %2 FROM %3 WHERE rowid BETWEEN ? AND ?")
                             .arg(idx, col, tbl);
    for (qint64 from = low; from <= high; from += step) {
        if (progress)
            progress(from - low, high - low + 1);
        TQuery q(this, fill);
        q->bind(1, from);
        q->bind(2, std::min(high, from + step - 1));
        q->step();
    }
    const QString insertNew = QStringLiteral("INSERT INTO %1 (rowid, %2) VALUES (new.rowid, new.%2);").arg(idx, col);
    const QString deleteOld =
        QStringLiteral("INSERT INTO %1 (%1, rowid, %2) VALUES ('delete', old.rowid, old.%2);").arg(idx, col);
    auto trigger = [&](const char *suffix, const QString &when, const QString &body) {
        exec(QStringLiteral("CREATE TRIGGER %1 AFTER %2 ON %3 BEGIN %4 END")
                 .arg(quoteIdentifier(name + QLatin1String(suffix)), when, tbl, body));
    };
    trigger("_insert", QStringLiteral("INSERT"), insertNew);
    trigger("_delete", QStringLiteral("DELETE"), deleteOld);
    trigger("_update", QStringLiteral("UPDATE OF %1").arg(col), deleteOld + u' ' + insertNew);
    tx.commit();
    if (progress)
        progress(high - low + 1, high - low + 1);
}

QString TStore::textIndexQuery(const QString &needle)
{
    const QList<uint> chars = needle.toUcs4();
    if (chars.size() < 3 || chars.contains(0u))
        return QString();
    // The trigrams least likely to be common, by the product of their characters'
    // frequencies; the first of equals.
    struct Trigram {
        double commonness;
        qsizetype at;
    };
    std::vector<Trigram> trigrams;
    for (qsizetype at = 0; at + 3 <= chars.size(); ++at)
        trigrams.push_back({double(characterFrequency(chars[at])) * characterFrequency(chars[at + 1])
                                * characterFrequency(chars[at + 2]),
                            at});
    std::stable_sort(trigrams.begin(), trigrams.end(),
                     [](const Trigram &a, const Trigram &b) { return a.commonness < b.commonness; });
    QStringList terms;
    for (const Trigram &t : trigrams) {
        if (terms.size() == kMaxQueryTrigrams)
            break;
        QString term = QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData() + t.at), 3);
        term.replace(u'"', QStringLiteral("\"\""));
        term = u'"' + term + u'"';
        if (!terms.contains(term, Qt::CaseInsensitive))
            terms << term;
    }
    return terms.join(QStringLiteral(" AND "));
}

void TStore::interrupt()
{
    m_interrupted.store(true);
    sqlite3_interrupt(m_db);
}

void TStore::clearInterrupt()
{
    m_interrupted.store(false);
}

std::pair<qint64, qint64> TStore::contentStamp()
{
    TQuery q(this, QStringLiteral("PRAGMA data_version"));
    const qint64 version = q->step() ? q->int64(0) : 0;
    return {version, rowsWritten()};
}

qint64 TStore::rowsWritten() const
{
    return qint64(sqlite3_total_changes64(m_db));
}

void TStore::setIndexStatistics(const QString &table, const QString &index, const QList<qint64> &rows)
{
    if (!hasTable(QStringLiteral("sqlite_stat1")))
        exec(QStringLiteral("ANALYZE sqlite_schema"));
    QStringList numbers;
    for (qint64 n : rows)
        numbers << QString::number(std::max<qint64>(n, 1));
    TQuery del(this, QStringLiteral("DELETE FROM sqlite_stat1 WHERE tbl = ? AND idx = ?"));
    del->bindAll({table, index});
    del->step();
    TQuery ins(this, QStringLiteral("INSERT INTO sqlite_stat1 (tbl, idx, stat) VALUES (?, ?, ?)"));
    ins->bindAll({table, index, numbers.join(u' ')});
    ins->step();
}

void TStore::begin()
{
    endRead();   // a write cannot start inside a read transaction
    if (m_txDepth++ == 0) {
        try {
            exec(QStringLiteral("BEGIN IMMEDIATE"));
        } catch (...) {
            m_txDepth = 0;
            throw;
        }
        // Looked at with the write lock held: an update holds the old store's write lock
        // while it puts the new one in place, so a write either ends before that or finds
        // the file gone here, never lands in a file nobody will read again.
        if (fileWasReplaced()) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            m_txDepth = 0;
            throw EStoreReplaced(replacedMessage());
        }
    }
}

void TStore::commit()
{
    if (m_txDepth <= 0)
        return;
    if (m_txDepth == 1) {
        exec(QStringLiteral("COMMIT"));   // a failed commit leaves the transaction open
    }
    --m_txDepth;
}

void TStore::rollback()
{
    if (m_txDepth <= 0)
        return;
    if (--m_txDepth == 0 && !sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void TStore::beginRead()
{
    if (m_txDepth > 0 || m_reading || !sqlite3_get_autocommit(m_db))
        return;
    if (sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK)
        m_reading = true;
}

void TStore::endRead()
{
    if (!m_reading)
        return;
    m_reading = false;
    sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
}


QString TStore::meta(const QString &key) const
{
    if (!hasTable(QLatin1String(kMetaTable)))
        return QString();
    TQuery q(const_cast<TStore *>(this),
             QStringLiteral("SELECT value FROM %1 WHERE key=?").arg(QLatin1String(kMetaTable)));
    q->bind(1, key);
    return q->step() ? q->text(0) : QString();
}

void TStore::setMeta(const QString &key, const QString &value)
{
    TQuery q(this, QStringLiteral("INSERT OR REPLACE INTO %1 (key, value) VALUES (?, ?)").arg(QLatin1String(kMetaTable)));
    q->bindAll({key, value});
    q->step();
}

QVariant TStore::toStoreValue(const QVariant &v, TFieldType t)
{
    if (v.isNull() || !v.isValid())
        return QVariant();
    if (!hasOwnForm(t))
        return v;
    switch (t) {
    case TFieldType::ftBoolean:
        return QVariant(booleanForm(v.toBool()));
    case TFieldType::ftDate:
        if (v.typeId() == QMetaType::QDate)
            return dateForm(v.toDate());
        if (v.typeId() == QMetaType::QDateTime)
            return dateForm(v.toDateTime().date());
        return v;
    case TFieldType::ftTime:
        if (v.typeId() == QMetaType::QTime)
            return timeForm(v.toTime());
        return v;
    case TFieldType::ftDateTime:
        if (v.typeId() == QMetaType::QDateTime)
            return dateTimeForm(v.toDateTime());
        if (v.typeId() == QMetaType::QDate)
            return dateTimeForm(v.toDate().startOfDay());
        return v;
    default:
        return v;
    }
}

// ---------------------------------------------------------------- TStoreTransaction

TStoreTransaction::~TStoreTransaction()
{
    if (!m_done)
        m_store->rollback();
}

void TStoreTransaction::commit()
{
    m_store->commit();
    m_done = true;
}

TWorkConnection::TWorkConnection(TWorkControl &control, TStore *store)
    : m_store(store), m_interrupt(control.onCancel([store] { store->interrupt(); }))
{
}

TWorkConnection::~TWorkConnection()
{
    // A cancel meant for this work does not outlast it.
    m_interrupt = TWorkControl::TInterrupt();
    m_store->clearInterrupt();
}
