// The record grid's cell painting and cell texts.
#include "grid/kxvgrid2.h"

#include "db/dataset.h"
#include "grid/dialogs.h"
#include "grid/gridlog.h"
#include "grid/gridresources.h"
#include "grid/valueformat.h"
#include "grid/vclcolors.h"

#include <QFontMetrics>
#include <QDateTime>
#include <QLocale>
#include <QPainter>


// ---- texts -----------------------------------------------------------------

QString TKXVGrid2::CellText(int col, int row) const
{
    if (!m_linkActive)
        return QString();
    // A value that cannot be turned into text shows as nothing rather than
    // breaking the paint.
    try {
        // Field access stays inside the try because reading or formatting a value may throw. A
        // missing or hidden field blanks the whole row, its number and label included.
        const TField *f = fieldAt(row);
        if (!f || !f->visible())
            return QString();
        switch (col) {
        case 0:
            return m_numbered ? QString::number(row) : QString();
        case 1:
            return f->displayLabel();
        case 2:
            return ValueText(row);
        default:
            return QString();
        }
    } catch (...) {
        // The error is read inside the handler, while it is still the current one. Callers get an
        // empty string, the same as for an empty value.
        qCDebug(lcGrid) << "text of cell" << col << row << "not shown:" << dialogs::currentErrorText();
        return QString();
    }
}

// Formats by cell kind and may throw. CellText, which calls it, is where failures are caught.
QString TKXVGrid2::ValueText(int row) const
{
    const TField *f = fieldAt(row);
    if (!f)
        return QString();
    switch (CellKindOf(row)) {
    case TCellKind::ckPicture:
        // A picture has no text; DrawPictureValue paints the image or a placeholder instead.
        return QString();
    case TCellKind::ckFloat: {
        const double v = f->asFloat();
        // The currency flag wins over the field's display format: 1234.5 under a US English locale
        // becomes $1,234.50, with two decimals whatever displayFormat says.
        if (f->currency()) {
            const QLocale locale;
            return locale.toCurrencyString(v, locale.currencySymbol(), 2);
        }
        return formatFloat(f->displayFormat(), v);
    }
    case TCellKind::ckDateTime:
        // The field delivers the date as a floating point number, which is converted before the
        // pattern is applied.
        return formatDateTimePattern(f->displayFormat(), fromDateTimeValue(f->asFloat()));
    case TCellKind::ckInteger:
    case TCellKind::ckMemo:
    case TCellKind::ckBoolean:
    case TCellKind::ckText:
        break;
    }
    return f->asString();
}

// ---- cells -----------------------------------------------------------------

void TKXVGrid2::drawCell(QPainter &painter, int col, int row, const TRect &rect, TGridDrawState state)
{
    // Takes the painter's current brush, pen and font as the cell's starting colours, so the
    // caller must set them first. Columns 0 and 1 are painted with exactly these.
    CellPaint cell{painter, Layout(), rect, painter.brush().color(), painter.pen().color(), painter.font()};
    // A paint event must not throw; a cell whose value cannot be read keeps
    // what was painted so far.
    try {
        PaintCell(cell, col, row, state);
    } catch (...) {
        qCDebug(lcGrid) << "cell" << col << row << "painted in part:" << dialogs::currentErrorText();
    }
}

void TKXVGrid2::PaintCell(CellPaint &cell, int col, int row, TGridDrawState state)
{
    if (!m_linkActive)
        return;
    const QString text = CellText(col, row);
    switch (col) {
    case 0:
    case 1:
        cell.painter.fillRect(cell.rect.toQRect(), cell.brush);
        drawTextAt(cell, cell.layout.textLeft(cell.rect), cell.layout.textTop(cell.rect), text);
        break;
    case 2:
        // Has to come before the drawing calls below, which take brush, font and font colour from
        // the cell.
        ApplyValueColors(cell, row, state);
        switch (CellKindOf(row)) {
        case TCellKind::ckPicture:
            DrawPictureValue(cell, row);
            break;
        case TCellKind::ckMemo:
            DrawMemoValue(cell, text);
            break;
        default:
            DrawRightText(cell, text);
            break;
        }
        break;
    case 3:
        // The count test guards GetChecked, so a row without a check bit is drawn as unchecked.
        DrawButtonCell(cell, HasButton(row), row < CheckBitCount() && GetChecked(row));
        break;
    default:
        break;
    }
    // Drawn last, or the fills above would cover it. The row number column gets no such frame, and
    // neither does a style other than raised or lowered.
    if (col > 0 && ctl3D()) {
        if (m_cellStyle == Tcellstyle::csRaised)
            DrawFrame3D(cell, cell.rect, true);
        else if (m_cellStyle == Tcellstyle::csLowered)
            DrawFrame3D(cell, cell.rect, false);
    }
}

// Text with the top of its line at y, clipped to the cell, in the canvas font.
void TKXVGrid2::drawTextAt(CellPaint &cell, int x, int y, const QString &text)
{
    if (text.isEmpty())
        return;
    QPainter &p = cell.painter;
    // Saving and restoring keeps clip, font and pen from reaching the next drawing. The clip is
    // intersected, so it can narrow a clip already set but not widen it.
    p.save();
    p.setClipRect(cell.rect.toQRect(), Qt::IntersectClip);
    p.setFont(cell.font);
    p.setPen(cell.fontColor);
    const QFontMetrics fm(cell.font);
    // Qt places text by its baseline, hence the ascent: a top of 20 with an ascent of 11 draws at
    // 31.
    p.drawText(QPoint(x, y + fm.ascent()), text);
    p.restore();
}

// Sets the plain input colours first and then overrides them. Memos and pictures keep the plain
// ones even when selected, and selection comes before the colour by sign.
void TKXVGrid2::ApplyValueColors(CellPaint &cell, int row, TGridDrawState state)
{
    cell.brush = m_inpBGColor;
    cell.fontColor = m_inpDefColor;
    applyFontStyle(cell.font, {});
    const TCellKind kind = CellKindOf(row);
    if (kind == TCellKind::ckPicture || kind == TCellKind::ckMemo)
        return;
    // Both flags are required, so a selected cell in a grid without the focus keeps its normal
    // colours. The return skips the sign test: a focused negative number shows in the selection
    // colour.
    if (state.selected && state.focused) {
        cell.brush = m_selBrushColor;
        cell.fontColor = m_selFontColor;
        applyFontStyle(cell.font, m_selFontStyle);
        return;
    }
    if (kind == TCellKind::ckFloat || kind == TCellKind::ckInteger) {
        const TField *f = fieldAt(row);
        // Zero takes the positive colour, and a missing field counts as zero. Reading the field
        // may throw, which drawCell catches.
        const double v = f ? f->asFloat() : 0.0;
        cell.fontColor = v >= 0 ? m_inpPosColor : m_inpNegColor;
    }
}

void TKXVGrid2::DrawRightText(CellPaint &cell, const QString &text)
{
    // The width is measured in cell.font, so the font style must be final by now, or the right
    // edge would be off.
    const QFontMetrics fm(cell.font);
    cell.painter.fillRect(cell.rect.toQRect(), cell.brush);
    drawTextAt(cell, cell.layout.rightTextLeft(cell.rect, fm.horizontalAdvance(text)), cell.layout.textTop(cell.rect),
               text);
}

void TKXVGrid2::DrawMemoValue(CellPaint &cell, const QString &text)
{
    // At design time a fixed text stands in for the content.
    if (designMode()) {
        DrawRightText(cell, QStringLiteral("(Memo)"));
        return;
    }
    QPainter &p = cell.painter;
    p.fillRect(cell.rect.toQRect(), m_inpBGColor);
    if (text.isEmpty())
        return;
    const TRect r = cell.layout.memoTextRect(cell.rect);
    if (r.isEmpty())
        return;
    QString shown = text;
    // Leaves the line feeds as the line breaks: "a\r\nb" is drawn as a and b on two lines.
    shown.remove(u'\r');
    p.save();
    // Word wrapping limits the width but not the height, so the clip cuts off lines that run past
    // the bottom.
    p.setClipRect(r.toQRect(), Qt::IntersectClip);
    p.setFont(cell.font);
    p.setPen(cell.fontColor);
    p.drawText(r.toQRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, shown);
    p.restore();
}

void TKXVGrid2::DrawPictureValue(CellPaint &cell, int row)
{
    QPainter &p = cell.painter;
    p.fillRect(cell.rect.toQRect(), cell.brush);
    const TField *f = fieldAt(row);
    QImage picture;
    // The bytes are decoded at each paint and no image is kept. A missing field is treated like an
    // empty picture.
    const TPictureState state = f ? decodePicture(f->asBytes(), &picture) : TPictureState::Empty;
    if (state != TPictureState::Valid) {
        // The text goes first because DrawRightText fills the whole cell and would wipe out the
        // frame.
        DrawRightText(cell, state == TPictureState::Empty ? QStringLiteral("(Empty)") : QStringLiteral("(Invalid picture)"));
        DrawPictureFrame(cell, cell.layout.emptyPictureFrame(cell.rect));
        return;
    }
    const TRect box = cell.layout.pictureBox(cell.rect, picture.size());
    DrawPictureFrame(cell, box.inflated(-1));
    // One step further in than the frame, which keeps the image off its lines.
    const TRect target = box.inflated(-2);
    if (target.isEmpty())
        return;
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Drawing into a target rectangle scales the picture to fit it, and the smoothing hint set
    // above applies to that scaling.
    p.drawImage(target.toQRect(), picture);
    p.restore();
}

void TKXVGrid2::DrawPictureFrame(CellPaint &cell, const TRect &r)
{
    if (ctl3D()) {
        DrawFrame3D(cell, r, false);
        return;
    }
    QPainter &p = cell.painter;
    const QColor pen = p.pen().color();
    if (r.isEmpty())
        return;
    // Right and bottom are exclusive here: with right at 20 the line is at x 19. DrawFrame3D
    // paints on the edges themselves, so there it is at x 20.
    p.fillRect(QRect(r.left, r.top, r.width(), 1), pen);
    p.fillRect(QRect(r.left, r.bottom - 1, r.width(), 1), pen);
    p.fillRect(QRect(r.left, r.top, 1, r.height()), pen);
    p.fillRect(QRect(r.right - 1, r.top, 1, r.height()), pen);
}

void TKXVGrid2::DrawButtonCell(CellPaint &cell, bool hasButton, bool checked)
{
    if (!hasButton)
        return;
    // An unchecked button looks raised and a checked one pressed in.
    if (ctl3D())
        DrawFrame3D(cell, cell.layout.buttonRect(cell.rect), !checked);
    if (m_showLeds) {
        // The rectangle is computed from the image for the same state that is drawn, so the two
        // images may differ in size.
        const TRect led = cell.layout.ledRect(cell.rect, m_ledImages[checked ? 1 : 0].size());
        drawLed(cell.painter, QPoint(led.left, led.top), checked ? TLedImage::On : TLedImage::Off);
    }
}

// Two polylines, light over dark, where a polyline leaves its last point
// unpainted: (R.Right, R.Top) stays as it was and (R.Left, R.Bottom) ends
// dark. Lines are filled rectangles so they stay whole device pixels at any
// scaling.
void TKXVGrid2::DrawFrame3D(CellPaint &cell, const TRect &r, bool raised)
{
    QPainter &p = cell.painter;
    const QColor light = raised ? vcl::clWindow() : vcl::clBtnShadow();
    const QColor dark = raised ? vcl::clBtnShadow() : vcl::clWindow();
    // The lines are fills and do not use the pen, yet its colour is changed and not restored: the
    // painter's pen is left in the dark colour on return.
    auto setPenColor = [&](const QColor &c) {
        QPen pen = p.pen();
        pen.setColor(c);
        p.setPen(pen);
    };
    // (Left, Bottom) -> (Left, Top) -> (Right, Top)
    setPenColor(light);
    // For left 0, top 0, right 10, bottom 5 this covers x 0, y 0 to 5, and the line below it y 0,
    // x 0 to 9.
    if (r.bottom >= r.top)
        p.fillRect(QRect(r.left, r.top, 1, r.bottom - r.top + 1), light);
    if (r.right > r.left)
        p.fillRect(QRect(r.left, r.top, r.right - r.left, 1), light);
    // (Left, Bottom) -> (Right, Bottom) -> (Right, Top)
    setPenColor(dark);
    // In the same example this covers y 5, x 0 to 9, going over the light pixel at (0, 5).
    if (r.right > r.left)
        p.fillRect(QRect(r.left, r.bottom, r.right - r.left, 1), dark);
    // Starts one below the top, so the example paints x 10, y 1 to 5, and (10, 0) stays untouched.
    if (r.bottom > r.top)
        p.fillRect(QRect(r.right, r.top + 1, 1, r.bottom - r.top), dark);
}
