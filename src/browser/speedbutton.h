// The flat picture button of the description search and its arrow pictures.
#pragma once

#include <QIcon>
#include <QToolButton>

enum class TArrowGlyph {
    agFirst, // a left-pointing triangle beside a bar
    agPrior, // a left-pointing triangle
    agNext,  // a right-pointing triangle
    agLast,  // a right-pointing triangle beside a bar
};

// The arrow as an icon drawn from vector paths at whatever size and device pixel ratio
// it is asked for: black while enabled (QIcon::Normal, Active, Selected), grey and
// embossed with a white shadow while disabled (QIcon::Disabled).
QIcon arrowIcon(TArrowGlyph glyph);

// A flat button (no frame until the mouse is over it) that shows its picture and its
// greyed picture by state, raises clicked(), and never takes the keyboard focus.
class TSpeedButton : public QToolButton
{
    Q_OBJECT

public:
    TSpeedButton(TArrowGlyph glyph, QWidget *parent = nullptr);
    TArrowGlyph glyph() const { return m_glyph; }

private:
    TArrowGlyph m_glyph;
};
