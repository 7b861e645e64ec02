// A table of a catalog database: the dataset that reads and writes one table of the
// engine's store, in the order of one of its indexes, optionally restricted to the
// records that belong to a master dataset's current record.
#pragma once

#include "db/dataset.h"

#include <QHash>
#include <QString>
#include <memory>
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
    QString readOnlyReason() const override;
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
    bool storeFindText(bool forward, const Row &anchor, int column, const TTextMatcher &matcher, Row *found) override;
    void storeBeginBatch() override;
    void storeEndBatch() override;
    void refreshView() override;

private:
    friend class TMasterLink;
    void masterChanged();
    // The key values of the master's current record; false when it has none (no master,
    // closed or empty), which makes this view empty.
    bool readMasterValues(std::vector<QVariant> &values) const;

    // One stretch of the view in one query: a condition on the key (and the row id, which
    // breaks ties) and the direction to read in.
    struct Segment {
        QString where;
        std::vector<QVariant> params;
        bool descending;
    };
    std::vector<Segment> segments(Fetch how, const Row *anchor, const QVariant &key) const;
    // The view's condition (master, filter), and seg's when given: appends their values
    // to params in order and, when where is given, writes the SQL text there.
    void condition(const Segment *seg, std::vector<QVariant> &params, QString *where) const;
    QString orderBy(bool descending) const;
    std::vector<Row> runSelect(const Segment &seg, int limit);
    QString selectList() const;
    // The id and the key of the row a query that selects "rowid, key, ..." stands on; the
    // other values of row are left as they are (only a row's place in the order is wanted).
    void readKeyRow(const TStatement &s, Row &row) const;

    QString m_databaseName, m_tableName, m_indexName, m_indexFieldNames, m_masterFields;
    bool m_readOnly = false;
    std::shared_ptr<TDatabase> m_db;
    QString m_sqlTable;
    struct Column { QString name; TFieldType type; int size; bool blob; };
    std::vector<Column> m_columns;
    int m_keyColumn = -1;
    bool m_keyNoCase = false;
    std::unique_ptr<TMasterLink> m_masterLink;
    std::vector<int> m_masterColumns;
    std::vector<QVariant> m_masterValues;
    bool m_masterEmpty = false;
    std::unique_ptr<TFilterExpr> m_filterExpr;
    QString m_filterSql;
    std::vector<QVariant> m_filterParams;
    mutable QHash<QString, QVariant> m_lookupCache;
    QHash<QString, QString> m_sqlCache;
    QHash<QByteArray, TStatement *> m_updates;   // owned by the store's statement cache
};
