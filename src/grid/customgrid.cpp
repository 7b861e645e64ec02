/*
 * Turns Qt events into an operable, painted grid of cells, with all counts, sizes and scroll
 * positions held in m_geometry. Key and mouse events go through the virtual hooks, which change
 * the current cell or the first shown row and column; the affected area is invalidated and
 * paintEvent() draws it later from that state. Changes of counts, sizes or lines pass through
 * structureChanged(), which must leave the current cell, scroll bars and top-left in agreement. A
 * press sets m_state and starts m_dragTimer; moves, timer ticks and the release act on that shared
 * state until the release returns it to gsNormal.
 */
#include "grid/customgrid.h"

#include "grid/vclcolors.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {
// One timer tick scrolls by at most one row, so this interval also sets the scrolling speed of a
// drag past the edge: 1000 / 60 gives about 16 rows a second.
constexpr int kDragIntervalMs = 60;
// Keep this even: dropMarkerRect() puts half of it on each side of the edge with integer division,
// so 3 would still draw only 2 pixels.
constexpr int kDropMarkerThickness = 2;
} // namespace

TCustomGrid::TCustomGrid(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_color(vcl::clWindow())
    , m_fontColor(vcl::clWindowText())
{
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking Qt reports moves only while a button is down, and mouseMoveHook() would
    // miss the pointer passing over the grid unpressed.
    viewport()->setMouseTracking(true);
    // We paint every pixel ourselves; Qt's own background fill would only flicker.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    // The policies are only ever switched between always on and always off by updateScrollBars();
    // the as-needed policy would let Qt show and hide the bars by its own rule.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Bar values are row and column indexes, so a single step of 1 is one whole row or column.
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(1);
    // This already runs updateScrollBars(). Virtual calls made during construction stop at this
    // class, so a derived grid's resizeHook() or topLeftChanged() is not reached from here.
    applyFrame();

    m_dragTimer.setInterval(kDragIntervalMs);
    connect(&m_dragTimer, &QTimer::timeout, this, &TCustomGrid::dragTimerTick);

    m_geometry.setClientSize(viewport()->width(), viewport()->height());
    m_current = {m_geometry.fixedCols(), m_geometry.fixedRows()};
    // Recording the starting position keeps the next notifyTopLeft() from reporting a scroll that
    // never happened.
    m_lastTopLeft = {m_geometry.leftCol(), m_geometry.topRow()};
    updateScrollBars();
}

TCustomGrid::~TCustomGrid() = default;

// ---- structure -------------------------------------------------------------

void TCustomGrid::setColCount(int count)
{
    m_geometry.setColCount(count);
    structureChanged();
}

void TCustomGrid::setRowCount(int count)
{
    m_geometry.setRowCount(count);
    structureChanged();
}

void TCustomGrid::setFixedCols(int count)
{
    m_geometry.setFixedCols(count);
    structureChanged();
}

void TCustomGrid::setFixedRows(int count)
{
    m_geometry.setFixedRows(count);
    structureChanged();
}

void TCustomGrid::setDefaultColWidth(int width)
{
    m_geometry.setDefaultColWidth(width);
    structureChanged();
}

void TCustomGrid::setDefaultRowHeight(int height)
{
    m_geometry.setDefaultRowHeight(height);
    structureChanged();
}

void TCustomGrid::setColWidth(int col, int width)
{
    // A negative width is stored as 0, so it is compared as 0 too. Setting an unchanged width
    // returns early and spares the scroll bar pass and the full repaint.
    if (col < 0 || col >= colCount() || m_geometry.colWidth(col) == std::max(width, 0))
        return;
    m_geometry.setColWidth(col, width);
    structureChanged();
}

void TCustomGrid::setRowHeight(int row, int height)
{
    if (row < 0 || row >= rowCount() || m_geometry.rowHeight(row) == std::max(height, 0))
        return;
    m_geometry.setRowHeight(row, height);
    structureChanged();
}

void TCustomGrid::setGridLineWidth(int width)
{
    if (width < -1 || width > 32)
        return;
    m_geometry.setLineWidth(width);
    structureChanged();
}

void TCustomGrid::setOptions(TGridOptions options)
{
    m_options = options;
    // The line flags also live in the geometry because they affect the gaps between cells, which
    // is why an option change counts as a change of structure. goRowMoving and goTabs are simply
    // read from m_options when a press or key arrives.
    m_geometry.setVertLines(options.testFlag(goVertLine));
    m_geometry.setHorzLines(options.testFlag(goHorzLine));
    structureChanged();
}

// Every change of counts or sizes may shift cells, the scroll ranges and the
// top-left; one place brings all of them up to date.
void TCustomGrid::structureChanged()
{
    // The clamp comes first so that hooks reached from the next two calls find a current cell that
    // exists.
    clampCurrent();
    updateScrollBars();
    // updateScrollBars() normally ends with this call itself, but when it is already running
    // further up the stack it returns early, and then the change is reported here.
    notifyTopLeft();
    viewport()->update();
}

void TCustomGrid::clampCurrent()
{
    // std::clamp needs its lower bound not to exceed the upper one, so there must be at least one
    // non-fixed column and row. The current cell is shifted here without asking selectCell() and
    // without click().
    m_current.col = std::clamp(m_current.col, fixedCols(), colCount() - 1);
    m_current.row = std::clamp(m_current.row, fixedRows(), rowCount() - 1);
}

// ---- current cell and view -------------------------------------------------

void TCustomGrid::setCol(int col)
{
    if (col != m_current.col)
        focusCell(col, m_current.row);
}

void TCustomGrid::setRow(int row)
{
    if (row != m_current.row)
        focusCell(m_current.col, row);
}

void TCustomGrid::focusCell(int col, int row)
{
    moveCurrent(col, row);
    click();
}

bool TCustomGrid::moveCurrent(int col, int row)
{
    if (col < fixedCols() || col >= colCount() || row < fixedRows() || row >= rowCount())
        return false;
    if (!selectCell(col, row))
        return false;
    placeCurrent(col, row);
    return true;
}

void TCustomGrid::placeCurrent(int col, int row)
{
    const TGridCoord old = m_current;
    m_current = {col, row};
    // The old cell is invalidated where it stands before scrolling; the new one only after
    // scrollIntoView(), because until then it may have no rectangle.
    invalidateCell(old.col, old.row);
    scrollIntoView(col, row);
    invalidateCell(col, row);
}

void TCustomGrid::scrollIntoView(int col, int row)
{
    // Both axes are moved before anything is reported, so a jump that scrolls rows and columns
    // together leads to one topLeftChanged() call, not two.
    const bool rowMoved = m_geometry.setTopRow(m_geometry.topRowShowing(row));
    const bool colMoved = m_geometry.setLeftCol(m_geometry.leftColShowing(col));
    if (rowMoved || colMoved) {
        viewport()->update();
        notifyTopLeft();
    }
}

void TCustomGrid::setTopRow(int row)
{
    if (m_geometry.setTopRow(row)) {
        viewport()->update();
        notifyTopLeft();
    }
}

void TCustomGrid::setLeftCol(int col)
{
    if (m_geometry.setLeftCol(col)) {
        viewport()->update();
        notifyTopLeft();
    }
}

void TCustomGrid::notifyTopLeft()
{
    const TGridCoord now{m_geometry.leftCol(), m_geometry.topRow()};
    if (now == m_lastTopLeft)
        return;
    // Stored before the hook runs: if topLeftChanged() scrolls again, the nested call compares
    // with this position and not with the outdated one.
    m_lastTopLeft = now;
    syncScrollBarValues();
    topLeftChanged();
}

int TCustomGrid::rowMoveSource() const
{
    return m_state == TGridState::gsRowMoving ? m_moveFrom : -1;
}

int TCustomGrid::rowMoveTarget() const
{
    return m_state == TGridState::gsRowMoving ? m_moveTo : -1;
}

void TCustomGrid::moveRow(int from, int to)
{
    if (from < 0 || from >= rowCount() || to < 0 || to >= rowCount() || from == to)
        return;
    m_geometry.moveRow(from, to);
    // The current row keeps pointing at the same row, wherever it went.
    int &current = m_current.row;
    // Rows between the two positions shift by one to close the hole. Moving row 2 to 5 turns a
    // current row 4 into 3; moving row 5 to 2 turns a current row 3 into 4; rows outside that span
    // keep their number.
    if (current == from)
        current = to;
    else if (from < current && current <= to)
        --current;
    else if (to <= current && current < from)
        ++current;
    structureChanged();
    rowMoved(from, to);
}

// ---- look ------------------------------------------------------------------

void TCustomGrid::setColor(const QColor &color)
{
    m_color = color;
    invalidateGrid();
}

void TCustomGrid::setFontColor(const QColor &color)
{
    m_fontColor = color;
    invalidateGrid();
}

void TCustomGrid::setCtl3D(bool on)
{
    m_ctl3D = on;
    // The frame changes with the 3D look, and so do the raised edges of fixed cells, hence the
    // repaint that follows.
    applyFrame();
    invalidateGrid();
}

void TCustomGrid::setBorderStyle(TBorderStyle style)
{
    m_borderStyle = style;
    applyFrame();
}

void TCustomGrid::setDesignMode(bool on)
{
    m_designMode = on;
    invalidateGrid();
}

QColor TCustomGrid::gridLineColor() const
{
    // Silver lines would vanish on a silver background, so that one colour gets gray lines.
    return m_color == vcl::clSilver() ? vcl::clGray() : vcl::clSilver();
}

bool TCustomGrid::isActiveControl() const
{
    return window()->focusWidget() == this;
}

int TCustomGrid::scrollBarWidth() const
{
    return verticalScrollBar()->sizeHint().width();
}

void TCustomGrid::applyFrame()
{
    if (m_borderStyle == TBorderStyle::bsNone) {
        setFrameStyle(QFrame::NoFrame);
    } else if (m_ctl3D) {
        setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    } else {
        setFrameStyle(QFrame::Box | QFrame::Plain);
        setLineWidth(1);
    }
    // The frame takes its width from the contents rectangle, so a different frame can make a
    // scroll bar necessary or superfluous.
    updateScrollBars();
}

// ---- repainting ------------------------------------------------------------

// A cell owns the line gap to its right and below it (hooks may draw frames
// there), so that gap is repainted with it; the neighbours are left alone.
void TCustomGrid::invalidateCell(int col, int row)
{
    const TRect r = cellRect(col, row);
    if (!r.isNull())
        viewport()->update(r.left, r.top, r.width() + m_geometry.colGap(), r.height() + m_geometry.rowGap());
}

void TCustomGrid::invalidateCol(int col)
{
    if (m_geometry.isColVisible(col))
        viewport()->update(m_geometry.colLeft(col), 0, colWidth(col) + m_geometry.colGap(), clientHeight());
}

void TCustomGrid::invalidateRow(int row)
{
    if (m_geometry.isRowVisible(row))
        viewport()->update(0, m_geometry.rowTop(row), clientWidth(), rowHeight(row) + m_geometry.rowGap());
}

void TCustomGrid::invalidateGrid()
{
    viewport()->update();
}

// ---- scroll bars -----------------------------------------------------------

// Whether a bar is needed depends on the client size, which depends on the
// bars; a few rounds settle it. Hooks run from the resize this causes may
// change the geometry again: such nested calls only mark the work pending and
// the outer call repeats it.
void TCustomGrid::updateScrollBars()
{
    if (m_updatingScrollBars) {
        m_scrollBarsPending = true;
        return;
    }
    m_updatingScrollBars = true;
    // The limit of four rounds ends the work even if a hook changes the geometry every time it is
    // called.
    for (int round = 0; round < 4; ++round) {
        // Cleared at the start of each round, so that after the round it tells whether a nested
        // call came in during this round.
        m_scrollBarsPending = false;
        const QRect area = contentsRect();
        const int barWidth = verticalScrollBar()->sizeHint().width();
        const int barHeight = horizontalScrollBar()->sizeHint().height();
        bool needV = false;
        bool needH = false;
        // Each bar takes room from the other direction. Take an area of 200 x 100 with 16 pixel
        // bars, columns 210 wide and rows 95 high in total: pass one finds only the horizontal bar
        // needed, pass two sees a height of 84 and adds the vertical one, pass three confirms both
        // and stops.
        for (int pass = 0; pass < 3; ++pass) {
            const int width = area.width() - (needV ? barWidth : 0);
            const int height = area.height() - (needH ? barHeight : 0);
            // A bar is needed when the furthest useful top row for this height lies beyond the
            // first non-fixed row, that is, when there is somewhere to scroll to.
            const bool v = m_geometry.maxTopRowFor(height) > fixedRows();
            const bool h = m_geometry.maxLeftColFor(width) > fixedCols();
            if (v == needV && h == needH)
                break;
            needV = v;
            needH = h;
        }
        const auto policyV = needV ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
        const auto policyH = needH ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
        if (verticalScrollBarPolicy() != policyV)
            setVerticalScrollBarPolicy(policyV);
        if (horizontalScrollBarPolicy() != policyH)
            setHorizontalScrollBarPolicy(policyH);
        // Read from the viewport only after the policies are set, since a bar that appears or goes
        // changes the viewport's size.
        m_geometry.setClientSize(viewport()->width(), viewport()->height());
        syncScrollBarValues();
        if (!m_scrollBarsPending)
            break;
    }
    m_updatingScrollBars = false;
    // Reported after the guard is released: if topLeftChanged() alters the geometry, its
    // updateScrollBars() does the full work instead of setting a pending mark that no loop would
    // pick up.
    notifyTopLeft();
}

void TCustomGrid::syncScrollBarValues()
{
    QScrollBar *v = verticalScrollBar();
    QScrollBar *h = horizontalScrollBar();
    // Setting a range or value can emit valueChanged, which Qt routes to scrollContentsBy().
    // Unblocked, a half-updated bar would write its value back into the geometry.
    const QSignalBlocker blockV(v);
    const QSignalBlocker blockH(h);
    v->setRange(fixedRows(), std::max(fixedRows(), m_geometry.maxTopRow()));
    v->setPageStep(std::max(1, visibleRowCount()));
    v->setValue(topRow());
    h->setRange(fixedCols(), std::max(fixedCols(), m_geometry.maxLeftCol()));
    h->setPageStep(std::max(1, visibleColCount()));
    h->setValue(leftCol());
}

// Qt calls this when a bar's value changes. The pixel offsets are ignored; the new position is
// read from the bars, and the setters do nothing for the axis that stayed put.
void TCustomGrid::scrollContentsBy(int, int)
{
    // The bars count rows and columns, not pixels.
    setTopRow(verticalScrollBar()->value());
    setLeftCol(horizontalScrollBar()->value());
}

// ---- hooks (base behaviour) ------------------------------------------------

bool TCustomGrid::selectCell(int, int)
{
    return true;
}

void TCustomGrid::drawCell(QPainter &, int, int, const TRect &, TGridDrawState)
{
}

void TCustomGrid::click()
{
    if (OnClick)
        OnClick(this);
}

void TCustomGrid::dblClick()
{
    if (OnDblClick)
        OnDblClick(this);
}

void TCustomGrid::topLeftChanged()
{
}

void TCustomGrid::rowMoved(int, int)
{
}

void TCustomGrid::resizeHook(int)
{
    updateScrollBars();
}

void TCustomGrid::fontChanged()
{
    invalidateGrid();
}

void TCustomGrid::keyDown(int &key, Qt::KeyboardModifiers shift)
{
    // The handler sees the key first and gets it by reference; if it sets the key to 0, the base
    // navigation is skipped and keyPressEvent() treats the key as used.
    if (OnKeyDown)
        OnKeyDown(this, key, shift);
    if (key != 0 && keyMoves(key, shift))
        key = 0;
}

// The base grid's own navigation; true when the key meant something here.
bool TCustomGrid::keyMoves(int key, Qt::KeyboardModifiers shift)
{
    const bool ctrl = shift.testFlag(Qt::ControlModifier);
    const int lastRow = rowCount() - 1;
    const int lastCol = colCount() - 1;
    TGridCoord target = m_current;
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const int step = key == Qt::Key_Up ? -1 : 1;
        if (ctrl) {
            // With Ctrl only the view scrolls; the current cell stays where it is, possibly out of
            // sight, and there is no click().
            setTopRow(topRow() + step);
            return true;
        }
        target.row = std::clamp(m_current.row + step, fixedRows(), lastRow);
        break;
    }
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const int step = key == Qt::Key_Left ? -1 : 1;
        if (ctrl) {
            setLeftCol(leftCol() + step);
            return true;
        }
        target.col = std::clamp(m_current.col + step, fixedCols(), lastCol);
        break;
    }
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const int page = std::max(1, visibleRowCount());
        const int step = key == Qt::Key_PageUp ? -page : page;
        // View and current row move by the same page, so the cell keeps its place on screen unless
        // a limit is hit: with a page of 10, top row 1 and current row 4 become 11 and 14.
        setTopRow(topRow() + step);
        target.row = std::clamp(m_current.row + step, fixedRows(), lastRow);
        break;
    }
    case Qt::Key_Home:
        target.col = fixedCols();
        if (ctrl)
            target.row = fixedRows();
        break;
    case Qt::Key_End:
        target.col = lastCol;
        if (ctrl)
            target.row = lastRow;
        break;
    case Qt::Key_Tab:
        if (!m_options.testFlag(goTabs) || ctrl || shift.testFlag(Qt::AltModifier))
            return false;
        // The search already asked the may-select query.
        target = nextTabCell(shift.testFlag(Qt::ShiftModifier));
        // With no selectable cell left nothing moves and click() is not called, yet the key still
        // counts as used, so Tab does not leave the grid.
        if (target.isValid()) {
            placeCurrent(target.col, target.row);
            click();
        }
        return true;
    default:
        return false;
    }
    // A target clamped back to the current cell, such as Up in the first row, causes no query and
    // no click(), but the key is still consumed.
    if (target != m_current)
        focusCell(target.col, target.row);
    return true;
}

// The next selectable cell in reading order, or (-1, -1) at the end.
TGridCoord TCustomGrid::nextTabCell(bool backwards) const
{
    const int cols = colCount() - fixedCols();
    const int first = fixedRows() * cols; // linear index over non-fixed cells
    const int last = rowCount() * cols - 1;
    // Cells are numbered row by row, fixed columns left out. With 4 columns, 1 of them fixed, cell
    // (3, 2) has index 2 * 3 + 2 = 8; the next index 9 maps back to column 1 + 9 % 3 = 1 and row 9
    // / 3 = 3.
    int index = m_current.row * cols + (m_current.col - fixedCols());
    for (;;) {
        index += backwards ? -1 : 1;
        if (index < first || index > last)
            return {};
        const TGridCoord cell{fixedCols() + index % cols, index / cols};
        // The hook is not const, hence the cast. A refused cell is stepped over, and the range
        // check above ends the search when every remaining cell refuses.
        if (const_cast<TCustomGrid *>(this)->selectCell(cell.col, cell.row))
            return cell;
    }
}

void TCustomGrid::mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y, bool doublePress)
{
    // Focus is taken before the press is evaluated, so selectCell() and the handlers already find
    // the grid to be the active control.
    if (!m_designMode && isEnabled() && focusPolicy() != Qt::NoFocus && !isActiveControl())
        setFocus(Qt::MouseFocusReason);
    // A double press only calls dblClick() and starts no selection, so its release finds gsNormal
    // and does not add another click().
    if (button == Qt::LeftButton && doublePress) {
        dblClick();
    } else if (button == Qt::LeftButton) {
        const TGridCoord hit = mouseCoord(x, y);
        if (hit.col >= fixedCols() && hit.row >= fixedRows()) {
            // State and m_selectHit are set before moveCurrent(), because selectCell() may look at
            // gridState(), and because the first move within the pressed cell must not ask about
            // it again. click() waits for the release.
            m_state = TGridState::gsSelecting;
            m_selectHit = hit;
            moveCurrent(hit.col, hit.row);
            m_dragTimer.start();
        } else if (m_options.testFlag(goRowMoving) && hit.col >= 0 && hit.col < fixedCols()
                   && hit.row >= fixedRows()) {
            m_state = TGridState::gsRowMoving;
            m_moveFrom = m_moveTo = hit.row;
            m_dragTimer.start();
            invalidateGrid();
        }
    }
    if (OnMouseDown)
        OnMouseDown(this, button, shift, x, y);
}

void TCustomGrid::mouseMoveHook(Qt::KeyboardModifiers shift, int x, int y)
{
    if (m_state == TGridState::gsSelecting) {
        const TGridCoord hit = mouseCoord(x, y);
        // Each cell is asked once per visit, not on every pixel moved.
        if (hit.col >= fixedCols() && hit.row >= fixedRows() && hit != m_selectHit) {
            m_selectHit = hit;
            // Coming back to the current cell needs no query, but m_selectHit has been updated, so
            // a cell that refused earlier is asked again when the pointer returns to it.
            if (hit != m_current)
                moveCurrent(hit.col, hit.row);
        }
    }
    if (OnMouseMove)
        OnMouseMove(this, shift, x, y);
}

void TCustomGrid::mouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    if (button == Qt::LeftButton && m_state == TGridState::gsSelecting) {
        // Runs the move hook once more at the release point, so a cell reached since the last move
        // event still counts. The state must still be gsSelecting for this.
        mouseMoveHook(shift, x, y);
        m_dragTimer.stop();
        // Back to normal before click(), so that the hook and its handler see a finished
        // selection.
        m_state = TGridState::gsNormal;
        click();
    } else if (button == Qt::LeftButton && m_state == TGridState::gsRowMoving) {
        m_dragTimer.stop();
        // The source is copied and the drop row computed from the release point before the drag
        // state is wiped; moveRow() and rowMoved() then run with no drag in progress.
        const int from = m_moveFrom;
        const int to = dropRowAt(y);
        m_state = TGridState::gsNormal;
        m_moveFrom = m_moveTo = -1;
        invalidateGrid();
        if (to >= 0 && to != from)
            moveRow(from, to);
    }
    if (OnMouseUp)
        OnMouseUp(this, button, shift, x, y);
}

// ---- row dragging ----------------------------------------------------------

// The row a drop at height y lands on: the row under the pointer, the first
// shown row above the rows, the last one below them.
int TCustomGrid::dropRowAt(int y) const
{
    if (y < m_geometry.fixedHeight())
        return topRow();
    const int row = m_geometry.rowAt(y);
    if (row >= fixedRows())
        return row;
    // Reached when the pointer is below the last row. The top row is the fallback when no row is
    // shown at all.
    const int last = m_geometry.lastVisibleRow();
    return last >= 0 ? last : topRow();
}

void TCustomGrid::dragTimerTick()
{
    if (m_state == TGridState::gsNormal) {
        m_dragTimer.stop();
        return;
    }
    // A pointer held still outside the grid sends no move events, so scrolling relies on the timer
    // and the last stored position.
    const int y = m_lastPointer.y();
    if (y < m_geometry.fixedHeight())
        setTopRow(topRow() - 1);
    else if (y >= clientHeight())
        setTopRow(topRow() + 1);

    if (m_state == TGridState::gsRowMoving) {
        // Recomputed on every tick, even for a motionless pointer, since scrolling brings another
        // row under it. The repaint on a change also erases the old marker.
        const int to = dropRowAt(y);
        if (to != m_moveTo) {
            m_moveTo = to;
            invalidateGrid();
        }
    } else if (y < m_geometry.fixedHeight() || y >= clientHeight()) {
        // Selecting past the edge: the current cell follows onto the row
        // that scrolled in.
        const int row = y < m_geometry.fixedHeight() ? topRow() : dropRowAt(y);
        if (row != m_current.row)
            moveCurrent(m_current.col, row);
    }
}

TRect TCustomGrid::dropMarkerRect() const
{
    if (m_state != TGridState::gsRowMoving || m_moveTo < 0 || !m_geometry.isRowVisible(m_moveTo))
        return {};
    const int top = m_geometry.rowTop(m_moveTo);
    // Dropping below the dragged row puts it under the target row, above it
    // on top of the target row.
    int edge = m_moveTo > m_moveFrom ? top + rowHeight(m_moveTo) + m_geometry.rowGap() : top;
    // Keeps one pixel free on both sides of the edge so the whole marker stays inside the client
    // area. Dropping downwards on a row with top 40, height 20 and gap 1 gives edge 61, and the
    // marker covers pixel rows 60 and 61.
    edge = std::clamp(edge, 1, std::max(1, clientHeight() - 1));
    return {0, edge - kDropMarkerThickness / 2, clientWidth(), edge + kDropMarkerThickness / 2};
}

// ---- Qt events -------------------------------------------------------------

TGridKey gridKeyOf(const QKeyEvent *event)
{
    TGridKey k{event->key(), event->modifiers()};
    if (k.key == Qt::Key_Backtab) {
        k.key = Qt::Key_Tab;
        k.shift |= Qt::ShiftModifier;
    }
    return k;
}

bool isPlainTab(const QKeyEvent *event)
{
    return (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)
        && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

bool TCustomGrid::event(QEvent *e)
{
    // QWidget's own event handling would first try to move the focus on Tab, so with goTabs the
    // key is handed to keyPressEvent() directly and reported as handled.
    if (e->type() == QEvent::KeyPress && m_options.testFlag(goTabs) && isPlainTab(static_cast<QKeyEvent *>(e))) {
        keyPressEvent(static_cast<QKeyEvent *>(e));
        return true;
    }
    return QAbstractScrollArea::event(e);
}

bool TCustomGrid::focusNextPrevChild(bool next)
{
    // Refusing here also stops a focus change requested by a child widget, since Qt passes such
    // requests up through the parents.
    if (m_options.testFlag(goTabs))
        return false;
    return QAbstractScrollArea::focusNextPrevChild(next);
}

void TCustomGrid::keyPressEvent(QKeyEvent *e)
{
    TGridKey k = gridKeyOf(e);
    keyDown(k.key, k.shift);
    // Keys nobody wanted travel on to the parent, as Qt expects.
    e->setAccepted(k.key == 0);
}

void TCustomGrid::mousePressEvent(QMouseEvent *e)
{
    // Kept for dragTimerTick(), which receives no pointer position of its own.
    m_lastPointer = e->position().toPoint();
    mouseDown(e->button(), e->modifiers(), m_lastPointer.x(), m_lastPointer.y(), false);
}

void TCustomGrid::mouseDoubleClickEvent(QMouseEvent *e)
{
    m_lastPointer = e->position().toPoint();
    mouseDown(e->button(), e->modifiers(), m_lastPointer.x(), m_lastPointer.y(), true);
}

void TCustomGrid::mouseMoveEvent(QMouseEvent *e)
{
    m_lastPointer = e->position().toPoint();
    mouseMoveHook(e->modifiers(), m_lastPointer.x(), m_lastPointer.y());
}

void TCustomGrid::mouseReleaseEvent(QMouseEvent *e)
{
    m_lastPointer = e->position().toPoint();
    mouseUp(e->button(), e->modifiers(), m_lastPointer.x(), m_lastPointer.y());
}

void TCustomGrid::resizeEvent(QResizeEvent *)
{
    // The geometry takes the new size first, because updateScrollBars() does nothing but set a
    // mark when this resize was caused by its own policy change.
    m_geometry.setClientSize(viewport()->width(), viewport()->height());
    updateScrollBars();
    resizeHook(clientWidth());
}

void TCustomGrid::focusInEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusInEvent(e);
    // The current cell is the only one whose look depends on the focus: a dotted rectangle with
    // it, highlight colours without it.
    invalidateCell(m_current.col, m_current.row);
}

void TCustomGrid::focusOutEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusOutEvent(e);
    invalidateCell(m_current.col, m_current.row);
}

void TCustomGrid::changeEvent(QEvent *e)
{
    QAbstractScrollArea::changeEvent(e);
    // A style change can alter the scroll bars' preferred width, on which the decision about
    // needing them depends.
    if (e->type() == QEvent::FontChange)
        fontChanged();
    else if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange)
        updateScrollBars();
}

// ---- painting --------------------------------------------------------------

void TCustomGrid::paintEvent(QPaintEvent *e)
{
    QPainter painter(viewport());
    const QRegion &dirty = e->region();
    const bool active = isActiveControl();

    // Whatever lies right of the last column and below the last row.
    for (const QRect &part : dirty)
        painter.fillRect(part, m_color);
    // Gaps come before the cells, because drawCell() may draw over the gap to the right of and
    // below its cell.
    paintGaps(painter, dirty);

    const int colGap = m_geometry.colGap();
    const int rowGap = m_geometry.rowGap();
    const std::vector<int> cols = m_geometry.visibleCols();
    for (int row : m_geometry.visibleRows()) {
        for (int col : cols) {
            const TRect r = cellRect(col, row);
            // The gap belongs to the test: if only the gap is dirty, paintGaps() has just
            // overpainted it and the cell's hook must draw its frame there again.
            if (!dirty.intersects(QRect(r.left, r.top, r.width() + colGap, r.height() + rowGap)))
                continue;
            paintCell(painter, col, row, active);
        }
    }

    // The marker is painted last since it lies across cells and gaps that would otherwise cover
    // it.
    const TRect marker = dropMarkerRect();
    if (!marker.isNull())
        painter.fillRect(marker.toQRect(), vcl::clBlack());
}

// Lines between non-fixed cells in the line colour; the gaps beside fixed
// cells take the fixed colour, since fixed cells have no lines of their own.
void TCustomGrid::paintGaps(QPainter &painter, const QRegion &dirty)
{
    const int colGap = m_geometry.colGap();
    const int rowGap = m_geometry.rowGap();
    if (colGap == 0 && rowGap == 0)
        return;
    const QColor line = gridLineColor();
    const QColor fixed = vcl::clBtnFace();
    const std::vector<int> cols = m_geometry.visibleCols();
    for (int row : m_geometry.visibleRows()) {
        for (int col : cols) {
            const TRect r = cellRect(col, row);
            const bool isFixed = col < fixedCols() || row < fixedRows();
            if (colGap > 0) {
                const bool besideFixed = isFixed || col + 1 < fixedCols();
                const QRect gap(r.right, r.top, colGap, r.height());
                if (dirty.intersects(gap))
                    painter.fillRect(gap, besideFixed ? fixed : line);
            }
            if (rowGap > 0) {
                const bool belowFixed = isFixed || row + 1 < fixedRows();
                // This strip includes the corner where both gaps meet, so crossings take the
                // colour of the horizontal gap.
                const QRect gap(r.left, r.bottom, r.width() + colGap, rowGap);
                if (dirty.intersects(gap))
                    painter.fillRect(gap, belowFixed ? fixed : line);
            }
        }
    }
}

void TCustomGrid::paintCell(QPainter &painter, int col, int row, bool activeControl)
{
    const TRect r = cellRect(col, row);
    TGridDrawState state;
    state.fixed = col < fixedCols() || row < fixedRows();
    // A fixed cell is never marked selected, and focused follows from selected, so fixed cells get
    // neither highlight nor focus rectangle.
    state.selected = !state.fixed && col == m_current.col && row == m_current.row;
    state.focused = state.selected && activeControl;

    QColor background = m_color;
    QColor text = m_fontColor;
    if (state.fixed) {
        background = vcl::clBtnFace();
    } else if (state.selected && !activeControl) {
        background = vcl::clHighlight();
        text = vcl::clHighlightText();
    }

    painter.save();
    // Keeps a hook's long text or drawing from spilling into neighbouring cells; save() and
    // restore() undo this clip and whatever else the hook changes on the painter.
    painter.setClipRect(QRect(r.left, r.top, r.width() + m_geometry.colGap(), r.height() + m_geometry.rowGap()));
    painter.fillRect(r.toQRect(), background);
    painter.setFont(font());
    painter.setBrush(background);
    QPen pen(text);
    // A cosmetic pen stays one pixel wide even if the hook scales the painter.
    pen.setCosmetic(true);
    pen.setWidth(1);
    painter.setPen(pen);
    drawCell(painter, col, row, r, state);
    painter.restore();

    // A cell without width or height still gets its drawCell() call, but has no pixels for an edge
    // or a focus rectangle.
    if (r.isEmpty())
        return;
    if (state.fixed && m_ctl3D) {
        const QColor light = vcl::clBtnHighlight();
        const QColor dark = vcl::clBtnShadow();
        painter.fillRect(QRect(r.left, r.top, r.width(), 1), light);
        painter.fillRect(QRect(r.left, r.top, 1, r.height()), light);
        // The dark sides are drawn after the light ones and so win the top-right and bottom-left
        // corner pixels.
        painter.fillRect(QRect(r.left, r.bottom - 1, r.width(), 1), dark);
        painter.fillRect(QRect(r.right - 1, r.top, 1, r.height()), dark);
    }
    if (state.focused)
        drawFocusRect(painter, r);
}

// A dotted rectangle on the cell's outermost pixels that inverts what lies
// beneath, so it shows on any background: every other pixel, counted from the
// cell's top-left corner.
void TCustomGrid::drawFocusRect(QPainter &painter, const TRect &rect)
{
    if (rect.isEmpty())
        return;
    painter.save();
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    const QColor invert(0xff, 0xff, 0xff);
    auto dot = [&](int x, int y) {
        // Counting from the cell's corner keeps the pattern the same when only part of the cell is
        // repainted. With left 10 and width 5 the top side gets dots at 10, 12 and 14; three rows
        // further down they fall on 11 and 13.
        if ((x - rect.left + y - rect.top) % 2 == 0)
            painter.fillRect(QRect(x, y, 1, 1), invert);
    };
    for (int x = rect.left; x < rect.right; ++x) {
        dot(x, rect.top);
        // Each pixel may be inverted only once, as a second XOR would restore it. In a cell one
        // pixel high the top and bottom sides coincide, so the bottom one is skipped.
        if (rect.bottom - 1 > rect.top)
            dot(x, rect.bottom - 1);
    }
    // Starts below the top side and ends above the bottom one, because the corners were already
    // handled by the horizontal sides.
    for (int y = rect.top + 1; y < rect.bottom - 1; ++y) {
        dot(rect.left, y);
        if (rect.right - 1 > rect.left)
            dot(rect.right - 1, y);
    }
    painter.restore();
}
