// The record grid as assistive technology sees it: a table with one row per shown field
// and three columns,
//   0  the field's display label (a row header),
//   1  the field's value as the grid shows it (the cell that takes the focus),
//   2  the row's button cell: a check box (checkable, checked by the row's check bit) on
//      rows with a button, an empty cell on the others.
// The current row is the selected one; while the grid has the focus its value cell is the
// focused child. A button cell's press/toggle action does what the Right key does on that
// row: it raises OnButtonDown.
//
// The grid keeps no accessibility state of its own: the interfaces read it when asked,
// and a small watcher on the grid reports changes of the current row, the row set, the
// current value and the check bits as they are painted.
#pragma once

#include <QString>

#include <functional>

class QAccessibleEvent;
class QAccessibleInterface;
class QObject;

namespace recordgridaccess {

inline constexpr int kLabelColumn = 0;
inline constexpr int kValueColumn = 1;
inline constexpr int kButtonColumn = 2;
inline constexpr int kColumnCount = 3;

// The interface factory for TKXVGrid2 and classes derived from it; nullptr for others.
QAccessibleInterface *factory(const QString &className, QObject *object);

// Where the grid's change notices go: QAccessible::updateAccessibility, which passes them
// on only while assistive technology listens, unless a receiver is set here (tests see
// the notices through it; an empty function restores the default).
using TEventSink = std::function<void(QAccessibleEvent *event)>;
void setEventSink(TEventSink sink);

// Installs factory() with QAccessible (once; later calls do nothing).
void install();

} // namespace recordgridaccess
