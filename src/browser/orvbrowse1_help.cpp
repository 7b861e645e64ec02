// Help: the main topic from the "&Help" menu and from F1 on the window itself, the pop-up
// topics of the controls and menus (F1 on them, or a click in the "?" mode, which the title
// bar's "?" button or Shift+F1 enters), and the About box.
#include "browser/orvbrowse1.h"

#include "browser/aboutbox.h"
#include "browser/application.h"
#include "browser/helpviewer.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QWhatsThis>

namespace {

constexpr int kMainTopic = 1;

bool ownedBy(const QWidget *w, const QWidget *owner)
{
    for (; w; w = w->parentWidget())
        if (w == owner)
            return true;
    return false;
}

} // namespace

// Sees the key presses and "?"-mode clicks of the whole application before their receivers
// do, because a control that has no use for F1 may still take it (or let it travel up to
// the window, where it would ask for the main topic instead of the control's).
class TContextHelp : public QObject
{
public:
    explicit TContextHelp(TForm1 *form)
        : QObject(form)
        , m_form(form)
    {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::WhatsThis && type != QEvent::QueryWhatsThis)
            return false;
        if (!watched->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(watched);
        if (type == QEvent::KeyPress && w->window() == m_form && isWhatsThisKey(static_cast<QKeyEvent *>(event))) {
            // Window managers on X11 show no "?" button in the title bar: the desktop's key
            // for the same mode. The next click then asks for that control's pop-up topic.
            event->accept();
            QWhatsThis::enterWhatsThisMode();
            return true;
        }
        if (!servesWindow(w))
            return false;
        switch (type) {
        case QEvent::KeyPress:
            return keyPress(w, static_cast<QKeyEvent *>(event));
        case QEvent::QueryWhatsThis:
            // Every control has a topic (the window's at least): the "?" cursor everywhere.
            event->accept();
            return true;
        default: {
            const QPoint at = static_cast<QHelpEvent *>(event)->globalPos();
            QWhatsThis::leaveWhatsThisMode();
            event->accept();
            runGuarded([&] { m_form->ShowControlHelp(w, at); });
            return true;
        }
        }
    }

private:
    // Shift+F1; in the window's menus and drop-down lists it is F1 with Shift held.
    static bool isWhatsThisKey(const QKeyEvent *key)
    {
        return key->key() == Qt::Key_F1 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier;
    }

    // Controls of the window and the pop-ups it opens (menus, the category list's drop-down);
    // not the window itself, nor the message boxes and the help window it owns.
    bool servesWindow(const QWidget *w) const
    {
        if (w == m_form)
            return false;
        const QWidget *top = w->window();
        if (top == m_form)
            return true;
        return top->windowType() == Qt::Popup && ownedBy(top, m_form);
    }

    bool keyPress(QWidget *w, QKeyEvent *key)
    {
        if (key->key() != Qt::Key_F1)
            return false;
        key->accept();
        runGuarded([&] {
            if (auto *menu = qobject_cast<QMenu *>(w->window())) {
                menuHelp(menu->activeAction(), menu->actionGeometry(menu->activeAction()), menu);
                return;
            }
            if (auto *bar = qobject_cast<QMenuBar *>(w); bar && bar->activeAction()) {
                menuHelp(bar->activeAction(), bar->actionGeometry(bar->activeAction()), bar);
                return;
            }
            m_form->ShowControlHelp(w, w->mapToGlobal(w->rect().center()));
        });
        return true;
    }

    void menuHelp(const QAction *item, const QRect &itemRect, const QWidget *menu)
    {
        const QPoint at = menu->mapToGlobal(itemRect.isValid() ? itemRect.center() : menu->rect().center());
        THelpViewer::instance().showPopup(applicationHelpFile(), TForm1::helpContextOf(item), at, m_form);
    }

    TForm1 *m_form;
};

void TForm1::installContextHelp()
{
    m_contextHelp = new TContextHelp(this);
}

int TForm1::helpContextOf(const QAction *item)
{
    // An item, then the item that opens the menu holding it, and so on up to the menu bar.
    while (item) {
        const int context = item->property("helpContext").toInt();
        if (context != 0)
            return context;
        const auto *menu = qobject_cast<const QMenu *>(item->parent());
        // A menu's own item belongs to the menu itself: its holder is the menu around that.
        if (menu && menu->menuAction() == item)
            menu = qobject_cast<const QMenu *>(menu->parentWidget());
        item = menu ? menu->menuAction() : nullptr;
    }
    return 0;
}

void TForm1::ShowControlHelp(const QWidget *control, const QPoint &globalPos)
{
    THelpViewer::instance().showPopup(applicationHelpFile(), helpContextOf(control), globalPos, this);
}

void TForm1::Help2Click(QObject *)
{
    THelpViewer::instance().showTopic(applicationHelpFile(), kMainTopic, this);
}

void TForm1::About1Click(QObject *)
{
    if (m_about) {
        m_about->raise();
        m_about->activateWindow();
        return;
    }
    auto *box = new TAboutBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    m_about = box;
    box->open();
}

TAboutBox *TForm1::aboutBox() const
{
    return m_about;
}

void TForm1::FormKeyDown(QObject *sender, int &key, Qt::KeyboardModifiers)
{
    if (key != Qt::Key_F1)
        return;
    Help2Click(sender);
    key = 0;
}

void TForm1::keyPressEvent(QKeyEvent *event)
{
    // Only the window's own keys: the controls' keys that travel up here unused are not
    // the window's (and F1 on a control has already been taken by the context help).
    const QWidget *focus = QApplication::focusWidget();
    if (focus == nullptr || focus == this) {
        int key = event->key();
        runGuarded([&] { FormKeyDown(this, key, event->modifiers()); });
        if (key == 0) {
            event->accept();
            return;
        }
    }
    QMainWindow::keyPressEvent(event);
}
