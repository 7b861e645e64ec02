#pragma once

#include <QCursor>
#include <QImage>
#include <QPoint>

class QPainter;

// The record grid's resources, compiled into orv_grid: the two 8 x 8 LED
// images and the row-drag cursor.

enum class TLedImage { Off = 0, On = 1 }; // image list indexes of VG_LEDOFF and VG_LEDON

// Makes the resources below reachable under :/orvbrow/ (once; cheap after).
void ensureGridResources();

// The LED image; white pixels of the original bitmaps are transparent.
// Throws std::runtime_error naming the resource when it cannot be loaded.
QImage ledImage(TLedImage which);
// Any image resource of the grid by name ("VG_LEDOFF", "VG_LEDON", "KX_DRAG");
// throws std::runtime_error when missing or undecodable.
QImage gridResourceImage(const QString &name);

// The KX_DRAG cursor: a 32 x 32 arrow carrying a grid row, hot spot at the tip.
QCursor dragCursor();
inline constexpr QPoint kDragCursorHotSpot{0, 0};

// The grid unit's start-up work, done once before any grid is built:
// installs dragCursor() as application cursor crRowDrag (slot 5).
// Calling it again is harmless.
void initGridUnit();

// The LED as drawn at a device pixel ratio, in device pixels: the bitmap itself
// at 1, else drawn from the LED's vector form (VG_LEDON.svg, VG_LEDOFF.svg) at
// 8 x ratio pixels square, so it is as sharp as the screen allows.
QImage ledImageAtRatio(TLedImage which, qreal ratio);
// Draws the LED for the painter's device pixel ratio, centred where the 8 x 8
// bitmap with its top-left at topLeft (logical pixels) would be centred.
void drawLed(QPainter &painter, QPoint topLeft, TLedImage which);

// Draws small pixel art (the LEDs) so its pixels stay square and sharp at any
// device pixel ratio: the image is scaled by a whole number of device pixels
// (the ratio rounded, at least 1) with nearest-neighbour sampling and centred
// where an unscaled image with its top-left at topLeft (logical pixels)
// would be centred.
void drawPixelImage(QPainter &painter, QPoint topLeft, const QImage &image);
