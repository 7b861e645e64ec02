// The engine's store: one SQLite database per catalog folder. Every table keeps its field
// declarations (kinds and sizes, which SQLite's loose typing would lose) and its indexes
// in two tables of our own.
#pragma once

#include "db/dbtypes.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

struct sqlite3;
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

class TStore;

// A prepared statement; values are bound and read as QVariant in the store's forms.
class TStatement
{
public:
    TStatement(TStore *store, sqlite3_stmt *stmt) : m_store(store), m_stmt(stmt) {}
    ~TStatement();
    TStatement(const TStatement &) = delete;
    TStatement &operator=(const TStatement &) = delete;

    void reset();
    void bind(int index, const QVariant &v);   // 1-based
    void bindAll(const std::vector<QVariant> &values, int first = 1);
    bool step();                              // true while a row is available
    int columnCount() const;
    bool isNull(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    QByteArray blob(int column) const;
    // A column in the value form of a field of type t.
    QVariant value(int column, TFieldType t) const;
    sqlite3_stmt *handle() const { return m_stmt; }

private:
    TStore *m_store;
    sqlite3_stmt *m_stmt;
};

class TStore
{
public:
    ~TStore();
    TStore(const TStore &) = delete;
    TStore &operator=(const TStore &) = delete;

    // The store file for a catalog folder: beside the tables when the folder is writable,
    // else in the user's cache folder.
    static QString pathForFolder(const QString &folder);
    // Opens an existing store; with create, makes an empty one when missing.
    // Throws EDatabaseError naming the file and the reason.
    static std::unique_ptr<TStore> open(const QString &path, bool create = false);

    const QString &path() const { return m_path; }
    bool readOnly() const { return m_readOnly; }
    sqlite3 *handle() const { return m_db; }

public: // schema
    void createTable(const QString &name, const QList<TFieldDef> &fields, const QList<TIndexDef> &indexes = {});
    void createIndexes(const QString &table, const QList<TIndexDef> &indexes);
    bool hasTable(const QString &name) const;
    QList<TFieldDef> tableFields(const QString &name) const;
    QList<TIndexDef> tableIndexes(const QString &name) const;
    QStringList tableNames() const;

public: // statements
    // Cached by SQL text; the statement is reset when handed out.
    TStatement *prepare(const QString &sql);
    void exec(const QString &sql);
    void check(int rc, const QString &what) const;   // throws on an SQLite error code

    // Inserts rows in the given column order; values in the store's forms.
    void insertRow(const QString &table, const QList<TFieldDef> &fields, const std::vector<QVariant> &row);

public: // transactions: nested calls join the outer one
    void begin();
    void commit();
    void rollback();
    bool inTransaction() const { return m_txDepth > 0; }
    // A read transaction around several reads; does nothing inside a write transaction.
    void beginRead();
    void endRead();
    // A batch keeps one transaction open across many writes and commits it every quarter
    // of a second, so that a long walk of posts costs one commit per batch, not per post.
    void beginBatch();
    void batchTick();   // after each write
    void endBatch();    // commits; on failure rolls back and throws

public: // meta data
    QString meta(const QString &key) const;
    void setMeta(const QString &key, const QString &value);

    static QString quoteIdentifier(const QString &name);
    // The store's form of a value of a field of type t (dates as ISO text, booleans 0/1).
    static QVariant toStoreValue(const QVariant &v, TFieldType t);

private:
    TStore() = default;
    void ensureSchemaTables();

    QString m_path;
    sqlite3 *m_db = nullptr;
    bool m_readOnly = false;
    int m_txDepth = 0;
    int m_batchDepth = 0;
    bool m_reading = false;
    qint64 m_batchStarted = 0;
    QHash<QString, TStatement *> m_cache;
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
