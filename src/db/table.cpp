#include "db/table.h"

#include "db/datasource.h"
#include "db/filterexpr.h"
#include "db/session.h"
#include "db/store.h"
#include "db/textmatch.h"

#include <QFileInfo>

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

QString TTable::readOnlyReason() const
{
    if (m_db && m_db->store()->readOnly())
        return QStringLiteral("The catalog cannot be changed: its store %1 is read-only").arg(m_db->store()->path());
    return TDataSet::readOnlyReason();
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
    m_sqlCache.clear();
    // The master's current record decides the first view.
    m_masterValues.clear();
    m_masterEmpty = !m_masterColumns.empty() && !readMasterValues(m_masterValues);
}

void TTable::doClose()
{
    m_updates.clear();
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
    if (isEditMode(state()))
        checkBrowseMode();
    // Nothing is read now: a master walking through many records (a search, a scan) costs
    // its details nothing until something looks at them.
    markStale();
    dataEvent(TDataEvent::DataSetChange);
}

bool TTable::readMasterValues(std::vector<QVariant> &values) const
{
    TDataSet *master = masterSource() ? masterSource()->dataSet() : nullptr;
    if (!master || !master->active() || master->isEmpty())
        return false;
    for (const QString &name : m_masterFields.split(u';', Qt::SkipEmptyParts)) {
        TField *mf = master->findField(name.trimmed());
        values.push_back(mf ? mf->value() : QVariant());
    }
    return true;
}

void TTable::refreshView()
{
    std::vector<QVariant> values;
    const bool empty = !readMasterValues(values);
    if (empty == m_masterEmpty && values == m_masterValues)
        return;
    m_masterEmpty = empty;
    m_masterValues = std::move(values);
    m_sqlCache.clear();
    loadFirst();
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

void TTable::condition(const Segment *seg, std::vector<QVariant> &params, QString *where) const
{
    QStringList terms;
    const size_t first = params.size();
    bool none = m_masterEmpty && !m_masterColumns.empty();
    for (size_t i = 0; i < m_masterColumns.size() && !none; ++i) {
        const QVariant &v = i < m_masterValues.size() ? m_masterValues[i] : QVariant();
        if (v.isNull()) {
            none = true;
            break;
        }
        const Column &c = m_columns[size_t(m_masterColumns[i])];
        if (where)
            terms << TStore::quoteIdentifier(c.name) + QStringLiteral(" = ?");
        params.push_back(TStore::toStoreValue(v, c.type));
    }
    if (none) {
        // A detail without a master record (or with a blank key) shows nothing.
        params.resize(first);
        terms = QStringList{QStringLiteral("0")};
    } else if (filtered() && !m_filterSql.isEmpty()) {
        if (where)
            terms << m_filterSql;
        params.insert(params.end(), m_filterParams.begin(), m_filterParams.end());
    }
    if (seg) {
        if (where && !seg->where.isEmpty())
            terms << seg->where;
        params.insert(params.end(), seg->params.begin(), seg->params.end());
    }
    if (where)
        *where = terms.isEmpty() ? QStringLiteral("1") : terms.join(QStringLiteral(" AND "));
}

QString TTable::orderBy(bool descending) const
{
    const QString dir = descending ? QStringLiteral(" DESC") : QString();
    QString order;
    if (m_keyColumn >= 0)
        order = TStore::quoteIdentifier(m_columns[size_t(m_keyColumn)].name)
              + (m_keyNoCase ? QStringLiteral(" COLLATE NOCASE") : QString()) + dir + QStringLiteral(", ");
    return order + QStringLiteral("rowid") + dir;
}

std::vector<TDataSet::Row> TTable::runSelect(const Segment &seg, int limit)
{
    std::vector<Row> rows;
    if (limit <= 0)
        return rows;
    // The text of a query depends only on the view and the shape of the condition: keep it,
    // and on later walks just gather the values.
    std::vector<QVariant> params;
    const QString cacheKey = seg.where + (seg.descending ? u'-' : u'+');
    auto it = m_sqlCache.constFind(cacheKey);
    if (it == m_sqlCache.constEnd()) {
        QString where;
        condition(&seg, params, &where);
        it = m_sqlCache.insert(cacheKey, QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %4 LIMIT ?")
                                             .arg(selectList(), m_sqlTable, where, orderBy(seg.descending)));
    } else {
        condition(&seg, params, nullptr);
    }
    TQuery q(m_db->store(), *it);
    q->bindAll(params);
    q->bind(int(params.size()) + 1, limit);
    const int n = int(m_columns.size());
    rows.reserve(size_t(std::min(limit, 1024)));
    while (q->step()) {
        Row r;
        r.id = q->int64(0);
        r.values.resize(size_t(n));
        for (int c = 0; c < n; ++c)
            if (!m_columns[size_t(c)].blob)
                r.values[size_t(c)] = q->value(c + 1, m_columns[size_t(c)].type);
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<TTable::Segment> TTable::segments(Fetch how, const Row *anchor, const QVariant &key) const
{
    const bool desc = how == Fetch::Last || how == Fetch::Before;
    if (m_keyColumn < 0) {
        switch (how) {
        case Fetch::After: return {{QStringLiteral("rowid > ?"), {anchor->id}, false}};
        case Fetch::AtOrAfter: return {{QStringLiteral("rowid >= ?"), {anchor->id}, false}};
        case Fetch::Before: return {{QStringLiteral("rowid < ?"), {anchor->id}, true}};
        default: return {{QString(), {}, desc}};
        }
    }
    const Column &kc = m_columns[size_t(m_keyColumn)];
    const QString col = TStore::quoteIdentifier(kc.name) + (m_keyNoCase ? QStringLiteral(" COLLATE NOCASE") : QString());
    // Blank keys sort first and comparisons leave them out, so a walk that crosses them
    // takes a second query. The range term lets SQLite search the index; the other only
    // breaks ties between equal keys.
    switch (how) {
    case Fetch::First:
    case Fetch::Last:
        return {{QString(), {}, desc}};
    case Fetch::Nearest:
        if (key.isNull())
            return {{QString(), {}, false}};
        return {{col + QStringLiteral(" >= ?"), {TStore::toStoreValue(key, kc.type)}, false}};
    case Fetch::After:
    case Fetch::AtOrAfter: {
        const QVariant v = anchor->values[size_t(m_keyColumn)];
        const QString op = how == Fetch::After ? QStringLiteral(">") : QStringLiteral(">=");
        if (!v.isNull()) {
            const QVariant sv = TStore::toStoreValue(v, kc.type);
            return {{QStringLiteral("%1 >= ? AND (%1 > ? OR rowid %2 ?)").arg(col, op), {sv, sv, anchor->id}, false}};
        }
        return {{QStringLiteral("%1 IS NULL AND rowid %2 ?").arg(col, op), {anchor->id}, false},
                {col + QStringLiteral(" IS NOT NULL"), {}, false}};
    }
    case Fetch::Before: {
        const QVariant v = anchor->values[size_t(m_keyColumn)];
        if (v.isNull())
            return {{QStringLiteral("%1 IS NULL AND rowid < ?").arg(col), {anchor->id}, true}};
        const QVariant sv = TStore::toStoreValue(v, kc.type);
        return {{QStringLiteral("%1 <= ? AND (%1 < ? OR rowid < ?)").arg(col), {sv, sv, anchor->id}, true},
                {col + QStringLiteral(" IS NULL"), {}, true}};
    }
    }
    return {};
}

std::vector<TDataSet::Row> TTable::fetch(Fetch how, const Row *anchor, const QVariant &key, int limit)
{
    std::vector<Row> rows;
    for (const Segment &seg : segments(how, anchor, key)) {
        if (int(rows.size()) >= limit)
            break;
        for (auto &r : runSelect(seg, limit - int(rows.size())))
            rows.push_back(std::move(r));
    }
    return rows;
}

namespace {

// Records a search walks in index order before it reads the rest of the table straight
// through: matches close by are found at once, a long search costs one sequential pass.
constexpr int kOrderedProbe = 4096;

} // namespace

void TTable::readKeyRow(const TStatement &s, Row &row) const
{
    row.id = s.int64(0);
    row.values.resize(m_columns.size());
    if (m_keyColumn >= 0)
        row.values[size_t(m_keyColumn)] = s.value(1, m_columns[size_t(m_keyColumn)].type);
}

bool TTable::storeFindText(bool forward, const Row &anchor, int column, const TTextMatcher &matcher, Row *found)
{
    TStore *store = m_db->store();
    const QString colName = TStore::quoteIdentifier(m_columns[size_t(column)].name);
    const QString keySel = m_keyColumn >= 0 ? TStore::quoteIdentifier(m_columns[size_t(m_keyColumn)].name)
                                            : QStringLiteral("NULL");
    auto matches = [&](const TStatement &s) {
        const QByteArrayView text = s.utf8(2);
        return !text.isNull() && matcher.matchesUtf8(text.data(), text.size());
    };
    const Fetch direction = forward ? Fetch::After : Fetch::Before;

    // The nearest records, in order.
    Row last = anchor;
    int walked = 0;
    bool more = false;
    for (const Segment &seg : segments(direction, &anchor, QVariant())) {
        std::vector<QVariant> params;
        QString where;
        condition(&seg, params, &where);
        TQuery q(store, QStringLiteral("SELECT rowid, %1, %2 FROM %3 WHERE %4 ORDER BY %5 LIMIT ?")
                            .arg(keySel, colName, m_sqlTable, where, orderBy(seg.descending)));
        q->bindAll(params);
        q->bind(int(params.size()) + 1, kOrderedProbe - walked);
        while (q->step()) {
            ++walked;
            if (matches(*q)) {
                readKeyRow(*q, *found);
                return true;
            }
            readKeyRow(*q, last);
        }
        if (walked >= kOrderedProbe) {
            more = true;
            break;
        }
    }
    if (!more)
        return false;

    // The rest in storage order, keeping the match nearest in index order.
    for (const Segment &seg : segments(direction, &last, QVariant())) {
        std::vector<QVariant> params;
        QString where;
        condition(&seg, params, &where);
        bool have = false;
        TStoreKey best;
        {
            TQuery q(store, QStringLiteral("SELECT rowid, %1, %2 FROM %3 NOT INDEXED WHERE %4")
                                .arg(keySel, colName, m_sqlTable, where));
            q->bindAll(params);
            while (q->step()) {
                if (!matches(*q))
                    continue;
                TStoreKey k = q->key(1, q->int64(0));
                const int c = have ? TStoreKey::compare(k, best, m_keyNoCase) : 0;
                if (!have || (forward ? c < 0 : c > 0)) {
                    best = std::move(k);
                    have = true;
                }
            }
        }
        if (have) {
            // Read the key back in its field's form.
            TQuery q(store, QStringLiteral("SELECT rowid, %1 FROM %2 WHERE rowid = ?").arg(keySel, m_sqlTable));
            q->bind(1, best.id);
            found->id = best.id;
            found->values.assign(m_columns.size(), QVariant());
            if (q->step())
                readKeyRow(*q, *found);
            return true;
        }
    }
    return false;
}

void TTable::storeBeginBatch()
{
    m_db->store()->beginBatch();
}

void TTable::storeEndBatch()
{
    m_db->store()->endBatch();
}

void TTable::fetchBlobs(const std::vector<Row *> &rows)
{
    QStringList cols, marks;
    std::vector<int> blobColumns;
    for (size_t c = 0; c < m_columns.size(); ++c)
        if (m_columns[c].blob) {
            cols << TStore::quoteIdentifier(m_columns[c].name);
            blobColumns.push_back(int(c));
        }
    std::vector<QVariant> ids;
    QHash<qint64, Row *> byId;
    for (Row *r : rows) {
        r->blobs = true;
        if (r->id == 0)
            continue;
        ids.push_back(r->id);
        byId.insert(r->id, r);
        marks << QStringLiteral("?");
    }
    if (blobColumns.empty() || ids.empty())
        return;
    TQuery q(m_db->store(), QStringLiteral("SELECT rowid, %1 FROM %2 WHERE rowid IN (%3)")
                                .arg(cols.join(u','), m_sqlTable, marks.join(u',')));
    q->bindAll(ids);
    while (q->step()) {
        Row *r = byId.value(q->int64(0));
        if (!r)
            continue;
        for (size_t i = 0; i < blobColumns.size(); ++i)
            r->values[size_t(blobColumns[i])] = q->value(int(i) + 1, m_columns[size_t(blobColumns[i])].type);
    }
}

qint64 TTable::storeInsert(Row &row, const std::vector<bool> &dirty)
{
    Q_UNUSED(dirty);
    TStore *store = m_db->store();
    QStringList names, marks;
    for (size_t c = 0; c < m_columns.size(); ++c) {
        const Column &col = m_columns[c];
        if (col.type == TFieldType::ftAutoInc && row.values[c].isNull()) {
            TQuery next(store, QStringLiteral("SELECT coalesce(max(%1), 0) + 1 FROM %2")
                                   .arg(TStore::quoteIdentifier(col.name), m_sqlTable));
            if (next->step())
                row.values[c] = QVariant(next->int64(0));
        }
        names << TStore::quoteIdentifier(col.name);
        marks << QStringLiteral("?");
    }
    TQuery q(store, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(m_sqlTable, names.join(u','), marks.join(u',')));
    for (size_t c = 0; c < m_columns.size(); ++c)
        q->bind(int(c) + 1, row.values[c], m_columns[c].type);
    q->step();
    row.id = q->lastInsertId();
    m_lookupCache.clear();
    return row.id;
}

void TTable::storeUpdate(const Row &row, const std::vector<bool> &dirty)
{
    // One statement per set of changed columns, kept: a walk that rewrites the same flags
    // in every record builds its statement once.
    QByteArray mask(qsizetype(m_columns.size()), '0');
    for (size_t c = 0; c < m_columns.size(); ++c)
        if (dirty[c])
            mask[qsizetype(c)] = '1';
    if (!mask.contains('1'))
        return;
    TStore *store = m_db->store();
    TStatement *s = m_updates.value(mask);
    if (!s) {
        QStringList sets;
        for (size_t c = 0; c < m_columns.size(); ++c)
            if (dirty[c])
                sets << TStore::quoteIdentifier(m_columns[c].name) + QStringLiteral(" = ?");
        s = store->prepare(QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?").arg(m_sqlTable, sets.join(u',')));
        m_updates.insert(mask, s);
    }
    TQuery q(s);
    int i = 1;
    for (size_t c = 0; c < m_columns.size(); ++c)
        if (dirty[c])
            q->bind(i++, row.values[c], m_columns[c].type);
    q->bind(i, row.id);
    q->step();
    m_lookupCache.clear();
    if (q->changes() == 0)
        throw EDatabaseError(QStringLiteral("The record was deleted by another program; it cannot be saved"));
    store->batchTick();
}

void TTable::storeDelete(qint64 id)
{
    TStore *store = m_db->store();
    TQuery q(store, QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(m_sqlTable));
    q->bind(1, id);
    q->step();
    m_lookupCache.clear();
    if (q->changes() == 0)
        throw EDatabaseError(QStringLiteral("The record was already deleted by another program"));
}

qint64 TTable::storeCount()
{
    std::vector<QVariant> params;
    QString where;
    condition(nullptr, params, &where);
    TQuery q(m_db->store(), QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(m_sqlTable, where));
    q->bindAll(params);
    return q->step() ? q->int64(0) : 0;
}

void TTable::filterChanged()
{
    m_sqlCache.clear();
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
    // Bare names must be flags, and a value must be of its field's kind: numbers for
    // numbers and flags, text for text and for dates ('YYYY-MM-DD'). Anything else has no
    // sound meaning (a test of a number's truth is almost certainly a typo).
    std::function<void(const TFilterExpr::Node *)> checkKinds = [&](const TFilterExpr::Node *n) {
        if (!n)
            return;
        using K = TFilterExpr::Node::Kind;
        if (n->kind == K::IsTrue && fieldByName(n->name)->dataType() != TFieldType::ftBoolean)
            throw EDatabaseError(QStringLiteral("Invalid filter expression \"%1\": field '%2' is not a boolean field")
                                     .arg(filter(), n->name));
        if (n->kind == K::Compare) {
            const TFieldType t = fieldByName(n->name)->dataType();
            const bool textLiteral = n->literal.typeId() == QMetaType::QString;
            const bool wantsText = isTextType(t) || isDateTimeType(t);
            if (textLiteral != wantsText)
                throw EDatabaseError(QStringLiteral("Invalid filter expression \"%1\": field '%2' cannot be compared with %3")
                                         .arg(filter(), n->name,
                                              textLiteral ? QStringLiteral("a text") : QStringLiteral("a number")));
        }
        for (const auto &c : n->children)
            checkKinds(c.get());
    };
    checkKinds(expr->root());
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
    // Compared in the store's forms, as the store compares them.
    return m_filterExpr->evaluate([&](const QString &name) -> QVariant {
        TField *f = findField(name);
        if (!f || f->m_column < 0)
            return QVariant();
        return TStore::toStoreValue(row.values[size_t(f->m_column)], m_columns[size_t(f->m_column)].type);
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
    TQuery q(m_db->store(), QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? ORDER BY rowid LIMIT 1")
                                .arg(TStore::quoteIdentifier(rc.name), m_sqlTable, TStore::quoteIdentifier(kc.name)));
    q->bind(1, key, kc.type);
    const QVariant v = q->step() ? q->value(0, rc.type) : QVariant();
    if (m_lookupCache.size() > 10000)
        m_lookupCache.clear();
    m_lookupCache.insert(cacheKey, v);
    return v;
}
