// The record grid as assistive technology sees it: a table with one row per shown field
// and three columns,
//   0  the field's display label, the row's header,
//   1  the field's value as the grid shows it (the cell that takes the focus),
//   2  the row's button cell: on a flag row (a boolean field) a check box carrying the row's
//      check bit, on any other row with a button a push button, an empty cell elsewhere.
// The label is a cell of the row, as a header cell at the start of a row is in a document's
// table, so that a screen reader reading the row reads the field's name with its value; and
// it is the row header of the row's cells (its own too), where a screen reader asks for
// one through the table (the header of the row's first cell).
// The current row is the selected one; while the grid has the focus its value cell is the
// focused child. A button's action ("Press", and "Toggle" on a check box) does what a
// click on it does: the row becomes current and OnButtonDown is raised. The value cell of
// a row with a button offers the same action, bound to the Right key, and on a flag row it
// is checked with the row's check bit and says so in its description ("checked", "not
// checked"), so that the cell being read tells whether its flag is set.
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

inline constexpr int kLabelColumn = 0;
inline constexpr int kValueColumn = 1;
inline constexpr int kButtonColumn = 2;
inline constexpr int kColumnCount = 3;

// The interface factory for TKXVGrid2 and classes derived from it; nullptr for others.
QAccessibleInterface *factory(const QString &className, QObject *object);

// Installs factory() with QAccessible (once; later calls do nothing).
void install();

} // namespace recordgridaccess
