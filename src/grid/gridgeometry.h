#pragma once

#include <QRect>

#include <vector>

// A rectangle in client pixels as the grid and its hooks see it: right and
// bottom are the first pixels outside, so width = right - left. All zero means
// "no rectangle" (a cell that is not on screen).
struct TRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool isNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    bool isEmpty() const { return right <= left || bottom <= top; }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    // (left - d, top - d, right + d, bottom + d); d = -1 shrinks by one pixel on every side.
    TRect inflated(int d) const { return {left - d, top - d, right + d, bottom + d}; }

    QRect toQRect() const { return QRect(left, top, right - left, bottom - top); }
    static TRect fromQRect(const QRect &r) { return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }

    friend bool operator==(const TRect &, const TRect &) = default;
};

// A cell address; (-1, -1) is "no cell".
struct TGridCoord {
    int col = -1;
    int row = -1;

    bool isValid() const { return col >= 0 && row >= 0; }
    friend bool operator==(const TGridCoord &, const TGridCoord &) = default;
};

// Where every cell of the grid lies, without any painting: column widths, row
// heights, the line gap between cells, the fixed leading columns and rows, the
// first scrolled row and column, and the client area they are shown in.
//
// Layout: fixed columns start at x = 0, then the scrolled columns from
// leftCol(); every column is followed by a gap of the line width when vertical
// lines are on (rows likewise with horizontal lines). A line width of zero or
// below gives no gap. The gap after a cell belongs to that cell for hit
// testing. Counts never fall below one more than the fixed count; widths and
// heights never below zero.
class GridGeometry
{
public:
    GridGeometry();

    // structure
    int colCount() const { return int(m_colWidths.size()); }
    void setColCount(int count);
    int rowCount() const { return int(m_rowHeights.size()); }
    void setRowCount(int count);
    int fixedCols() const { return m_fixedCols; }
    void setFixedCols(int count);
    int fixedRows() const { return m_fixedRows; }
    void setFixedRows(int count);

    // sizes
    int defaultColWidth() const { return m_defaultColWidth; }
    void setDefaultColWidth(int width); // returns every column to this width
    int defaultRowHeight() const { return m_defaultRowHeight; }
    void setDefaultRowHeight(int height); // returns every row to this height
    int colWidth(int col) const;
    void setColWidth(int col, int width);
    int rowHeight(int row) const;
    void setRowHeight(int row, int height);
    int lineWidth() const { return m_lineWidth; }
    void setLineWidth(int width);
    bool vertLines() const { return m_vertLines; }
    void setVertLines(bool on);
    bool horzLines() const { return m_horzLines; }
    void setHorzLines(bool on);
    int colGap() const; // pixels after each column
    int rowGap() const; // pixels below each row

    // view
    int clientWidth() const { return m_clientWidth; }
    int clientHeight() const { return m_clientHeight; }
    void setClientSize(int width, int height); // clamps the top-left
    int topRow() const { return m_topRow; }
    int leftCol() const { return m_leftCol; }
    bool setTopRow(int row); // clamped to [fixedRows, maxTopRow]; true when it changed
    bool setLeftCol(int col); // clamped to [fixedCols, maxLeftCol]; true when it changed
    int maxTopRow() const { return maxTopRowFor(m_clientHeight); }
    int maxLeftCol() const { return maxLeftColFor(m_clientWidth); }
    int maxTopRowFor(int clientHeight) const; // fixedRows when every row fits
    int maxLeftColFor(int clientWidth) const; // fixedCols when every column fits
    int topRowShowing(int row) const; // the top row that brings row fully into view, scrolling least
    int leftColShowing(int col) const;

    // positions (client pixels); -1 for a scrolled-out column or row
    int colLeft(int col) const;
    int rowTop(int row) const;
    bool isColVisible(int col) const; // scrolled in and starting inside the client area
    bool isRowVisible(int row) const;
    bool isRowFullyVisible(int row) const;
    // The cell's rectangle; all zero when the cell is not visible at all.
    // A partly visible cell gets its full, unclipped rectangle.
    TRect cellRect(int col, int row) const;
    TGridCoord cellAt(int x, int y) const; // (-1, -1) outside every cell
    int colAt(int x) const;
    int rowAt(int y) const;
    std::vector<int> visibleCols() const; // fixed ones first, in screen order
    std::vector<int> visibleRows() const;
    int lastVisibleRow() const; // last non-fixed row that is at least partly visible
    int visibleRowCount() const; // non-fixed rows fully visible from the top row
    int visibleColCount() const;
    int fixedWidth() const;
    int fixedHeight() const;

    // editing
    void moveRow(int from, int to); // the height travels with the row

private:
    void clampView();
    int colExtent(int col) const { return m_colWidths[size_t(col)] + colGap(); }
    int rowExtent(int row) const { return m_rowHeights[size_t(row)] + rowGap(); }

    std::vector<int> m_colWidths;
    std::vector<int> m_rowHeights;
    int m_fixedCols = 1;
    int m_fixedRows = 1;
    int m_defaultColWidth = 64;
    int m_defaultRowHeight = 24;
    int m_lineWidth = 1;
    bool m_vertLines = true;
    bool m_horzLines = true;
    int m_topRow = 1;
    int m_leftCol = 1;
    int m_clientWidth = 0;
    int m_clientHeight = 0;
};
