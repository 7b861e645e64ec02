#include "grid/accessnotify.h"

#include <QAccessible>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

// The notification and its label: no widgets, only what a screen reader reads. They stand
// beside the control's own interface (their parent), not among its children, whose count
// and order belong to the control.
class TAnnouncement : public QAccessibleInterface
{
public:
    TAnnouncement(QWidget *about, const QString *text, TAnnouncement *notification)
        : m_about(about)
        , m_text(text)
        , m_notification(notification)
    {
    }
    void setLabel(TAnnouncement *label) { m_label = label; }

    bool isValid() const override { return m_about; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        return m_about && m_about->window() ? m_about->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface *parent() const override
    {
        return m_notification ? static_cast<QAccessibleInterface *>(m_notification)
                              : QAccessible::queryAccessibleInterface(m_about);
    }
    QAccessibleInterface *child(int index) const override { return index == 0 ? m_label : nullptr; }
    int childCount() const override { return m_label ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && child == m_label ? 0 : -1;
    }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && m_about ? *m_text : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    // Over the control, so that it reads as on the screen.
    QRect rect() const override
    {
        return m_about ? QRect(m_about->mapToGlobal(QPoint(0, 0)), m_about->size()) : QRect();
    }
    QAccessible::Role role() const override
    {
        return m_notification ? QAccessible::StaticText : QAccessible::Notification;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.readOnly = true;
        return s;
    }

private:
    QPointer<QWidget> m_about;
    const QString *m_text;
    TAnnouncement *m_notification;
    TAnnouncement *m_label = nullptr;
};

// Owns a control's notification; goes with the control.
class TAnnouncer : public QObject
{
public:
    static constexpr const char *kName = "accessibleAnnouncer";

    explicit TAnnouncer(QWidget *about)
        : QObject(about)
    {
        setObjectName(QLatin1String(kName));
        auto *notification = new TAnnouncement(about, &m_text, nullptr);
        auto *label = new TAnnouncement(about, &m_text, notification);
        notification->setLabel(label);
        m_notification = QAccessible::registerAccessibleInterface(notification);
        m_label = QAccessible::registerAccessibleInterface(label);
    }
    ~TAnnouncer() override
    {
        // The label belongs to the notification: it goes first.
        QAccessible::deleteAccessibleInterface(m_label);
        QAccessible::deleteAccessibleInterface(m_notification);
    }

    QAccessibleInterface *show(const QString &text)
    {
        m_text = text;
        return QAccessible::accessibleInterface(m_notification);
    }

private:
    QString m_text;
    QAccessible::Id m_notification = 0;
    QAccessible::Id m_label = 0;
};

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

void announce(QWidget *about, const QString &text)
{
    if (!about || !assistiveTechnologyListens())
        return;
    // The name is ours alone (the class has no meta-object of its own to look for).
    QObject *found = about->findChild<QObject *>(QLatin1String(TAnnouncer::kName), Qt::FindDirectChildrenOnly);
    auto *announcer = found ? static_cast<TAnnouncer *>(found) : new TAnnouncer(about);
    QAccessibleEvent shown(announcer->show(text), QAccessible::ObjectShow);
    tellAssistiveTechnology(&shown);
}

void installAccessibleFactory(QAccessible::InterfaceFactory factory)
{
    static QList<QAccessible::InterfaceFactory> installed;
    if (installed.contains(factory))
        return;
    installed << factory;
    QAccessible::installFactory(factory);
}
