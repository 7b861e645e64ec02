// Enter events of containers: "the keyboard focus has moved into this container from
// outside it", raised for group boxes and panels that route the focus on.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class TEnterWatcher : public QObject
{
    Q_OBJECT

public:
    explicit TEnterWatcher(QObject *parent = nullptr);

    // Containers are asked in the order they were added: add outer containers before the
    // ones nested in them. A handler that moves the focus ends the move under way, so the
    // containers after it hear only the new move.
    void watch(QWidget *container, std::function<void()> onEnter);
    // Why the focus moved, for a handler during the move: a click on the control now
    // focused (Qt::MouseFocusReason), Tab, a mnemonic (Qt::ShortcutFocusReason), …
    Qt::FocusReason reason() const { return m_reason; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void focusChanged(QWidget *old, QWidget *now);

    struct Entry {
        QPointer<QWidget> container;
        std::function<void()> onEnter;
    };
    std::vector<Entry> m_entries;
    Qt::FocusReason m_reason = Qt::OtherFocusReason;
};
