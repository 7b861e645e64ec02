/*
 * Keeps a cursor over an ordered, possibly filtered view of records and holds only a window of
 * rows around the current one. Moves and jumps go through fetch(), which reads rows relative to an
 * anchor row, and the current row is copied into a record buffer that the fields read and change.
 * Editing touches only that buffer until post() hands it to the store, so moves first call
 * checkBrowseMode() to post or cancel what is pending. Texts are left out of the window rows and
 * read when a field first asks for them. Each finished change of state or position is announced
 * through dataEvent() to the attached data sources.
 */
#include "db/dataset.h"

#include "db/datasource.h"
#include "db/textmatch.h"

#include <algorithm>
#include <utility>

namespace {
// Records fetched per query and the most the cursor keeps around the current one. A jump
// fetches a few records; a walk in one direction fetches ever larger batches, so that a
// scan through the whole view runs one query per batch, never one per record.
constexpr int kBatch = 16;
// With a start of 16 and doubling after each fetch, a walk asks for 16, 32, 64 and so on, and
// stays at 1024 from the seventh fetch on.
constexpr int kMaxBatch = 1024;
constexpr size_t kMaxWindow = 4096;
constexpr int kBlobBatch = 16;
constexpr int kMaxViewRows = 256;   // the most a view's wish makes a first fetch read
} // namespace

TDataSet::TDataSet() = default;

TDataSet::~TDataSet()
{
    // Sources hold a pointer to us; leave them without a dataset.
    const auto sources = m_sources;
    // The walk uses a copy of the list, because a source that detaches may take itself out of
    // m_sources meanwhile.
    for (TDataSource *s : sources)
        s->setDataSet(nullptr);
}

// ---------------------------------------------------------------- lifecycle

void TDataSet::open()
{
    if (active())
        return;
    // The column count is used from here on to size the buffers, so this has to come first.
    doOpen();
    ++m_openings;
    m_blobColumn.assign(size_t(m_columnCount), false);
    for (const auto &f : m_fields)
        if (f->m_column >= 0 && f->m_column < m_columnCount && isBlobType(f->dataType()))
            m_blobColumn[size_t(f->m_column)] = true;
    m_buffer = Row{0, TRowValues(size_t(m_columnCount))};
    // The empty buffer counts as loaded, so that reading a field does not start a text query for a
    // record that does not exist.
    m_loaded.assign(size_t(m_columnCount), true);
    m_dirty.assign(size_t(m_columnCount), false);
    m_keyBuffer.assign(size_t(m_columnCount), QVariant());
    m_state = TDataSetState::dsBrowse;
    try {
        if (m_filtered)
            filterChanged();
        m_cursor = CursorState::Current;
        loadFirst();
    } catch (...) {
        // When the filter or the first fetch fails, the dataset goes back to closed before the
        // error travels on. UpdateState has not been sent by open() at this point.
        m_state = TDataSetState::dsInactive;
        clearWindow();
        doClose();
        throw;
    }
    dataEvent(TDataEvent::UpdateState);
}

void TDataSet::close()
{
    if (!active())
        return;
    // Changes still pending are dropped here, not posted; a caller that wants them kept must post
    // first.
    m_state = TDataSetState::dsInactive;
    m_modified = false;
    clearWindow();
    doClose();
    dataEvent(TDataEvent::UpdateState);
}

void TDataSet::checkActive() const
{
    if (!active())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

// ---------------------------------------------------------------- fields

TField *TDataSet::addField(std::unique_ptr<TField> field)
{
    // Fields are added only while closed, since open() derives the blob flags from the field list.
    // The returned pointer stays valid when the list grows or is reordered, because the list owns
    // the field through a pointer of its own.
    Q_ASSERT(!active());
    field->m_dataSet = this;
    m_fields.push_back(std::move(field));
    return m_fields.back().get();
}

TField *TDataSet::field(int index) const
{
    if (index < 0 || index >= int(m_fields.size()))
        throw EDatabaseError(QStringLiteral("Field index %1 out of range").arg(index));
    return m_fields[size_t(index)].get();
}

// Ignores case and returns the first match in field order, or null; fieldByName() is the variant
// that throws.
TField *TDataSet::findField(const QString &name) const
{
    for (const auto &f : m_fields)
        if (f->fieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

TField *TDataSet::fieldByName(const QString &name) const
{
    if (TField *f = findField(name))
        return f;
    throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(name));
}

void TDataSet::moveField(int from, int to)
{
    const int n = fieldCount();
    if (from < 0 || from >= n || to < 0 || to >= n)
        throw EDatabaseError(QStringLiteral("Field index %1 out of range").arg(from < 0 || from >= n ? from : to));
    if (from == to)
        return;
    // The target index is the position after the move: with A, B, C, D, moving 0 to 2 first leaves
    // B, C, D and then gives B, C, A, D. Only the order of the fields changes, not the column each
    // one reads.
    auto moved = std::move(m_fields[size_t(from)]);
    m_fields.erase(m_fields.begin() + from);
    m_fields.insert(m_fields.begin() + to, std::move(moved));
    dataEvent(TDataEvent::LayoutChange);
}

bool TDataSet::isBlobColumn(int column) const
{
    return column >= 0 && size_t(column) < m_blobColumn.size() && m_blobColumn[size_t(column)];
}

// ---------------------------------------------------------------- record buffer

const QVariant &TDataSet::bufferValue(const TField *f) const
{
    // The source of the value depends on the state: the key buffer during key entry, otherwise the
    // record buffer. An empty view gives null, except during an insert, whose new record exists
    // only in the buffer. The result is a reference into these buffers, so it holds only until
    // they next change.
    ensureCurrent();
    const int c = f->m_column;
    if (c < 0 || c >= m_columnCount || !active())
        return m_null;
    if (m_state == TDataSetState::dsSetKey)
        return m_keyBuffer[size_t(c)];
    if (m_state != TDataSetState::dsInsert && m_window.empty())
        return m_null;
    // Reading a text for the first time costs a query, which is why a const method has to change
    // the buffer here.
    if (!m_loaded[size_t(c)])
        const_cast<TDataSet *>(this)->loadBlobs();
    return m_buffer.values[size_t(c)];
}

void TDataSet::loadBlobs()
{
    // Texts are read for the records ahead too, one query for a stretch of a walk, but
    // never for more than that stretch.
    Row *source = nullptr;
    Row single;
    // The window row can serve only if it is the record in the buffer; otherwise the texts are
    // read by id alone into a temporary row.
    if (m_pos >= 0 && m_pos < int(m_window.size()) && m_window[size_t(m_pos)].id == m_buffer.id) {
        source = &m_window[size_t(m_pos)];
        if (!source->blobs) {
            std::vector<Row *> rows;
            // Collects the current row and those after it that still lack their texts, 16 at most.
            // Rows behind the cursor are not read ahead.
            for (int i = m_pos; i < int(m_window.size()) && rows.size() < size_t(kBlobBatch); ++i)
                if (!m_window[size_t(i)].blobs)
                    rows.push_back(&m_window[size_t(i)]);
            fetchBlobs(rows);
        }
    } else {
        single.id = m_buffer.id;
        single.values.resize(size_t(m_columnCount));
        fetchBlobs({&single});
        source = &single;
    }
    for (int c = 0; c < m_columnCount; ++c) {
        // Columns already loaded are skipped, so a value set during an edit is not overwritten by
        // the stored one.
        if (!m_loaded[size_t(c)]) {
            m_buffer.values[size_t(c)] = source->values[size_t(c)];
            m_loaded[size_t(c)] = true;
        }
    }
}

void TDataSet::setBufferValue(TField *f, const QVariant &v)
{
    checkActive();
    const int c = f->m_column;
    if (f->isLookup() || c < 0)
        throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(f->fieldName()));
    // Key entry comes before the read-only check, so a search key can be typed into a read-only
    // field. It marks nothing as modified.
    if (m_state == TDataSetState::dsSetKey) {
        m_keyBuffer[size_t(c)] = v;
        dataEvent(TDataEvent::FieldChange, f);
        return;
    }
    if (m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert)
        throw EDatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    if (f->readOnly())
        throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(f->fieldName()));
    m_buffer.values[size_t(c)] = v;
    // Marking the column loaded keeps a later loadBlobs() from replacing the new value. The dirty
    // flag tells the store which columns to write, and m_modified makes checkBrowseMode() post
    // instead of cancel.
    m_loaded[size_t(c)] = true;
    m_dirty[size_t(c)] = true;
    m_modified = true;
    dataEvent(TDataEvent::FieldChange, f);
}

// Copies the current window row into the buffer and forgets pending changes, so callers must have
// settled an edit before.
void TDataSet::setCurrentFromWindow()
{
    if (m_pos < 0 || m_window.empty()) {
        m_buffer = Row{0, TRowValues(size_t(m_columnCount))};
        m_loaded.assign(size_t(m_columnCount), true);
    } else {
        m_buffer = m_window[size_t(m_pos)];
        // Text columns start as not loaded even if the window row already has them; loadBlobs()
        // then copies them from the row without a query.
        m_loaded.resize(m_blobColumn.size());
        for (size_t c = 0; c < m_blobColumn.size(); ++c)
            m_loaded[c] = !m_blobColumn[c];
    }
    m_dirty.assign(size_t(m_columnCount), false);
    m_modified = false;
}

// ---------------------------------------------------------------- cursor window

void TDataSet::clearWindow()
{
    m_window.clear();
    m_pos = -1;
    // Two pairs of flags are kept apart: m_bof and m_eof say what the cursor reports to callers,
    // m_atStart and m_atEnd say whether the window reaches the ends of the view.
    m_bof = m_eof = true;
    m_atStart = m_atEnd = false;
    setCurrentFromWindow();
}

void TDataSet::loadWindow(std::vector<Row> rows, int pos)
{
    m_window.clear();
    for (auto &r : rows)
        m_window.push_back(std::move(r));
    m_pos = m_window.empty() ? -1 : std::clamp(pos, 0, int(m_window.size()) - 1);
    m_centred = false;
    // A new window means a jump, so the batch size starts small again.
    m_batch = kBatch;
    setCurrentFromWindow();
}

// Replaces the window with the rows of one fetch and stands on the first of them; false means that
// nothing was found. It leaves m_bof and m_eof to the caller.
bool TDataSet::loadFrom(Fetch how, const Row *anchor, const QVariant &key, int limit)
{
    auto rows = fetch(how, anchor, key, limit);
    // Fewer rows than asked for prove that the view ends here: 9 of 16 set m_atEnd. Exactly 16
    // leave it open, and the next fetch settles it. The size is taken before the rows are moved
    // away.
    const bool short_ = int(rows.size()) < limit;
    loadWindow(std::move(rows), 0);
    // Only a fetch from the first record proves that nothing lies before the window.
    m_atStart = how == Fetch::First;
    m_atEnd = short_;
    return !m_window.empty();
}

// The counterpart of loadFrom() for reading backwards: the window ends with the nearest row and
// the cursor stands on it. Here a short result means that the start of the view was reached.
void TDataSet::loadUpTo(Fetch how, const Row *anchor)
{
    auto rows = fetch(how, anchor, QVariant(), kBatch);
    const bool short_ = int(rows.size()) < kBatch;
    std::reverse(rows.begin(), rows.end());   // they come nearest first
    const int n = int(rows.size());
    loadWindow(std::move(rows), n - 1);
    m_atStart = short_;
    m_atEnd = how == Fetch::Last;
}

// Extends the window beyond one end, with the outermost row as anchor. Returns false when that end
// of the view is already known or the fetch brings nothing.
bool TDataSet::fetchMore(bool forward)
{
    if (m_window.empty() || (forward ? m_atEnd : m_atStart))
        return false;
    const int limit = nextBatch();
    auto rows = fetch(forward ? Fetch::After : Fetch::Before, forward ? &m_window.back() : &m_window.front(),
                      QVariant(), limit);
    (forward ? m_atEnd : m_atStart) = int(rows.size()) < limit;
    for (auto &r : rows) {
        if (forward)
            m_window.push_back(std::move(r));
        else
            m_window.push_front(std::move(r));
    }
    // Rows put in front shift the current one: with 16 new rows, position 0 becomes 16.
    if (!forward)
        m_pos += int(rows.size());
    trimWindow();
    return !rows.empty();
}

int TDataSet::nextBatch()
{
    const int n = std::max(m_batch, kBatch);
    // Returns the present size and doubles it for the next fetch in the same window.
    m_batch = std::min(n * 2, kMaxBatch);
    return n;
}

void TDataSet::loadFirst()
{
    // The first fetch is as large as the view's wish, if it has one, so that one query can fill
    // it. With no rows both end flags become true.
    m_eof = !loadFrom(Fetch::First, nullptr, QVariant(), m_viewRows > 0 ? m_viewRows : kBatch);
    m_bof = true;
}

// Unlike loadFirst(), this leaves m_bof and m_eof alone; callers set them afterwards.
void TDataSet::loadLast()
{
    loadUpTo(Fetch::Last, nullptr);
}

void TDataSet::trimWindow()
{
    // Drop from the far end; the current record always stays.
    while (m_window.size() > kMaxWindow) {
        // After a forward fetch of 1024 rows onto a full window of 4096, the cursor at 4095 of
        // 5120 lies in the rear half. 1024 rows leave at the front and the position becomes 3071.
        // The flag of the trimmed end is cleared, so that walking back fetches those rows again.
        if (m_pos > int(m_window.size()) / 2) {
            m_window.pop_front();
            m_atStart = false;
            --m_pos;
        } else {
            m_window.pop_back();
            m_atEnd = false;
        }
    }
}

// Reads the window anew around the buffered record. If that record has left the view, the cursor
// lands on the one that follows its place, or on the last one when none follows.
void TDataSet::resync(bool keepPosition)
{
    if (!keepPosition || m_window.empty() || m_pos < 0) {
        loadFirst();
        return;
    }
    const Row anchor = m_buffer;
    if (!loadFrom(Fetch::AtOrAfter, &anchor, QVariant(), kBatch))
        loadLast();
    // Both flags are cleared even if the cursor happens to stand on the first or last record; they
    // are set only for an empty view.
    m_bof = m_eof = m_window.empty();
}

void TDataSet::assertInvariants() const
{
#ifdef ORV_CHECK_INVARIANTS
    // A broken rule ends the program through qFatal(). Without ORV_CHECK_INVARIANTS the whole
    // check compiles to nothing.
    auto broken = [this](const char *rule) {
        qFatal("Dataset invariant broken: %s (state %d, %zu records in the window, current %d, bof %d, eof %d)",
               rule, int(m_state), m_window.size(), m_pos, int(m_bof), int(m_eof));
    };
    const bool empty = m_window.empty();
    if (m_state == TDataSetState::dsInactive) {
        if (!empty || m_pos != -1)
            broken("a closed dataset holds records");
        if (m_modified)
            broken("a closed dataset has changes pending");
        return;
    }
    if (empty != (m_pos < 0) || m_pos >= int(m_window.size()))
        broken("the current record is not in the window");
    if (m_window.size() > kMaxWindow)
        broken("the window holds more records than its limit");
    if (m_buffer.values.size() != size_t(m_columnCount) || m_loaded.size() != size_t(m_columnCount)
        || m_dirty.size() != size_t(m_columnCount))
        broken("the record buffer does not match the columns");
    // Each path that loads a window must therefore set both flags for an empty view and at most
    // one of them otherwise, before it sends its event.
    if (empty != (m_bof && m_eof))
        broken("bof and eof are not both set exactly when the view is empty");
    if (m_cursor == CursorState::Stale && m_state != TDataSetState::dsBrowse && m_state != TDataSetState::dsSetKey)
        broken("a stale cursor has a record pending");
    if (m_modified && m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert)
        broken("changes are pending outside edit and insert");
    switch (m_state) {
    case TDataSetState::dsEdit:
        if (empty)
            broken("editing without a record");
        [[fallthrough]];
    case TDataSetState::dsBrowse:
    case TDataSetState::dsSetKey:
        if (!empty && m_buffer.id != m_window[size_t(m_pos)].id)
            broken("the record buffer does not hold the current record");
        break;
    case TDataSetState::dsInsert:
        if (m_buffer.id != 0)
            broken("the new record already has an id");
        break;
    case TDataSetState::dsInactive:
        break;
    }
#endif
}

// ---------------------------------------------------------------- navigation

void TDataSet::afterScroll(int distance)
{
    m_centred = false;
    dataEvent(TDataEvent::DataSetScroll, nullptr, distance);
}

void TDataSet::first()
{
    checkActive();
    // Settling an edit can itself move the cursor or throw, so it comes before the window is
    // replaced.
    checkBrowseMode();
    ensureCurrent();
    loadFirst();
    dataEvent(TDataEvent::DataSetChange);
}

void TDataSet::last()
{
    checkActive();
    checkBrowseMode();
    ensureCurrent();
    loadLast();
    // After last() a further step forward does nothing, because moveBy() stops at once on m_eof.
    m_eof = true;
    m_bof = m_window.empty();
    dataEvent(TDataEvent::DataSetChange);
}

// Returns the signed number of records really moved, which may be less than asked. From the last
// record but one, moveBy(3) makes one step, fails to fetch more, sets m_eof and returns 1.
int TDataSet::moveBy(int distance)
{
    checkActive();
    checkBrowseMode();
    ensureCurrent();
    int moved = 0;
    if ((distance > 0 && !m_eof) || (distance < 0 && !m_bof)) {
        m_bof = m_eof = false;
        while (distance > 0) {
            // The position is advanced only after fetchMore() has returned, since fetching and
            // trimming may both shift it.
            if (m_pos + 1 < int(m_window.size()) || fetchMore(true)) {
                ++m_pos;
                ++moved;
                --distance;
            } else {
                m_eof = true;
                break;
            }
        }
        while (distance < 0) {
            if (m_pos > 0 || fetchMore(false)) {
                --m_pos;
                --moved;
                ++distance;
            } else {
                m_bof = true;
                break;
            }
        }
        if (m_window.empty())
            m_bof = m_eof = true;
    }
    // Hitting an end without moving sends no event; callers see it in the return value and the
    // flags.
    if (moved != 0) {
        setCurrentFromWindow();
        afterScroll(moved); // lists scroll by it instead of re-reading
    }
    assertInvariants();
    return moved;
}

void TDataSet::next()
{
    moveBy(1);
}

void TDataSet::prior()
{
    moveBy(-1);
}

bool TDataSet::isEmpty() const
{
    ensureCurrent();
    // An insert counts as a record even when the view behind it has none.
    return m_state != TDataSetState::dsInsert && m_window.empty();
}

qint64 TDataSet::recordCount() const
{
    checkActive();
    ensureCurrent();
    // The count comes from the store, because the window knows only part of the view.
    return const_cast<TDataSet *>(this)->storeCount();
}

// ---------------------------------------------------------------- editing

void TDataSet::checkBrowseMode()
{
    checkActive();
    switch (m_state) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
        dataEvent(TDataEvent::CheckBrowseMode);
        // Sources get the chance to write what they hold into the fields before m_modified is
        // looked at. An untouched edit or insert is then cancelled and never reaches the store.
        dataEvent(TDataEvent::UpdateRecord);
        if (m_modified)
            post();
        else
            cancel();
        break;
    case TDataSetState::dsSetKey:
        cancel();
        break;
    default:
        break;
    }
}

void TDataSet::edit()
{
    checkActive();
    if (isEditMode(m_state))
        return;
    if (m_state == TDataSetState::dsSetKey)
        cancel();
    if (!canModify())
        throw EDatabaseError(readOnlyReason());
    ensureCurrent();
    // An empty view has nothing to edit, so editing it starts a new record.
    if (m_window.empty()) {
        insert();
        return;
    }
    // The copy serves twice: cancel() restores it, and post() compares its key value to see
    // whether the record keeps its place.
    m_saved = m_buffer;
    m_savedLoaded = m_loaded;
    m_state = TDataSetState::dsEdit;
    m_modified = false;
    dataEvent(TDataEvent::UpdateState);
}

void TDataSet::insert()
{
    checkActive();
    checkBrowseMode();
    if (!canModify())
        throw EDatabaseError(readOnlyReason());
    ensureCurrent();
    m_buffer = Row{0, TRowValues(size_t(m_columnCount))};
    m_loaded.assign(size_t(m_columnCount), true);
    m_dirty.assign(size_t(m_columnCount), false);
    // Initial values are put in before m_modified is cleared, so a new record that nobody touches
    // is dropped by checkBrowseMode(). The window and its position stay as they were for cancel()
    // to return to.
    initNewRecord(m_buffer);
    m_modified = false;
    m_state = TDataSetState::dsInsert;
    dataEvent(TDataEvent::UpdateState);
    dataEvent(TDataEvent::DataSetChange);
}

void TDataSet::append()
{
    // There is no separate end to append to: the order of the view decides where a record stands
    // once it is posted.
    insert();
}

void TDataSet::checkRequired()
{
    for (const auto &f : m_fields) {
        // Lookup fields and fields without a column cannot be set through the buffer, so they are
        // not demanded.
        if (!f->required() || f->isLookup() || f->m_column < 0)
            continue;
        if (bufferValue(f.get()).isNull())
            throw EDatabaseError(QStringLiteral("Field '%1' must have a value").arg(f->fieldName()));
    }
}

// Writes the pending record and returns to browsing. During key entry it only cancels, and while
// browsing it does nothing.
void TDataSet::post()
{
    checkActive();
    if (m_state == TDataSetState::dsSetKey) {
        cancel();
        return;
    }
    if (m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert)
        return;
    dataEvent(TDataEvent::UpdateRecord);
    // This check and the store calls come before the state changes, so an error thrown by them
    // leaves the record in edit or insert with its values.
    checkRequired();
    const bool inserting = m_state == TDataSetState::dsInsert;
    if (inserting) {
        storeInsert(m_buffer, m_dirty);
    } else if (std::find(m_dirty.begin(), m_dirty.end(), true) != m_dirty.end()) {
        storeUpdate(m_buffer, m_dirty);
    }
    m_state = TDataSetState::dsBrowse;
    m_modified = false;
    bool inPlace = false;
    if (!inserting && m_pos >= 0 && m_window[size_t(m_pos)].id == m_buffer.id) {
        const int key = keyColumn();
        // A changed key value would move the record within the order, and a record that fails the
        // filter must leave the view; both cases need a new fetch.
        const bool sameKey = key < 0 || m_buffer.values[size_t(key)] == m_saved.values[size_t(key)];
        inPlace = sameKey && rowPasses(m_buffer);
    }
    if (inPlace) {
        // The record keeps its place in the view: refresh it in place, no query needed.
        Row &w = m_window[size_t(m_pos)];
        // The texts are dropped from the window row and marked unread, so the next record buffer
        // made from it reads them again.
        for (int c = 0; c < m_columnCount; ++c)
            w.values[size_t(c)] = isBlobColumn(c) ? QVariant() : m_buffer.values[size_t(c)];
        w.blobs = false;
        m_dirty.assign(size_t(m_columnCount), false);
    } else {
        // The posted record becomes the whole window for a moment, because resync() starts from
        // the buffer but loads the first records when the window is empty. A record renamed from
        // "b" to "x" is thus followed to its new place.
        const Row posted = m_buffer;
        m_window.clear();
        m_window.push_back(posted);
        m_pos = 0;
        m_buffer = posted;
        resync(true);
    }
    dataEvent(TDataEvent::UpdateState);
    dataEvent(TDataEvent::DataSetChange);
}

// Edit restores the saved copy, insert goes back to the record the cursor still stands on, and key
// entry just ends. While browsing, no event is sent.
void TDataSet::cancel()
{
    checkActive();
    switch (m_state) {
    case TDataSetState::dsEdit:
        m_buffer = m_saved;
        m_loaded = m_savedLoaded;
        m_dirty.assign(size_t(m_columnCount), false);
        break;
    case TDataSetState::dsInsert:
        setCurrentFromWindow();
        break;
    case TDataSetState::dsSetKey:
        break;
    default:
        return;
    }
    m_state = TDataSetState::dsBrowse;
    m_modified = false;
    dataEvent(TDataEvent::UpdateState);
    dataEvent(TDataEvent::DataSetChange);
}

void TDataSet::deleteRecord()
{
    checkActive();
    // A record not yet posted is not in the store, so deleting it means giving it up.
    if (m_state == TDataSetState::dsInsert || m_state == TDataSetState::dsSetKey) {
        cancel();
        return;
    }
    ensureCurrent();
    if (m_window.empty())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    if (!canModify())
        throw EDatabaseError(readOnlyReason());
    dataEvent(TDataEvent::CheckBrowseMode);
    // The copy outlives the window and still serves as anchor once the record is gone: the cursor
    // goes to the next record, or to the one before if the last was deleted. Pending changes to
    // the record are not posted.
    const Row gone = m_window[size_t(m_pos)];
    storeDelete(gone.id);
    const bool wasEditing = m_state != TDataSetState::dsBrowse;
    m_state = TDataSetState::dsBrowse;
    if (!loadFrom(Fetch::After, &gone, QVariant(), kBatch))
        loadUpTo(Fetch::Before, &gone);
    m_bof = m_eof = m_window.empty();
    if (wasEditing)
        dataEvent(TDataEvent::UpdateState);
    dataEvent(TDataEvent::DataSetChange);
}

// ---------------------------------------------------------------- filters

void TDataSet::setFilter(const QString &expression)
{
    // The same text is skipped unless a filter is in force; then it is applied again, which reads
    // the records anew.
    if (expression == m_filterText && !(active() && m_filtered))
        return;
    if (!active() || !m_filtered) {
        m_filterText = expression;
        return;
    }
    checkBrowseMode();
    const QString old = std::exchange(m_filterText, expression);
    applyFilter([&] { m_filterText = old; });
}

// On a closed dataset this is only remembered, and open() applies it before the first fetch.
void TDataSet::setFiltered(bool on)
{
    if (!active()) {
        m_filtered = on;
        return;
    }
    checkBrowseMode();
    const bool old = std::exchange(m_filtered, on);
    applyFilter([&] { m_filtered = old; });
}

void TDataSet::applyFilter(const std::function<void()> &restore)
{
    try {
        filterChanged();
        first();
    } catch (...) {
        // A refused filter leaves the one before it: the first fetch failed before the
        // cursor moved, so the records shown still belong to that one.
        restore();
        try {
            filterChanged();
        } catch (...) {
            // The filter before was accepted once; should the store now refuse it, the
            // error that counts is the first one.
        }
        throw;
    }
}

// ---------------------------------------------------------------- key search

void TDataSet::setKey()
{
    checkActive();
    checkBrowseMode();
    // Each search starts with empty key values; those of the search before do not carry over.
    m_keyBuffer.assign(size_t(m_columnCount), QVariant());
    m_state = TDataSetState::dsSetKey;
    dataEvent(TDataEvent::UpdateState);
}

void TDataSet::gotoNearest()
{
    checkActive();
    if (m_state != TDataSetState::dsSetKey)
        throw EDatabaseError(QStringLiteral("Dataset not in key entry mode"));
    // Only the value of the column the view is ordered by counts; values entered for other fields
    // are ignored.
    const int key = keyColumn();
    const QVariant k = key >= 0 ? m_keyBuffer[size_t(key)] : QVariant();
    m_state = TDataSetState::dsBrowse;
    ensureCurrent();
    // A key search jumps, often many times a second while a name is typed: fetch just the
    // record found; walking on from it fetches the rest.
    if (!loadFrom(Fetch::Nearest, nullptr, k, 1))
        loadLast();   // beyond the last key: the table stands on its last record
    m_bof = m_eof = m_window.empty();
    // This has to follow the load, because loading a window clears the flag.
    m_centred = true;
    dataEvent(TDataEvent::UpdateState);
    dataEvent(TDataEvent::DataSetChange);
}

// ---------------------------------------------------------------- controls

void TDataSet::disableControls()
{
    // Calls nest, and only the outermost one notes the state that enableControls() compares with.
    // Each call needs its counterpart, or the sources stay silent.
    if (m_disableCount == 0) {
        m_disableState = m_state;
        m_enableEvent = TDataEvent::DataSetChange;
    }
    ++m_disableCount;
}

void TDataSet::enableControls()
{
    if (m_disableCount == 0)
        return;
    if (--m_disableCount > 0)
        return;
    // Sources hear only the net result: one change of state if the state differs, then one refresh
    // if the dataset was open before and is open now.
    if (m_disableState != m_state)
        dataEvent(TDataEvent::UpdateState);
    if (m_disableState != TDataSetState::dsInactive && m_state != TDataSetState::dsInactive)
        dataEvent(m_enableEvent);
}

void TDataSet::dataEvent(TDataEvent event, TField *field, int distance)
{
    // These tell that a move or a change of state is complete: the links are about to look.
    if (event == TDataEvent::UpdateState || event == TDataEvent::DataSetChange || event == TDataEvent::DataSetScroll)
        assertInvariants();
    if (m_disableCount > 0) {
        // Events are swallowed while controls are disabled, but a close or a new field order is
        // remembered. A dataset closed and reopened in between ends in the state it began with,
        // and this makes the final event LayoutChange.
        if ((event == TDataEvent::UpdateState && m_state == TDataSetState::dsInactive)
            || event == TDataEvent::LayoutChange)
            m_enableEvent = TDataEvent::LayoutChange;
        return;
    }
    // A handler may attach or detach sources, so a copy is walked and each source is looked up
    // again before the call. One that has been removed meanwhile may no longer exist.
    const auto sources = m_sources;
    for (TDataSource *s : sources)
        if (std::find(m_sources.begin(), m_sources.end(), s) != m_sources.end())
            s->dataEvent(event, field, distance);
}

void TDataSet::addSource(TDataSource *s)
{
    m_sources.push_back(s);
}

void TDataSet::removeSource(TDataSource *s)
{
    m_sources.erase(std::remove(m_sources.begin(), m_sources.end(), s), m_sources.end());
}

// ---------------------------------------------------------------- identity, peeking and lookups

TBookmark TDataSet::bookmark() const
{
    ensureCurrent();
    // Zero stands for no record: closed, empty, or a new record not yet posted.
    if (!active() || m_state == TDataSetState::dsInsert || m_window.empty() || m_pos < 0)
        return 0;
    return m_window[size_t(m_pos)].id;
}

void TDataSet::setViewRows(int rows)
{
    // A wish of 1000 becomes 256, and zero or less becomes 0, which makes loadFirst() use its
    // usual batch.
    m_viewRows = std::clamp(rows, 0, kMaxViewRows);
}

// Returns the values of the rows around the current one without moving the cursor.
TDataSet::Peek TDataSet::peek(int before, int after, const std::vector<TField *> &fields)
{
    Peek result;
    ensureCurrent();
    if (!active() || m_window.empty() || m_pos < 0)
        return result;
    before = std::max(0, before);
    after = std::max(0, after);

    // What the window holds, and beyond its ends what a read brings: those records are not
    // kept, so that the cursor fetches, trims and moves exactly as it would without us.
    const int from = std::max(0, m_pos - before);
    const int to = std::min(int(m_window.size()) - 1, m_pos + after);
    std::vector<Row> earlier, later;
    bool atStart = from == 0 && m_atStart;
    bool atEnd = to == int(m_window.size()) - 1 && m_atEnd;
    // With the cursor at 2 and 5 rows wanted before it, the window gives 2 and 3 are missing. If
    // the read brings only 2, the start of the view is reached and the current row has index 4 in
    // the result.
    if (const int missing = before - (m_pos - from); missing > 0 && from == 0 && !m_atStart) {
        earlier = fetch(Fetch::Before, &m_window.front(), QVariant(), missing);
        atStart = int(earlier.size()) < missing;
        std::reverse(earlier.begin(), earlier.end());   // they come nearest first
    }
    if (const int missing = after - (to - m_pos); missing > 0 && to == int(m_window.size()) - 1 && !m_atEnd) {
        later = fetch(Fetch::After, &m_window.back(), QVariant(), missing);
        atEnd = int(later.size()) < missing;
    }

    auto add = [&](const Row &r) {
        std::vector<QVariant> vals;
        vals.reserve(fields.size());
        for (TField *f : fields) {
            const int c = f ? f->m_column : -1;
            // Text columns come back as null, so that peeking does not read texts.
            vals.push_back(c >= 0 && !isBlobColumn(c) ? r.values[size_t(c)] : QVariant());
        }
        result.rows.push_back(std::move(vals));
        result.bookmarks.push_back(r.id);
    };
    for (const Row &r : earlier)
        add(r);
    // The current row is taken from the buffer, so values being edited show before they are
    // posted.
    for (int i = from; i <= to; ++i)
        add(i == m_pos ? m_buffer : m_window[size_t(i)]);
    for (const Row &r : later)
        add(r);
    result.current = int(earlier.size()) + m_pos - from;
    // Positions within the view are known only if the rows returned reach its start, and the total
    // only if they reach its end as well.
    if (atStart)
        result.firstIndex = earlier.empty() ? from : 0;
    if (result.firstIndex >= 0 && atEnd)
        result.viewCount = result.firstIndex + qint64(result.rows.size());
    return result;
}

QVariant TDataSet::lookupValue(TField *keyField, const QVariant &key, TField *resultField)
{
    // A closed dataset or a field without a column gives null instead of an error.
    if (!active() || !keyField || !resultField || keyField->m_column < 0 || resultField->m_column < 0)
        return QVariant();
    return storeLookup(keyField->m_column, key, resultField->m_column);
}

// ---------------------------------------------------------------- searching and batches

bool TDataSet::findText(bool forward, TField *field, const TTextMatcher &matcher)
{
    // Runs the three steps in one go. They are separate so that a caller can run the job between
    // beginFindText() and finishFindText() itself.
    const auto job = beginFindText(forward, field, matcher);
    if (!job)
        return false;
    TWorkControl control;
    job->run(control);
    return finishFindText(*job);
}

std::unique_ptr<TDataSet::TFindJob> TDataSet::beginFindText(bool forward, TField *field, const TTextMatcher &matcher)
{
    checkActive();
    checkBrowseMode();
    ensureCurrent();
    // A null job means that the cursor has already run off this end, so there is nothing left to
    // search.
    if ((forward && m_eof) || (!forward && m_bof))
        return nullptr;
    std::unique_ptr<TFindJob> job;
    if (!m_window.empty() && field && field->m_column >= 0 && !matcher.isEmpty())
        job = storeFindText(forward, m_window[size_t(m_pos)], field->m_column, matcher);
    else
        job = std::make_unique<TFindJob>();
    job->m_forward = forward;
    // The id of the starting record lets finishFindText() notice that the cursor has moved since;
    // 0 stands for an empty view.
    job->m_anchorId = m_window.empty() ? 0 : m_window[size_t(m_pos)].id;
    return job;
}

bool TDataSet::finishFindText(TFindJob &job)
{
    // A result belongs to the record it was searched from, in the store it was read from.
    if (!active() || (m_window.empty() ? 0 : m_window[size_t(m_pos)].id) != job.m_anchorId)
        throw EDatabaseError(QStringLiteral("The search result no longer fits the records shown; search again"));
    m_bof = m_eof = false;
    if (job.m_hit) {
        loadFrom(Fetch::AtOrAfter, &job.m_found, QVariant(), kBatch);
    } else if (job.m_forward) {
        // A search without a hit leaves the cursor on the last or first record with the matching
        // end flag set, so repeating it in the same direction stops at once.
        loadLast();
        m_eof = true;
    } else {
        loadFirst();
    }
    if (m_window.empty())
        m_bof = m_eof = true;
    afterScroll();
    return job.m_hit;
}

// The row serves as a position in the order and need not be in the view: the cursor takes the
// first record at or after it, or else the last one.
void TDataSet::moveToRecord(const Row &row)
{
    checkActive();
    checkBrowseMode();
    if (!loadFrom(Fetch::AtOrAfter, &row, QVariant(), kBatch))
        loadLast();
    m_bof = m_eof = m_window.empty();
    dataEvent(TDataEvent::DataSetChange);
}

