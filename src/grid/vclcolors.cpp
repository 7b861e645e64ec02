/*
 * Supplies colours through plain functions that keep nothing between calls. The system colours go
 * through one helper that reads the application palette; the fixed ones build their QColor from
 * constants.
 */
#include "grid/vclcolors.h"

#include <QGuiApplication>
#include <QPalette>

namespace vcl {

namespace {
// The Active group is named explicitly, so the colours stay the same when a window loses focus,
// even if the palette has other colours for inactive windows.
QColor fromPalette(QPalette::ColorRole role)
{
    return QGuiApplication::palette().color(QPalette::Active, role);
}
} // namespace

QColor clBtnFace() { return fromPalette(QPalette::Button); }
QColor clBtnShadow() { return fromPalette(QPalette::Dark); }
QColor clBtnHighlight() { return fromPalette(QPalette::Light); }
QColor clWindow() { return fromPalette(QPalette::Base); }
QColor clWindowText() { return fromPalette(QPalette::Text); }
QColor clHighlight() { return fromPalette(QPalette::Highlight); }
QColor clHighlightText() { return fromPalette(QPalette::HighlightedText); }

QColor clBlack() { return QColor(0x00, 0x00, 0x00); }
QColor clWhite() { return QColor(0xff, 0xff, 0xff); }
QColor clNavy() { return QColor(0x00, 0x00, 0x80); }
QColor clSilver() { return QColor(0xc0, 0xc0, 0xc0); }
QColor clGray() { return QColor(0x80, 0x80, 0x80); }
QColor clRed() { return QColor(0xff, 0x00, 0x00); }
QColor clYellow() { return QColor(0xff, 0xff, 0x00); }
QColor clCyan() { return QColor(0x00, 0xff, 0xff); }

} // namespace vcl
