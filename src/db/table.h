// A table of a catalog database: the dataset that reads and writes one table of the
// engine's store, in the order of one of its indexes, optionally restricted to the
// records that belong to a master dataset's current record.
#pragma once

#include "db/dataset.h"
#include "db/flagmask.h"
#include "db/session.h"
#include "db/viewquery.h"

#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class TDatabase;
class TFilterExpr;
class TMasterLink;
class TStatement;

class TTable : public TDataSet
{
public:
    TTable();
    ~TTable() override;

public: // declaration, set before opening
    const QString &databaseName() const { return m_databaseName; }
    void setDatabaseName(const QString &alias) { m_databaseName = alias; }
    // The database the next open() reads; without one it opens the database the session
    // has open for databaseName() (TSession::database).
    void setDatabase(std::shared_ptr<TDatabase> db) { m_givenDb = std::move(db); }
    const QString &tableName() const { return m_tableName; }
    void setTableName(const QString &fileName) { m_tableName = fileName; }
    // The record order: a named index of the table, or the fields of an index.
    const QString &indexName() const { return m_indexName; }
    void setIndexName(const QString &name) { m_indexName = name; m_indexFieldNames.clear(); }
    const QString &indexFieldNames() const { return m_indexFieldNames; }
    void setIndexFieldNames(const QString &names) { m_indexFieldNames = names; m_indexName.clear(); }
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool r);
    // Restricts this table to the records whose masterFields equal those of the master's
    // current record.
    void setMasterSource(TDataSource *source);
    TDataSource *masterSource() const;
    const QString &masterFields() const { return m_masterFields; }
    void setMasterFields(const QString &fields) { m_masterFields = fields; }

    bool canModify() const override;

public: // "Prepare", as work for another thread
    // Stores false in the given boolean fields of the records of the view where they are
    // not true, with one statement in one transaction; a record whose other fields lack a
    // value that saving requires is refused, and then only the records before it in the
    // view's order are written. begin here (posts a pending record), run the job anywhere
    // (on a connection of its own), finish here.
    class TFalseFlagsJob;
    std::unique_ptr<TFalseFlagsJob> beginStoreFalseFlags(const std::vector<TField *> &flags);
    // Throws the job's error (nothing was written). Otherwise the views show the records as
    // stored now, on the last record of the view; or, when a record was refused, on that
    // record, and the result is true.
    bool finishStoreFalseFlags(TFalseFlagsJob &job);

    QString readOnlyReason() const override;
    // The view as it is now (order, master and filter), as a value that work on another
    // thread can use with a connection of its own.
    TViewQuery viewQuery() const;
    // The folder of the catalog, once open.
    QString directory() const;
    std::shared_ptr<TDatabase> database() const { return m_db; }

protected: // TDataSet
    void doOpen() override;
    void doClose() override;
    std::vector<Row> fetch(Fetch how, const Row *anchor, const QVariant &key, int limit) override;
    void fetchBlobs(const std::vector<Row *> &rows) override;
    qint64 storeInsert(Row &row, const std::vector<bool> &dirty) override;
    void storeUpdate(const Row &row, const std::vector<bool> &dirty) override;
    void storeDelete(qint64 id) override;
    qint64 storeCount() override;
    void filterChanged() override;
    bool rowPasses(const Row &row) const override;
    QVariant storeLookup(int keyColumn, const QVariant &key, int resultColumn) override;
    int keyColumn() const override { return m_keyColumn; }
    void initNewRecord(Row &row) override;
    std::unique_ptr<TFindJob> storeFindText(bool forward, const Row &anchor, int column,
                                            const TTextMatcher &matcher) override;
    void refreshView() override;

private:
    friend class TMasterLink;
    class FindJob;
    void masterChanged();
    // The key values of the master's current record; false when it has none (no master,
    // closed or empty), which makes this view empty.
    bool readMasterValues(std::vector<QVariant> &values) const;

    using Segment = TViewQuery::Segment;
    std::vector<Segment> segments(Fetch how, const Row *anchor, const QVariant &key) const;
    // The view's condition (master, filter), and seg's when given: appends their values
    // to params in order and, when where is given, writes the SQL text there.
    // byMask: the filter's rows as read through the flag mask (CompiledFilter::maskSql).
    void condition(const Segment *seg, std::vector<QVariant> &params, QString *where, bool byMask = false) const;
    QString orderBy(bool descending) const { return m_order.orderBy(descending); }
    std::vector<Row> runSelect(const Segment &seg, int limit);
    QString selectList() const;
    bool hasTextIndex(int column) const;

    QString m_databaseName, m_tableName, m_indexName, m_indexFieldNames, m_masterFields;
    bool m_readOnly = false;
    std::shared_ptr<TDatabase> m_givenDb;
    std::shared_ptr<TDatabase> m_db;   // the one open
    QString m_sqlTable;
    TViewQuery m_order;   // the table and its order; no condition
    mutable QHash<int, bool> m_textIndexed;
    struct Column { QString name; TFieldType type; int size; bool blob; };
    std::vector<Column> m_columns;
    // The columns' types and which are blobs (read on demand), as a row is read.
    std::vector<TFieldType> m_columnTypes;
    std::vector<bool> m_blobColumns;
    int m_keyColumn = -1;
    bool m_keyNoCase = false;
    std::unique_ptr<TMasterLink> m_masterLink;
    std::vector<int> m_masterColumns;
    std::vector<QVariant> m_masterValues;
    bool m_masterEmpty = false;
    // A filter's text checked and turned into SQL, once per text: the window switches among
    // a few filters again and again.
    struct CompiledFilter {
        std::shared_ptr<const TFilterExpr> expr;
        QString sql;
        std::vector<QVariant> params;
        // The same rows as read through the flag mask: the filter's other terms and the
        // test of the mask, with their values. Empty when the filter asks for no flag of
        // the mask, or asks in a way the mask cannot answer (under an OR or a NOT).
        QString maskSql;
        std::vector<QVariant> maskParams;
        quint32 wanted = 0;      // the mask bits the filter asks for
        int masks = 0;           // how many masks have all of them
        bool grouped = false;    // a term asks for the mask's group to equal groupValue
        QVariant groupValue;
        bool maskOnly = true;    // no other term than these
        quint64 id = 0;          // tells the queries of one compiled filter from another's
        // How many rows the filter's scope has and how many of them pass, from the counts
        // as read the estimated-th time (0: not yet).
        mutable quint64 estimated = 0;
        mutable qint64 scopeRows = 0, passingRows = 0;
    };
    CompiledFilter compileFilter() const;
    // How many rows the filter's scope has and how many of them pass, from the mask's
    // counts as they are now; the filter in effect must have a mask part.
    void estimateFlagFilter();
    // The mask's counts, read again when the store changed.
    void refreshFlagCounts();
    // How many records of the view have one of these flags not true, from the counts; -1
    // when the counts cannot tell.
    qint64 expectedRewrites(const std::vector<TField *> &flags);
    // Whether a fetch of limit rows reads the rows through the flag mask.
    bool readsByMask(int limit) const;
    std::shared_ptr<const CompiledFilter> m_filter;   // the filter in effect; none when off
    QHash<QString, std::shared_ptr<const CompiledFilter>> m_filterCache;   // by the filter's text
    // The table's flag mask, when its store keeps one whose indexes this view's order can
    // use, and where its flags and group are among this table's columns (-1: not a field).
    std::optional<TFlagMaskDef> m_flagMask;
    std::vector<int> m_flagColumns;
    int m_groupColumn = -1;
    TFlagMask::Table m_flagCounts;
    quint64 m_flagCountsGeneration = 0;   // counts read so far; 0: none yet
    std::pair<qint64, qint64> m_flagCountsStamp;   // the store's when they were read
    qint64 m_flagCountsWritten = -1;               // the rows this connection had written then
    qint64 m_flagCountsChecked = 0;                // when the store was last asked, ms
    quint64 m_filterSerial = 0;
    mutable QString m_selectList;
    mutable QHash<QString, QVariant> m_lookupCache;
    // The SQL of a fetch: its segment's shape, the filter and the way the rows are read.
    struct SqlKey {
        QString where;
        quint64 filter;   // CompiledFilter::id, 0 without a filter
        bool descending;
        bool byMask;
        bool operator==(const SqlKey &o) const
        {
            return filter == o.filter && descending == o.descending && byMask == o.byMask && where == o.where;
        }
        friend size_t qHash(const SqlKey &k, size_t seed = 0)
        {
            return qHashMulti(seed, k.where, k.filter, k.descending, k.byMask);
        }
    };
    QHash<SqlKey, QString> m_sqlCache;
    QHash<QByteArray, QString> m_updates;   // the statement of each set of changed columns
};

// The work of TTable::beginStoreFalseFlags.
class TTable::TFalseFlagsJob
{
public:
    struct Column {
        QString name;   // as SQL
        TFieldType type;
    };
    TFalseFlagsJob(std::shared_ptr<TDatabase> db, TViewQuery view, std::vector<QString> flags,
                   std::vector<Column> required, int keyColumn, size_t columns, QString readOnlyReason);
    qint64 written() const { return m_written; }   // records rewritten, once finished
    // On any thread; progress counts the records rewritten of those to rewrite.
    void run(TWorkControl &control);

private:
    friend class TTable;
    std::shared_ptr<TDatabase> m_db;
    TViewQuery m_view;
    std::vector<QString> m_flags;     // as SQL
    std::vector<Column> m_required;
    int m_keyColumn;
    size_t m_columns;
    qint64 m_expected = -1;           // records to rewrite, as the counts tell; -1: unknown
    qint64 m_written = 0;
    bool m_refused = false;
    Row m_refusedRow;                 // its id and key
    QString m_readOnly;               // why nothing can be written; empty when it can
};
