/*
 * Serves the rows of one table in an SQLite store as a view made of an order key, a master record
 * and a filter. Opening binds fields to columns and fixes the order; later fetches are cut into
 * segments, and the query of a segment takes its text and its bound values from one routine, so
 * that marks and values match. Order, master values and compiled filter are shared by fetching,
 * counting, text search and the bulk flag rewrite. Writes address a record by its rowid and drop
 * the cached lookups. The long tasks run as job objects holding copies of what they need, and
 * their result is a record to move to.
 */
#include "db/table.h"

#include "db/datasource.h"
#include "db/filterexpr.h"
#include "db/session.h"
#include "db/store.h"
#include "db/textmatch.h"
#include "db/textsearch.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLoggingCategory>
#include <optional>

namespace {
// The way each fetch under a filter reads its rows, as its query is built (debug: off
// unless asked for).
Q_LOGGING_CATEGORY(lcFilter, "orvbrow.filter", QtInfoMsg)
} // namespace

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
        // A null field means the whole record changed. A single field matters just when the detail
        // has a field of the same name, because a link field carries one name on both sides.
        if (!field || m_detail->findField(field->fieldName()))
            m_detail->masterChanged();
    }
    void layoutChanged() override { m_detail->masterChanged(); }

private:
    // Not owned: the detail owns this link and destroys it first in its destructor, so the pointer
    // stays valid for the link's whole life.
    TTable *m_detail;
};

TTable::TTable() = default;

TTable::~TTable()
{
    // The link goes first, so that nothing the master does can call masterChanged() on a table
    // that is being torn down.
    m_masterLink.reset();
    // Closing has to happen here: from the base class's destructor a call would no longer reach
    // doClose() of this class.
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
    // The link is made at the first call, so a table that was never given a master has none and
    // masterSource() returns null. Giving a null source later keeps the link, but without a
    // source.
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
    // The order of the tests matters: m_db must be known to be set before its store is asked.
    return active() && !m_readOnly && m_db && !m_db->store()->readOnly();
}

QString TTable::readOnlyReason() const
{
    // A read-only store comes before the other reasons, as no setting of this table could lift it.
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
    // A database handed over directly wins; the session is asked by name when there is none.
    std::shared_ptr<TDatabase> db = m_givenDb ? m_givenDb : TSession::instance().database(m_databaseName);
    if (!db)
        throw EDatabaseError(QStringLiteral("Cannot open table %1: the database '%2' is not open").arg(m_tableName, m_databaseName));
    TStore *store = db->store();
    // The name may be written like a file name: completeBaseName() drops the directory and the
    // last suffix, so "data/songs.db" looks for "songs" and "a.b.db" for "a.b".
    const QString wanted = QFileInfo(m_tableName).completeBaseName();
    // Holds the store's own spelling of the name, which the calls and the SQL below use in place
    // of what the caller typed.
    QString found;
    for (const QString &name : store->tableNames())
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            found = name;
    if (found.isEmpty() || !store->hasTable(found))
        throw EDatabaseError(QStringLiteral("Cannot open table %1 in %2: the table does not exist")
                                 .arg(m_tableName, db->directory()));
    const QList<TFieldDef> defs = store->tableFields(found);

    // Fields set up beforehand are kept and decide which columns are read. A table without fields
    // gets one for each column of the store's definition.
    if (fieldCount() == 0) {
        for (const TFieldDef &d : defs)
            addField(std::make_unique<TField>(d.name, d.type, d.size));
    }
    m_columns.clear();
    // Columns are numbered by the fields that have one, not by their place in the stored table.
    // With fields A, a lookup B, and C, A gets column 0, B gets -1 and C gets column 1.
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
        // The name comes from the store, but type and size come from the field, so a declared
        // field decides how the stored value is read.
        m_columns.push_back(Column{def->name, f->dataType(), f->size(), isBlobType(f->dataType())});
    }
    setColumnCount(int(m_columns.size()));
    m_columnTypes.clear();
    m_blobColumns.clear();
    // The same facts as m_columns laid out as two parallel lists, the form in which runSelect()
    // hands them to the row reader.
    for (const Column &c : m_columns) {
        m_columnTypes.push_back(c.type);
        m_blobColumns.push_back(c.blob);
    }

    // Gives a position in m_columns, so a column of the stored table that has no field here counts
    // as absent (-1).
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
        // An index without a field leaves the key column at -1: the view then has no ordering key,
        // and this is no error.
        if (!ix->field.isEmpty()) {
            m_keyColumn = columnOf(ix->field);
            m_keyNoCase = ix->caseInsensitive;
        }
    } else if (!m_indexFieldNames.isEmpty()) {
        // The whole text is taken as one column name. A list such as "A;B" is not split, finds no
        // column of that name and is refused below. Case folding follows an index on that field if
        // there is one, otherwise comparison stays exact.
        m_keyColumn = columnOf(m_indexFieldNames);
        for (const TIndexDef &d : indexes)
            if (d.field.compare(m_indexFieldNames, Qt::CaseInsensitive) == 0)
                m_keyNoCase = d.caseInsensitive;
    }
    // This concerns a view asked for by field name; a view asked for by index name may go on
    // without a key column.
    if ((!m_indexName.isEmpty() || !m_indexFieldNames.isEmpty()) && m_keyColumn < 0 && m_indexName.isEmpty())
        throw EDatabaseError(QStringLiteral("Cannot open table %1: no index on '%2'").arg(m_tableName, m_indexFieldNames));
    // Rows are read with NULL in place of a memo, so a row used as an anchor would have no key
    // value to continue from.
    if (m_keyColumn >= 0 && m_columns[size_t(m_keyColumn)].blob)
        throw EDatabaseError(QStringLiteral("Cannot open table %1: a memo cannot order the records").arg(m_tableName));

    // Left empty without a master source, which switches off the master tests in condition(),
    // rowPasses() and masterChanged(). The order of the names is kept, as the master's values are
    // matched to these columns by position.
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
    // Holds table and order but no condition; viewQuery() adds the condition of the moment to a
    // copy.
    m_order = TViewQuery();
    m_order.table = m_sqlTable;
    m_order.tableName = found;
    if (m_keyColumn >= 0) {
        const Column &kc = m_columns[size_t(m_keyColumn)];
        m_order.keyColumn = TStore::quoteIdentifier(kc.name);
        // The collation belongs to the key's text, so that comparisons built from it fold case
        // just as the ordering does. SQLite can also use an index for them only when the
        // collations agree.
        m_order.key = m_order.keyColumn + (m_keyNoCase ? QStringLiteral(" COLLATE NOCASE") : QString());
        m_order.keyType = kc.type;
        m_order.keyNoCase = m_keyNoCase;
    }
    // The flag mask serves this view when its indexes read in the view's order (a table
    // without flags has none to look for).
    m_flagMask.reset();
    m_flagColumns.clear();
    m_groupColumn = -1;
    // Zero means that no counts have been read since opening, which makes refreshFlagCounts() read
    // them at first use.
    m_flagCountsGeneration = 0;
    const bool flags = std::any_of(m_columns.begin(), m_columns.end(),
                                   [](const Column &c) { return c.type == TFieldType::ftBoolean; });
    if (m_keyColumn >= 0 && flags) {
        if (auto mask = TFlagMask::declared(store, found);
            mask && mask->order.compare(m_columns[size_t(m_keyColumn)].name, Qt::CaseInsensitive) == 0
            && mask->orderNoCase == m_keyNoCase) {
            // The position in this list is the flag's bit: the third flag stands for 4. A flag
            // without a field here is stored as -1 instead of being left out, since the bits after
            // it would shift otherwise.
            for (const QString &f : mask->flags)
                m_flagColumns.push_back(columnOf(f));
            m_groupColumn = mask->group.isEmpty() ? -1 : columnOf(mask->group);
            m_flagMask = std::move(mask);
        }
    }
    // What was cached under an earlier opening is dropped from here on: it is built on column
    // numbers, names and an order that may differ now.
    m_textIndexed.clear();
    // Set after the last check that refuses the opening, so a table refused by one of them does
    // not hold on to the database.
    m_db = std::move(db);
    m_lookupCache.clear();
    m_sqlCache.clear();
    m_filterCache.clear();
    m_selectList.clear();
    // The master's current record decides the first view.
    m_masterValues.clear();
    // Stays false for a table without link fields, so that the lack of a master does not count as
    // an empty one.
    m_masterEmpty = !m_masterColumns.empty() && !readMasterValues(m_masterValues);
}

void TTable::doClose()
{
    // The kept UPDATE texts are keyed by column position, so they must not survive into an opening
    // with other columns.
    m_updates.clear();
    m_filterCache.clear();
    m_filter.reset();
    m_flagMask.reset();
    m_flagCounts = {};
    m_flagCountsGeneration = 0;
    m_lookupCache.clear();
    // Jobs hold a shared reference of their own, so the database outlives this reset while one of
    // them still exists.
    m_db.reset();
}

void TTable::masterChanged()
{
    // Marks the view as outdated; refreshView() compares the master's values afterwards and
    // decides whether rows have to be loaded again.
    if (!active() || m_masterColumns.empty())
        return;
    TDataSet *master = masterSource() ? masterSource()->dataSet() : nullptr;
    // While a search key is being entered in the master, its fields hold that key and not a record
    // to follow.
    if (master && master->state() == TDataSetState::dsSetKey)
        return;
    // A pending edit belongs to the old master record, so it has to be settled before the view
    // moves on.
    if (isEditMode(state()))
        checkBrowseMode();
    // Nothing is read now: a master walking through many records (a search, a scan) costs
    // its details nothing until something looks at them.
    markStale();
    dataEvent(TDataEvent::DataSetChange);
}

bool TTable::readMasterValues(std::vector<QVariant> &values) const
{
    // Appends to values, so callers pass an empty list, and leaves it untouched when it returns
    // false. The values stand in the order of m_masterColumns. A field the master lacks gives a
    // null value, and condition() then shows no rows.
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
    // A master that moved to a record with the same link values, or changed in another field,
    // keeps the rows already loaded.
    if (empty == m_masterEmpty && values == m_masterValues)
        return;
    m_masterEmpty = empty;
    m_masterValues = std::move(values);
    // The cache key does not include the master's state, yet the query text depends on it: a blank
    // key gives "0" where a set one gives "column = ?". A kept text could end up with the wrong
    // number of marks.
    m_sqlCache.clear();
    loadFirst();
}

void TTable::initNewRecord(Row &row)
{
    // A new detail record starts with the master's key values, so that it belongs to the view it
    // was added in. Without a master record m_masterValues is empty and nothing is filled in.
    for (size_t i = 0; i < m_masterColumns.size() && i < m_masterValues.size(); ++i)
        row.values[size_t(m_masterColumns[i])] = m_masterValues[i];
}

// ---------------------------------------------------------------- SQL

QString TTable::selectList() const
{
    // The rowid comes first, so column c is found at result position c + 1. A memo is selected as
    // NULL to keep the positions: columns A, memo M and B give "rowid, A, NULL, B" with the names
    // quoted. fetchBlobs() reads the memos when they are needed.
    if (!m_selectList.isEmpty())
        return m_selectList;
    QString list = QStringLiteral("rowid");
    for (const Column &c : m_columns)
        list += c.blob ? QStringLiteral(", NULL") : QStringLiteral(", ") + TStore::quoteIdentifier(c.name);
    return m_selectList = list;
}

void TTable::condition(const Segment *seg, std::vector<QVariant> &params, QString *where, bool byMask) const
{
    // Builds the text and gathers the values in one pass: master terms, then the filter, then the
    // segment. With a null where it gathers the values alone, for a text that is already cached.
    // Both uses must take the same branches, or values would be bound to the wrong marks.
    QStringList terms;
    // Remembers what the caller had already put in, so that giving up halfway removes this call's
    // values and no others.
    const size_t first = params.size();
    bool none = m_masterEmpty && !m_masterColumns.empty();
    for (size_t i = 0; i < m_masterColumns.size() && !none; ++i) {
        const QVariant &v = i < m_masterValues.size() ? m_masterValues[i] : QVariant();
        // In SQL "column = NULL" holds for no row, so one blank link value is enough to empty the
        // view.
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
        // The filter is left out together with its values, but a segment still adds its text and
        // values below, so the count of marks stays right.
        terms = QStringList{QStringLiteral("0")};
    } else if (m_filter && byMask) {
        // The mask form stands in for the whole filter: it holds the mask test and the terms that
        // the mask cannot express.
        if (where)
            terms << m_filter->maskSql;
        params.insert(params.end(), m_filter->maskParams.begin(), m_filter->maskParams.end());
    } else if (m_filter && !m_filter->sql.isEmpty()) {
        if (where)
            terms << m_filter->sql;
        params.insert(params.end(), m_filter->params.begin(), m_filter->params.end());
    }
    if (seg) {
        // An empty segment text means the whole view and adds no term.
        if (where && !seg->where.isEmpty())
            terms << seg->where;
        params.insert(params.end(), seg->params.begin(), seg->params.end());
    }
    // Without terms the text is "1", true for all rows, so that callers can put it after WHERE or
    // join more to it with AND.
    if (where)
        *where = terms.isEmpty() ? QStringLiteral("1") : terms.join(QStringLiteral(" AND "));
}

bool TTable::readsByMask(int limit) const
{
    // With no master record the condition is "0" anyway, and the mask has nothing to narrow.
    // Otherwise the row counts set by estimateFlagFilter() and the number of rows asked for
    // decide.
    if (!m_filter || m_filter->maskSql.isEmpty() || (m_masterEmpty && !m_masterColumns.empty()))
        return false;
    return TFlagMask::choose(m_filter->scopeRows, m_filter->passingRows, m_filter->masks, limit)
           == TFlagMask::Plan::Masks;
}

std::vector<TDataSet::Row> TTable::runSelect(const Segment &seg, int limit)
{
    std::vector<Row> rows;
    if (limit <= 0)
        return rows;
    const bool byMask = readsByMask(limit);
    // The text of a query depends only on the view and the shape of the condition: keep it,
    // and on later walks just gather the values. The filter is part of the key: a window
    // that goes back to a filter it had finds its queries ready.
    std::vector<QVariant> params;
    // The limit is bound and so is not part of the text, but it can sway the choice of plan. That
    // is why byMask is in the key: one segment read with two limits may need two texts. A filter
    // id of 0 stands for no filter.
    const SqlKey cacheKey{seg.where, m_filter ? m_filter->id : 0, seg.descending, byMask};
    auto it = m_sqlCache.constFind(cacheKey);
    if (it == m_sqlCache.constEnd()) {
        // Dropping everything at 256 entries keeps the cache bounded; it costs no more than
        // building the texts again.
        if (m_sqlCache.size() >= 256)
            m_sqlCache.clear();
        QString where;
        condition(&seg, params, &where, byMask);
        QString sql;
        if (byMask) {
            // The row ids of the window from the mask index alone (it holds the order's
            // column and the row id), the rows themselves only for those.
            sql = QStringLiteral("SELECT %1 FROM %2 WHERE rowid IN (SELECT rowid FROM %2 INDEXED BY %3 WHERE %4"
                                 " ORDER BY %5 LIMIT ?) ORDER BY %5 LIMIT ?")
                      .arg(selectList(), m_sqlTable,
                           TStore::quoteIdentifier(TFlagMask::indexName(*m_flagMask, m_filter->grouped)), where,
                           orderBy(seg.descending));
        } else {
            // All the texts go into a single arg() call. With chained calls, a "%1" inside a
            // column name would be taken for a place to fill.
            sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %4 LIMIT ?")
                      .arg(selectList(), m_sqlTable, where, orderBy(seg.descending));
        }
        qCDebug(lcFilter).noquote() << (byMask ? "by flag mask:" : "in order:") << filter() << "limit" << limit;
        it = m_sqlCache.insert(cacheKey, sql);
    } else {
        condition(&seg, params, nullptr, byMask);
    }
    TQuery q(m_db->store(), *it);
    // Marks count from 1: with three condition values the limit is number 4, and the mask form,
    // which has a second LIMIT, takes it again as number 5.
    q->bindAll(params);
    q->bind(int(params.size()) + 1, limit);
    if (byMask)
        q->bind(int(params.size()) + 2, limit);
    // The cap keeps a very large limit from reserving memory for rows that may not exist.
    rows.reserve(size_t(std::min(limit, 1024)));
    while (q->step()) {
        Row r;
        r.id = q->int64(0);
        r.values = TRowValues::read(*q, 1, m_columnTypes, m_blobColumns);
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<TTable::Segment> TTable::segments(Fetch how, const Row *anchor, const QVariant &key) const
{
    // Last and Before read backwards, so their rows come nearest to the end or the anchor first.
    // After, AtOrAfter and Before need an anchor; the other ways do not touch it.
    const bool desc = how == Fetch::Last || how == Fetch::Before;
    auto keyOf = [&](const Row *row) { return m_keyColumn >= 0 ? row->values[size_t(m_keyColumn)] : QVariant(); };
    switch (how) {
    case Fetch::First:
    case Fetch::Last:
        return {{QString(), {}, desc}};
    case Fetch::Nearest:
        // Without an ordering key or a value to look for, the nearest record is the first one.
        if (m_keyColumn < 0 || key.isNull())
            return {{QString(), {}, false}};
        // Starts at the first record whose key is not below the wanted one: with keys 10, 20, 20,
        // 30 and a search for 15, at the first 20.
        return {{m_order.key + QStringLiteral(" >= ?"), {TStore::toStoreValue(key, m_order.keyType)}, false}};
    case Fetch::After:
        // The row id goes along with the key, since the key alone cannot tell records with equal
        // keys apart.
        return m_order.around(TViewQuery::Side::After, anchor->id, keyOf(anchor));
    case Fetch::AtOrAfter:
        return m_order.around(TViewQuery::Side::AtOrAfter, anchor->id, keyOf(anchor));
    case Fetch::Before:
        return m_order.around(TViewQuery::Side::Before, anchor->id, keyOf(anchor));
    }
    return {};
}

std::vector<TDataSet::Row> TTable::fetch(Fetch how, const Row *anchor, const QVariant &key, int limit)
{
    std::vector<Row> rows;
    for (const Segment &seg : segments(how, anchor, key)) {
        // Segments are read in turn until the limit is met: with a limit of 50 and 20 rows from
        // the first, the second is asked for 30. The result is in the view's order because the
        // segments come in that order.
        if (int(rows.size()) >= limit)
            break;
        for (auto &r : runSelect(seg, limit - int(rows.size())))
            rows.push_back(std::move(r));
    }
    return rows;
}

TViewQuery TTable::viewQuery() const
{
    // A copy, so that a job can carry the view with it while the table goes on to another filter
    // or master.
    TViewQuery v = m_order;
    condition(nullptr, v.params, &v.condition);
    return v;
}

bool TTable::hasTextIndex(int column) const
{
    // The store is asked once per column; the answer holds until the next opening.
    auto it = m_textIndexed.constFind(column);
    if (it == m_textIndexed.constEnd())
        it = m_textIndexed.insert(column, m_db->store()->hasTextIndex(m_order.tableName, m_columns[size_t(column)].name));
    return *it;
}

// ---------------------------------------------------------------- searching

// The search of one findText, with what it needs of the table copied in.
class TTable::FindJob : public TDataSet::TFindJob
{
public:
    // The search may run while the table moves on, so it holds the anchor's id and key by value
    // and shares ownership of the database.
    FindJob(std::shared_ptr<TDatabase> db, bool ownConnection, TTextSearch search, qint64 anchorId,
            QVariant anchorKey, int keyColumn, size_t columns)
        : m_db(std::move(db)), m_ownConnection(ownConnection), m_search(std::move(search)), m_anchorKey(std::move(anchorKey)),
          m_searchFrom(anchorId), m_keyColumn(keyColumn), m_columns(columns)
    {
    }
    // Without a connection of its own the job uses the table's, and so has to run where the table
    // is used.
    bool runsHere() const override { return !m_ownConnection; }

    void run(TWorkControl &control) override
    {
        auto search = [&](TStore *store) {
            const TWorkConnection use(control, store);
            TTextSearch::Found f;
            // The callback is where a cancel can take effect during the search, besides reporting
            // how far it has come.
            m_hit = m_search.find(store, m_forward, m_searchFrom, m_anchorKey, &f, [&control](qint64 done, qint64 total) {
                control.checkCancelled();
                control.setProgress(done, total);
            });
            if (m_hit) {
                m_found.id = f.id;
                // The hit is a row with its id and key filled in and the other values blank. That
                // is what segments() needs of an anchor; the real record is read from there.
                m_found.values.assign(m_columns, QVariant());
                if (m_keyColumn >= 0)
                    m_found.values[size_t(m_keyColumn)] = f.key;
            }
        };
        if (m_ownConnection)
            m_db->useWorkerConnection(search);
        else
            search(m_db->store());
    }

private:
    std::shared_ptr<TDatabase> m_db;
    bool m_ownConnection;
    TTextSearch m_search;
    QVariant m_anchorKey;
    qint64 m_searchFrom;
    int m_keyColumn;
    size_t m_columns;
};

std::unique_ptr<TDataSet::TFindJob> TTable::storeFindText(bool forward, const Row &anchor, int column,
                                                          const TTextMatcher &matcher)
{
    Q_UNUSED(forward);   // the job is told by the dataset
    // A connection of its own sees only what is committed: while this one has a
    // transaction open, the search runs on it.
    const bool own = !m_db->store()->inTransaction();
    TTextSearch search(viewQuery(), m_columns[size_t(column)].name, matcher, hasTextIndex(column));
    return std::make_unique<FindJob>(m_db, own, std::move(search), anchor.id,
                                     m_keyColumn >= 0 ? anchor.values[size_t(m_keyColumn)] : QVariant(), m_keyColumn,
                                     m_columns.size());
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
        // Set before the id is looked at, so a row not stored yet (id 0) and a table without memos
        // count as done too and need no second request.
        r->blobs = true;
        if (r->id == 0)
            continue;
        ids.push_back(r->id);
        byId.insert(r->id, r);
        marks << QStringLiteral("?");
    }
    if (blobColumns.empty() || ids.empty())
        return;
    // One statement reads the memos of all the rows, in no particular order, hence the map from
    // row id to row. A row deleted meanwhile gets no result and keeps its blank memos.
    TQuery q(m_db->store(), QStringLiteral("SELECT rowid, %1 FROM %2 WHERE rowid IN (%3)")
                                .arg(cols.join(u','), m_sqlTable, marks.join(u',')));
    q->bindAll(ids);
    while (q->step()) {
        Row *r = byId.value(q->int64(0));
        if (!r)
            continue;
        // Result column 0 is the rowid, so the memo at i is found at i + 1.
        for (size_t i = 0; i < blobColumns.size(); ++i)
            r->values[size_t(blobColumns[i])] = q->value(int(i) + 1, m_columns[size_t(blobColumns[i])].type);
    }
}

qint64 TTable::storeInsert(Row &row, const std::vector<bool> &dirty)
{
    // All columns are written, changed or not, so a blank value goes in as NULL and a default of
    // the table does not apply.
    Q_UNUSED(dirty);
    TStore *store = m_db->store();
    QStringList names, marks;
    for (size_t c = 0; c < m_columns.size(); ++c) {
        const Column &col = m_columns[c];
        // A blank automatic number becomes the highest one plus 1: 42 after 41, and 1 in an empty
        // table. It is put into the row as well, so the caller sees it. A number already given is
        // kept.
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
    // Any cached lookup may be outdated now, including the blank results kept for keys that were
    // not found.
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
    auto sql = m_updates.constFind(mask);
    if (sql == m_updates.constEnd()) {
        QStringList sets;
        for (size_t c = 0; c < m_columns.size(); ++c)
            if (dirty[c])
                sets << TStore::quoteIdentifier(m_columns[c].name) + QStringLiteral(" = ?");
        sql = m_updates.insert(mask, QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?").arg(m_sqlTable, sets.join(u',')));
    }
    // A changed flag or group changes the row's mask and where it is counted.
    bool maskChanges = false;
    // Other columns leave mask and counts as they are, so an update of them needs neither the
    // transaction nor the two calls around it.
    if (m_flagMask) {
        for (size_t c = 0; c < m_columns.size(); ++c)
            if (dirty[c] && (int(c) == m_groupColumn
                             || std::find(m_flagColumns.begin(), m_flagColumns.end(), int(c)) != m_flagColumns.end()))
                maskChanges = true;
    }
    std::optional<TStoreTransaction> tx;
    if (maskChanges) {
        // The update and the mask's upkeep must stand or fall together; an error between them
        // leaves this block before commit().
        tx.emplace(store);
        // Has to come before the update, while the row still holds its old flags and group;
        // rowChanged() follows when the new ones are stored.
        TFlagMask::rowChanging(store, *m_flagMask, row.id);
    }
    {
        // The inner block ends the statement before the mask is brought up to date and the
        // transaction is committed.
        TQuery q(store, *sql);
        int i = 1;
        // The same order as in the SET list. Afterwards i is the position of the row id: number 3
        // after two changed columns.
        for (size_t c = 0; c < m_columns.size(); ++c)
            if (dirty[c])
                q->bind(i++, row.values[c], m_columns[c].type);
        q->bind(i, row.id);
        q->step();
        m_lookupCache.clear();
        // SQLite counts a matched row as changed even if its values stay the same, so 0 means that
        // no row has this id any more.
        if (q->changes() == 0)
            throw EDatabaseError(QStringLiteral("The record was deleted by another program; it cannot be saved"));
    }
    if (tx) {
        TFlagMask::rowChanged(store, *m_flagMask, row.id);
        tx->commit();
    }
}

void TTable::storeDelete(qint64 id)
{
    TStore *store = m_db->store();
    TQuery q(store, QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(m_sqlTable));
    q->bind(1, id);
    q->step();
    m_lookupCache.clear();
    // Nothing matched, so the record had gone before this call; the caller is told instead of
    // taking it for its own deletion.
    if (q->changes() == 0)
        throw EDatabaseError(QStringLiteral("The record was already deleted by another program"));
}

qint64 TTable::storeCount()
{
    std::vector<QVariant> params;
    QString where;
    // Without a segment the condition covers the whole view, master and filter included.
    condition(nullptr, params, &where);
    TQuery q(m_db->store(), QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(m_sqlTable, where));
    q->bindAll(params);
    return q->step() ? q->int64(0) : 0;
}

void TTable::filterChanged()
{
    if (!filtered()) {
        m_filter.reset();
        return;
    }
    // A filter used before comes back as the same object with the same id, which is what lets
    // runSelect() find its texts again.
    if (const auto known = m_filterCache.constFind(filter()); known != m_filterCache.constEnd()) {
        m_filter = *known;
    } else {
        // A filter that does not compile throws here, before m_filter is assigned, so the previous
        // compiled filter stays in place.
        auto compiled = std::make_shared<CompiledFilter>(compileFilter());
        // Ids are not reused, even after the cache was emptied, so a text kept for one filter
        // cannot be taken for another's.
        compiled->id = ++m_filterSerial;
        m_filter = std::move(compiled);
        // Emptying the cache does not harm the current filter: m_filter holds its own reference.
        if (m_filterCache.size() >= 64)
            m_filterCache.clear();
        m_filterCache.insert(filter(), m_filter);
    }
    // Done for a filter from the cache as well, since the counts may have changed since it was
    // last used.
    if (!m_filter->maskSql.isEmpty())
        estimateFlagFilter();
}

TTable::CompiledFilter TTable::compileFilter() const
{
    // Produces three forms of one filter: plain SQL with its values, the parsed expression for
    // rowPasses(), and, where the mask can help, a second SQL text with values of its own.
    CompiledFilter compiled;
    auto expr = std::make_shared<TFilterExpr>(TFilterExpr::parse(filter()));
    auto resolve = [&](const QString &name) {
        TField *f = findField(name);
        if (!f)
            throw EDatabaseError(QStringLiteral("Invalid filter expression \"%1\": field '%2' not found").arg(filter(), name));
        // A lookup field has no column to test. A memo has one, but it is not read with the row,
        // so rowPasses() would have no value for it.
        if (f->isLookup() || f->m_column < 0 || isBlobType(f->dataType()))
            throw EDatabaseError(QStringLiteral("Invalid filter expression \"%1\": field '%2' cannot be filtered on")
                                     .arg(filter(), f->fieldName()));
        return TStore::quoteIdentifier(m_columns[size_t(f->m_column)].name);
    };
    // Literals compare in the store's forms.
    compiled.sql = expr->toSql(resolve, compiled.params);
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
            // A test of a text field against 5 is refused, and so is one of a number field against
            // '5'.
            if (textLiteral != wantsText)
                throw EDatabaseError(QStringLiteral("Invalid filter expression \"%1\": field '%2' cannot be compared with %3")
                                         .arg(filter(), n->name,
                                              textLiteral ? QStringLiteral("a text") : QStringLiteral("a number")));
        }
        for (const auto &c : n->children)
            checkKinds(c.get());
    };
    checkKinds(expr->root());

    // The terms that must all hold: a flag of the mask tested for true is a bit the mask
    // must have; every other term stays as it is, the first test of the group for
    // equality deciding which of the mask's indexes reads the rows.
    if (m_flagMask) {
        using K = TFilterExpr::Node::Kind;
        // Example: flags A, B and C have bits 1, 2 and 4, the group is G, and the filter wants A,
        // C, G = 7 and N > 3. Then wanted is 1 + 4 = 5, grouped is set with the value 7, "G = ?"
        // and "N > ?" go to others, and N clears maskOnly. The mask must be 5 or 7.
        QStringList others;
        for (const TFilterExpr::Node *term : expr->conjuncts()) {
            const TField *f = term->name.isEmpty() ? nullptr : findField(term->name);
            const int column = f ? f->m_column : -1;
            const auto flag = std::find(m_flagColumns.begin(), m_flagColumns.end(), column);
            if (term->kind == K::IsTrue && column >= 0 && flag != m_flagColumns.end()) {
                compiled.wanted |= 1u << (flag - m_flagColumns.begin());
                continue;
            }
            // Just the first equality on the group counts as the group. A second one is treated
            // like any other term, as is a flag tested for something other than true.
            if (term->kind == K::Compare && term->op == TFilterExpr::Op::Eq && column >= 0 && column == m_groupColumn
                && !compiled.grouped) {
                compiled.grouped = true;
                compiled.groupValue = term->literal;
            } else {
                compiled.maskOnly = false;
            }
            // The group's term is written out too: the mask says nothing about the group, so the
            // rows must still be tested for it.
            others << TFilterExpr::termSql(term, resolve, compiled.maskParams);
        }
        if (compiled.wanted != 0) {
            QStringList masks;
            for (quint32 m : TFlagMask::masksWith(compiled.wanted, int(m_flagColumns.size())))
                masks << QString::number(m);
            compiled.masks = int(masks.size());
            others << QStringLiteral("%1 IN (%2)").arg(TStore::quoteIdentifier(TFlagMask::column()), masks.join(u','));
            compiled.maskSql = others.join(QStringLiteral(" AND "));
        } else {
            // Without a wanted flag there is no mask text, and an empty maskSql keeps
            // readsByMask() from using one. The values gathered for it have no marks to go to. The
            // fields grouped and maskOnly stay, as expectedRewrites() uses them.
            compiled.maskParams.clear();
        }
    }
    compiled.expr = std::move(expr);
    return compiled;
}

void TTable::estimateFlagFilter()
{
    refreshFlagCounts();
    // The filter notes which reading of the counts its estimate rests on, so switching back to it
    // costs nothing while they are unchanged.
    if (m_filter->estimated == m_flagCountsGeneration)
        return;
    const TFlagMask::Counts &scope = m_filter->grouped ? m_flagCounts.group(m_filter->groupValue) : m_flagCounts.all;
    m_filter->scopeRows = scope.rows;
    m_filter->passingRows = scope.passing(m_filter->wanted);
    m_filter->estimated = m_flagCountsGeneration;
}

void TTable::refreshFlagCounts()
{
    // Counts are read again when the store may have changed since: at once after a write of
    // this connection; after another connection's commit, at a filter half a second on,
    // for asking the store costs a statement, and counts a little behind only choose the
    // slower way to read the rows, never other rows.
    TStore *store = m_db->store();
    const qint64 written = store->rowsWritten();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // With the store last asked at 0 ms and no write here, a filter at 300 ms uses the counts at
    // hand and one at 600 ms asks again. Asking compares the stamp first, and the counts are read
    // just when it differs.
    if (m_flagCountsGeneration == 0 || written != m_flagCountsWritten || now - m_flagCountsChecked >= 500) {
        m_flagCountsChecked = now;
        const auto stamp = store->contentStamp();
        if (m_flagCountsGeneration == 0 || stamp != m_flagCountsStamp) {
            m_flagCounts = TFlagMask::readCounts(store, *m_flagMask);
            m_flagCountsStamp = stamp;
            m_flagCountsWritten = store->rowsWritten();
            // Moving to the next generation makes the estimates of all the cached filters outdated
            // at once.
            ++m_flagCountsGeneration;
        }
    }
}

bool TTable::rowPasses(const Row &row) const
{
    // Repeats the view's condition in memory for a row at hand, first the master's values and then
    // the filter.
    for (size_t i = 0; i < m_masterColumns.size(); ++i)
        if (i < m_masterValues.size() && row.values[size_t(m_masterColumns[i])] != m_masterValues[i])
            return false;
    if (!filtered() || !m_filter)
        return true;
    // Compared in the store's forms, as the store compares them.
    return m_filter->expr->evaluate([&](const QString &name) -> QVariant {
        TField *f = findField(name);
        if (!f || f->m_column < 0)
            return QVariant();
        return TStore::toStoreValue(row.values[size_t(f->m_column)], m_columns[size_t(f->m_column)].type);
    });
}

QVariant TTable::storeLookup(int keyColumn, const QVariant &key, int resultColumn)
{
    // The key's text stands last, after two plain numbers, so a colon inside it cannot make two
    // different lookups share one entry.
    const QString cacheKey = QString::number(keyColumn) + u':' + QString::number(resultColumn) + u':' + key.toString();
    auto it = m_lookupCache.constFind(cacheKey);
    if (it != m_lookupCache.constEnd())
        return *it;
    const Column &kc = m_columns[size_t(keyColumn)];
    const Column &rc = m_columns[size_t(resultColumn)];
    // Searches the whole table, whatever master or filter restricts the view. Of several matches
    // the one with the lowest row id counts.
    TQuery q(m_db->store(), QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? ORDER BY rowid LIMIT 1")
                                .arg(TStore::quoteIdentifier(rc.name), m_sqlTable, TStore::quoteIdentifier(kc.name)));
    q->bind(1, key, kc.type);
    // A key that is not found gives a null value, which is cached as well and saves the next query
    // for it.
    const QVariant v = q->step() ? q->value(0, rc.type) : QVariant();
    if (m_lookupCache.size() > 10000)
        m_lookupCache.clear();
    m_lookupCache.insert(cacheKey, v);
    return v;
}

// ---------------------------------------------------------------- "Prepare"

namespace {

// A flag that does not hold true as its field reads it: blank, or 0 taken as an integer.
QString isNotTrueSql(const QString &column)
{
    // NULL, 0 and a text such as 'abc' all come out as 0 and count as not true; 1 or any other
    // whole number but 0 counts as true.
    return QStringLiteral("ifnull(CAST(%1 AS INTEGER), 0) = 0").arg(column);
}

// A value that a field reads as none: saving the record would be refused. A date that
// does not read as one (an empty text, say) is none as well.
QString isBlankSql(const TTable::TFalseFlagsJob::Column &c)
{
    return TStore::readsAsNoneSql(c.name, c.type);
}

} // namespace

TTable::TFalseFlagsJob::TFalseFlagsJob(std::shared_ptr<TDatabase> db, TViewQuery view, std::vector<QString> flags,
                                       std::vector<Column> required, int keyColumn, size_t columns,
                                       QString readOnlyReason)
    : m_db(std::move(db)), m_view(std::move(view)), m_flags(std::move(flags)), m_required(std::move(required)),
      m_keyColumn(keyColumn), m_columns(columns), m_readOnly(std::move(readOnlyReason))
{
}

void TTable::TFalseFlagsJob::run(TWorkControl &control)
{
    // The looks at the records and the rewrite share one transaction, so what was checked is what
    // gets written. Leaving through a cancel or an error skips commit().
    m_db->useWorkerConnection([&](TStore *store) {
        const TWorkConnection use(control, store);
        // Without flags the joined tests below would leave empty parentheses, which is not valid
        // SQL.
        if (m_flags.empty())
            return;
        // A read-only catalog gets no write transaction; the count below still tells
        // whether there was anything to write.
        std::optional<TStoreTransaction> tx;
        if (m_readOnly.isEmpty())
            tx.emplace(store);
        QStringList notTrue, sets;
        for (const QString &f : m_flags) {
            notTrue << isNotTrueSql(f);
            // Blank becomes false; any other value stays, true or reading as false already
            // (0, or something else no writer of ours stores). SQLite rewrites a record
            // markedly faster with this than with a test of each value.
            sets << QStringLiteral("%1 = coalesce(%1, 0)").arg(f);
        }
        QStringList blanks;
        for (const Column &c : m_required)
            blanks << isBlankSql(c);
        // One test that is true for a record with any required value blank. With nothing required
        // it is "0" and refuses none.
        const QString refused = blanks.isEmpty() ? QStringLiteral("0") : u'(' + blanks.join(QStringLiteral(" OR ")) + u')';
        // A record with every flag true is left as it is; every other one is rewritten.
        std::vector<QVariant> params;
        // The flag tests bring no values of their own, so params holds exactly what the view's
        // condition needs.
        QString where = m_view.where(nullptr, params) + QStringLiteral(" AND (") + notTrue.join(QStringLiteral(" OR "))
                        + u')';

        // One statement for all the records: the triggers on the table keep what depends on
        // it current, and a kill leaves all of it written or none.
        auto rewrite = [&](qint64 total) {
            qint64 done = 0;
            store->setWriteObserver([&](const QString &table, qint64) {
                // Reports at a multiple of 1024 writes. The counter takes in each write it is told
                // of, whichever the table, so the number shown is capped at the total.
                if ((++done & 0x3ff) == 0 && table == m_view.tableName)
                    control.setProgress(std::min(done, total), total);
            });
            // The observer refers to locals of this call, so it must be taken off on every way
            // out, including an error in step().
            const struct Unobserved {
                TStore *store;
                ~Unobserved() { store->setWriteObserver({}); }
            } unobserved{store};
            TQuery q(store, QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                                .arg(m_view.table, sets.join(QStringLiteral(", ")), where));
            q->bindAll(params);
            q->step();
            m_written = q->changes();
        };

        // When the counts tell how many records there are to rewrite, the work needs no
        // count of its own: one look for a record that saving would refuse (cheaper than
        // the count), and when there is none, the rewrite.
        if (m_expected >= 0 && m_readOnly.isEmpty()) {
            bool anyRefused = false;
            if (!blanks.isEmpty()) {
                // Stops at the first record found. If there is one, the work falls through to the
                // long way within the same transaction.
                TQuery q(store, QStringLiteral("SELECT 1 FROM %1 WHERE %2 AND %3 LIMIT 1").arg(m_view.table, refused, where));
                q->bindAll(params);
                anyRefused = q->step();
            }
            if (!anyRefused) {
                control.checkCancelled();
                control.setProgress(0, m_expected);
                // The expected number may lag a little behind the store, so the rewrite runs even
                // when it is 0, with a total of at least 1.
                rewrite(std::max<qint64>(m_expected, 1));
                tx->commit();
                control.setProgress(m_written, m_written);
                return;
            }
        }

        // The long way: the records to rewrite counted first (the progress's total), and
        // whether saving refuses any of them.
        qint64 total = 0;
        bool anyRefused = false;
        {
            // The test gives 0 or 1 for a record, so its maximum is 1 as soon as one is refused:
            // 0, 1, 0 gives a count of 3 and a maximum of 1. Over no records max() is NULL, which
            // coalesce() turns into 0.
            TQuery q(store, QStringLiteral("SELECT count(*), coalesce(max(%1), 0) FROM %2 WHERE %3")
                                .arg(refused, m_view.table, where));
            q->bindAll(params);
            if (q->step()) {
                total = q->int64(0);
                anyRefused = q->int64(1) != 0;
            }
        }
        // A catalog that cannot be changed refuses the first record to rewrite.
        if (total > 0 && !m_readOnly.isEmpty())
            throw EDatabaseError(m_readOnly);
        if (anyRefused) {
            // The first refused record in the view's order stops the work there: the
            // records before it are written, it and those after it are not.
            const QString keySel = m_view.keyColumn.isEmpty() ? QStringLiteral("NULL") : m_view.keyColumn;
            TQuery q(store, QStringLiteral("SELECT rowid, %1 FROM %2 WHERE %3 AND %4 ORDER BY %5 LIMIT 1")
                                .arg(keySel, m_view.table, where, refused, m_view.orderBy(false)));
            q->bindAll(params);
            if (q->step()) {
                m_refused = true;
                m_refusedRow.id = q->int64(0);
                // As for a text search, id and key are enough to find the place again; the other
                // values stay blank.
                m_refusedRow.values.assign(m_columns, QVariant());
                if (m_keyColumn >= 0)
                    m_refusedRow.values[size_t(m_keyColumn)] = q->value(1, m_view.keyType);
            }
        }
        if (m_refused) {
            QStringList before;
            const QVariant key = m_keyColumn >= 0 ? m_refusedRow.values[size_t(m_keyColumn)] : QVariant();
            for (const TViewQuery::Segment &seg : m_view.around(TViewQuery::Side::Before, m_refusedRow.id, key)) {
                // The segments before the refused record together make up all the records ahead of
                // it, so they are joined with OR. Their values are added in the same order, behind
                // the view's own.
                before << u'(' + seg.where + u')';
                params.insert(params.end(), seg.params.begin(), seg.params.end());
            }
            where += QStringLiteral(" AND (") + before.join(QStringLiteral(" OR ")) + u')';
        }
        control.checkCancelled();
        control.setProgress(0, total);
        if (total == 0)
            return;   // nothing to write: a catalog that cannot be written is no error then
        rewrite(total);
        // The transaction exists here: with records to write, a read-only catalog has already
        // thrown above.
        tx->commit();
        // The total was counted before the work was cut off at a refused record, so this last
        // report also closes the gap left by records that were not written.
        control.setProgress(total, total);
    });
}

std::unique_ptr<TTable::TFalseFlagsJob> TTable::beginStoreFalseFlags(const std::vector<TField *> &flags)
{
    if (!active())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    // A pending edit is settled first, as the job works on the stored records and not on the row
    // being edited.
    checkBrowseMode();
    // viewQuery() below copies the master's values, and after a change of master these are
    // outdated until the view has been refreshed.
    ensureCurrent();
    std::vector<QString> flagColumns;
    for (TField *f : flags) {
        if (f->dataSet() != this || f->m_column < 0 || f->dataType() != TFieldType::ftBoolean)
            throw EDatabaseError(QStringLiteral("Field '%1' is no flag of %2").arg(f->fieldName(), m_tableName));
        flagColumns.push_back(TStore::quoteIdentifier(m_columns[size_t(f->m_column)].name));
    }
    std::vector<TFalseFlagsJob::Column> required;
    for (int i = 0; i < fieldCount(); ++i) {
        TField *f = field(i);
        // The flags to be rewritten are left out: their blanks become false, so they give no
        // reason to refuse a record.
        if (f->required() && !f->isLookup() && f->m_column >= 0
            && std::find(flags.begin(), flags.end(), f) == flags.end())
            required.push_back({TStore::quoteIdentifier(m_columns[size_t(f->m_column)].name), f->dataType()});
    }
    auto job = std::make_unique<TFalseFlagsJob>(m_db, viewQuery(), std::move(flagColumns), std::move(required),
                                                m_keyColumn, m_columns.size(), canModify() ? QString() : readOnlyReason());
    // With -1 the job has to count for itself; with 0 or more it takes the short way when the
    // catalog can be written.
    job->m_expected = expectedRewrites(flags);
    return job;
}

qint64 TTable::expectedRewrites(const std::vector<TField *> &flags)
{
    // The counts cover the whole table, or the view of a filter of nothing but the mask's
    // flags and group.
    if (!m_flagMask || !m_masterColumns.empty())
        return -1;
    const bool whole = !m_filter || m_filter->sql.isEmpty();
    // Any term beyond wanted flags and the group narrows the view in a way the counts do not show,
    // so no number can be given.
    if (!whole && !(m_filter->maskOnly && (m_filter->wanted != 0 || m_filter->grouped)))
        return -1;
    quint32 rewritten = 0;   // a record with one of these bits clear has a flag to rewrite
    for (TField *f : flags) {
        const auto bit = std::find(m_flagColumns.begin(), m_flagColumns.end(), f->m_column);
        // A flag outside the mask is not counted anywhere, and one such flag makes the whole
        // number unknown.
        if (bit == m_flagColumns.end())
            return -1;
        rewritten |= 1u << (bit - m_flagColumns.begin());
    }
    refreshFlagCounts();
    const TFlagMask::Counts &scope =
        whole || !m_filter->grouped ? m_flagCounts.all : m_flagCounts.group(m_filter->groupValue);
    const quint32 wanted = whole ? 0 : m_filter->wanted;
    qint64 n = 0;
    // Example: the filter wants bit 4 and the flags with bits 1 and 2 are rewritten, so rewritten
    // is 3. Mask 5 is counted, since it has 4 but lacks 2. Mask 7 has nothing left to rewrite, and
    // mask 3 is outside the view.
    for (const auto &[mask, rows] : scope.masks)
        if ((mask & wanted) == wanted && (mask & rewritten) != rewritten)
            n += rows;
    return n;
}

bool TTable::finishStoreFalseFlags(TFalseFlagsJob &job)
{
    // The job wrote through another connection, without passing storeUpdate(), so the lookups have
    // to be dropped here. Call this when run() has ended, as it reads the job's result.
    m_lookupCache.clear();
    if (job.m_refused) {
        // True tells the caller that a record was refused, and the table now stands on it.
        // Otherwise the table ends on its last record.
        moveToRecord(job.m_refusedRow);
        return true;
    }
    last();
    return false;
}
