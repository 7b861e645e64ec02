#pragma once

#include "grid/gridgeometry.h"
#include "grid/vclevents.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QFlags>
#include <QPoint>
#include <QTimer>

class QKeyEvent;
class QPainter;

// A key press as the key tables of the grid and its editors see it: Backtab is Tab with
// Shift.
struct TGridKey {
    int key = 0; // a Qt::Key
    Qt::KeyboardModifiers shift;
};
TGridKey gridKeyOf(const QKeyEvent *event);
// Tab or Shift+Tab without Ctrl or Alt: the key that moves the focus between controls.
bool isPlainTab(const QKeyEvent *event);

enum TGridOption {
    goVertLine = 0x01,  // vertical lines between non-fixed cells
    goHorzLine = 0x02,  // horizontal lines between non-fixed cells
    goRowMoving = 0x04, // a press on a fixed-column cell drags the row
    goTabs = 0x08,      // Tab reaches keyDown() instead of moving the focus
};
Q_DECLARE_FLAGS(TGridOptions, TGridOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TGridOptions)

// What drawCell() is told about the cell it draws.
struct TGridDrawState {
    bool selected = false; // the cell is the current cell
    bool focused = false;  // ... and the grid is the active control of its window
    bool fixed = false;    // the cell lies in a fixed column or row
};

enum class TBorderStyle { bsNone, bsSingle };

// What the left mouse button is doing.
enum class TGridState {
    gsNormal,
    gsSelecting, // pressed on a non-fixed cell; the release ends in click()
    gsRowMoving, // pressed on a fixed-column cell; the release moves the row
};

// The base grid the record grid derives from: a rectangular array of cells
// with fixed leading columns and rows, a current cell guarded by
// selectCell(), whole-row/whole-column scrolling and its own painting.
//
// Hooks (protected virtuals) follow the window framework's custom grid: an
// override does its own work and calls the base where the base has work to
// do (each hook's comment says what that is). Key dispatch is
// keyPressEvent -> keyDown(key, shift) -> the base moves; an override sets key
// to 0 to consume it. Mouse dispatch is mouseDown / mouseMoveHook / mouseUp,
// all in client (viewport) pixels.
//
// Painting per visible cell, limited to the dirty region: the grid lines,
// then for each cell its background (fixed: clBtnFace; the current cell while
// the grid is not the active control: clHighlight with clHighlightText; else
// color()), then drawCell(), then the raised edge of fixed cells (ctl3D on)
// and the dotted focus rectangle around the current cell (active control).
class TCustomGrid : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit TCustomGrid(QWidget *parent = nullptr);
    ~TCustomGrid() override;

public: // structure
    int colCount() const { return m_geometry.colCount(); }
    void setColCount(int count); // at least fixedCols() + 1; new columns get the default width
    int rowCount() const { return m_geometry.rowCount(); }
    void setRowCount(int count); // at least 1; a count at or below fixedRows() lowers it
    int fixedCols() const { return m_geometry.fixedCols(); }
    void setFixedCols(int count); // 0 .. colCount() - 1
    int fixedRows() const { return m_geometry.fixedRows(); }
    void setFixedRows(int count); // 0 .. rowCount() - 1
    int defaultColWidth() const { return m_geometry.defaultColWidth(); }
    void setDefaultColWidth(int width); // returns every column to this width
    int defaultRowHeight() const { return m_geometry.defaultRowHeight(); }
    void setDefaultRowHeight(int height); // returns every row to this height
    int colWidth(int col) const { return m_geometry.colWidth(col); }
    void setColWidth(int col, int width); // below zero counts as zero
    int rowHeight(int row) const { return m_geometry.rowHeight(row); }
    void setRowHeight(int row, int height);
    int gridLineWidth() const { return m_geometry.lineWidth(); }
    void setGridLineWidth(int width); // -1 .. 32, others ignored; <= 0 leaves no gap between cells
    TGridOptions options() const { return m_options; }
    void setOptions(TGridOptions options);
    const GridGeometry &gridGeometry() const { return m_geometry; }

public: // current cell and view
    int col() const { return m_current.col; }
    // Nothing for the current column; else the cell (col, row()) becomes
    // current if selectCell() allows it and is scrolled into view; click()
    // follows in every case.
    void setCol(int col);
    int row() const { return m_current.row; }
    // Same rule as setCol() for the row.
    void setRow(int row);
    TGridCoord currentCell() const { return m_current; }
    int topRow() const { return m_geometry.topRow(); }
    void setTopRow(int row); // clamped; topLeftChanged() when it changes
    int leftCol() const { return m_geometry.leftCol(); }
    void setLeftCol(int col);
    int visibleRowCount() const { return m_geometry.visibleRowCount(); }
    int visibleColCount() const { return m_geometry.visibleColCount(); }
    // The cell's rectangle in client pixels; all zero when it is not visible.
    TRect cellRect(int col, int row) const { return m_geometry.cellRect(col, row); }
    TGridCoord mouseCoord(int x, int y) const { return m_geometry.cellAt(x, y); }
    int clientWidth() const { return m_geometry.clientWidth(); }
    int clientHeight() const { return m_geometry.clientHeight(); }
    TGridState gridState() const { return m_state; }
    int rowMoveSource() const; // the dragged row while gsRowMoving, else -1
    int rowMoveTarget() const; // the drop row while gsRowMoving, else -1

public: // look
    QColor color() const { return m_color; } // background of non-fixed cells; clWindow at first
    void setColor(const QColor &color);
    QColor fontColor() const { return m_fontColor; } // text colour of the font; clWindowText at first
    void setFontColor(const QColor &color);
    bool ctl3D() const { return m_ctl3D; } // the 3D look; on at first
    void setCtl3D(bool on);
    TBorderStyle borderStyle() const { return m_borderStyle; } // bsSingle at first
    void setBorderStyle(TBorderStyle style);
    bool designMode() const { return m_designMode; } // shown on a design surface; false in the program
    void setDesignMode(bool on);
    QColor gridLineColor() const; // clSilver, or clGray on a clSilver grid
    // The grid is its window's focus widget (the window itself need not be active).
    bool isActiveControl() const;
    // The platform's width of a vertical scroll bar, for layouts that reserve one.
    int scrollBarWidth() const;

public: // repainting
    void invalidateCell(int col, int row);
    void invalidateCol(int col);
    void invalidateRow(int row);
    void invalidateGrid();

public: // events, raised by the base implementations of the hooks
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TKeyEvent OnKeyDown;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;

protected: // hooks
    // May (col, row) become the current cell? Fixed and out-of-range cells are
    // refused before this is asked. Base: true.
    virtual bool selectCell(int col, int row);
    // Draws one cell after the base filled rect with its background. The
    // painter holds the grid's font, a brush of the background colour and a
    // cosmetic pen of the text colour; it is clipped to the cell plus the
    // line gap to its right and below, and restored afterwards. Base: nothing.
    virtual void drawCell(QPainter &painter, int col, int row, const TRect &rect, TGridDrawState state);
    // After every attempt to move the current cell by the row/column setters
    // or the base keys, and after a cell selection ends. Base: raises OnClick.
    virtual void click();
    // Left double press. Base: raises OnDblClick.
    virtual void dblClick();
    // key is a Qt::Key (Backtab arrives as Tab with Shift); set it to 0 to
    // consume. Base: raises OnKeyDown, then for an unconsumed key: Up/Down one
    // row, Ctrl+Up/Down scroll one row, Left/Right one column, Ctrl+Left/Right
    // scroll one column, PgUp/PgDn one page, Home/End first/last column
    // (with Ctrl also first/last row), Tab/Shift+Tab next/previous selectable
    // cell when goTabs is set. A move to another cell ends in click() even
    // when selectCell() refuses it.
    virtual void keyDown(int &key, Qt::KeyboardModifiers shift);
    // Base: takes the focus (not in design mode); left double press ->
    // dblClick(); left press on a non-fixed cell -> cell selection (the cell
    // becomes current if selectable); left press on a fixed-column cell with
    // goRowMoving -> row drag. Then raises OnMouseDown.
    virtual void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y, bool doublePress);
    // Base: ends a cell selection (mouseMoveHook() at the release point, then
    // click()) or a row drag (moves the row when dropped on another one), then
    // raises OnMouseUp.
    virtual void mouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    // Every pointer move over the grid, pressed or not. Base: during a cell
    // selection the current cell follows the pointer; raises OnMouseMove.
    // A row drag does not depend on it.
    virtual void mouseMoveHook(Qt::KeyboardModifiers shift, int x, int y);
    // The first visible non-fixed row or column changed. Base: nothing.
    virtual void topLeftChanged();
    // A row was dragged from from to to; heights and the current row have
    // moved already and the grid is invalidated. Base: nothing.
    virtual void rowMoved(int from, int to);
    // The client area was resized (also callable to re-run a layout). Base:
    // brings the scroll bars up to date.
    virtual void resizeHook(int clientWidth);
    // The widget's font changed. Base: repaints.
    virtual void fontChanged();

protected: // helpers for derived grids
    // Moves the current cell to (col, row) if selectable, scrolls it into
    // view, then click() in every case.
    void focusCell(int col, int row);
    // Moves the current cell if selectable and scrolls it into view; no
    // click(). True when it moved.
    bool moveCurrent(int col, int row);
    void scrollIntoView(int col, int row);
    // Moves row from to position to like a drag would: heights travel, the
    // current row follows, then rowMoved().
    void moveRow(int from, int to);

protected: // QWidget / QAbstractScrollArea
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void structureChanged();
    void placeCurrent(int col, int row);
    void updateScrollBars();
    void syncScrollBarValues();
    void notifyTopLeft();
    void clampCurrent();
    void applyFrame();
    bool keyMoves(int key, Qt::KeyboardModifiers shift);
    TGridCoord nextTabCell(bool backwards) const;
    void dragTimerTick();
    int dropRowAt(int y) const;
    TRect dropMarkerRect() const;
    void paintGaps(QPainter &painter, const QRegion &dirty);
    void paintCell(QPainter &painter, int col, int row, bool activeControl);
    static void drawFocusRect(QPainter &painter, const TRect &rect);

    GridGeometry m_geometry;
    TGridOptions m_options = TGridOptions(goVertLine) | goHorzLine;
    TGridCoord m_current{1, 1};
    TGridCoord m_lastTopLeft{1, 1}; // as topLeftChanged() last saw it
    QColor m_color;
    QColor m_fontColor;
    bool m_ctl3D = true;
    TBorderStyle m_borderStyle = TBorderStyle::bsSingle;
    bool m_designMode = false;

    TGridState m_state = TGridState::gsNormal;
    int m_moveFrom = -1;
    int m_moveTo = -1;
    TGridCoord m_selectHit; // cell last tried while selecting
    QPoint m_lastPointer; // last pointer position seen while a button is held
    QTimer m_dragTimer;

    bool m_updatingScrollBars = false;
    bool m_scrollBarsPending = false;
};
