#include "browser/speedbutton.h"

#include "grid/vclcolors.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// The arrows on a 16 x 16 grid, the size of the original button pictures.
QPainterPath glyphPath(TArrowGlyph glyph)
{
    QPainterPath path;
    auto triangleRight = [&path](qreal left) {
        path.moveTo(left, 3.5);
        path.lineTo(left + 4.5, 8.0);
        path.lineTo(left, 12.5);
        path.closeSubpath();
    };
    switch (glyph) {
    case TArrowGlyph::agNext:
        triangleRight(6.0);
        break;
    case TArrowGlyph::agLast:
        triangleRight(4.5);
        path.addRect(QRectF(10.0, 3.5, 2.0, 9.0));
        break;
    case TArrowGlyph::agPrior:
    case TArrowGlyph::agFirst: {
        // Mirror images of next and last.
        const QPainterPath right = glyphPath(glyph == TArrowGlyph::agPrior ? TArrowGlyph::agNext : TArrowGlyph::agLast);
        path = QTransform(-1, 0, 0, 1, 16, 0).map(right);
        break;
    }
    }
    path.setFillRule(Qt::WindingFill);
    return path;
}

class TArrowIconEngine : public QIconEngine
{
public:
    explicit TArrowIconEngine(TArrowGlyph glyph)
        : m_glyph(glyph)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        const qreal side = qMin(rect.width(), rect.height());
        if (side <= 0)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        painter->translate(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
        painter->scale(side / 16.0, side / 16.0);
        const QPainterPath path = glyphPath(m_glyph);
        if (mode == QIcon::Disabled) {
            // The embossed look of a greyed picture: a white copy one pixel down and
            // right under a grey one.
            painter->setBrush(vcl::clBtnHighlight());
            painter->drawPath(path.translated(1.0, 1.0));
            painter->setBrush(vcl::clBtnShadow());
        } else {
            painter->setBrush(vcl::clBlack());
        }
        painter->drawPath(path);
        painter->restore();
    }

    // size is in device pixels here: the icon asks for size times the device pixel
    // ratio and marks the result with that ratio itself.
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine *clone() const override { return new TArrowIconEngine(m_glyph); }
    QString key() const override { return QStringLiteral("TArrowIconEngine"); }

private:
    TArrowGlyph m_glyph;
};

} // namespace

QIcon arrowIcon(TArrowGlyph glyph)
{
    return QIcon(new TArrowIconEngine(glyph));
}

TSpeedButton::TSpeedButton(TArrowGlyph glyph, QWidget *parent)
    : QToolButton(parent)
    , m_glyph(glyph)
{
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setIcon(arrowIcon(glyph));
    setIconSize(QSize(16, 16));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
}
