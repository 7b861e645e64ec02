#include "grid/accessnotify.h"

#include <QAccessible>

void tellAssistiveTechnology(QAccessibleEvent *event)
{
    if (QAccessible::isActive()) {
        QAccessible::updateAccessibility(event);
        return;
    }
    // Qt offers no look at the installed handler but swapping it.
    const QAccessible::UpdateHandler handler = QAccessible::installUpdateHandler(nullptr);
    QAccessible::installUpdateHandler(handler);
    if (handler)
        handler(event);
}
