// Names for assistive technology: every control of the main window gets an accessible
// name taken from the caption it carries or the caption of the box it sits in, and the
// controls whose purpose is not in a caption (the picture buttons, the record grids, the
// lists) a short description as well.
#pragma once

#include <QString>

class TForm1;

// Sets the names once the window is built; names set earlier are replaced.
void setAccessibleNames(TForm1 *form);

// A caption as it is read out: without its mnemonic marks and without the blanks that
// pad it for the layout ("&Search Descriptions for TEXT  " -> "Search Descriptions for TEXT").
QString spokenCaption(const QString &caption);
