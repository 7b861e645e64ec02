#include "grid/accessnotify.h"

#include <QAccessible>

namespace {

QAccessible::UpdateHandler installedHandler()
{
    // Qt offers no look at the installed handler but swapping it.
    const QAccessible::UpdateHandler handler = QAccessible::installUpdateHandler(nullptr);
    QAccessible::installUpdateHandler(handler);
    return handler;
}

} // namespace

void tellAssistiveTechnology(QAccessibleEvent *event)
{
    if (QAccessible::isActive()) {
        QAccessible::updateAccessibility(event);
        return;
    }
    if (const QAccessible::UpdateHandler handler = installedHandler())
        handler(event);
}

bool assistiveTechnologyListens()
{
    return QAccessible::isActive() || installedHandler();
}
