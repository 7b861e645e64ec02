#include "grid/gridresources.h"

#include "grid/cursors.h"

#include <QImageReader>
#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <stdexcept>

// The resources live in a static library; without an explicit init the linker
// would drop them from the program.
static void ensureGridResources()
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
    QImageReader reader(QStringLiteral(":/orvbrow/") + name);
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
    installCursor(crRowDrag, dragCursor());
}

void drawPixelImage(QPainter &painter, QPoint topLeft, const QImage &image)
{
    if (image.isNull())
        return;
    const QTransform device = painter.deviceTransform();
    if (device.type() > QTransform::TxScale) {
        // Rotated or sheared painters get the plain drawing.
        painter.drawImage(topLeft, image);
        return;
    }
    const qreal ratio = device.m11();
    const int scale = std::max(1, int(std::lround(ratio)));
    const QPointF centre = device.map(QPointF(topLeft) + QPointF(image.width() / 2.0, image.height() / 2.0));
    const QPoint deviceTopLeft(int(std::lround(centre.x() - image.width() * scale / 2.0)),
                               int(std::lround(centre.y() - image.height() * scale / 2.0)));
    const QImage scaled = scale == 1 ? image
                                     : image.scaled(image.size() * scale, Qt::IgnoreAspectRatio,
                                                    Qt::FastTransformation);
    painter.save();
    // Address device pixels directly: undo whatever maps logical to device.
    painter.setWorldTransform(device.inverted() * painter.worldTransform());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(deviceTopLeft, scaled);
    painter.restore();
}
