/*
 * Shows a single record of a data set as a vertical grid with one row per field: row number,
 * label, value and button in columns 0 to 3. The data link's callbacks cache the active data set,
 * rebuild the rows and lay out the columns, and the rest of the code reads that cache. Input
 * arrives through the base grid's events and hooks, which move between rows and records or open an
 * editor over the value cell. The m_editorMode flag decides whether an editor may open. Exceptions
 * thrown on the way end in the Qt event overrides, which report them in a box.
 */
#include "grid/kxvgrid2.h"

#include <QScopedValueRollback>

#include "db/dataset.h"
#include "grid/cursors.h"
#include "grid/dialogs.h"
#include "grid/gridlog.h"
#include "grid/gridresources.h"
#include "grid/vclcolors.h"
#include "grid/vgeditors.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QToolTip>
#include <QScopedValueRollback>
#include <QStyle>

#include <stdexcept>
#include <utility>

Q_LOGGING_CATEGORY(lcGrid, "orvbrow.grid", QtInfoMsg)

namespace {
// A starting size, not a limit: SetChecked() and RebuildRows() grow the vector when an index or a
// row count goes past it.
constexpr int kInitialCheckBits = 1024;
// Upper bounds for the setters below. A value outside the range is ignored rather than clamped, so
// the previous setting stays.
constexpr int kMaxMemoLines = 32;
constexpr int kMaxPadding = 32;
} // namespace

// Decides how a row is measured and which editor it gets. The switch has no default label, so a
// compiler can warn about an enumerator that is not listed; the types that break out end as plain
// text.
TCellKind cellKindOfType(TFieldType type)
{
    switch (type) {
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
        return TCellKind::ckPicture;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
        return TCellKind::ckFloat;
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
        return TCellKind::ckInteger;
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
        return TCellKind::ckDateTime;
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
        return TCellKind::ckMemo;
    case TFieldType::ftBoolean:
        return TCellKind::ckBoolean;
    case TFieldType::ftUnknown:
    case TFieldType::ftString:
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
        break;
    }
    return TCellKind::ckText;
}

// Sets all four attributes on or off, so a font reused from another cell loses the styles that are
// not in the set.
void applyFontStyle(QFont &font, TFontStyles style)
{
    font.setBold(style.testFlag(fsBold));
    font.setItalic(style.testFlag(fsItalic));
    font.setUnderline(style.testFlag(fsUnderline));
    font.setStrikeOut(style.testFlag(fsStrikeOut));
}

// ---- construction ----------------------------------------------------------

TKXVGrid2::TKXVGrid2(QWidget *parent)
    : TCustomGrid(parent)
{
    // Throws when a LED resource is missing: a grid without its images is a
    // broken build, not something to limp along with.
    m_ledImages[0] = ledImage(TLedImage::Off);
    // The array index is the enum's own value, Off = 0 and On = 1.
    m_ledImages[1] = ledImage(TLedImage::On);
    m_showLeds = true;
    m_editorMode = false;

    m_linkActive = false;
    m_checkBits.assign(kInitialCheckBits, false);

    setDefaultColWidth(10);
    setDefaultRowHeight(16);
    // The column numbers are written as literals throughout: 0 is the row number, 1 the label, 2
    // the value and 3 the button or LED.
    setColCount(4);
    setRowCount(1);
    setFixedCols(1);
    // With no fixed rows the first field sits in row 0, so a row number is also a field index.
    // fieldAt() depends on that.
    setFixedRows(0);
    setOptions(TGridOptions(goVertLine) | goHorzLine | goRowMoving | goTabs);
    setGridLineWidth(1);

    m_cellPadding = 1;
    m_hover = false;
    m_numbered = false;

    // Must come before the next line, which copies the grid's colour as the starting input
    // background.
    setColor(vcl::clBtnFace());
    m_inpBGColor = color();
    m_inpDefColor = m_inpNegColor = m_inpPosColor = vcl::clBlack();

    m_memoLines = 4;
    m_selFontColor = vcl::clHighlightText();
    m_selFontStyle = {};
    m_selBrushColor = vcl::clHighlight();
    // Picks up the 16 pixels set as default row height above, so that call has to stay ahead of
    // this one.
    m_pictureRowHeight = defaultRowHeight();
    m_enterStep = 1;

    // The line editor lives as long as the grid and is only hidden between uses. The memo, picture
    // and lookup editors are created on demand and destroyed again by HideEditors().
    m_lineEditor = new tvgedit(this);
}

// std::exchange empties each member before its editor is destroyed, so code that runs during the
// destruction and tests the pointer finds null. Editors that were never created are null already,
// which delete accepts.
TKXVGrid2::~TKXVGrid2()
{
    // The editors write their pending changes as they go, while the grid is whole; the
    // link leaves the source silently when it is destroyed, after this.
    delete std::exchange(m_lineEditor, nullptr);
    delete std::exchange(m_memoEditor, nullptr);
    delete std::exchange(m_lookupEditor, nullptr);
    delete std::exchange(m_pictureEditor, nullptr);
}

// ---- queries ---------------------------------------------------------------

TField *TKXVGrid2::fieldAt(int row) const
{
    // Row 0 exists even without an active data set, so a valid grid row may have no field. Callers
    // have to expect null.
    if (!m_linkActive || !m_linkDataSet || row < 0 || row >= m_linkDataSet->fieldCount())
        return nullptr;
    return m_linkDataSet->field(row);
}

int TKXVGrid2::SelectedFieldIndex() const
{
    // The row number serves as the field index; -1 stands for an inactive link, when the current
    // row means no field.
    return m_linkActive ? row() : -1;
}

TField *TKXVGrid2::SelectedField() const
{
    return m_linkActive ? fieldAt(row()) : nullptr;
}

bool TKXVGrid2::GetChecked(int index) const
{
    // Reading never grows the vector, unlike SetChecked(). With 1024 bits GetChecked(1024) throws,
    // while SetChecked(1024, true) extends the vector to 1025 bits.
    if (index < 0 || index >= int(m_checkBits.size()))
        throw std::out_of_range(QStringLiteral("Check bit index %1 out of range (0 to %2)")
                                    .arg(index)
                                    .arg(m_checkBits.size() - 1)
                                    .toStdString());
    return m_checkBits[size_t(index)];
}

void TKXVGrid2::SetChecked(int index, bool checked)
{
    if (index < 0)
        throw std::out_of_range(QStringLiteral("Check bit index %1 out of range").arg(index).toStdString());
    if (index >= int(m_checkBits.size()))
        m_checkBits.resize(size_t(index) + 1, false);
    m_checkBits[size_t(index)] = checked;
    // The bit shows only in the button column, so one cell is enough to repaint.
    invalidateCell(3, index);
}

void TKXVGrid2::SetRowHint(const QString &fieldName, const QString &hint)
{
    // Lower-case keys make the lookup independent of case. Hints belong to field names, not rows,
    // so they follow a field when its row is moved.
    const QString key = fieldName.toLower();
    // A missing key yields an empty string, so clearing a hint that was never set also returns
    // here without a repaint.
    if (m_rowHints.value(key) == hint)
        return;
    if (hint.isEmpty())
        m_rowHints.remove(key);
    else
        m_rowHints.insert(key, hint);
    // The paint tells assistive technology.
    for (int r = 0; r < rowCount(); ++r)
        if (const TField *f = fieldAt(r); f && f->fieldName().toLower() == key)
            invalidateCell(3, r);
}

QString TKXVGrid2::RowHint(int row) const
{
    const TField *f = fieldAt(row);
    return f ? m_rowHints.value(f->fieldName().toLower()) : QString();
}

bool TKXVGrid2::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const TGridCoord at = mouseCoord(help->pos().x(), help->pos().y());
        // Only the button column has hints. The row test keeps a position outside every cell from
        // being looked up.
        const QString hint = at.col == 3 && at.row >= 0 ? RowHint(at.row) : QString();
        if (hint.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            const TRect r = cellRect(3, at.row);
            // The tip disappears once the mouse leaves the given rectangle, so moving on to
            // another row asks for that row's hint. QRect wants a width and height, whereas right
            // and bottom of TRect lie just outside the cell.
            QToolTip::showText(help->globalPos(), hint, viewport(), QRect(r.left, r.top, r.width(), r.height()));
        }
        return true;
    }
    return TCustomGrid::viewportEvent(event);
}

// A negative tag marks a field whose row has a button. A row without a field has none, so callers
// may pass -1 for "no cell".
bool TKXVGrid2::HasButton(int row) const
{
    const TField *f = fieldAt(row);
    return f && f->tag() < 0;
}

TCellKind TKXVGrid2::CellKindOf(int row) const
{
    const TField *f = fieldAt(row);
    return f ? cellKindOfType(f->dataType()) : TCellKind::ckText;
}

bool TKXVGrid2::IsSelectable(int col, int) const
{
    // Limiting selection to the value column keeps the current cell where the editors open; while
    // the link is inactive nothing can be selected.
    return m_linkActive && col == 2;
}

// ---- data link -------------------------------------------------------------

void TKXVGrid2::LinkActiveChange()
{
    // The editors go first, while the rows they were placed over still exist.
    HideEditors();
    m_linkActive = m_dataLink.active();
    // Cleared on deactivation so that no pointer to a closed data set is kept.
    m_linkDataSet = m_linkActive ? m_dataLink.dataSet() : nullptr;
    // Rows come before the layout, which walks rowCount() and asks each row for its field.
    RebuildRows();
    UpdateLayout(clientWidth());
    invalidateGrid();
    m_editorMode = false;
}

void TKXVGrid2::LinkDataChange()
{
    // Another record changes values and buttons only. Numbers and labels belong to the fields, so
    // their columns are not repainted.
    for (int r = 0; r < rowCount(); ++r) {
        invalidateCell(2, r);
        if (HasButton(r))
            invalidateCell(3, r);
    }
}

// ---- rows and layout -------------------------------------------------------

void TKXVGrid2::RebuildRows()
{
    // This single row is what remains when the link is inactive.
    setRowCount(1);
    if (!m_linkActive || !m_linkDataSet)
        return;
    TDataSet *ds = m_linkDataSet;
    const int count = ds->fieldCount();
    setRowCount(count);
    // Hidden fields go behind the visible ones; the first field stays put so
    // that row 0 always exists.
    for (int i = count - 2; i >= 1; --i)
        if (!ds->field(i)->visible())
            ds->moveField(i, count - 1);
    // Counts off the hidden fields gathered at the end. For A, b, C, D with b hidden, the loop
    // above gives A, C, D, b; here rows drops from 4 to 3 and stops at D.
    int rows = count;
    for (int i = count - 1; i >= 1; --i) {
        if (ds->field(i)->visible())
            break;
        --rows;
    }
    setRowCount(rows);
    // Every row's button cell reads its bit.
    if (rows > int(m_checkBits.size()))
        m_checkBits.resize(size_t(rows), false);
}

void TKXVGrid2::UpdateLayout(int width)
{
    if (!m_linkActive)
        return;
    // Setting sizes below can resize the client area and call this method again from inside. The
    // nested call only leaves its width behind; the running one picks it up, and the latest width
    // wins.
    if (m_inLayout) {
        m_pendingLayoutWidth = width;
        return;
    }
    const QScopedValueRollback inLayout(m_inLayout, true);
    // Their rectangles come from the old cell sizes. They are not reopened here.
    HideEditors();
    const TRecordGridLayout layout = Layout();
    // Returns every row to the default height, so it has to precede the individual heights set in
    // the loop.
    setDefaultRowHeight(layout.defaultRowHeight());
    const QFontMetrics fm(font());
    std::vector<TRecordGridLayout::Row> rows;
    for (int i = 0; i < rowCount(); ++i) {
        const TField *f = fieldAt(i);
        if (!f)
            continue;
        const TCellKind kind = CellKindOf(i);
        rows.push_back({kind, fm.horizontalAdvance(f->displayLabel()), f->tag() < 0});
        // A negative height means the kind has none of its own, and the row keeps the default.
        const int height = layout.rowHeight(kind);
        if (!designMode() && height >= 0)
            setRowHeight(i, height);
    }
    // Each width may bring or take a scroll bar and so change the width (the resize comes
    // back here as m_pendingLayoutWidth): lay out again for the new one. At some sizes one
    // bar brings the other and the width alternates for ever; then the narrower width, which
    // leaves room for the bars, holds.
    constexpr int kRounds = 4;
    int narrowest = width;
    for (int round = 0;; ++round) {
        const TRecordGridLayout::Columns widths = layout.columns(width, rows);
        setColWidth(0, widths.number);
        setColWidth(1, widths.label);
        setColWidth(3, widths.button);
        setColWidth(2, widths.value);
        // Reads and clears in one step: -1 says that no resize came in since the last look, so the
        // widths just set are final.
        const int again = std::exchange(m_pendingLayoutWidth, -1);
        if (again < 0 || again == width)
            break;
        narrowest = std::min(narrowest, again);
        // With widths alternating between 300 and 283, rounds 0 to 4 lay out 300, 283, 300, 283,
        // 300. Round 4 then switches to the narrowest, 283, and round 5 stops there although 300
        // is reported again.
        if (round >= kRounds) {
            if (width == narrowest)
                break;
            width = narrowest;
            continue;
        }
        width = again;
    }
    setCol(2);
}

TRecordGridLayout TKXVGrid2::Layout() const
{
    // Asked for every painted cell: the font is measured again only when it changed.
    if (!m_measured || m_measuredFont != font()) {
        const QFontMetrics fm(font());
        m_measuredFont = font();
        m_fontHeight = fm.height();
        m_numberWidth = fm.horizontalAdvance(QStringLiteral("888"));
        m_measured = true;
    }
    // Only the font measurements are cached. The other settings are read afresh on each call, so
    // their setters need not invalidate anything here.
    TRecordGridLayout::Settings s;
    s.fontHeight = m_fontHeight;
    s.numberWidth = m_numberWidth;
    s.cellPadding = m_cellPadding;
    s.memoLines = m_memoLines;
    s.pictureRowHeight = m_pictureRowHeight;
    s.gridLineWidth = gridLineWidth();
    s.scrollBarWidth = scrollBarWidth();
    s.numbered = m_numbered;
    return TRecordGridLayout(s);
}

void TKXVGrid2::HandleResize(int width)
{
    // Also called by property setters with the unchanged client width, as their way to lay out and
    // repaint everything.
    TCustomGrid::resizeHook(width);
    UpdateLayout(width);
    invalidateGrid();
}

void TKXVGrid2::HandleFontChange()
{
    TCustomGrid::fontChanged();
    UpdateLayout(clientWidth());
    if (designMode())
        invalidateGrid();
}

void TKXVGrid2::SetMemoLines(int count)
{
    if (designMode())
        return;
    // A count outside 1 to 32 keeps the old one; the layout is redone either way.
    if (count >= 1 && count <= kMaxMemoLines)
        m_memoLines = count;
    UpdateLayout(clientWidth());
    invalidateGrid();
}

void TKXVGrid2::AfterRowMove(int from, int to)
{
    HideEditors();
    // The two bits swap places; the rows between keep theirs.
    const bool fromBit = GetChecked(from);
    // Both bits are read before either is written, or the second write would only return the value
    // just stored.
    const bool toBit = GetChecked(to);
    SetChecked(from, toBit);
    SetChecked(to, fromBit);
    // Moving the field along keeps row number and field index equal, which fieldAt() needs.
    if (m_linkDataSet)
        m_linkDataSet->moveField(from, to);
    invalidateGrid();
    m_editorMode = false;
}

// ---- properties ------------------------------------------------------------

void TKXVGrid2::SetCellStyle(Tcellstyle style)
{
    m_cellStyle = style;
    // A style other than csNone replaces a white ground by the button face colour; any other
    // colour is left as it is.
    if (style != Tcellstyle::csNone && color() == vcl::clWhite())
        setColor(vcl::clBtnFace());
    HandleResize(clientWidth());
}

void TKXVGrid2::SetCellPadding(int padding)
{
    if (padding >= 0 && padding <= kMaxPadding)
        m_cellPadding = padding;
    HandleResize(clientWidth());
}

void TKXVGrid2::SetCellSpacing(int spacing)
{
    // Zero and -1 are both accepted and leave no gap between cells, since the geometry adds a gap
    // only for a positive line width.
    if (spacing >= -1 && spacing <= 32)
        setGridLineWidth(spacing);
    HandleResize(clientWidth());
}

void TKXVGrid2::SetDataSource(TDataSource *source)
{
    m_dataLink.setDataSource(source);
    if (designMode())
        invalidateGrid();
}

void TKXVGrid2::SetInpBGColor(const QColor &color)
{
    m_inpBGColor = color;
    invalidateGrid();
}

void TKXVGrid2::SetInpDefColor(const QColor &color)
{
    m_inpDefColor = color;
    invalidateCol(2);
}

void TKXVGrid2::SetInpNegColor(const QColor &color)
{
    m_inpNegColor = color;
    invalidateCol(2);
}

void TKXVGrid2::SetInpPosColor(const QColor &color)
{
    m_inpPosColor = color;
    invalidateCol(2);
}

void TKXVGrid2::SetShowLeds(bool on)
{
    // Without the 3D look the LED is all a button cell shows.
    m_showLeds = on || !ctl3D();
    invalidateCol(3);
}

void TKXVGrid2::SetNumbered(bool on)
{
    m_numbered = on;
    UpdateLayout(clientWidth());
    if (designMode())
        invalidateGrid();
}

// ---- editors ---------------------------------------------------------------

TRect TKXVGrid2::ValueCellRect() const
{
    // All zero when the current row is scrolled out of view, so the editor rectangles derived from
    // it are kept from going negative where they are used.
    return cellRect(2, row());
}

// Gates Ctrl+Delete and sets the editors' read-only state. It doesn't prevent an editor from
// opening: a value that cannot be changed can still be viewed in one.
bool TKXVGrid2::CanEditField() const
{
    if (!m_linkActive || !m_linkDataSet)
        return false;
    const TField *f = fieldAt(row());
    if (!f)
        return false;
    return m_linkDataSet->canModify() && !f->readOnly() && f->visible() && !m_readOnly;
}

void TKXVGrid2::releaseEditor(QWidget *editor)
{
    if (!editor)
        return;
    auto *support = dynamic_cast<TVGEditorSupport *>(editor);
    // Hidden while the data source is still attached, so that whatever the editor does on losing
    // the focus still has its field.
    editor->hide();
    if (support)
        support->SetDataSource(nullptr);
    // An editor whose own handler led here is still on the call stack.
    if (support && support->InHandler())
        editor->deleteLater();
    else
        delete editor;
}

void TKXVGrid2::HideEditors()
{
    QWidget *focus = window()->focusWidget();
    // No focus widget at all counts as ours. A focus elsewhere in the window is left alone, so
    // closing editors never steals it.
    const bool focusOurs = !focus || focus == this || isAncestorOf(focus);
    // Taking the focus first spares the window a detour through whatever
    // control would follow a hidden editor in the tab order.
    if (focusOurs && focus != this && isVisible())
        setFocus(Qt::OtherFocusReason);
    if (m_lineEditor)
        m_lineEditor->hide();
    // Each member is emptied before the release, because hiding an editor can lead back here; the
    // nested call then finds null and doesn't release it twice.
    releaseEditor(std::exchange(m_memoEditor, nullptr));
    releaseEditor(std::exchange(m_pictureEditor, nullptr));
    releaseEditor(std::exchange(m_lookupEditor, nullptr));
}

void TKXVGrid2::ShowLineEditor()
{
    // Runs before any check, so calling this with m_editorMode off is how open editors get closed.
    HideEditors();
    if (!m_linkActive || !m_editorMode || !m_lineEditor)
        return;
    const TRect cell = ValueCellRect();
    const TCellKind kind = CellKindOf(row());
    // Pictures and memos have editors of their own, opened by ShowPopupEditor().
    if (kind == TCellKind::ckPicture || kind == TCellKind::ckMemo)
        return;
    const TField *f = SelectedField();
    if (!f)
        return;
    const TRect r = Layout().lineEditorRect(cell);
    m_lineEditor->SetDataField(f->fieldName());
    m_lineEditor->SetDataSource(DataSource());
    m_lineEditor->setGeometry(r.left, r.top, std::max(0, r.width()), std::max(0, r.height()));
    m_lineEditor->SetEditorReadOnly(!CanEditField());
    m_lineEditor->show();
    m_lineEditor->setFocus(Qt::OtherFocusReason);
    // Comes last, so that loading the field's text doesn't count as a change by the user.
    m_lineEditor->setModified(false);
}

void TKXVGrid2::ShowPopupEditor()
{
    if (!m_linkActive || !m_editorMode)
        return;
    const TRect cell = ValueCellRect();
    const TField *f = SelectedField();
    if (!f)
        return;
    const TCellKind kind = CellKindOf(row());
    const TRecordGridLayout layout = Layout();
    // Takes the same editor twice, as a widget for geometry and focus and as TVGEditorSupport for
    // the data binding.
    auto place = [&](QWidget *editor, TVGEditorSupport *support, const TRect &r) {
        support->SetDataField(f->fieldName());
        support->SetDataSource(DataSource());
        editor->setGeometry(r.left, r.top, std::max(0, r.width()), std::max(0, r.height()));
        support->SetEditorReadOnly(!CanEditField());
        editor->show();
        // A lookup field may already have the line editor open in the same cell; the popup must
        // lie above it.
        editor->raise();
        editor->setFocus(Qt::OtherFocusReason);
    };
    // The order matters: a lookup field of memo type gets the list, not the memo editor. Plain
    // text, numbers and dates match no branch and keep just the line editor.
    if (kind == TCellKind::ckPicture) {
        if (!m_pictureEditor)
            m_pictureEditor = new tvgimage(this);
        place(m_pictureEditor, m_pictureEditor, layout.pictureEditorRect(cell));
    } else if (f->isLookup()) {
        if (!m_lookupEditor)
            m_lookupEditor = new tvglist(this);
        const int h = QFontMetrics(m_lookupEditor->font()).height();
        place(m_lookupEditor, m_lookupEditor, layout.lookupEditorRect(cell, h));
    } else if (kind == TCellKind::ckMemo) {
        if (!m_memoEditor)
            m_memoEditor = new tvgmemo(this);
        place(m_memoEditor, m_memoEditor, layout.memoEditorRect(cell));
        m_memoEditor->setModified(false);
    }
}

void TKXVGrid2::CommitValue(int row, const QString &text)
{
    if (!m_linkActive || !m_linkDataSet)
        return;
    // A commit that fails leaves the change pending, without a word: the
    // user sees the old value come back or fixes the text.
    try {
        TField *f = m_linkDataSet->field(row);
        // Unchanged text returns before edit(), so leaving a cell untouched doesn't put the record
        // into edit mode.
        if (f->asString() == text)
            return;
        m_linkDataSet->edit();
        f->setAsString(text);
        if (isEditMode(m_linkDataSet->state()))
            m_linkDataSet->post();
    } catch (...) {
        qCInfo(lcGrid) << "commit of row" << row << "dropped:" << dialogs::currentErrorText();
    }
}

// ---- keyboard --------------------------------------------------------------

void TKXVGrid2::KeyDown(int &key, Qt::KeyboardModifiers shift)
{
    // Each key ends editor mode first; only Return, Enter and F2 switch it on again below.
    m_editorMode = false;
    const bool ctrl = shift.testFlag(Qt::ControlModifier);
    TDataSet *ds = m_linkActive ? m_linkDataSet : nullptr;
    switch (key) {
    case Qt::Key_Tab:
        // The step is made here, and clearing the key keeps the base grid from acting on it as
        // well. With Ctrl held the key still goes through.
        StepRow(1);
        if (!ctrl)
            key = 0;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Set before the step, so that a click() following the row change opens the line editor on
        // the new row.
        m_editorMode = true;
        StepRow(m_enterStep);
        key = 0;
        break;
    case Qt::Key_Escape:
        if (ds)
            ds->cancel();
        m_editorMode = false;
        HideEditors();
        break;
    case Qt::Key_PageUp:
        if (ds && !ds->bof())
            ds->prior();
        break;
    case Qt::Key_PageDown:
        if (ds && !ds->eof())
            ds->next();
        break;
    case Qt::Key_End:
        if (ds && !ds->eof())
            ds->last();
        break;
    case Qt::Key_Home:
        if (ds && !ds->bof())
            ds->first();
        break;
    case Qt::Key_Right:
        // On a button row the arrow acts as a press of the button. Elsewhere it is swallowed.
        if (HasButton(row()) && OnButtonDown)
            OnButtonDown(this);
        else
            key = 0;
        break;
    case Qt::Key_Delete:
        // CanEditField() is false without a data set, so ds cannot be null in the delete call. The
        // question appears only for a record that may be changed.
        if (ctrl && CanEditField()
            && dialogs::confirm(this, QStringLiteral("Delete Record?"), dialogs::TConfirmButtons::YesNo))
            ds->deleteRecord();
        m_editorMode = false;
        break;
    case Qt::Key_F2:
        m_editorMode = true;
        // Line editor first: it begins by closing all editors, so in the other order it would
        // destroy the popup just opened.
        ShowLineEditor();
        ShowPopupEditor();
        break;
    default:
        break;
    }
    // Records, not rows, are paged; the base grid never moves left.
    switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_End:
    case Qt::Key_Home:
    case Qt::Key_Left:
        key = 0;
        break;
    default:
        break;
    }
    TCustomGrid::keyDown(key, shift);
}

void TKXVGrid2::StepRow(int step)
{
    // Overshooting wraps to the nearest end of the other side, not by remainder. With 5 rows, row
    // 4 plus 1 gives row 0, row 3 plus 3 also gives row 0, and row 0 minus 1 gives row 4.
    const int target = row() + step;
    if (target >= 0 && target <= rowCount() - 1)
        setRow(target);
    else if (target < 0)
        setRow(rowCount() - 1);
    else
        setRow(0);
}

// ---- mouse -----------------------------------------------------------------

void TKXVGrid2::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y, bool doublePress)
{
    const TGridCoord hit = mouseCoord(x, y);
    setApplicationCursor(hit.col == 0 ? crRowDrag : crDefault);
    if (hit.col == 3 && HasButton(hit.row)) {
        // The row is selected before the handler runs, so SelectedField() inside it is the field
        // whose button was pressed.
        setRow(hit.row);
        if (OnButtonDown)
            OnButtonDown(this);
    }
    TCustomGrid::mouseDown(button, shift, x, y, doublePress);
}

void TKXVGrid2::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    TCustomGrid::mouseUp(button, shift, x, y);
    setApplicationCursor(crDefault);
}

void TKXVGrid2::DblClick()
{
    TCustomGrid::dblClick();
    // A toggle: the second double-click turns the mode off, and the hiding at the start of
    // ShowLineEditor() then closes the editor.
    m_editorMode = !m_editorMode;
    ShowLineEditor();
    ShowPopupEditor();
}

// ---- TCustomGrid hooks -----------------------------------------------------

bool TKXVGrid2::selectCell(int col, int row)
{
    return IsSelectable(col, row);
}

void TKXVGrid2::click()
{
    TCustomGrid::click();
    // Follows the selection: in editor mode the editor opens on the new cell, otherwise any open
    // one is closed.
    ShowLineEditor();
}

void TKXVGrid2::dblClick()
{
    DblClick();
}

void TKXVGrid2::keyDown(int &key, Qt::KeyboardModifiers shift)
{
    // The lower-case overrides are the base grid's entry points and pass straight on to the
    // methods that hold the behaviour.
    KeyDown(key, shift);
}

void TKXVGrid2::mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y, bool doublePress)
{
    MouseDown(button, shift, x, y, doublePress);
}

void TKXVGrid2::mouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    MouseUp(button, shift, x, y);
}

// Hover selection; the movement never reaches the base grid.
void TKXVGrid2::mouseMoveHook(Qt::KeyboardModifiers, int x, int y)
{
    if (designMode() || !m_linkActive || !m_hover)
        return;
    if (!isActiveControl())
        setFocus(Qt::MouseFocusReason);
    const TGridCoord hit = mouseCoord(x, y);
    // Movement within the current row ends here, so an editor open on that row stays.
    if (!hit.isValid() || hit.row == row())
        return;
    m_editorMode = false;
    // row() changes between the two calls: this one repaints the value cell being left, the later
    // one the cell entered.
    invalidateCell(2, row());
    setRow(hit.row);
    invalidateCell(2, row());
}

void TKXVGrid2::topLeftChanged()
{
    TCustomGrid::topLeftChanged();
    if (OnTopLeftChanged)
        OnTopLeftChanged(this);
    // Scrolling moves the value cell away from under its editor, so the editor is closed instead
    // of following.
    HideEditors();
    invalidateRow(row());
}

void TKXVGrid2::rowMoved(int from, int to)
{
    AfterRowMove(from, to);
}

void TKXVGrid2::resizeHook(int clientWidth)
{
    HandleResize(clientWidth);
}

void TKXVGrid2::fontChanged()
{
    HandleFontChange();
}

// ---- Qt events: errors end the action and are reported -----------------------

void TKXVGrid2::keyPressEvent(QKeyEvent *event)
{
    // An exception must not travel through Qt's event loop. The base call runs the key handling
    // above, so a failed delete or record move ends here.
    try {
        TCustomGrid::keyPressEvent(event);
    } catch (...) {
        // The failed key counts as handled and is not offered to the parent widget.
        event->accept();
        dialogs::showCurrentError(this);
    }
}

void TKXVGrid2::mousePressEvent(QMouseEvent *event)
{
    // Covers OnButtonDown too, since the press handling calls it from inside the base event.
    try {
        TCustomGrid::mousePressEvent(event);
    } catch (...) {
        dialogs::showCurrentError(this);
    }
}

void TKXVGrid2::mouseDoubleClickEvent(QMouseEvent *event)
{
    try {
        TCustomGrid::mouseDoubleClickEvent(event);
    } catch (...) {
        dialogs::showCurrentError(this);
    }
}

void TKXVGrid2::mouseReleaseEvent(QMouseEvent *event)
{
    try {
        TCustomGrid::mouseReleaseEvent(event);
    } catch (...) {
        // MouseUp() restores the cursor only after the base call, which an exception skips. Done
        // before the box opens, so the drag cursor doesn't stay over it.
        setApplicationCursor(crDefault);
        dialogs::showCurrentError(this);
    }
}

void TKXVGrid2::mouseMoveEvent(QMouseEvent *event)
{
    // Hovering can change the row, so even a plain mouse movement may raise an error to report.
    try {
        TCustomGrid::mouseMoveEvent(event);
    } catch (...) {
        dialogs::showCurrentError(this);
    }
}
