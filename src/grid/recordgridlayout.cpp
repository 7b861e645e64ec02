/*
 * Works out pixel geometry from m_settings, the measures passed in and the cell rectangle, keeping
 * nothing between calls. defaultRowHeight is the base unit: memo rows are multiples of it and the
 * button column takes it as its width. The functions for the inside of a cell shrink or cut the
 * given rectangle and return a new one, so they can be called in any order.
 */
#include "grid/recordgridlayout.h"

#include <algorithm>
#include <cmath>

int TRecordGridLayout::defaultRowHeight() const
{
    return m_settings.fontHeight + 2 * m_settings.cellPadding + 1;
}

int TRecordGridLayout::rowHeight(TCellKind kind) const
{
    switch (kind) {
    case TCellKind::ckMemo:
        return defaultRowHeight() * m_settings.memoLines;
    case TCellKind::ckPicture:
        return m_settings.pictureRowHeight;
    default:
        return -1;
    }
}

TRecordGridLayout::Columns TRecordGridLayout::columns(int clientWidth, const std::vector<Row> &rows) const
{
    // Qt's metrics include what a font adds to a string, so a label needs no overhang,
    // only the four pixels of room it has always had.
    constexpr int kLabelRoom = 4;
    int maxLabel = 0;
    bool anyButton = false;
    for (const Row &r : rows) {
        maxLabel = std::max(maxLabel, r.labelWidth + kLabelRoom);
        anyButton = anyButton || r.hasButton;
    }
    const Settings &s = m_settings;
    Columns c;
    c.number = s.numbered ? s.numberWidth + 2 * s.cellPadding : s.scrollBarWidth;
    c.label = 2 * s.cellPadding + maxLabel;
    c.button = anyButton ? defaultRowHeight() : 0;
    // With clientWidth 300, number 16, label 66, button 16 and grid lines of 1, the value column
    // gets 300 - 16 - 66 - 16 - 3 - 3 = 196.
    c.value = clientWidth - c.number - c.label - c.button - 3 * s.gridLineWidth - 3;
    return c;
}

int TRecordGridLayout::rightTextLeft(const TRect &cell, int textWidth) const
{
    return cell.right - textWidth - m_settings.cellPadding - 1;
}

TRect TRecordGridLayout::memoTextRect(const TRect &cell) const
{
    TRect r = cell.inflated(-1);
    r.right -= m_settings.scrollBarWidth;
    return r;
}

TRect TRecordGridLayout::pictureBox(const TRect &cell, QSize picture) const
{
    TRect r = cell.inflated(-2);
    // Must come before the division below, which needs a height above zero.
    if (picture.isEmpty())
        return r;
    const int boxWidth = std::min(
        int(double(picture.width()) / double(picture.height()) * double(r.bottom - r.top)), cell.width());
    r.left = cell.right - boxWidth;
    return r;
}

TRect TRecordGridLayout::ledRect(const TRect &cell, QSize led) const
{
    // Floor rounds towards the left for negative coordinates too: a sum of -3 gives -2, where
    // integer division would give -1.
    const int x = int(std::floor((cell.left + cell.right - led.width()) / 2.0));
    const int y = int(std::floor((cell.top + cell.bottom - led.height()) / 2.0));
    return {x, y, x + led.width(), y + led.height()};
}

TRect TRecordGridLayout::lookupEditorRect(const TRect &cell, int entryHeight) const
{
    return {cell.left, cell.top, cell.right, cell.top + kLookupVisibleEntries * (entryHeight + 2)};
}
