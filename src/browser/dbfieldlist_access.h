// The file list as assistive technology sees it, in the shape Qt gives its own list views:
// a list (with the table interface of one column) whose children are the rows on screen,
// one list item each, named by the row's text. An item stands for a record, not for a
// screen row: it keeps its identity while the list scrolls and goes away when its record
// leaves the screen. The current record's item is the selected one, and the focused one
// while the list has the focus; its description tells its place in the whole view where
// the list can tell it ("3 of 40").
//
// Changes of the current record are told as Qt's item views tell them: while the list has
// the focus, as a selection and a focus change to the new item; while the focus is in
// another control (a filter, a search, the incremental search), by an announcement that
// screen readers read out without the focus moving: a notification showing the name.
#pragma once

#include <QString>

class QAccessibleInterface;
class QObject;
class TDBFieldList;

namespace fieldlistaccess {

// The interface factory for TDBFieldList; nullptr for other objects.
QAccessibleInterface *factory(const QString &className, QObject *object);

// Installs factory() with QAccessible (once; later calls do nothing).
void install();

// Follows the list's moves from now on, so that they can be told even before assistive
// technology has asked for the list (a screen reader asks only for what it meets). Does
// nothing for a list already followed.
void watch(TDBFieldList *list);

} // namespace fieldlistaccess
