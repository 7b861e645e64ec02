// The record grid as assistive technology sees it, in the shape Qt gives its table views:
// a table with one row per shown field and two columns,
//   0  the field's value as the grid shows it (the cell that takes the focus),
//   1  the row's button cell: on a flag row (a boolean field) a check box carrying the row's
//      check bit, on any other row with a button a push button, an empty cell elsewhere;
// and a row header per row, the field's display label, so that a value is read with its
// field's name. The table's children run row by row: the header, the value, the button.
// The current row is the selected one; while the grid has the focus its value cell is the
// focused child. A button's action ("Press", and "Toggle" on a check box) does what a
// click on it does: the row becomes current and OnButtonDown is raised. The value cell of
// a row with a button offers the same action, bound to the Right key, and on a flag row it
// is checked with the row's check bit, so that the cell being read says whether its flag
// is set.
//
// The grid keeps no accessibility state of its own: the interfaces read it when asked,
// and a small watcher on the grid reports changes of the current row, the row set, the
// current value and the check bits as they are painted. The watcher comes with the grid's
// interface, which exists only once assistive technology (or a test) has asked for it.
#pragma once

#include <QString>

class QAccessibleInterface;
class QObject;

namespace recordgridaccess {

inline constexpr int kValueColumn = 0;
inline constexpr int kButtonColumn = 1;
inline constexpr int kColumnCount = 2;
inline constexpr int kChildrenPerRow = 3;   // the row header, then the two cells

// The interface factory for TKXVGrid2 and classes derived from it; nullptr for others.
QAccessibleInterface *factory(const QString &className, QObject *object);

// Installs factory() with QAccessible (once; later calls do nothing).
void install();

} // namespace recordgridaccess
