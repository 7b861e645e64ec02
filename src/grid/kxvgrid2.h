#pragma once

#include "db/datasource.h"
#include "grid/customgrid.h"
#include "grid/recordgridlayout.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>

#include <vector>

class TDataSet;
class TField;
class tvgedit;
class tvgmemo;
class tvgimage;
class tvglist;

TCellKind cellKindOfType(TFieldType type);

enum TFontStyle { fsBold = 0x1, fsItalic = 0x2, fsUnderline = 0x4, fsStrikeOut = 0x8 };
Q_DECLARE_FLAGS(TFontStyles, TFontStyle)
Q_DECLARE_OPERATORS_FOR_FLAGS(TFontStyles)
void applyFontStyle(QFont &font, TFontStyles style);

// The 3D frame drawn around the cells of columns 1 to 3.
enum class Tcellstyle : quint8 { csNone, csRaised, csLowered };

// The vertical record grid: the current record of a dataset, one field per
// row, in four columns: 0 the row number (the handle for dragging rows), 1 the
// field's label, 2 its value (the only selectable column, where the in-place
// editors open), 3 a button cell with a check LED for fields whose tag is
// negative.
//
// Row r always shows field r of the dataset. Binding moves the dataset's
// hidden fields behind the visible ones (for every control of that dataset),
// and dragging a row moves its field. Each row position has a check bit that
// outlives record changes, closing and reopening.
//
// Events are raised only when assigned; the sender is the grid.
// Ownership: the grid owns its data link, LED images, check bits and the four
// editors (children of its viewport); it never owns the data source.
class TKXVGrid2 : public TCustomGrid
{
    Q_OBJECT

public:
    explicit TKXVGrid2(QWidget *parent = nullptr);
    ~TKXVGrid2() override;

public: // queries and check bits
    int SelectedFieldIndex() const;  // the current row while a dataset is shown, else -1
    TField *SelectedField() const;   // its field, else nullptr
    // Throws std::out_of_range for an index outside the bit set (1024 bits at
    // first, grown to the row count when rows are built).
    bool GetChecked(int index) const;
    // Grows the set for an index beyond it; throws std::out_of_range for a
    // negative index. Repaints the row's button cell.
    void SetChecked(int index, bool checked);
    int CheckBitCount() const { return int(m_checkBits.size()); }
    // A line about the row of a field (what checking its flag would give, say): the tooltip
    // over the row's button cell, and part of the row's description to a screen reader.
    // Kept by the field's name, so that it moves with the row. Empty: none.
    void SetRowHint(const QString &fieldName, const QString &hint);
    QString RowHint(int row) const;
    bool HasButton(int row) const;
    TCellKind CellKindOf(int row) const;
    bool IsSelectable(int col, int row) const;

public: // rows and layout
    void RebuildRows();
    void UpdateLayout(int width);
    // 1..32 default rows per memo row; other counts are ignored. Lays out again
    // in every case; does nothing in design mode.
    void SetMemoLines(int count);
    int MemoLines() const { return m_memoLines; }
    int PictureRowHeight() const { return m_pictureRowHeight; }
    // The layout for the grid's font and settings now.
    TRecordGridLayout Layout() const;

public: // published properties
    Tcellstyle CellStyle() const { return m_cellStyle; }
    void SetCellStyle(Tcellstyle style);
    int CellPadding() const { return m_cellPadding; }
    void SetCellPadding(int padding);  // 0..32, others ignored
    int CellSpacing() const { return gridLineWidth(); }
    void SetCellSpacing(int spacing);  // -1..32, others ignored
    TDataSource *DataSource() const { return m_dataLink.dataSource(); }
    void SetDataSource(TDataSource *source);
    QColor InpBGColor() const { return m_inpBGColor; }
    void SetInpBGColor(const QColor &color);
    QColor InpDefColor() const { return m_inpDefColor; }
    void SetInpDefColor(const QColor &color);
    QColor InpNegColor() const { return m_inpNegColor; }
    void SetInpNegColor(const QColor &color);
    QColor InpPosColor() const { return m_inpPosColor; }
    void SetInpPosColor(const QColor &color);
    bool Hover() const { return m_hover; }
    void SetHover(bool on) { m_hover = on; }
    bool ShowLeds() const { return m_showLeds; }
    void SetShowLeds(bool on);  // with the 3D look off the LEDs stay on
    bool Numbered() const { return m_numbered; }
    void SetNumbered(bool on);
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool on) { m_readOnly = on; }

    TNotifyEvent OnButtonDown;     // a row's button cell was pressed (or Right on it)
    TNotifyEvent OnTopLeftChanged; // the view scrolled

public: // selection colours of the value cell while the grid has the focus
    QColor SelFontColor() const { return m_selFontColor; }
    void SetSelFontColor(const QColor &color) { m_selFontColor = color; invalidateCol(2); }
    TFontStyles SelFontStyle() const { return m_selFontStyle; }
    void SetSelFontStyle(TFontStyles style) { m_selFontStyle = style; invalidateCol(2); }
    QColor SelBrushColor() const { return m_selBrushColor; }
    void SetSelBrushColor(const QColor &color) { m_selBrushColor = color; invalidateCol(2); }

public: // state
    bool EditorMode() const { return m_editorMode; }
    int EnterStep() const { return m_enterStep; }
    bool LinkActive() const { return m_linkActive; }
    TDataSet *LinkDataSet() const { return m_linkDataSet; }
    const TFieldDataLink &DataLink() const { return m_dataLink; }
    const QImage &LedImage(int index) const { return m_ledImages[index ? 1 : 0]; }

public: // texts
    QString CellText(int col, int row) const;  // errors give an empty text
    QString ValueText(int row) const;          // may throw the engine's errors
    static TRect InflatedRect(const TRect &rect, int d) { return rect.inflated(d); }

public: // in-place editors
    tvgedit *LineEditor() const { return m_lineEditor; }
    tvgmemo *MemoEditor() const { return m_memoEditor; }
    tvgimage *PictureEditor() const { return m_pictureEditor; }
    tvglist *LookupEditor() const { return m_lookupEditor; }
    bool CanEditField() const;
    // Hides the line editor and releases the others; an editor running one of
    // its own handlers is released once that handler has returned. The focus
    // comes back to the grid when it was in the grid or an editor.
    void HideEditors();
    void ShowLineEditor();
    void ShowPopupEditor();
    // Writes text into field row and posts, unless the field's text is already
    // equal; every error is dropped.
    void CommitValue(int row, const QString &text);
    // The value cell of the selected row, all zero when scrolled out.
    TRect ValueCellRect() const;

public: // input, also reached by the editors
    // The grid's key table; key is a Qt::Key, set to 0 when consumed. Keys
    // left over go on to the base grid's moves.
    void KeyDown(int &key, Qt::KeyboardModifiers shift);
    void StepRow(int step);
    void DblClick();
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y, bool doublePress = false);
    void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);

protected: // data link
    void LinkActiveChange();
    void LinkDataChange();
    void LinkUpdateData() {}

protected: // layout and painting
    // One cell's painting: the painter, the cell, and the canvas colours and font
    // that the steps below read and change.
    struct CellPaint {
        QPainter &painter;
        TRecordGridLayout layout;
        TRect rect;
        QColor brush;
        QColor fontColor;
        QFont font;
    };

    void AfterRowMove(int from, int to);
    void HandleResize(int clientWidth);
    void HandleFontChange();
    void PaintCell(CellPaint &cell, int col, int row, TGridDrawState state);
    void ApplyValueColors(CellPaint &cell, int row, TGridDrawState state);
    void DrawRightText(CellPaint &cell, const QString &text);
    void DrawMemoValue(CellPaint &cell, const QString &text);
    void DrawPictureValue(CellPaint &cell, int row);
    void DrawPictureFrame(CellPaint &cell, const TRect &frame);
    void DrawButtonCell(CellPaint &cell, bool hasButton, bool checked);
    void DrawFrame3D(CellPaint &cell, const TRect &rect, bool raised);

protected: // TCustomGrid hooks
    bool selectCell(int col, int row) override;
    void drawCell(QPainter &painter, int col, int row, const TRect &rect, TGridDrawState state) override;
    void click() override;
    void dblClick() override;
    void keyDown(int &key, Qt::KeyboardModifiers shift) override;
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y, bool doublePress) override;
    void mouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;
    void mouseMoveHook(Qt::KeyboardModifiers shift, int x, int y) override;
    void topLeftChanged() override;
    void rowMoved(int from, int to) override;
    void resizeHook(int clientWidth) override;
    void fontChanged() override;

protected: // QWidget
    bool viewportEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    // The grid's end of the data source; lives and dies with the grid.
    class Link : public TFieldDataLink
    {
    public:
        explicit Link(TKXVGrid2 *grid) : m_grid(grid) {}

    protected:
        void dataChange() override { m_grid->LinkDataChange(); }
        void writeField() override { m_grid->LinkUpdateData(); }
        void activeChange() override { m_grid->LinkActiveChange(); }

    private:
        TKXVGrid2 *m_grid;
    };

    TField *fieldAt(int row) const; // nullptr outside the dataset
    void releaseEditor(QWidget *editor);
    void drawTextAt(CellPaint &cell, int x, int y, const QString &text);

    // A layout asked for while one runs (its column widths can change the
    // client width through the scroll bars) is run once the outer one is done.
    bool m_inLayout = false;
    int m_pendingLayoutWidth = -1;

    // The measures of the font Layout() last saw.
    mutable bool m_measured = false;
    mutable QFont m_measuredFont;
    mutable int m_fontHeight = 0;
    mutable int m_numberWidth = 0;

    QImage m_ledImages[2];
    bool m_showLeds = true;
    tvgmemo *m_memoEditor = nullptr;
    tvgedit *m_lineEditor = nullptr;
    tvgimage *m_pictureEditor = nullptr;
    tvglist *m_lookupEditor = nullptr;
    Link m_dataLink{this};
    Tcellstyle m_cellStyle = Tcellstyle::csNone;
    int m_cellPadding = 1;
    QColor m_inpBGColor;
    QColor m_inpDefColor;
    QColor m_inpNegColor;
    QColor m_inpPosColor;
    bool m_editorMode = false;
    bool m_hover = false;
    bool m_numbered = false;
    bool m_readOnly = false;
    int m_memoLines = 4;
    int m_pictureRowHeight = 16;
    quint8 m_enterStep = 1;
    QColor m_selFontColor;
    TFontStyles m_selFontStyle;
    QColor m_selBrushColor;
    std::vector<bool> m_checkBits;
    QHash<QString, QString> m_rowHints;   // by the field's name in lower case
    bool m_linkActive = false;
    TDataSet *m_linkDataSet = nullptr;
};
