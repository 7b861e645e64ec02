#include "grid/gridresources.h"

#include "grid/cursors.h"

#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <cmath>
#include <stdexcept>

// The resources live in a static library; without an explicit init the linker
// would drop them from the program.
void ensureGridResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(grid_resources);
        return true;
    }();
    Q_UNUSED(done);
}

QImage gridResourceImage(const QString &name)
{
    ensureGridResources();
    // Every image here is an XPM: named, the reader need not ask each image plugin.
    QImageReader reader(QStringLiteral(":/orvbrow/") + name, "xpm");
    QImage image = reader.read();
    if (image.isNull())
        throw std::runtime_error(QStringLiteral("Cannot load the resource %1: %2")
                                     .arg(name, reader.errorString())
                                     .toStdString());
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage ledImage(TLedImage which)
{
    return gridResourceImage(which == TLedImage::On ? QStringLiteral("VG_LEDON") : QStringLiteral("VG_LEDOFF"));
}

QCursor dragCursor()
{
    return QCursor(QPixmap::fromImage(gridResourceImage(QStringLiteral("KX_DRAG"))), kDragCursorHotSpot.x(),
                   kDragCursorHotSpot.y());
}

void initGridUnit()
{
    installCursor(crRowDrag, dragCursor);
}

namespace {

// The painter's scale to device pixels, or 0 for a rotated or sheared painter.
qreal deviceScale(const QPainter &painter)
{
    const QTransform device = painter.deviceTransform();
    return device.type() > QTransform::TxScale ? 0.0 : device.m11();
}

// Draws an image made in device pixels, centred where a logical image of logicalSize
// with its top-left at topLeft would be centred.
void drawDevicePixels(QPainter &painter, QPoint topLeft, QSize logicalSize, const QImage &deviceImage)
{
    const QTransform device = painter.deviceTransform();
    const QPointF centre =
        device.map(QPointF(topLeft) + QPointF(logicalSize.width() / 2.0, logicalSize.height() / 2.0));
    const QPoint deviceTopLeft(int(std::lround(centre.x() - deviceImage.width() / 2.0)),
                               int(std::lround(centre.y() - deviceImage.height() / 2.0)));
    painter.save();
    // Address device pixels directly: undo whatever maps logical to device.
    painter.setWorldTransform(device.inverted() * painter.worldTransform());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(deviceTopLeft, deviceImage);
    painter.restore();
}

QImage renderLedSvg(TLedImage which, int side)
{
    ensureGridResources();
    const QString name = which == TLedImage::On ? QStringLiteral("VG_LEDON.svg") : QStringLiteral("VG_LEDOFF.svg");
    QSvgRenderer renderer(QStringLiteral(":/orvbrow/") + name);
    if (!renderer.isValid())
        throw std::runtime_error(QStringLiteral("Cannot load the resource %1").arg(name).toStdString());
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    renderer.render(&p, QRectF(0, 0, side, side));
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

QImage ledImageAtRatio(TLedImage which, qreal ratio)
{
    const int side = std::max(1, int(std::lround(8 * ratio)));
    // Painted for every button cell: each size is made once. The window's thread only.
    static QHash<int, QImage> cache;
    const int key = side * 2 + int(which);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, side == 8 ? ledImage(which) : renderLedSvg(which, side));
    return *it;
}

void drawLed(QPainter &painter, QPoint topLeft, TLedImage which)
{
    const qreal scale = deviceScale(painter);
    if (scale <= 0) {
        painter.drawImage(topLeft, ledImage(which));
        return;
    }
    drawDevicePixels(painter, topLeft, QSize(8, 8), ledImageAtRatio(which, scale));
}

void drawPixelImage(QPainter &painter, QPoint topLeft, const QImage &image)
{
    if (image.isNull())
        return;
    const qreal ratio = deviceScale(painter);
    if (ratio <= 0) {
        // Rotated or sheared painters get the plain drawing.
        painter.drawImage(topLeft, image);
        return;
    }
    const int scale = std::max(1, int(std::lround(ratio)));
    const QImage scaled = scale == 1 ? image
                                     : image.scaled(image.size() * scale, Qt::IgnoreAspectRatio,
                                                    Qt::FastTransformation);
    drawDevicePixels(painter, topLeft, image.size(), scaled);
}
