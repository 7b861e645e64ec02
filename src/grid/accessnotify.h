// One way out for what the grid and the window's own controls tell assistive technology.
#pragma once

class QAccessibleEvent;

// Tells of a change: through Qt while assistive technology listens, and to an update
// handler installed with QAccessible::installUpdateHandler() in any case (Qt hands events
// to one only while a platform bridge is active, which the offscreen platform never is).
void tellAssistiveTechnology(QAccessibleEvent *event);

// Whether anything hears what tellAssistiveTechnology() tells: work done only to be told
// can be skipped otherwise.
bool assistiveTechnologyListens();
