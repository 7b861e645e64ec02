// The engine's store: one SQLite database per catalog folder. Every table keeps its field
// declarations (kinds and sizes, which SQLite's loose typing would lose) and its indexes
// in two tables of our own.
//
// This header is the whole boundary to SQLite: nothing outside store.cpp includes
// SQLite's header or sees its types. A store object is one connection and is used by one thread;
// the same file can be opened again, on another thread, as another TStore.
#pragma once

#include "db/dbtypes.h"
#include "db/work.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;        // SQLite's own types; only store.cpp looks inside
struct sqlite3_stmt;

struct TFieldDef {
    QString name;
    TFieldType type = TFieldType::ftString;
    int size = 0;
};

struct TIndexDef {
    QString name;             // "" for the table's primary order
    QString field;            // one field; the row's id breaks ties
    bool caseInsensitive = false;
};

// A column's value as an index orders it: blanks, then numbers, then text (by the index's
// collation). Lets a scan that reads in storage order pick the first match in index order.
struct TStoreKey {
    enum class Kind : quint8 { Null, Number, Text };
    Kind kind = Kind::Null;
    double number = 0;
    QByteArray text;   // UTF-8
    qint64 id = 0;     // the row's id breaks ties

    // <0, 0, >0 as a is before, equal to, after b; noCase orders text as COLLATE NOCASE.
    static int compare(const TStoreKey &a, const TStoreKey &b, bool noCase);
    // The same for two texts alone (UTF-8), as the BINARY or NOCASE collation orders them.
    static int compareText(QByteArrayView a, QByteArrayView b, bool noCase);
};

// How the store keeps one value of a row, as a statement reads it.
enum class TStoreValueKind : quint8 { Null, Integer, Real, Text, Blob };

// A column read in the least it takes to make its field value later: a number as a
// number, a text or blob as its bytes (which belong to the statement until its next step).
// TStatement::cell and TStatement::cellValue are value() in two steps.
struct TStoreCell {
    enum class Kind : quint8 { Null, Integer, Real, Boolean, Text, Blob };
    Kind kind = Kind::Null;
    union {
        qint64 integer = 0;
        double real;
    };
    QByteArrayView bytes;
};

class TStore;

// A prepared statement, owned by its store's statement cache. Values are bound and read
// in the store's forms: a field value goes in through bind(index, value, type) or the
// binder of its kind and comes back through value(column, type). These are the one place
// that knows how each kind is kept (dates as ISO text, booleans as 0/1, memos as text,
// binary kinds as blobs).
class TStatement
{
public:
    ~TStatement();
    TStatement(const TStatement &) = delete;
    TStatement &operator=(const TStatement &) = delete;

public: // binding, 1-based
    void bind(int index, const QVariant &v);                  // by the value's own type
    void bind(int index, const QVariant &v, TFieldType t);    // a field value, in the store's form
    void bindAll(const std::vector<QVariant> &values, int first = 1);
    // A value of a known kind, in the store's form, without a QVariant on the way (an
    // import binds millions of them).
    void bindNull(int index);
    void bindInteger(int index, qint64 v);
    void bindReal(int index, double v);
    void bindBoolean(int index, bool v);
    void bindText(int index, const QString &v);   // strings and memos
    void bindBytes(int index, const QByteArray &v);
    void bindUtf8(int index, QByteArrayView utf8);   // text already in UTF-8
    // The same without a copy: the bytes stay as they are until the statement has run, and
    // are bound again before it runs once more.
    void bindUtf8Kept(int index, QByteArrayView utf8);
    void bindDate(int index, QDate v);
    void bindDate(int index, int year, int month, int day);   // a valid date's parts
    void bindTime(int index, QTime v);
    void bindDateTime(int index, const QDateTime &v);

public: // running
    bool step();                 // true while a row is available; throws on an error
    void reset();                // ready to run again (TQuery does it); the values stay bound
    int changes() const;         // rows the last finished step inserted, updated or deleted
    qint64 lastInsertId() const; // the row id of the connection's last insert
    QString sql() const;

public: // the current row, 0-based columns
    int columnCount() const;
    bool isNull(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    // The text as UTF-8, without a copy: valid until the next step or reset.
    QByteArrayView utf8(int column) const;
    QByteArray blob(int column) const;
    // The column as the store keeps it: its kind, and for text and blobs its bytes without
    // a copy (valid until the next step or reset).
    TStoreValueKind kind(int column) const;
    QByteArrayView bytes(int column) const;
    // Whether a column of this row holds the same value as a column of another statement's
    // row: the same kind (integers and reals compare as numbers) and the same bytes.
    bool sameValue(int column, const TStatement &other, int otherColumn) const;
    // A column in the value form of a field of type t.
    QVariant value(int column, TFieldType t) const;
    TStoreCell cell(int column, TFieldType t) const;
    static QVariant cellValue(const TStoreCell &cell, TFieldType t);
    TStoreKey key(int column, qint64 id) const;

private:
    friend class TStore;
    TStatement(TStore *store, sqlite3_stmt *stmt) : m_store(store), m_stmt(stmt) {}
    void clearBindings();
    void checkBind(int rc);
    bool stepOnce();

    friend class TQuery;
    TStore *m_store;
    sqlite3_stmt *m_stmt;
    int m_users = 0;          // TQuery scopes using it: the cache keeps it while any is open
    quint64 m_lastUse = 0;    // for the cache's choice of the least recently used
};

// A cached statement in use for one scope: reset when the scope ends, on every path, so
// that it keeps no read snapshot open and can run again. Callers never reset by hand.
class TQuery
{
public:
    TQuery(TStore *store, const QString &sql);
    explicit TQuery(TStatement *statement) : m_s(statement) { ++m_s->m_users; }
    ~TQuery()
    {
        m_s->reset();
        --m_s->m_users;
    }
    TQuery(const TQuery &) = delete;
    TQuery &operator=(const TQuery &) = delete;

    TStatement *operator->() const { return m_s; }
    TStatement &operator*() const { return *m_s; }

private:
    TStatement *m_s;
};

class TStore
{
public:
    ~TStore();
    TStore(const TStore &) = delete;
    TStore &operator=(const TStore &) = delete;

    // Opens an existing store; with create, makes an empty one when missing. Each call is a
    // connection of its own. Throws EDatabaseError naming the file and the reason.
    static std::unique_ptr<TStore> open(const QString &path, bool create = false);
    // Opens an existing store to read it only: nothing is set up and nothing can be written
    // through it, so the file keeps every byte (another program may be using it). It still
    // shares the store's log with other programs and leaves no file behind. Throws as
    // open() does.
    static std::unique_ptr<TStore> openForReading(const QString &path);
    // The meta data of the store at path, read on a connection of its own that sets
    // nothing up (cheap enough for every start); none when the file is not a readable store.
    static std::optional<QHash<QString, QString>> readMeta(const QString &path);
    // Folds the write-ahead log of the store at path into its file, so that the file alone
    // holds the data; false when another connection is using the store.
    static bool foldLog(const QString &path);

    const QString &path() const { return m_path; }
    bool readOnly() const { return m_readOnly; }
    // True when the file this connection opened was renamed or deleted since (a catalog
    // update put another store in its place): the connection must not be written through.
    // Every write checks it once it holds the write lock, and throws EDatabaseError with
    // replacedMessage() instead of writing into a file nobody will read again.
    bool fileWasReplaced() const;
    static QString replacedMessage();
    // Whether this connection and other have the same file open (as told when each was
    // opened); false when that cannot be told.
    bool sameFileAs(const TStore &other) const;

public: // schema
    void createTable(const QString &name, const QList<TFieldDef> &fields, const QList<TIndexDef> &indexes = {});
    void createIndexes(const QString &table, const QList<TIndexDef> &indexes);
    bool hasTable(const QString &name) const;
    QList<TFieldDef> tableFields(const QString &name) const;
    QList<TIndexDef> tableIndexes(const QString &name) const;
    QStringList tableNames() const;

public: // statements
    // Cached by SQL text and owned by the store; reset and without values when handed out.
    // Use it through a TQuery, which resets it again when done. The cache keeps the
    // kStatementCacheSize statements used last: one prepared earlier may be finalized by a
    // later prepare() unless a TQuery holds it or it is under way (stepped, not reset).
    TStatement *prepare(const QString &sql);
    static constexpr int kStatementCacheSize = 128;
    int cachedStatements() const { return int(m_cache.size()); }
    void exec(const QString &sql);

    // Inserts a row in the given column order; values in their fields' forms.
    void insertRow(const QString &table, const QList<TFieldDef> &fields, const std::vector<QVariant> &row);

    // Called for every row this connection inserts, updates or deletes (not for other
    // connections' writes); an empty function stops it.
    using WriteObserver = std::function<void(const QString &table, qint64 rowid)>;
    void setWriteObserver(WriteObserver observer);

public: // substring search
    // A trigram index over a text column, for substring searches. Triggers on the table
    // keep it current, so every connection's writes do. The rows already there are indexed
    // now; progress(done, total), when given, hears of that now and then, and an exception
    // it throws stops it (run it inside a transaction to keep nothing then).
    using Progress = std::function<void(qint64 done, qint64 total)>;
    void createTextIndex(const QString &table, const QString &column, const Progress &progress = {});
    bool hasTextIndex(const QString &table, const QString &column) const;
    // The index as a table-valued function: "SELECT rowid FROM <name>(?)" with a query from
    // textIndexQuery() gives the rows whose text may hold the needle, in rowid order; it
    // reads a text only up to a U+0000 (textIndexCandidates adds the rows holding one).
    static QString textIndexName(const QString &table, const QString &column);
    // "SELECT rowid ..." of every row that may hold the needle bound as its one value (a
    // query from textIndexQuery()), in no particular order; rows may come twice.
    static QString textIndexCandidates(const QString &table, const QString &column);
    // The query that finds every row whose text holds needle (and some that do not: each
    // must be confirmed), letters A to Z compared in either case. Empty when the index
    // cannot answer for that needle: shorter than three characters, or holding a character
    // the index does not keep.
    static QString textIndexQuery(const QString &needle);

    // SQL that holds where the column (as SQL) holds what a field of type t reads as no
    // value (value() gives none): blank, or for a date a text that is no date.
    static QString readsAsNoneSql(const QString &column, TFieldType t);

    // Makes the statement this connection runs stop with an error soon, and any started
    // until clearInterrupt(). May be called from any thread while the connection is open.
    void interrupt();
    void clearInterrupt();

    // Differs from every value it had before whenever what the store holds may have changed
    // since: another connection committed, or this one wrote a row. A statement's work.
    std::pair<qint64, qint64> contentStamp();
    // The rows this connection has inserted, updated or deleted since it was opened
    // (triggers' rows too); no statement's work.
    qint64 rowsWritten() const;

    // Statistics for the query planner: for an index, the rows of the table, then the rows
    // that share a value of its first column, of its first two, and so on (as ANALYZE
    // would write them). Takes effect for connections opened afterwards.
    void setIndexStatistics(const QString &table, const QString &index, const QList<qint64> &rows);

public: // transactions: nested calls join the outer one
    void begin();
    void commit();
    void rollback();
    bool inTransaction() const { return m_txDepth > 0; }
    // A read transaction around several reads; does nothing inside a write transaction.
    void beginRead();
    void endRead();

public: // meta data
    QString meta(const QString &key) const;
    void setMeta(const QString &key, const QString &value);
    // From now on the store itself sets the meta data key to "1" whenever a row of table is
    // deleted or one of columns of a row is changed, by whatever connection.
    void markChanges(const QString &table, const QStringList &columns, const QString &key);

    static QString quoteIdentifier(const QString &name);
    // The store's form of a value of a field of type t (dates as ISO text, booleans 0/1),
    // as comparisons with stored values need it.
    static QVariant toStoreValue(const QVariant &v, TFieldType t);

private:
    friend class TStatement;
    TStore() = default;
    void ensureSchemaTables();
    void addFunctions();
    // Throws the error of an SQLite result code for the user; the SQL goes to the log.
    void check(int rc, const QString &sql) const;

    QString m_path;
    sqlite3 *m_db = nullptr;
    std::atomic<bool> m_interrupted{false};
    bool m_readOnly = false;
    // The file the connection opened (device and inode); 0 when it could not be told.
    quint64 m_device = 0, m_inode = 0;
    int m_txDepth = 0;
    bool m_reading = false;
    bool hasSchemaObject(const char *type, const QString &name) const;   // "index", "trigger"
    // Drops the least recently used statements that nothing uses until the cache fits.
    void trimCache();

    QHash<QString, TStatement *> m_cache;
    quint64 m_useClock = 0;
    WriteObserver m_writeObserver;
    QByteArray m_observedTable;       // the table of the last row observed
    QString m_observedTableName;
};

// Commits on commit(), rolls back when destroyed without it (also when an error passes).
class TStoreTransaction
{
public:
    explicit TStoreTransaction(TStore *store) : m_store(store) { m_store->begin(); }
    ~TStoreTransaction();
    void commit();
    TStoreTransaction(const TStoreTransaction &) = delete;
    TStoreTransaction &operator=(const TStoreTransaction &) = delete;

private:
    TStore *m_store;
    bool m_done = false;
};

// One read transaction around the reads of a scope.
class TStoreRead
{
public:
    explicit TStoreRead(TStore *store) : m_store(store) { m_store->beginRead(); }
    ~TStoreRead() { m_store->endRead(); }
    TStoreRead(const TStoreRead &) = delete;
    TStoreRead &operator=(const TStoreRead &) = delete;

private:
    TStore *m_store;
};

// A connection that work uses for a scope: a cancel of the work stops the statement under
// way on it, and the cancel does not outlast the scope.
class TWorkConnection
{
public:
    TWorkConnection(TWorkControl &control, TStore *store);
    ~TWorkConnection();
    TWorkConnection(const TWorkConnection &) = delete;
    TWorkConnection &operator=(const TWorkConnection &) = delete;

private:
    TStore *m_store;
    TWorkControl::TInterrupt m_interrupt;
};
