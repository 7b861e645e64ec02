#include "db/dataset.h"
#include "db/datasource.h"
#include "db/filterexpr.h"
#include "db/session.h"
#include "db/store.h"

#include <QFileInfo>
#include <sqlite3.h>

// Follows the master's current record and re-restricts the detail table.
class TMasterLink : public TDataLink
{
public:
    explicit TMasterLink(TTable *detail) : m_detail(detail) {}
    bool isNonVisual() const override { return true; }

protected:
    void activeChanged() override { m_detail->masterChanged(); }
    void recordChanged(TField *field) override
    {
        if (!field || m_detail->findField(field->fieldName()))
            m_detail->masterChanged();
    }
    void layoutChanged() override { m_detail->masterChanged(); }

private:
    TTable *m_detail;
};

TTable::TTable() = default;

TTable::~TTable()
{
    m_masterLink.reset();
    close();
}

void TTable::setReadOnly(bool r)
{
    if (active())
        throw EDatabaseError(QStringLiteral("Cannot change the read-only flag of an open table"));
    m_readOnly = r;
}

void TTable::setMasterSource(TDataSource *source)
{
    if (!m_masterLink)
        m_masterLink = std::make_unique<TMasterLink>(this);
    m_masterLink->setDataSource(source);
}

TDataSource *TTable::masterSource() const
{
    return m_masterLink ? m_masterLink->dataSource() : nullptr;
}

bool TTable::canModify() const
{
    return active() && !m_readOnly && m_db && !m_db->store()->readOnly();
}

QString TTable::directory() const
{
    return m_db ? m_db->directory() : QString();
}

// ---------------------------------------------------------------- open and close

void TTable::doOpen()
{
    if (m_tableName.isEmpty())
        throw EDatabaseError(QStringLiteral("No table name given"));
    auto db = TSession::instance().openDatabase(m_databaseName);
    TStore *store = db->store();
    const QString wanted = QFileInfo(m_tableName).completeBaseName();
    QString found;
    for (const QString &name : store->tableNames())
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            found = name;
    if (found.isEmpty() || !store->hasTable(found))
        throw EDatabaseError(QStringLiteral("Cannot open table %1 in %2: the table does not exist")
                                 .arg(m_tableName, db->directory()));
    const QList<TFieldDef> defs = store->tableFields(found);

    if (fieldCount() == 0) {
        for (const TFieldDef &d : defs)
            addField(std::make_unique<TField>(d.name, d.type, d.size));
    }
    m_columns.clear();
    for (int i = 0; i < fieldCount(); ++i) {
        TField *f = field(i);
        if (f->isLookup()) {
            bindField(f, -1);
            continue;
        }
        const auto def = std::find_if(defs.begin(), defs.end(), [&](const TFieldDef &d) {
            return d.name.compare(f->fieldName(), Qt::CaseInsensitive) == 0;
        });
        if (def == defs.end())
            throw EDatabaseError(QStringLiteral("Cannot open table %1: field '%2' not found").arg(m_tableName, f->fieldName()));
        bindField(f, int(m_columns.size()));
        m_columns.push_back(Column{def->name, f->dataType(), f->size(), isBlobType(f->dataType())});
    }
    setColumnCount(int(m_columns.size()));

    auto columnOf = [&](const QString &name) {
        for (size_t c = 0; c < m_columns.size(); ++c)
            if (m_columns[c].name.compare(name, Qt::CaseInsensitive) == 0)
                return int(c);
        return -1;
    };

    m_keyColumn = -1;
    m_keyNoCase = false;
    const QList<TIndexDef> indexes = store->tableIndexes(found);
    if (!m_indexName.isEmpty()) {
        const auto ix = std::find_if(indexes.begin(), indexes.end(), [&](const TIndexDef &d) {
            return d.name.compare(m_indexName, Qt::CaseInsensitive) == 0;
        });
        if (ix == indexes.end())
            throw EDatabaseError(QStringLiteral("Cannot open table %1: index '%2' not found").arg(m_tableName, m_indexName));
        if (!ix->field.isEmpty()) {
            m_keyColumn = columnOf(ix->field);
            m_keyNoCase = ix->caseInsensitive;
        }
    } else if (!m_indexFieldNames.isEmpty()) {
        m_keyColumn = columnOf(m_indexFieldNames);
        for (const TIndexDef &d : indexes)
            if (d.field.compare(m_indexFieldNames, Qt::CaseInsensitive) == 0)
                m_keyNoCase = d.caseInsensitive;
    }
    if ((!m_indexName.isEmpty() || !m_indexFieldNames.isEmpty()) && m_keyColumn < 0 && m_indexName.isEmpty())
        throw EDatabaseError(QStringLiteral("Cannot open table %1: no index on '%2'").arg(m_tableName, m_indexFieldNames));
    if (m_keyColumn >= 0 && m_columns[size_t(m_keyColumn)].blob)
        throw EDatabaseError(QStringLiteral("Cannot open table %1: a memo cannot order the records").arg(m_tableName));

    m_masterColumns.clear();
    if (masterSource()) {
        for (const QString &name : m_masterFields.split(u';', Qt::SkipEmptyParts)) {
            const int c = columnOf(name.trimmed());
            if (c < 0)
                throw EDatabaseError(QStringLiteral("Cannot open table %1: master field '%2' not found")
                                         .arg(m_tableName, name.trimmed()));
            m_masterColumns.push_back(c);
        }
    }
    m_sqlTable = TStore::quoteIdentifier(found);
    m_db = std::move(db);
    m_lookupCache.clear();
    // The master's current record decides the first view.
    m_masterValues.clear();
    m_masterEmpty = false;
    if (!m_masterColumns.empty()) {
        TDataSet *master = masterSource()->dataSet();
        m_masterEmpty = !master || !master->active() || master->isEmpty();
        if (!m_masterEmpty) {
            for (const QString &name : m_masterFields.split(u';', Qt::SkipEmptyParts)) {
                TField *mf = master->findField(name.trimmed());
                m_masterValues.push_back(mf ? mf->value() : QVariant());
            }
        }
    }
}

void TTable::doClose()
{
    m_filterExpr.reset();
    m_filterSql.clear();
    m_filterParams.clear();
    m_lookupCache.clear();
    m_db.reset();
    TSession::instance().releaseUnused();
}

void TTable::masterChanged()
{
    if (!active() || m_masterColumns.empty())
        return;
    TDataSet *master = masterSource() ? masterSource()->dataSet() : nullptr;
    if (master && master->state() == TDataSetState::dsSetKey)
        return;
    std::vector<QVariant> values;
    bool empty = !master || !master->active() || master->isEmpty();
    if (!empty) {
        for (const QString &name : m_masterFields.split(u';', Qt::SkipEmptyParts)) {
            TField *mf = master->findField(name.trimmed());
            values.push_back(mf ? mf->value() : QVariant());
        }
    }
    if (empty == m_masterEmpty && values == m_masterValues)
        return;
    checkBrowseMode();
    m_masterEmpty = empty;
    m_masterValues = std::move(values);
    first();
}

void TTable::initNewRecord(Row &row)
{
    for (size_t i = 0; i < m_masterColumns.size() && i < m_masterValues.size(); ++i)
        row.values[size_t(m_masterColumns[i])] = m_masterValues[i];
}

// ---------------------------------------------------------------- SQL

QString TTable::selectList() const
{
    QString list = QStringLiteral("rowid");
    for (const Column &c : m_columns)
        list += c.blob ? QStringLiteral(", NULL") : QStringLiteral(", ") + TStore::quoteIdentifier(c.name);
    return list;
}

QString TTable::whereClause(std::vector<QVariant> &params) const
{
    QStringList terms;
    if (m_masterEmpty && !m_masterColumns.empty())
        return QStringLiteral("0");
    for (size_t i = 0; i < m_masterColumns.size(); ++i) {
        const QVariant &v = i < m_masterValues.size() ? m_masterValues[i] : QVariant();
        if (v.isNull())
            return QStringLiteral("0");
        const Column &c = m_columns[size_t(m_masterColumns[i])];
        terms << TStore::quoteIdentifier(c.name) + QStringLiteral(" = ?");
        params.push_back(TStore::toStoreValue(v, c.type));
    }
    if (filtered() && !m_filterSql.isEmpty()) {
        terms << m_filterSql;
        params.insert(params.end(), m_filterParams.begin(), m_filterParams.end());
    }
    return terms.isEmpty() ? QStringLiteral("1") : terms.join(QStringLiteral(" AND "));
}

std::vector<TDataSet::Row> TTable::runSelect(const QString &extraWhere, const std::vector<QVariant> &extra,
                                             bool descending, int limit)
{
    std::vector<Row> rows;
    if (limit <= 0)
        return rows;
    std::vector<QVariant> params;
    QString where = whereClause(params);
    if (!extraWhere.isEmpty())
        where += QStringLiteral(" AND ") + extraWhere;
    params.insert(params.end(), extra.begin(), extra.end());
    const QString dir = descending ? QStringLiteral(" DESC") : QString();
    QString order;
    if (m_keyColumn >= 0)
        order = TStore::quoteIdentifier(m_columns[size_t(m_keyColumn)].name)
              + (m_keyNoCase ? QStringLiteral(" COLLATE NOCASE") : QString()) + dir + QStringLiteral(", ");
    order += QStringLiteral("rowid") + dir;
    TStatement *s = m_db->store()->prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %4 LIMIT ?")
                                               .arg(selectList(), m_sqlTable, where, order));
    s->bindAll(params);
    s->bind(int(params.size()) + 1, limit);
    const int n = int(m_columns.size());
    rows.reserve(size_t(std::min(limit, 1024)));
    while (s->step()) {
        Row r;
        r.id = s->int64(0);
        r.values.resize(size_t(n));
        for (int c = 0; c < n; ++c)
            if (!m_columns[size_t(c)].blob)
                r.values[size_t(c)] = s->value(c + 1, m_columns[size_t(c)].type);
        rows.push_back(std::move(r));
    }
    s->reset();
    return rows;
}

std::vector<TDataSet::Row> TTable::fetch(Fetch how, const Row *anchor, const QVariant &key, int limit)
{
    if (m_keyColumn < 0) {
        switch (how) {
        case Fetch::First:
        case Fetch::Nearest:
            return runSelect(QString(), {}, false, limit);
        case Fetch::Last:
            return runSelect(QString(), {}, true, limit);
        case Fetch::After:
            return runSelect(QStringLiteral("rowid > ?"), {anchor->id}, false, limit);
        case Fetch::AtOrAfter:
            return runSelect(QStringLiteral("rowid >= ?"), {anchor->id}, false, limit);
        case Fetch::Before:
            return runSelect(QStringLiteral("rowid < ?"), {anchor->id}, true, limit);
        }
        return {};
    }
    const Column &kc = m_columns[size_t(m_keyColumn)];
    const QString col = TStore::quoteIdentifier(kc.name) + (m_keyNoCase ? QStringLiteral(" COLLATE NOCASE") : QString());
    // Blank keys sort first. Comparisons leave them out, so they are fetched by a second
    // query where the walk crosses them.
    auto append = [](std::vector<Row> &rows, std::vector<Row> more) {
        for (auto &r : more)
            rows.push_back(std::move(r));
    };
    switch (how) {
    case Fetch::First:
        return runSelect(QString(), {}, false, limit);
    case Fetch::Last:
        return runSelect(QString(), {}, true, limit);
    case Fetch::Nearest: {
        if (key.isNull())
            return runSelect(QString(), {}, false, limit);
        return runSelect(col + QStringLiteral(" >= ?"), {TStore::toStoreValue(key, kc.type)}, false, limit);
    }
    case Fetch::After:
    case Fetch::AtOrAfter: {
        const QVariant v = anchor->values[size_t(m_keyColumn)];
        const QString op = how == Fetch::After ? QStringLiteral(">") : QStringLiteral(">=");
        // The range term lets SQLite search the index; the second only breaks ties.
        if (!v.isNull()) {
            const QVariant sv = TStore::toStoreValue(v, kc.type);
            return runSelect(QStringLiteral("%1 >= ? AND (%1 > ? OR rowid %2 ?)").arg(col, op),
                             {sv, sv, anchor->id}, false, limit);
        }
        auto rows = runSelect(QStringLiteral("%1 IS NULL AND rowid %2 ?").arg(col, op), {anchor->id}, false, limit);
        if (int(rows.size()) < limit)
            append(rows, runSelect(col + QStringLiteral(" IS NOT NULL"), {}, false, limit - int(rows.size())));
        return rows;
    }
    case Fetch::Before: {
        const QVariant v = anchor->values[size_t(m_keyColumn)];
        if (v.isNull())
            return runSelect(QStringLiteral("%1 IS NULL AND rowid < ?").arg(col), {anchor->id}, true, limit);
        const QVariant sv = TStore::toStoreValue(v, kc.type);
        auto rows = runSelect(QStringLiteral("%1 <= ? AND (%1 < ? OR rowid < ?)").arg(col), {sv, sv, anchor->id},
                              true, limit);
        if (int(rows.size()) < limit)
            append(rows, runSelect(col + QStringLiteral(" IS NULL"), {}, true, limit - int(rows.size())));
        return rows;
    }
    }
    return {};
}

QVariant TTable::fetchBlob(qint64 id, int column)
{
    if (id == 0 || column < 0 || column >= int(m_columns.size()))
        return QVariant();
    TStatement *s = m_db->store()->prepare(QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?")
                                               .arg(TStore::quoteIdentifier(m_columns[size_t(column)].name), m_sqlTable));
    s->bind(1, id);
    QVariant v;
    if (s->step())
        v = s->value(0, m_columns[size_t(column)].type);
    s->reset();
    return v;
}

qint64 TTable::storeInsert(Row &row, const std::vector<bool> &dirty)
{
    Q_UNUSED(dirty);
    TStore *store = m_db->store();
    QStringList names, marks;
    std::vector<QVariant> params;
    for (size_t c = 0; c < m_columns.size(); ++c) {
        const Column &col = m_columns[c];
        if (col.type == TFieldType::ftAutoInc && row.values[c].isNull()) {
            TStatement *m = store->prepare(QStringLiteral("SELECT coalesce(max(%1), 0) + 1 FROM %2")
                                               .arg(TStore::quoteIdentifier(col.name), m_sqlTable));
            if (m->step())
                row.values[c] = QVariant(m->int64(0));
            m->reset();
        }
        names << TStore::quoteIdentifier(col.name);
        marks << QStringLiteral("?");
        params.push_back(TStore::toStoreValue(row.values[c], col.type));
    }
    TStatement *s = store->prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                       .arg(m_sqlTable, names.join(u','), marks.join(u',')));
    s->bindAll(params);
    s->step();
    s->reset();
    row.id = sqlite3_last_insert_rowid(store->handle());
    m_lookupCache.clear();
    return row.id;
}

void TTable::storeUpdate(const Row &row, const std::vector<bool> &dirty)
{
    QStringList sets;
    std::vector<QVariant> params;
    for (size_t c = 0; c < m_columns.size(); ++c) {
        if (!dirty[c])
            continue;
        sets << TStore::quoteIdentifier(m_columns[c].name) + QStringLiteral(" = ?");
        params.push_back(TStore::toStoreValue(row.values[c], m_columns[c].type));
    }
    if (sets.isEmpty())
        return;
    params.push_back(row.id);
    TStore *store = m_db->store();
    TStatement *s = store->prepare(QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?").arg(m_sqlTable, sets.join(u',')));
    s->bindAll(params);
    s->step();
    s->reset();
    m_lookupCache.clear();
    if (sqlite3_changes(store->handle()) == 0)
        throw EDatabaseError(QStringLiteral("The record was deleted by another program; it cannot be saved"));
}

void TTable::storeDelete(qint64 id)
{
    TStore *store = m_db->store();
    TStatement *s = store->prepare(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(m_sqlTable));
    s->bind(1, id);
    s->step();
    s->reset();
    m_lookupCache.clear();
    if (sqlite3_changes(store->handle()) == 0)
        throw EDatabaseError(QStringLiteral("The record was already deleted by another program"));
}

qint64 TTable::storeCount()
{
    std::vector<QVariant> params;
    TStatement *s = m_db->store()->prepare(
        QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(m_sqlTable, whereClause(params)));
    s->bindAll(params);
    qint64 n = 0;
    if (s->step())
        n = s->int64(0);
    s->reset();
    return n;
}

void TTable::filterChanged()
{
    if (!filtered()) {
        m_filterSql.clear();
        m_filterParams.clear();
        m_filterExpr.reset();
        return;
    }
    auto expr = std::make_unique<TFilterExpr>(TFilterExpr::parse(filter()));
    std::vector<QVariant> params;
    const QString sql = expr->toSql(
        [&](const QString &name) {
            TField *f = findField(name);
            if (!f)
                throw EDatabaseError(QStringLiteral("Invalid filter expression \"%1\": field '%2' not found").arg(filter(), name));
            if (f->isLookup() || f->m_column < 0 || isBlobType(f->dataType()))
                throw EDatabaseError(QStringLiteral("Invalid filter expression \"%1\": field '%2' cannot be filtered on")
                                         .arg(filter(), f->fieldName()));
            return TStore::quoteIdentifier(m_columns[size_t(f->m_column)].name);
        },
        params);
    // Bare names must be flags; a test of a number's truth is almost certainly a typo.
    std::function<void(const TFilterExpr::Node *)> checkBare = [&](const TFilterExpr::Node *n) {
        if (!n)
            return;
        if (n->kind == TFilterExpr::Node::Kind::IsTrue && fieldByName(n->name)->dataType() != TFieldType::ftBoolean)
            throw EDatabaseError(QStringLiteral("Invalid filter expression \"%1\": field '%2' is not a boolean field")
                                     .arg(filter(), n->name));
        for (const auto &c : n->children)
            checkBare(c.get());
    };
    checkBare(expr->root());
    // Literals compare in the store's forms.
    m_filterSql = sql;
    m_filterParams = std::move(params);
    m_filterExpr = std::move(expr);
}

bool TTable::rowPasses(const Row &row) const
{
    for (size_t i = 0; i < m_masterColumns.size(); ++i)
        if (i < m_masterValues.size() && row.values[size_t(m_masterColumns[i])] != m_masterValues[i])
            return false;
    if (!filtered() || !m_filterExpr)
        return true;
    return m_filterExpr->evaluate([&](const QString &name) -> QVariant {
        TField *f = findField(name);
        return f && f->m_column >= 0 ? row.values[size_t(f->m_column)] : QVariant();
    });
}

QVariant TTable::storeLookup(int keyColumn, const QVariant &key, int resultColumn)
{
    const QString cacheKey = QString::number(keyColumn) + u':' + QString::number(resultColumn) + u':' + key.toString();
    auto it = m_lookupCache.constFind(cacheKey);
    if (it != m_lookupCache.constEnd())
        return *it;
    const Column &kc = m_columns[size_t(keyColumn)];
    const Column &rc = m_columns[size_t(resultColumn)];
    TStatement *s = m_db->store()->prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? ORDER BY rowid LIMIT 1")
                                               .arg(TStore::quoteIdentifier(rc.name), m_sqlTable,
                                                    TStore::quoteIdentifier(kc.name)));
    s->bind(1, TStore::toStoreValue(key, kc.type));
    QVariant v;
    if (s->step())
        v = s->value(0, rc.type);
    s->reset();
    if (m_lookupCache.size() > 10000)
        m_lookupCache.clear();
    m_lookupCache.insert(cacheKey, v);
    return v;
}
