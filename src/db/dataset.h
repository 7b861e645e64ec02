// Datasets: a cursor over records with fields, states, filters and notifications.
//
// States and the calls that move between them:
//   dsInactive --open()--> dsBrowse --close()--> dsInactive
//   dsBrowse --edit()/setting a field through a data link--> dsEdit
//   dsBrowse --insert()/append()--> dsInsert
//   dsEdit/dsInsert --post()/cancel()/any move (posts a modified record first)--> dsBrowse
//   dsBrowse --setKey()--> dsSetKey --gotoNearest()/cancel()--> dsBrowse
// The cursor, a window of consecutive records of the view around the current one, is
// current or stale:
//   current --the master of a detail moved (markStale)--> stale
//   stale --the next look at the records (ensureCurrent: refreshView)--> current
// Invariants, checked by assertInvariants() after each move and state change: in
// dsBrowse/dsEdit/dsSetKey the record buffer holds the current record unless the view is
// empty, and dsEdit has one; dsInsert holds a record without an id; changes are pending
// only in dsEdit/dsInsert; bof() and eof() are both set exactly when the view is empty; the
// window holds the current record and no more than its limit; a stale cursor has no record
// pending (dsBrowse, dsSetKey).
#pragma once

#include "db/dbtypes.h"
#include "db/field.h"
#include "db/rowvalues.h"
#include "db/work.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <climits>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class TDataSource;
class TTextMatcher;

class TDataSet
{
public:
    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet &) = delete;
    TDataSet &operator=(const TDataSet &) = delete;

public: // lifecycle
    void open();
    void close();
    bool active() const { return m_state != TDataSetState::dsInactive; }
    void setActive(bool a) { a ? open() : close(); }
    TDataSetState state() const { return m_state; }

public: // fields
    // Declared ("persistent") fields are added before opening; without any, the fields
    // of the underlying table are created when it opens.
    TField *addField(std::unique_ptr<TField> field);
    int fieldCount() const { return int(m_fields.size()); }
    TField *field(int index) const;
    TField *findField(const QString &name) const;   // letter case ignored; nullptr if none
    TField *fieldByName(const QString &name) const; // throws naming the field if none
    void moveField(int from, int to);

public: // navigation
    void first();
    void last();
    void next();
    void prior();
    int moveBy(int distance);   // the number of records actually moved, signed
    bool bof() const { ensureCurrent(); return m_bof; }
    bool eof() const { ensureCurrent(); return m_eof; }
    bool isEmpty() const;
    qint64 recordCount() const;

public: // editing
    virtual bool canModify() const { return active(); }
    // Why the records cannot be changed, for the user.
    virtual QString readOnlyReason() const { return QStringLiteral("Cannot modify a read-only dataset"); }
    void edit();
    void insert();
    void append();
    void post();
    void cancel();
    void deleteRecord();
    bool modified() const { return m_modified; }
    // Posts a modified pending record, cancels an unmodified one.
    void checkBrowseMode();

public: // filters
    const QString &filter() const { return m_filterText; }
    void setFilter(const QString &expression);
    bool filtered() const { return m_filtered; }
    void setFiltered(bool on);

public: // key search on the current index
    void setKey();
    // Moves to the first record whose key is equal to or after the key entered.
    void gotoNearest();

public: // searching
    // Moves to the first record after (forward) or before the current one whose field holds
    // the matcher's text; without one, to the last (first) record with the end (begin) flag
    // set, just as stepping record by record and testing each would, in one pass over the
    // store. Nothing happens when the flag in that direction is already set. True if found.
    bool findText(bool forward, TField *field, const TTextMatcher &matcher);
    // findText in three steps, so that the search itself can run on another thread:
    // beginFindText here (posts a pending record; nullptr when the flag in that direction
    // is set), then the job's run() anywhere, on a connection of its own, then, once it ran
    // to its end, finishFindText here, which moves as findText does. Nothing may move the
    // dataset meanwhile: finishFindText refuses a result for a record that is no longer
    // the current one (EDatabaseError) rather than apply it to another.
    class TFindJob;
    std::unique_ptr<TFindJob> beginFindText(bool forward, TField *field, const TTextMatcher &matcher);
    bool finishFindText(TFindJob &job);

public: // data-aware controls
    void disableControls();
    void enableControls();
    bool controlsDisabled() const { return m_disableCount > 0; }

public: // record identity, for views and links
    // The store's id of the current record: it stays with the record across moves, filters
    // and edits, and no two records of a table share one. 0 without a current record (and
    // for a record being inserted).
    TBookmark bookmark() const;
    // Counts the openings: a record of one opening is not the record of the same bookmark in
    // another (the store may have been replaced between them).
    quint64 openings() const { return m_openings; }

public: // records around the current one, for list controls
    struct Peek {
        std::vector<std::vector<QVariant>> rows; // values of the asked fields, in view order
        std::vector<TBookmark> bookmarks;        // the records' identities, one per row
        int current = -1;                        // index of the current record in rows
        // Where rows.front() stands in the whole view (0-based) and how many records the
        // view holds, as far as the records at hand tell without counting; -1 otherwise.
        qint64 firstIndex = -1;
        qint64 viewCount = -1;
    };
    // Reads up to `before` records before the current one and `after` after it. A read
    // only: the position, the flags and what later moves fetch stay as they were.
    Peek peek(int before, int after, const std::vector<TField *> &fields);
    // A list shows this many records from the current one on: a fresh view (open, first,
    // a new filter) reads that many at once instead of a small batch and then the rest.
    void setViewRows(int rows);

public: // for lookups that another dataset makes into this one
    QVariant lookupValue(TField *keyField, const QVariant &key, TField *resultField);

    // The hint of the last resynchronisation: views centre the current record after a
    // key search.
    bool lastMoveCentred() const { return m_centred; }

    // Stops the program naming the broken rule when the state, the window or the end flags
    // contradict each other. Does nothing unless built with ORV_CHECK_INVARIANTS (every
    // build but a release one).
    void assertInvariants() const;

protected: // the store's part: a table implements these
    virtual void doOpen() = 0;        // prepares the fields and the cursor
    virtual void doClose() = 0;
    struct Row {
        qint64 id = 0;
        TRowValues values;              // one per buffer column; blobs only once loaded
        bool blobs = false;             // the blob columns hold their contents
    };
    enum class Fetch { First, Last, After, Before, AtOrAfter, Nearest };
    // Fetches up to limit rows in view order (Before and Last return them nearest first).
    virtual std::vector<Row> fetch(Fetch how, const Row *anchor, const QVariant &key, int limit) = 0;
    // Loads the blob columns of these rows and marks them loaded.
    virtual void fetchBlobs(const std::vector<Row *> &rows) = 0;
    virtual qint64 storeInsert(Row &row, const std::vector<bool> &dirty) = 0; // fills assigned values
    virtual void storeUpdate(const Row &row, const std::vector<bool> &dirty) = 0;
    virtual void storeDelete(qint64 id) = 0;
    virtual qint64 storeCount() = 0;
    virtual void filterChanged() = 0; // rebuilds whatever the store keeps for the view
    virtual bool rowPasses(const Row &row) const = 0;
    virtual QVariant storeLookup(int keyColumn, const QVariant &key, int resultColumn) = 0;
    // The column that orders the view; -1 for the table's own order.
    virtual int keyColumn() const = 0;
    // Values a new record starts with (the master's key in a detail table).
    virtual void initNewRecord(Row & /*row*/) {}
    // The job that finds the record after (forward) or before anchor whose column matches.
    virtual std::unique_ptr<TFindJob> storeFindText(bool forward, const Row &anchor, int column,
                                                    const TTextMatcher &matcher) = 0;
    // Makes the record with row's id current, or the one after it in the view when it has
    // left the view, or the last one; the views hear of the move.
    void moveToRecord(const Row &row);
    // A detail table brings its view up to date with its master here, on first use after
    // the master moved; base datasets are always current.
    virtual void refreshView() {}
    void ensureCurrent() const
    {
        if (m_cursor == CursorState::Stale) {
            m_cursor = CursorState::Current;
            const_cast<TDataSet *>(this)->refreshView();
            assertInvariants();
        }
    }
    void markStale() { m_cursor = CursorState::Stale; }
    void loadFirst();   // the first records of the view, without notifications
    void loadLast();    // the last records, positioned on the last; flags left as they were

    // For subclasses: buffer columns and notifications.
    int columnCount() const { return m_columnCount; }
    void setColumnCount(int n) { m_columnCount = n; }
    void bindField(TField *f, int column) { f->m_column = column; }
    // distance: for DataSetScroll, records moved (signed); 0 for a jump of unknown length.
    void dataEvent(TDataEvent event, TField *field = nullptr, int distance = 0);
    void resync(bool keepPosition);   // refetches the window around the current record
    void clearWindow();
    bool isBlobColumn(int column) const;

private:
    friend class TField;
    friend class TDataSource;
    const QVariant &bufferValue(const TField *f) const;
    void setBufferValue(TField *f, const QVariant &v);
    void loadBlobs();
    void addSource(TDataSource *s);
    void removeSource(TDataSource *s);
    void checkActive() const;
    void loadWindow(std::vector<Row> rows, int pos);
    // Loads the records from the one `how` names on (First, After, AtOrAfter, Nearest),
    // positioned on the first of them; false when there are none.
    bool loadFrom(Fetch how, const Row *anchor, const QVariant &key, int limit);
    // Loads the records up to the one before anchor (Before) or the last ones (Last),
    // positioned on the nearest.
    void loadUpTo(Fetch how, const Row *anchor);
    void setCurrentFromWindow();
    bool fetchMore(bool forward);   // extends the window at one end; false at the end of the view
    void trimWindow();
    void checkRequired();
    // Rebuilds the view for the filter now set and moves to its first record; on an error
    // calls restore and rebuilds the view for the filter that restore brings back.
    void applyFilter(const std::function<void()> &restore);
    void afterScroll(int distance = 0);
    int nextBatch();

    std::vector<std::unique_ptr<TField>> m_fields;
    std::vector<TDataSource *> m_sources;
    quint64 m_openings = 0;
    TDataSetState m_state = TDataSetState::dsInactive;

    // The cursor: a window of consecutive records of the view and the current one in it.
    std::deque<Row> m_window;
    int m_pos = -1;
    bool m_bof = true, m_eof = true;
    // The window's first (last) record is known to be the view's first (last): the fetch
    // that brought it found nothing beyond it. Saves a query that would find nothing.
    bool m_atStart = false, m_atEnd = false;
    // Records the views show from the current one on (setViewRows).
    int m_viewRows = 0;

    // The record buffer of the current (or pending) record.
    int m_columnCount = 0;
    Row m_buffer;
    std::vector<bool> m_loaded;   // blob columns fetched
    std::vector<bool> m_blobColumn;
    std::vector<bool> m_dirty;
    Row m_saved;                  // the record as it was before editing
    std::vector<bool> m_savedLoaded;
    bool m_modified = false;
    std::vector<QVariant> m_keyBuffer;

    QString m_filterText;
    bool m_filtered = false;
    int m_disableCount = 0;
    TDataEvent m_enableEvent = TDataEvent::DataSetChange;
    TDataSetState m_disableState = TDataSetState::dsInactive;
    bool m_centred = false;
    enum class CursorState : quint8 { Current, Stale };
    mutable CursorState m_cursor = CursorState::Current;
    int m_batch = 0;          // records per fetch; grows while the cursor walks one way

    QVariant m_null;
};

// A search of the records that needs nothing of its dataset while it runs. This base finds
// nothing (a search for an empty text); a store part derives the one that searches.
class TDataSet::TFindJob
{
public:
    virtual ~TFindJob() = default;
    // The search, on any thread unless runsHere(); cancel through the control.
    virtual void run(TWorkControl &control) { Q_UNUSED(control); }
    // True when the search must run on the dataset's own thread: it reads through that
    // thread's connection, which has a transaction open.
    virtual bool runsHere() const { return false; }

protected:
    friend class TDataSet;
    bool m_forward = true;
    qint64 m_anchorId = 0;
    bool m_hit = false;
    Row m_found;   // the id and the ordering key of the record found
};

// RAII suspension of a dataset's data-aware controls.
class TControlsSuspension
{
public:
    explicit TControlsSuspension(TDataSet *ds) : m_ds(ds) { if (m_ds) m_ds->disableControls(); }
    ~TControlsSuspension() { if (m_ds) m_ds->enableControls(); }
    TControlsSuspension(const TControlsSuspension &) = delete;
    TControlsSuspension &operator=(const TControlsSuspension &) = delete;

private:
    TDataSet *m_ds;
};
