// The program's icon, drawn once as SVG: the window icon at run time and the PNG files of
// the desktop's icon theme at build time come from the same picture.
#pragma once

#include <QIcon>
#include <QImage>
#include <QList>
#include <QString>

class QSvgRenderer;

// The sizes of the PNG icons the desktop's icon theme gets (hicolor/<N>x<N>/apps).
const QList<int> &programIconSizes();

// The picture at size x size pixels on a transparent ground; a null image when the
// renderer holds no valid picture.
QImage renderProgramIcon(QSvgRenderer &renderer, int size);

// The window icon, rendered from the SVG built into the program at every icon size, so
// that no SVG image plugin is needed at run time.
QIcon programIcon();
