// Names for assistive technology: every control of the main window gets an accessible
// name taken from the caption it carries or the caption of the box it sits in, and the
// controls whose purpose is not in a caption (the picture buttons, the record grids, the
// lists) a short description as well. The window's own name is its title, whatever the
// filter makes of it.
#pragma once

#include <QString>

class TForm1;

// The interfaces of the program's own controls (the record grids, the file list, the help
// text); once, before the first window is shown.
void installAccessibility();

// Sets the names once the window is built; names set earlier are replaced.
void setAccessibleNames(TForm1 *form);

// A caption as it is read out: without its mnemonic marks and without the blanks that
// pad it for the layout ("&Search Descriptions for TEXT  " -> "Search Descriptions for TEXT").
QString spokenCaption(const QString &caption);
