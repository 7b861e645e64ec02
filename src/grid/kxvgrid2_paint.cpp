// The record grid's cell painting and cell texts.
#include "grid/kxvgrid2.h"

#include "db/dataset.h"
#include "grid/gridresources.h"
#include "grid/valueformat.h"
#include "grid/vclcolors.h"

#include <QFontMetrics>
#include <QDateTime>
#include <QLocale>
#include <QPainter>

#include <cmath>

// ---- texts -----------------------------------------------------------------

QString TKXVGrid2::CellText(int col, int row) const
{
    if (!m_linkActive)
        return QString();
    // A value that cannot be turned into text shows as nothing rather than
    // breaking the paint.
    try {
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
        return QString();
    }
}

QString TKXVGrid2::ValueText(int row) const
{
    const TField *f = fieldAt(row);
    if (!f)
        return QString();
    switch (CellKindOf(row)) {
    case TCellKind::ckPicture:
        return QString();
    case TCellKind::ckFloat: {
        const double v = f->asFloat();
        if (f->currency()) {
            const QLocale locale;
            return locale.toCurrencyString(v, locale.currencySymbol(), 2);
        }
        return formatFloat(f->displayFormat(), v);
    }
    case TCellKind::ckDateTime:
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
    m_canvas.painter = &painter;
    m_canvas.rect = rect;
    m_canvas.brush = painter.brush().color();
    m_canvas.fontColor = painter.pen().color();
    m_canvas.font = painter.font();
    // A paint event must not throw; a cell whose value cannot be read keeps
    // what was painted so far.
    try {
        PaintCell(painter, col, row, rect, state);
    } catch (...) {
    }
    m_canvas.painter = nullptr;
}

void TKXVGrid2::PaintCell(QPainter &painter, int col, int row, const TRect &rect, TGridDrawState state)
{
    if (!m_linkActive)
        return;
    const QString text = CellText(col, row);
    switch (col) {
    case 0:
    case 1:
        painter.fillRect(rect.toQRect(), m_canvas.brush);
        drawTextAt(rect.left + m_cellPadding, rect.top + m_cellPadding, text);
        break;
    case 2:
        ApplyValueColors(row, state);
        switch (CellKindOf(row)) {
        case TCellKind::ckPicture:
            DrawPictureValue(row);
            break;
        case TCellKind::ckMemo:
            DrawMemoValue(text);
            break;
        default:
            DrawRightText(text);
            break;
        }
        break;
    case 3:
        DrawButtonCell(HasButton(row), row < CheckBitCount() && GetChecked(row));
        break;
    default:
        break;
    }
    if (col > 0 && ctl3D()) {
        if (m_cellStyle == Tcellstyle::csRaised)
            DrawFrame3D(rect, true);
        else if (m_cellStyle == Tcellstyle::csLowered)
            DrawFrame3D(rect, false);
    }
}

// Text with the top of its line at y, clipped to the cell, in the canvas font.
void TKXVGrid2::drawTextAt(int x, int y, const QString &text)
{
    if (text.isEmpty())
        return;
    QPainter &p = *m_canvas.painter;
    p.save();
    p.setClipRect(m_canvas.rect.toQRect(), Qt::IntersectClip);
    p.setFont(m_canvas.font);
    p.setPen(m_canvas.fontColor);
    const QFontMetrics fm(m_canvas.font);
    p.drawText(QPoint(x, y + fm.ascent()), text);
    p.restore();
}

void TKXVGrid2::ApplyValueColors(int row, TGridDrawState state)
{
    m_canvas.brush = m_inpBGColor;
    m_canvas.fontColor = m_inpDefColor;
    applyFontStyle(m_canvas.font, {});
    const TCellKind kind = CellKindOf(row);
    if (kind == TCellKind::ckPicture || kind == TCellKind::ckMemo)
        return;
    if (state.selected && state.focused) {
        m_canvas.brush = m_selBrushColor;
        m_canvas.fontColor = m_selFontColor;
        applyFontStyle(m_canvas.font, m_selFontStyle);
        return;
    }
    if (kind == TCellKind::ckFloat || kind == TCellKind::ckInteger) {
        const TField *f = fieldAt(row);
        const double v = f ? f->asFloat() : 0.0;
        m_canvas.fontColor = v >= 0 ? m_inpPosColor : m_inpNegColor;
    }
}

void TKXVGrid2::DrawRightText(const QString &text)
{
    const TRect &rect = m_canvas.rect;
    const QFontMetrics fm(m_canvas.font);
    const int x = rect.right - fm.horizontalAdvance(text) - m_cellPadding - 1;
    const int y = rect.top + m_cellPadding;
    m_canvas.painter->fillRect(rect.toQRect(), m_canvas.brush);
    drawTextAt(x, y, text);
}

void TKXVGrid2::DrawMemoValue(const QString &text)
{
    if (designMode()) {
        DrawRightText(QStringLiteral("(Memo)"));
        return;
    }
    QPainter &p = *m_canvas.painter;
    p.fillRect(m_canvas.rect.toQRect(), m_inpBGColor);
    if (text.isEmpty())
        return;
    TRect r = InflatedRect(m_canvas.rect, -1);
    r.right -= scrollBarWidth();
    if (r.isEmpty())
        return;
    QString shown = text;
    shown.remove(u'\r');
    p.save();
    p.setClipRect(r.toQRect(), Qt::IntersectClip);
    p.setFont(m_canvas.font);
    p.setPen(m_canvas.fontColor);
    p.drawText(r.toQRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, shown);
    p.restore();
}

void TKXVGrid2::DrawPictureValue(int row)
{
    const TRect &cell = m_canvas.rect;
    QPainter &p = *m_canvas.painter;
    p.fillRect(cell.toQRect(), m_canvas.brush);
    TRect r = InflatedRect(cell, -2);
    const TField *f = fieldAt(row);
    QImage picture;
    const TPictureState state = f ? decodePicture(f->asBytes(), &picture) : TPictureState::Empty;
    if (state != TPictureState::Valid) {
        DrawRightText(state == TPictureState::Empty ? QStringLiteral("(Empty)") : QStringLiteral("(Invalid picture)"));
        DrawPictureFrame(r, 0);
        return;
    }
    int boxWidth = int(double(picture.width()) / double(picture.height()) * double(r.bottom - r.top));
    if (boxWidth > cell.width())
        boxWidth = cell.width();
    r.left = cell.right - boxWidth;
    DrawPictureFrame(r, -1);
    const TRect target = InflatedRect(r, -2);
    if (target.isEmpty())
        return;
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(target.toQRect(), picture);
    p.restore();
}

void TKXVGrid2::DrawPictureFrame(const TRect &rect, int amount)
{
    const TRect r = InflatedRect(rect, amount);
    if (ctl3D()) {
        DrawFrame3D(r, false);
        return;
    }
    QPainter &p = *m_canvas.painter;
    const QColor pen = p.pen().color();
    if (r.isEmpty())
        return;
    p.fillRect(QRect(r.left, r.top, r.width(), 1), pen);
    p.fillRect(QRect(r.left, r.bottom - 1, r.width(), 1), pen);
    p.fillRect(QRect(r.left, r.top, 1, r.height()), pen);
    p.fillRect(QRect(r.right - 1, r.top, 1, r.height()), pen);
}

void TKXVGrid2::DrawButtonCell(bool hasButton, bool checked)
{
    if (!hasButton)
        return;
    const TRect &rect = m_canvas.rect;
    if (ctl3D())
        DrawFrame3D(InflatedRect(rect, -1), !checked);
    if (m_showLeds) {
        const QImage &led = m_ledImages[checked ? 1 : 0];
        const int x = int(std::floor((rect.left + rect.right - led.width()) / 2.0));
        const int y = int(std::floor((rect.top + rect.bottom - led.height()) / 2.0));
        drawPixelImage(*m_canvas.painter, QPoint(x, y), led);
    }
}

// Two polylines, light over dark, where a polyline leaves its last point
// unpainted: (R.Right, R.Top) stays as it was and (R.Left, R.Bottom) ends
// dark. Lines are filled rectangles so they stay whole device pixels at any
// scaling.
void TKXVGrid2::DrawFrame3D(const TRect &r, bool raised)
{
    QPainter &p = *m_canvas.painter;
    const QColor light = raised ? vcl::clWindow() : vcl::clBtnShadow();
    const QColor dark = raised ? vcl::clBtnShadow() : vcl::clWindow();
    auto setPenColor = [&](const QColor &c) {
        QPen pen = p.pen();
        pen.setColor(c);
        p.setPen(pen);
    };
    // (Left, Bottom) -> (Left, Top) -> (Right, Top)
    setPenColor(light);
    if (r.bottom >= r.top)
        p.fillRect(QRect(r.left, r.top, 1, r.bottom - r.top + 1), light);
    if (r.right > r.left)
        p.fillRect(QRect(r.left, r.top, r.right - r.left, 1), light);
    // (Left, Bottom) -> (Right, Bottom) -> (Right, Top)
    setPenColor(dark);
    if (r.right > r.left)
        p.fillRect(QRect(r.left, r.bottom, r.right - r.left, 1), dark);
    if (r.bottom > r.top)
        p.fillRect(QRect(r.right, r.top + 1, 1, r.bottom - r.top), dark);
}
