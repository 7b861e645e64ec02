// One way out for what the grid and the window's own controls tell assistive technology.
#pragma once

#include <QAccessible>
#include <QString>

class QAccessibleEvent;
class QWidget;

// Tells of a change: through Qt while assistive technology listens, and to an update
// handler installed with QAccessible::installUpdateHandler() in any case (Qt hands events
// to one only while a platform bridge is active, which the offscreen platform never is).
void tellAssistiveTechnology(QAccessibleEvent *event);

// Whether anything hears what tellAssistiveTechnology() tells: work done only to be told
// can be skipped otherwise.
bool assistiveTechnologyListens();

// Says something about a control without moving the focus: a notification of the control
// shows with the text (named by it, and holding a label with it), which screen readers read
// out wherever the focus is. Each control has one notification, shown again for each text.
void announce(QWidget *about, const QString &text);

// Installs an accessibility factory once, however often it is asked for.
void installAccessibleFactory(QAccessible::InterfaceFactory factory);
