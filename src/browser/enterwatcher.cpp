#include "browser/enterwatcher.h"

#include <QApplication>
#include <QFocusEvent>

TEnterWatcher::TEnterWatcher(QObject *parent)
    : QObject(parent)
{
    connect(qApp, &QApplication::focusChanged, this, &TEnterWatcher::focusChanged);
    // The control that gets the focus hears why before the application tells of the move.
    qApp->installEventFilter(this);
}

bool TEnterWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn)
        m_reason = static_cast<QFocusEvent *>(event)->reason();
    return QObject::eventFilter(watched, event);
}

void TEnterWatcher::watch(QWidget *container, std::function<void()> onEnter)
{
    m_entries.push_back({container, std::move(onEnter)});
}

void TEnterWatcher::focusChanged(QWidget *old, QWidget *now)
{
    // Only moves inside one window: the focus coming back with the window's activation,
    // or from a message box of the program, is no enter.
    if (!old || !now || old->window() != now->window())
        return;
    for (const Entry &e : m_entries) {
        QWidget *c = e.container;
        if (!c || !c->isAncestorOf(now) || c->isAncestorOf(old))
            continue;
        e.onEnter();
        if (QApplication::focusWidget() != now)
            return;
    }
}
