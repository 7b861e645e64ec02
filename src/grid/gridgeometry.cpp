/*
 * Works out where columns and rows lie, which ones show, and how far the view may scroll. The
 * public queries wrap the width or height vector, its gap, fixed count and scroll position in a
 * temporary Axis and ask that, so nothing is cached and each position is summed afresh. Setters
 * for counts, sizes, lines and client area finish in clampView(), which pulls the top row and left
 * column back within the limits that the new values allow.
 */
#include "grid/gridgeometry.h"

#include <algorithm>

namespace {

// Columns and rows follow the same rules; one axis at a time is computed here
// so the two directions cannot drift apart.
struct Axis {
    // Refers to the grid's own vector without copying it, so an Axis must not be kept across a
    // change to the sizes; the methods below use it within one expression.
    const std::vector<int> &sizes;
    int gap;
    int fixed;
    int first; // first scrolled index shown after the fixed ones
    int client;

    int count() const { return int(sizes.size()); }
    // Does no range check: i must lie in 0..count()-1.
    int extent(int i) const { return sizes[size_t(i)] + gap; }

    int fixedExtent() const
    {
        int sum = 0;
        for (int i = 0; i < fixed; ++i)
            sum += extent(i);
        return sum;
    }

    // With sizes 10, 20, 30, 40, gap 1, fixed 1 and first 2, entry 0 starts at 0, entry 1 is
    // scrolled out (-1), entry 2 starts at 11 and entry 3 at 42. The client size plays no part, so
    // a start may lie beyond the client area.
    int start(int i) const
    {
        if (i < 0 || i >= count())
            return -1;
        int pos = 0;
        if (i < fixed) {
            for (int k = 0; k < i; ++k)
                pos += extent(k);
            return pos;
        }
        if (i < first)
            return -1;
        pos = fixedExtent();
        for (int k = first; k < i; ++k)
            pos += extent(k);
        return pos;
    }

    // Looks at the start alone: an entry cut off by the client edge counts as visible, and so does
    // one of size zero.
    bool visible(int i) const
    {
        const int s = start(i);
        return s >= 0 && s < client;
    }

    // The smallest first index that still shows the last one fully, found
    // from the bottom up so long axes stay linear.
    int maxFirst(int clientSize) const
    {
        const int last = count() - 1;
        if (last < fixed)
            return fixed;
        return firstShowing(last, fixed, clientSize);
    }

    // The smallest t >= lowest for which t..i all fit (i itself when even i
    // alone does not fit).
    int firstShowing(int i, int lowest, int clientSize) const
    {
        const int room = clientSize - fixedExtent();
        // The gap after i is left out, because i counts as fitting even when its trailing line is
        // cut off. For sizes of 24, gap 1, one fixed entry and client 100, room is 75; used grows
        // 24, 49, 74 and the next step would make 99, so t ends at i - 2.
        int used = sizes[size_t(i)];
        int t = i;
        while (t > lowest && used + extent(t - 1) <= room) {
            used += extent(t - 1);
            --t;
        }
        return t;
    }

    // Fixed and out-of-range entries leave the view alone. One before first becomes the new first;
    // for a later one, first is the lower limit of the search, so an entry that already fits
    // returns first unchanged.
    int showing(int i) const
    {
        if (i < fixed || i >= count())
            return first;
        if (i < first)
            return i;
        return firstShowing(i, first, client);
    }

    // Each end includes the gap, so a pixel on a line hits the entry before it. An entry whose
    // size and gap are both zero never moves pos and cannot be hit.
    int at(int p) const
    {
        if (p < 0 || p >= client)
            return -1;
        int pos = 0;
        for (int k = 0; k < fixed; ++k) {
            pos += extent(k);
            if (p < pos)
                return k;
        }
        for (int k = first; k < count(); ++k) {
            pos += extent(k);
            if (p < pos)
                return k;
        }
        return -1;
    }

    std::vector<int> shown() const
    {
        std::vector<int> result;
        int pos = 0;
        for (int k = 0; k < fixed && pos < client; ++k) {
            result.push_back(k);
            pos += extent(k);
        }
        // pos carries on from the fixed entries; if those already fill the client area, no
        // scrolled entry is added.
        for (int k = first; k < count() && pos < client; ++k) {
            result.push_back(k);
            pos += extent(k);
        }
        return result;
    }

    int fullyShownCount() const
    {
        int n = 0;
        int pos = fixedExtent();
        for (int k = first; k < count(); ++k) {
            // Measured without the trailing gap, the same test of fitting that firstShowing()
            // uses.
            if (pos + sizes[size_t(k)] > client)
                break;
            ++n;
            pos += extent(k);
        }
        return n;
    }
};

} // namespace

// The default sizes are declared after the size vectors, so they are only
// valid in the body.
GridGeometry::GridGeometry()
{
    m_colWidths.assign(5, m_defaultColWidth);
    m_rowHeights.assign(5, m_defaultRowHeight);
}

void GridGeometry::setColCount(int count)
{
    // At least one column remains, so the fixed count below can be lowered to count - 1 without
    // going negative.
    count = std::max(count, 1);
    m_colWidths.resize(size_t(count), m_defaultColWidth);
    // Must come before clampView(), which uses the fixed count as its lower limit. Shrinking to 2
    // columns with 3 fixed leaves 1 fixed.
    if (m_fixedCols >= count)
        m_fixedCols = count - 1;
    clampView();
}

void GridGeometry::setRowCount(int count)
{
    count = std::max(count, 1);
    m_rowHeights.resize(size_t(count), m_defaultRowHeight);
    if (m_fixedRows >= count)
        m_fixedRows = count - 1;
    clampView();
}

void GridGeometry::setFixedCols(int count)
{
    m_fixedCols = std::clamp(count, 0, colCount() - 1);
    m_leftCol = m_fixedCols; // the view starts right after the fixed part again
    clampView();
}

void GridGeometry::setFixedRows(int count)
{
    m_fixedRows = std::clamp(count, 0, rowCount() - 1);
    m_topRow = m_fixedRows;
    clampView();
}

void GridGeometry::setDefaultColWidth(int width)
{
    m_defaultColWidth = std::max(width, 0);
    std::fill(m_colWidths.begin(), m_colWidths.end(), m_defaultColWidth);
    clampView();
}

void GridGeometry::setDefaultRowHeight(int height)
{
    m_defaultRowHeight = std::max(height, 0);
    std::fill(m_rowHeights.begin(), m_rowHeights.end(), m_defaultRowHeight);
    clampView();
}

int GridGeometry::colWidth(int col) const
{
    return col >= 0 && col < colCount() ? m_colWidths[size_t(col)] : 0;
}

void GridGeometry::setColWidth(int col, int width)
{
    if (col < 0 || col >= colCount())
        return;
    m_colWidths[size_t(col)] = std::max(width, 0);
    clampView();
}

int GridGeometry::rowHeight(int row) const
{
    return row >= 0 && row < rowCount() ? m_rowHeights[size_t(row)] : 0;
}

void GridGeometry::setRowHeight(int row, int height)
{
    if (row < 0 || row >= rowCount())
        return;
    m_rowHeights[size_t(row)] = std::max(height, 0);
    clampView();
}

void GridGeometry::setLineWidth(int width)
{
    // Stored as given, even when negative; colGap() and rowGap() turn such a value into no gap.
    m_lineWidth = width;
    clampView();
}

void GridGeometry::setVertLines(bool on)
{
    m_vertLines = on;
    clampView();
}

void GridGeometry::setHorzLines(bool on)
{
    m_horzLines = on;
    clampView();
}

int GridGeometry::colGap() const
{
    return m_vertLines ? std::max(m_lineWidth, 0) : 0;
}

int GridGeometry::rowGap() const
{
    return m_horzLines ? std::max(m_lineWidth, 0) : 0;
}

// A larger area can scroll the view back. With five rows of 24, gap 1 and one fixed, height 75
// allows top row 3, while height 125 lowers the limit to 1, so a top row of 3 becomes 1.
void GridGeometry::setClientSize(int width, int height)
{
    m_clientWidth = std::max(width, 0);
    m_clientHeight = std::max(height, 0);
    clampView();
}

bool GridGeometry::setTopRow(int row)
{
    const int old = m_topRow;
    // std::clamp requires low <= high, which the inner max guarantees.
    m_topRow = std::clamp(row, m_fixedRows, std::max(m_fixedRows, maxTopRow()));
    return m_topRow != old;
}

bool GridGeometry::setLeftCol(int col)
{
    const int old = m_leftCol;
    m_leftCol = std::clamp(col, m_fixedCols, std::max(m_fixedCols, maxLeftCol()));
    return m_leftCol != old;
}

int GridGeometry::maxTopRowFor(int clientHeight) const
{
    // maxFirst() does not read the top row, so the limit is right even while m_topRow is still out
    // of range, as it can be during clampView().
    return Axis{m_rowHeights, rowGap(), m_fixedRows, m_topRow, clientHeight}.maxFirst(clientHeight);
}

int GridGeometry::maxLeftColFor(int clientWidth) const
{
    return Axis{m_colWidths, colGap(), m_fixedCols, m_leftCol, clientWidth}.maxFirst(clientWidth);
}

int GridGeometry::topRowShowing(int row) const
{
    return Axis{m_rowHeights, rowGap(), m_fixedRows, m_topRow, m_clientHeight}.showing(row);
}

int GridGeometry::leftColShowing(int col) const
{
    return Axis{m_colWidths, colGap(), m_fixedCols, m_leftCol, m_clientWidth}.showing(col);
}

int GridGeometry::colLeft(int col) const
{
    return Axis{m_colWidths, colGap(), m_fixedCols, m_leftCol, m_clientWidth}.start(col);
}

int GridGeometry::rowTop(int row) const
{
    return Axis{m_rowHeights, rowGap(), m_fixedRows, m_topRow, m_clientHeight}.start(row);
}

bool GridGeometry::isColVisible(int col) const
{
    return Axis{m_colWidths, colGap(), m_fixedCols, m_leftCol, m_clientWidth}.visible(col);
}

bool GridGeometry::isRowVisible(int row) const
{
    return Axis{m_rowHeights, rowGap(), m_fixedRows, m_topRow, m_clientHeight}.visible(row);
}

bool GridGeometry::isRowFullyVisible(int row) const
{
    const int top = rowTop(row);
    // The test for top >= 0 rejects scrolled-out rows, whose -1 would otherwise pass as a
    // position.
    return top >= 0 && top + rowHeight(row) <= m_clientHeight;
}

TRect GridGeometry::cellRect(int col, int row) const
{
    // Checked first because colLeft() and rowTop() return -1 for scrolled-out cells, which would
    // give a bogus rectangle.
    if (!isColVisible(col) || !isRowVisible(row))
        return {};
    const int left = colLeft(col);
    const int top = rowTop(row);
    return {left, top, left + colWidth(col), top + rowHeight(row)};
}

int GridGeometry::colAt(int x) const
{
    return Axis{m_colWidths, colGap(), m_fixedCols, m_leftCol, m_clientWidth}.at(x);
}

int GridGeometry::rowAt(int y) const
{
    return Axis{m_rowHeights, rowGap(), m_fixedRows, m_topRow, m_clientHeight}.at(y);
}

TGridCoord GridGeometry::cellAt(int x, int y) const
{
    const int col = colAt(x);
    const int row = rowAt(y);
    // A miss on either axis clears both: a point right of the last column gives (-1, -1), not the
    // row it is level with.
    if (col < 0 || row < 0)
        return {};
    return {col, row};
}

std::vector<int> GridGeometry::visibleCols() const
{
    return Axis{m_colWidths, colGap(), m_fixedCols, m_leftCol, m_clientWidth}.shown();
}

std::vector<int> GridGeometry::visibleRows() const
{
    return Axis{m_rowHeights, rowGap(), m_fixedRows, m_topRow, m_clientHeight}.shown();
}

int GridGeometry::lastVisibleRow() const
{
    const std::vector<int> rows = visibleRows();
    // When only fixed rows show, the last entry is below m_fixedRows and the answer is -1.
    return rows.empty() || rows.back() < m_fixedRows ? -1 : rows.back();
}

int GridGeometry::visibleRowCount() const
{
    return Axis{m_rowHeights, rowGap(), m_fixedRows, m_topRow, m_clientHeight}.fullyShownCount();
}

int GridGeometry::visibleColCount() const
{
    return Axis{m_colWidths, colGap(), m_fixedCols, m_leftCol, m_clientWidth}.fullyShownCount();
}

int GridGeometry::fixedWidth() const
{
    return Axis{m_colWidths, colGap(), m_fixedCols, m_leftCol, m_clientWidth}.fixedExtent();
}

int GridGeometry::fixedHeight() const
{
    return Axis{m_rowHeights, rowGap(), m_fixedRows, m_topRow, m_clientHeight}.fixedExtent();
}

void GridGeometry::moveRow(int from, int to)
{
    if (from < 0 || from >= rowCount() || to < 0 || to >= rowCount() || from == to)
        return;
    const int height = m_rowHeights[size_t(from)];
    m_rowHeights.erase(m_rowHeights.begin() + from);
    // After the erase, inserting at to gives the row that final index in both directions: heights
    // 10, 20, 30, 40 with moveRow(0, 2) become 20, 30, 10, 40.
    m_rowHeights.insert(m_rowHeights.begin() + to, height);
}

// Sets both positions to their current values so that the setters apply the present limits. Their
// results are dropped, so callers who need to know whether the view moved must compare topRow()
// and leftCol() themselves.
void GridGeometry::clampView()
{
    setTopRow(m_topRow);
    setLeftCol(m_leftCol);
}
