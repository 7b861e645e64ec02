/*
 * Draws one SVG picture afresh at each size in a fixed list, rather than scaling one bitmap, and
 * gathers the results into the window icon.
 */
#include "appicon.h"

#include <QPainter>
#include <QSvgRenderer>

const QList<int> &programIconSizes()
{
    static const QList<int> sizes{16, 22, 24, 32, 48, 64, 128, 256};
    return sizes;
}

QImage renderProgramIcon(QSvgRenderer &renderer, int size)
{
    if (!renderer.isValid() || size <= 0)
        return QImage();
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with undefined pixels, so without this fill stray colours would show
    // wherever the picture leaves the ground uncovered.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return image;
}

QIcon programIcon()
{
    QSvgRenderer renderer(QStringLiteral(":/orvbrow/app/orvbrow.svg"));
    QIcon icon;
    for (int size : programIconSizes()) {
        const QImage image = renderProgramIcon(renderer, size);
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
