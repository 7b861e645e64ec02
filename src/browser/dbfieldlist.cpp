/*
 * Keeps a screenful of one field's values around a dataset's current record and turns keys, mouse
 * and scroll bar into moves of that dataset. Notifications from the dataset arrive through the
 * link, which marks the rows as out of date; the next flush, from the event loop or from a method
 * that needs the rows, reads them again. After a move of known distance, scrollRows tries to read
 * just the rows coming into view, and refresh reads the whole view when that cannot work. The
 * pending flag, the summed distance and the own-move flag are shared by these steps, so input
 * handlers flush before they act.
 */
#include "browser/dbfieldlist.h"

#include "browser/application.h"
#include "db/dataset.h"
#include "db/field.h"
#include "grid/dialogs.h"
#include "grid/vclcolors.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleOptionFocusRect>

#include <algorithm>

// Passes the dataset's notifications to the list. Each handler just records and schedules; no
// record is read inside a notification, while the dataset may be halfway through its own change.
class TDBFieldList::Link : public TDataLink
{
public:
    explicit Link(TDBFieldList *owner)
        : m_owner(owner)
    {
    }

protected:
    void activeChanged() override { m_owner->scheduleRefresh(TMove::Changed); }
    void dataSetChanged() override { m_owner->scheduleRefresh(TMove::Changed); }
    // The distance has to be noted along with the schedule: refresh takes the sum, and without it
    // would have to find the current record by bookmark. Unknown leaves the quick path open, where
    // Changed forces a full read.
    void dataSetScrolled(int distance) override
    {
        m_owner->noteScroll(distance);
        m_owner->scheduleRefresh(TMove::Unknown);
    }
    void layoutChanged() override { m_owner->scheduleRefresh(TMove::Changed); }
    void recordChanged(TField *) override { m_owner->scheduleRefresh(TMove::Changed); }

private:
    TDBFieldList *m_owner;
};

TDBFieldList::TDBFieldList(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_link(std::make_unique<Link>(this))
{
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The action is used, not the bar's value, because the value has just three positions and
    // cannot tell a step from a page.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { runGuarded([&] { scrollAction(action); }); });
    updateScrollBar();
}

TDBFieldList::~TDBFieldList()
{
    // The link calls back into us: it goes first.
    m_link.reset();
}

// The direct refresh also covers anything the link scheduled while switching, since refresh clears
// the pending flag; the queued call then finds nothing to do.
void TDBFieldList::setDataSource(TDataSource *source)
{
    m_link->setDataSource(source);
    refresh(TMove::Changed);
}

TDataSource *TDBFieldList::dataSource() const
{
    return m_link->dataSource();
}

void TDBFieldList::setDataField(const QString &fieldName)
{
    m_fieldName = fieldName;
    refresh(TMove::Changed);
}

// ---------------------------------------------------------------- geometry

int TDBFieldList::rowHeight() const
{
    return fontMetrics().height() + 3;
}

// Scales 11 pixels at 96 dpi with the screen: at 144 dpi 16.5 is rounded to 17.
int TDBFieldList::indicatorWidth() const
{
    return qRound(11 * logicalDpiY() / 96.0);
}

// Without a dataset or a field of that name, 10 characters are assumed. With digits 7 pixels wide
// that gives 10 * 7 + 4 = 74.
int TDBFieldList::columnWidth() const
{
    TDataSet *ds = m_link->dataSet();
    TField *f = ds ? ds->findField(m_fieldName) : nullptr;
    const int chars = f ? f->displayWidth() : 10;
    return chars * fontMetrics().horizontalAdvance(QLatin1Char('0')) + 4;
}

// At least 1 even in a viewport lower than one row: refresh and scrollRows clamp to 0..n-1, which
// needs n of 1 or more.
int TDBFieldList::visibleRowCount() const
{
    return std::max(1, viewport()->height() / std::max(1, rowHeight()));
}

int TDBFieldList::rowAt(int y) const
{
    // Tested before the division, which rounds towards zero: with rows 20 high, y = -5 would
    // otherwise count as row 0.
    if (y < 0)
        return -1;
    const int row = y / std::max(1, rowHeight());
    return row < rowCount() ? row : -1;
}

QString TDBFieldList::rowText(int row) const
{
    flush();
    return row >= 0 && row < rowCount() ? m_rows[size_t(row)].text : QString();
}

QRect TDBFieldList::rowRect(int row) const
{
    if (row < 0 || row >= rowCount())
        return QRect();
    return QRect(indicatorWidth(), row * rowHeight(), columnWidth(), rowHeight());
}

// 0 stands for no record, which is why rowOfBookmark refuses to look for it.
TBookmark TDBFieldList::rowBookmark(int row) const
{
    flush();
    return row >= 0 && row < rowCount() ? m_rows[size_t(row)].bookmark : 0;
}

int TDBFieldList::rowOfBookmark(TBookmark bookmark) const
{
    flush();
    if (bookmark == 0)
        return -1;
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].bookmark == bookmark)
            return int(i);
    return -1;
}

// With the top row at position 40, row 3 stands at 43. -1 when the read that filled the rows did
// not reveal where the top one stands.
qint64 TDBFieldList::rowPosition(int row) const
{
    flush();
    if (row < 0 || row >= rowCount() || m_firstPosition < 0)
        return -1;
    return m_firstPosition + row;
}

// ---------------------------------------------------------------- following the dataset

void TDBFieldList::scheduleRefresh(TMove how)
{
    // Changed sticks until the next refresh: a scroll noted after it must not bring back the quick
    // path, which would keep rows whose text may be stale.
    if (how == TMove::Changed)
        m_pendingHow = TMove::Changed;
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QMetaObject::invokeMethod(this, [this] { runGuarded([this] { flush(); }); }, Qt::QueuedConnection);
}

// Const so that the read accessors can call it; the cast is confined to here. The flags are
// cleared before refresh runs, because refresh itself calls methods that flush, such as
// rowOfBookmark.
void TDBFieldList::flush() const
{
    if (!m_refreshPending)
        return;
    auto *self = const_cast<TDBFieldList *>(this);
    const TMove how = m_pendingHow;
    self->m_refreshPending = false;
    self->m_pendingHow = TMove::Unknown;
    self->refresh(how);
}

// Distances add up until the next refresh: 3 down and 1 up leave 2. A single unknown move spoils
// the sum, so the known flag stays false until refresh resets it.
void TDBFieldList::noteScroll(int distance)
{
    if (distance == 0)
        m_scrollKnown = false;
    else
        m_scrolled += distance;
}

// Takes the front value because the callers peek a single field. A null value becomes an empty
// text.
TDBFieldList::Row TDBFieldList::rowOf(const TDataSet::Peek &peek, int index)
{
    const QVariant &v = peek.rows[size_t(index)].front();
    return {v.isNull() ? QString() : v.toString(), peek.bookmarks[size_t(index)]};
}

// A move by a known distance keeps the rows that stay on screen and reads only those
// that come into view; false when it cannot (rows missing at an end of the data, a jump
// longer than the view), and the whole view is read again.
bool TDBFieldList::scrollRows(TDataSet *ds, int distance)
{
    const int n = visibleRowCount();
    // A view that is not exactly full, from few records or a changed height, cannot be shifted row
    // for row.
    if (int(m_rows.size()) != n)
        return false;
    // With 10 rows, the marker on row 8 and a move by 4, the target is 12. If the list made the
    // move, the marker stops at the edge, row 9, and the view shifts by 3; otherwise it stays on
    // row 8 and the view shifts by 4. A target inside the view moves the marker alone.
    const int target = m_current + distance;
    int row = target;
    if (target < 0 || target >= n)
        row = m_ownMove ? std::clamp(target, 0, n - 1) : m_current;
    const int shift = target - row; // rows the view moves by
    if (std::abs(shift) >= n)
        return false;
    // Own move by 4 from row 8 of 10: row 9, shift 3, so first = 10 - 3 - 9 = -2 and last = 0, the
    // two records before the current one and itself. Upwards from row 1 by 3: row 0, shift -2, so
    // first = 0 and last = 1.
    if (shift != 0) {
        // The rows coming in, relative to the current record: [first, last].
        const int first = shift > 0 ? n - shift - row : -row;
        const int last = shift > 0 ? n - 1 - row : -shift - 1 - row;
        // The peek is counted from the current record, so a side without incoming rows is asked
        // for 0 records, not a negative number.
        const TDataSet::Peek peek = ds->peek(std::max(0, -first), std::max(0, last), {ds->findField(m_fieldName)});
        // Nothing in the list has been altered up to here, so refresh can go on to the full read
        // with the old rows and marker intact.
        if (peek.current < 0 || peek.current + first < 0 || peek.current + last >= int(peek.rows.size()))
            return false;
        std::vector<Row> incoming;
        for (int i = peek.current + first; i <= peek.current + last; ++i)
            incoming.push_back(rowOf(peek, i));
        m_lastReadCount = int(incoming.size());
        // The top row's place: told by this read when it reached the start of the view,
        // else moved along with the rows.
        if (peek.firstIndex >= 0)
            m_firstPosition = peek.firstIndex + peek.current - row;
        else if (m_firstPosition >= 0)
            m_firstPosition += shift;
        if (peek.viewCount >= 0)
            m_viewCount = peek.viewCount;
        // As many rows leave at one end as enter at the other, so the view stays exactly full for
        // the next quick move. In the other branch shift is negative, and end() + shift is where
        // the leaving rows begin.
        if (shift > 0) {
            m_rows.erase(m_rows.begin(), m_rows.begin() + shift);
            m_rows.insert(m_rows.end(), std::make_move_iterator(incoming.begin()), std::make_move_iterator(incoming.end()));
        } else {
            m_rows.erase(m_rows.end() + shift, m_rows.end());
            m_rows.insert(m_rows.begin(), std::make_move_iterator(incoming.begin()), std::make_move_iterator(incoming.end()));
        }
    } else {
        // The target was already on screen: the marker moves and no record is read.
        m_lastReadCount = 0;
    }
    m_current = row;
    return true;
}

// Brings rows, marker, position, count and scroll bar into line with the dataset, then emits
// currentMoved, also when the view turns out empty.
void TDBFieldList::refresh(TMove how)
{
    m_refreshPending = false;
    m_pendingHow = TMove::Unknown;
    // Both are taken and reset together, so moves noted from now on belong to the next refresh.
    const int scrolled = std::exchange(m_scrolled, 0);
    const bool scrollKnown = std::exchange(m_scrollKnown, true);
    TDataSet *ds = m_link->dataSet();
    const bool live = m_link->active() && ds && ds->active();
    // The quick path needs an exact distance and unchanged records. A centred move is excluded
    // because it places the marker in the middle, wherever it was before.
    if (live && how == TMove::Unknown && scrollKnown && scrolled != 0 && !ds->lastMoveCentred()
        && scrollRows(ds, scrolled)) {
        updateScrollBar();
        viewport()->update();
        emit currentMoved();
        return;
    }
    TDataSet::Peek peek;
    if (live) {
        // Up to n - 1 records on each side are enough for the current one to stand on any row: for
        // 10 rows, 9 before and 9 after, at most 19 in all.
        const int span = visibleRowCount() - 1;
        ds->setViewRows(span + 1);
        peek = ds->peek(span, span, {ds->findField(m_fieldName)});
    }
    m_lastReadCount = int(peek.rows.size());
    // A mere move leaves the number of records alone, so an earlier known count survives a read
    // that could not tell it; after a change it may be wrong and is dropped.
    if (how == TMove::Changed || peek.viewCount >= 0)
        m_viewCount = peek.viewCount;
    if (peek.rows.empty() || peek.current < 0) {
        m_rows.clear();
        m_current = 0;
        m_firstPosition = -1;
        updateScrollBar();
        viewport()->update();
        emit currentMoved();
        return;
    }

    const TBookmark currentId = peek.bookmarks[size_t(peek.current)];

    // Where the current record stands on screen: centred after a key search; moved by the
    // distance of our own moves; where it already was when it was on screen; otherwise
    // on the row the marker had.
    const int n = visibleRowCount();
    // m_rows still holds the old rows here, which lets rowOfBookmark tell where the record was
    // shown before. An own page down from row 9 of 10 gives 19, clamped to 9 below.
    int row = m_current;
    if (ds->lastMoveCentred()) {
        row = (n - 1) / 2;
    } else if (how == TMove::Unknown && m_ownMove && scrollKnown) {
        row = m_current + scrolled;
    } else {
        if (const int shown = rowOfBookmark(currentId); shown >= 0)
            row = shown;
    }
    row = std::clamp(row, 0, n - 1);

    const int count = int(peek.rows.size());
    // Fills the view at the end of the data. On the last record, with 10 rows, 9 records before it
    // and a wanted row of 4, start is 5 and just 5 rows would show; start becomes 0 and the marker
    // goes to row 9.
    int start = std::max(0, peek.current - row);
    if (count - start < n)
        start = std::max(0, count - n);
    const int end = std::min(count, start + n);

    std::vector<Row> rows;
    rows.reserve(size_t(end - start));
    for (int i = start; i < end; ++i)
        rows.push_back(rowOf(peek, i));
    m_rows = std::move(rows);
    m_current = peek.current - start;
    m_firstPosition = peek.firstIndex >= 0 ? peek.firstIndex + start : -1;
    updateScrollBar();
    viewport()->update();
    emit currentMoved();
}

void TDBFieldList::updateScrollBar()
{
    QScrollBar *sb = verticalScrollBar();
    // Range and value are set here to mirror the dataset; no signal may go out as if the user had
    // moved the bar.
    const QSignalBlocker block(sb);
    TDataSet *ds = m_link->dataSet();
    const bool live = !m_rows.empty() && ds && ds->active();
    // Three positions, from the dataset's own flags: top, somewhere, bottom.
    sb->setRange(0, live ? 2 : 0);
    sb->setPageStep(1);
    sb->setSingleStep(1);
    // With both flags set, as with a single record, the bar rests at the top and is disabled
    // below.
    sb->setValue(!live || ds->bof() ? 0 : ds->eof() ? 2 : 1);
    sb->setEnabled(live && !(ds->bof() && ds->eof()));
}

// ---------------------------------------------------------------- moving the dataset

void TDBFieldList::moveBy(int distance)
{
    TDataSet *ds = m_link->dataSet();
    if (!ds || !ds->active() || distance == 0)
        return;
    // Moves that came from elsewhere are settled first, so their distance is not mixed into this
    // one and treated as our own.
    flush();
    // Our own move is placed now, while we know it is ours: the marker follows it to the
    // edge of the view, by the distance the dataset actually went.
    const QScopedValueRollback own(m_ownMove, true);
    ds->moveBy(distance);
    flush();
}

void TDBFieldList::selectRow(int row)
{
    flush();
    if (row >= 0 && row < rowCount())
        moveBy(row - m_current);
}

// No own-move flag is needed: at an end of the data, refresh finds no records beyond the current
// one and puts the marker on the edge row. last relies on the same.
void TDBFieldList::first()
{
    if (TDataSet *ds = m_link->dataSet(); ds && ds->active())
        ds->first();
}

void TDBFieldList::last()
{
    if (TDataSet *ds = m_link->dataSet(); ds && ds->active())
        ds->last();
}

void TDBFieldList::scrollAction(int action)
{
    flush();
    QScrollBar *sb = verticalScrollBar();
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        moveBy(1);
        break;
    case QAbstractSlider::SliderSingleStepSub:
        moveBy(-1);
        break;
    case QAbstractSlider::SliderPageStepAdd:
        moveBy(visibleRowCount());
        break;
    case QAbstractSlider::SliderPageStepSub:
        moveBy(-visibleRowCount());
        break;
    case QAbstractSlider::SliderToMinimum:
        first();
        break;
    case QAbstractSlider::SliderToMaximum:
        last();
        break;
    // Dragging acts at the two ends alone; in between the dataset stays put and the thumb returns
    // to its place below.
    case QAbstractSlider::SliderMove:
        if (sb->sliderPosition() <= sb->minimum())
            first();
        else if (sb->sliderPosition() >= sb->maximum())
            last();
        break;
    default:
        break;
    }
    // The slider applies its own position after this signal; ours wins.
    updateScrollBar();
    sb->setSliderPosition(sb->value());
}

// The order matters: OnBeforeDelete may refuse before any question is asked, the record is
// remembered before the question, and it is compared again after the answer.
void TDBFieldList::deleteCurrent()
{
    TDataSet *ds = m_link->dataSet();
    if (m_readOnly || !ds || !ds->active() || ds->isEmpty() || !ds->canModify())
        return;
    if (OnBeforeDelete && !OnBeforeDelete(this))
        return;
    // The answer is about this record: when the table was opened again meanwhile (a new
    // catalog) or the record is another one, nothing is deleted.
    const quint64 opening = ds->openings();
    const TBookmark record = ds->bookmark();
    if (!dialogs::confirm(this, QStringLiteral("Delete record?"), dialogs::TConfirmButtons::OkCancel))
        return;
    // The opening is compared before the bookmark, which identifies a record within one opening of
    // the table.
    if (!ds->active() || ds->openings() != opening) {
        dialogs::showMessage(this, QStringLiteral("The catalog was opened again while the question was asked; "
                                                  "nothing was deleted."));
        return;
    }
    if (ds->isEmpty() || ds->bookmark() != record) {
        dialogs::showMessage(this, QStringLiteral("Another record became the current one while the question was "
                                                  "asked; nothing was deleted."));
        return;
    }
    // When OnDeleteFailed returns true the error ends here, without OnAfterDelete; otherwise it is
    // thrown on to the runGuarded call in keyPressEvent.
    try {
        ds->deleteRecord();
    } catch (...) {
        if (!OnDeleteFailed || !OnDeleteFailed(this, std::current_exception()))
            throw;
        return;
    }
    if (OnAfterDelete)
        OnAfterDelete(this);
}

// ---------------------------------------------------------------- input

void TDBFieldList::keyPressEvent(QKeyEvent *event)
{
    flush();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    std::function<void()> action;
    switch (event->key()) {
    case Qt::Key_Up:
        action = [this] { moveBy(-1); };
        break;
    case Qt::Key_Down:
        action = [this] { moveBy(1); };
        break;
    case Qt::Key_PageUp:
        action = [this] { moveBy(-visibleRowCount()); };
        break;
    case Qt::Key_PageDown:
        action = [this] { moveBy(visibleRowCount()); };
        break;
    case Qt::Key_Home:
        action = [this] { first(); };
        break;
    case Qt::Key_End:
        action = [this] { last(); };
        break;
    case Qt::Key_Delete:
        // Delete without Ctrl leaves action empty and goes to the base class like any unhandled
        // key.
        if (ctrl)
            action = [this] { deleteCurrent(); };
        break;
    default:
        break;
    }
    if (!action) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
    runGuarded(action);
}

void TDBFieldList::mousePressEvent(QMouseEvent *event)
{
    flush();
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    event->accept();
    const int row = rowAt(qRound(event->position().y()));
    if (row >= 0)
        runGuarded([&] { selectRow(row); });
}

void TDBFieldList::mouseReleaseEvent(QMouseEvent *event)
{
    flush();
    // The press did the work.
    event->accept();
}

void TDBFieldList::wheelEvent(QWheelEvent *event)
{
    flush();
    // Qt reports 120 per wheel notch, positive when turned away from the user, hence the minus
    // sign: 240 moves two records up.
    const int steps = event->angleDelta().y() / 120;
    event->accept();
    if (steps != 0)
        runGuarded([&] { moveBy(-steps); });
}

void TDBFieldList::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The number of rows that fit may differ now, so the whole view is read at once; a new font
    // has the same effect in changeEvent.
    refresh(TMove::Changed);
}

void TDBFieldList::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    // The highlight and focus frame depend on the focus, so the rows are repainted but not read
    // again.
    viewport()->update();
}

void TDBFieldList::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void TDBFieldList::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        refresh(TMove::Changed);
}

void TDBFieldList::scrollContentsBy(int, int)
{
    // The scroll bar moves the dataset, not the viewport (scrollAction).
}

// ---------------------------------------------------------------- painting

void TDBFieldList::paintEvent(QPaintEvent *event)
{
    flush();
    QPainter p(viewport());
    p.fillRect(event->rect(), vcl::clBtnFace());
    const int rh = rowHeight();
    const int iw = indicatorWidth();
    const int cw = columnWidth();
    const QColor text = palette().color(QPalette::WindowText);
    for (int r = 0; r < rowCount(); ++r) {
        const QRect ind(0, r * rh, iw, rh);
        const QRect cell(iw, r * rh, cw, rh);
        if (!event->rect().intersects(ind.united(cell)))
            continue;

        // The indicator cell: a raised button face, the triangle on the current record.
        p.setPen(vcl::clBtnHighlight());
        p.drawLine(ind.topLeft(), ind.topRight());
        p.drawLine(ind.topLeft(), ind.bottomLeft());
        p.setPen(vcl::clBtnShadow());
        p.drawLine(ind.bottomLeft(), ind.bottomRight());
        p.drawLine(ind.topRight(), ind.bottomRight());
        if (r == m_current) {
            // Saved and restored so that antialiasing applies to the triangle alone and the edge
            // lines of the next rows stay sharp.
            p.save();
            p.setRenderHint(QPainter::Antialiasing, true);
            const qreal h = std::min(ind.width(), ind.height()) * 0.45;
            const QPointF c = QRectF(ind).center();
            QPainterPath tri;
            tri.moveTo(c.x() - h / 2, c.y() - h / 1.1);
            tri.lineTo(c.x() + h / 2 + 0.5, c.y());
            tri.lineTo(c.x() - h / 2, c.y() + h / 1.1);
            tri.closeSubpath();
            p.fillPath(tri, vcl::clBlack());
            p.restore();
        }

        // The value cell: highlighted on the current record while the list has the focus.
        const bool selected = r == m_current && hasFocus();
        if (selected)
            p.fillRect(cell, vcl::clHighlight());
        p.setPen(selected ? vcl::clHighlightText() : text);
        p.save();
        // Text longer than the column is cut at the cell's edge instead of running into the area
        // beside it.
        p.setClipRect(cell);
        p.drawText(cell.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   m_rows[size_t(r)].text);
        p.restore();
        if (selected) {
            QStyleOptionFocusRect opt;
            opt.initFrom(this);
            opt.rect = cell;
            opt.backgroundColor = vcl::clHighlight();
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
        }
    }
}
