#pragma once

#include <QColor>

// The colour names of the window framework the program was designed on, each
// mapped once onto the Qt palette or a fixed RGB value. Every widget of the
// program asks here instead of reading palette roles itself, so a change of
// look is made in one place.
//
// System colours follow QGuiApplication::palette() at the time of the call;
// the fixed ones are the classic 16-colour values.
namespace vcl {

// system colours
QColor clBtnFace();       // face of buttons and fixed grid cells: palette Button
QColor clBtnShadow();     // dark edge of 3D frames: palette Dark
QColor clBtnHighlight();  // light edge of raised 3D frames: palette Light
QColor clWindow();        // background of editable areas: palette Base
QColor clWindowText();    // text on clWindow: palette Text
QColor clHighlight();     // selection background: palette Highlight
QColor clHighlightText(); // selection text: palette HighlightedText

// fixed colours
QColor clBlack();
QColor clWhite();
QColor clNavy();
QColor clSilver();
QColor clGray();
QColor clRed();
QColor clYellow();
QColor clCyan();

} // namespace vcl
