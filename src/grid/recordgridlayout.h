// The record grid's layout as plain numbers: row heights by cell kind, the widths of its
// four columns, and where the frames, the LED, the memo text and the in-place editors go
// inside a cell. No widget and no painter: the grid feeds it the font's measures and its
// settings, and paints and places by what it answers.
#pragma once

#include "grid/gridgeometry.h"

#include <QSize>
#include <QtGlobal>

#include <vector>

// How a row is laid out, painted and edited, by the data type of its field.
// ckText, the kind of every other type, stays the last member.
enum class TCellKind : quint8 { ckPicture, ckFloat, ckInteger, ckDateTime, ckMemo, ckBoolean, ckText };
inline constexpr int kCellKindCount = 7;
static_assert(int(TCellKind::ckText) + 1 == kCellKindCount, "kCellKindCount counts the members of TCellKind");

class TRecordGridLayout
{
public:
    struct Settings {
        int fontHeight = 0;       // the line height of the grid's font
        int numberWidth = 0;      // the width of "888" in that font
        int cellPadding = 1;
        int memoLines = 4;        // default rows per memo row
        int pictureRowHeight = 16;
        int gridLineWidth = 1;
        int scrollBarWidth = 0;   // the platform's; also the row-number column without numbers
        bool numbered = false;
    };

    // What a row's field brings to the layout.
    struct Row {
        TCellKind kind = TCellKind::ckText;
        int labelWidth = 0;       // the width of its label's text in the grid's font
        bool hasButton = false;
    };

    // Widths of columns 0 (row number) to 3 (button).
    struct Columns {
        int number = 0;
        int label = 0;
        int value = 0;
        int button = 0;
        friend bool operator==(const Columns &, const Columns &) = default;
    };

    TRecordGridLayout() = default;
    explicit TRecordGridLayout(const Settings &settings) : m_settings(settings) {}
    const Settings &settings() const { return m_settings; }

public: // rows and columns
    // One line of text with the padding above and below and the grid line.
    int defaultRowHeight() const;
    // The height a row of this kind is set to, or -1 where it keeps what it has (the
    // default): memo rows are memoLines default rows high, picture rows pictureRowHeight.
    int rowHeight(TCellKind kind) const;
    // Labels as wide as the widest, a button column as wide as a row is high when any
    // row has a button (else none), and the value column takes what is left of
    // clientWidth.
    Columns columns(int clientWidth, const std::vector<Row> &rows) const;

public: // inside a cell (cell rectangles in client coordinates, grid lines excluded)
    // Text drawn flush right: the x of its left end.
    int rightTextLeft(const TRect &cell, int textWidth) const;
    int textTop(const TRect &cell) const { return cell.top + m_settings.cellPadding; }
    int textLeft(const TRect &cell) const { return cell.left + m_settings.cellPadding; }
    // A memo's text, clear of the frame and of the scroll bar its editor brings.
    TRect memoTextRect(const TRect &cell) const;
    // The box of a picture of the given size: flush right, as high as the cell allows
    // inside a two-pixel margin, no wider than the cell. Its frame lies one pixel
    // inside it, the picture two.
    TRect pictureBox(const TRect &cell, QSize picture) const;
    // The frame shown instead when there is no picture to show.
    TRect emptyPictureFrame(const TRect &cell) const { return cell.inflated(-2); }
    // The raised or sunken button of a button cell.
    TRect buttonRect(const TRect &cell) const { return cell.inflated(-1); }
    // The LED of the given size (8 x 8), centred in the button cell.
    TRect ledRect(const TRect &cell, QSize led = QSize(8, 8)) const;

public: // the in-place editors
    TRect lineEditorRect(const TRect &cell) const { return cell.inflated(1 - m_settings.cellPadding); }
    TRect pictureEditorRect(const TRect &cell) const { return cell.inflated(-1); }
    TRect memoEditorRect(const TRect &cell) const { return cell; }
    // Room for kLookupVisibleEntries entries of entryHeight, below the cell top.
    TRect lookupEditorRect(const TRect &cell, int entryHeight) const;
    static constexpr int kLookupVisibleEntries = 6;

private:
    Settings m_settings;
};
