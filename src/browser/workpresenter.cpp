/*
 * Shows a running TWork to the user: a progress box with a Cancel button after a delay, the given
 * actions disabled and, if asked, a window's input held back. present() first gives the work a
 * quiet wait and makes a presenter only if it has not settled. The presenter is a child of the
 * work, follows its progressed signal and undoes everything in end(), on the ending signal or at
 * the latest in its destructor.
 */
#include "browser/workpresenter.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QShortcut>
#include <QTimer>

namespace {

// Holds back the user's input to one window's controls (the menu bar and its menus excepted)
// and to shortcuts made for them.
class TInputHold : public QObject
{
public:
    // The filter sits on the application, since the controls to hold are many and may come and go;
    // held() then picks out those of the one window.
    TInputHold(QWidget *window, QObject *parent) : QObject(parent), m_window(window) { qApp->installEventFilter(this); }
    ~TInputHold() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            // Input can reach the filter first for a QWindow, which is no widget and passes; it is
            // held when it comes to the widget itself.
            return held(qobject_cast<QWidget *>(watched));
        case QEvent::Shortcut:
            // A shortcut belonging to a QAction is not a QShortcut and passes; disabling the
            // action is what stops it.
            if (auto *shortcut = qobject_cast<QShortcut *>(watched))
                return held(qobject_cast<QWidget *>(shortcut->parent()));
            return false;
        default:
            return false;
        }
    }

private:
    bool held(QWidget *w) const
    {
        // Another top-level window, the progress box included, has a different window(), so its
        // Cancel button still works. Once the held window is destroyed nothing is held.
        if (!w || !m_window || w->window() != m_window)
            return false;
        // The whole chain of parents is searched, so a widget placed inside the menu bar stays
        // usable too.
        for (QWidget *p = w; p; p = p->parentWidget())
            if (qobject_cast<QMenuBar *>(p) || qobject_cast<QMenu *>(p))
                return false;
        return true;
    }

    QPointer<QWidget> m_window;
};

} // namespace

QString TWorkPresenter::recordsLabel(const TWorkProgress &p)
{
    if (p.total <= 0)
        return p.stage;
    const QLocale locale;
    return QStringLiteral("%1 %2 of %3 records").arg(p.stage, locale.toString(p.done), locale.toString(p.total));
}

bool TWorkPresenter::present(TWork *work, const Options &options)
{
    TWork::assertNotOnWorkerThread("TWorkPresenter::present");
    if (!work || work->settle(kQuietWait))
        return false;
    // Not a leak: the work is its parent and deletes it.
    new TWorkPresenter(work, options);
    return true;
}

TWorkPresenter::TWorkPresenter(TWork *work, const Options &options)
    : QObject(work), m_work(work), m_options(options)
{
    if (m_options.holdInput && m_options.window)
        m_hold = new TInputHold(m_options.window, this);
    for (QAction *a : m_options.disabled) {
        // The state before is kept, so that an action already disabled stays so after end().
        m_actions.emplace_back(a, a->isEnabled());
        a->setEnabled(false);
    }
    m_box = new QProgressDialog(m_options.window);
    m_box->setAttribute(Qt::WA_DeleteOnClose, false);
    m_box->setWindowTitle(QApplication::applicationName());
    // On a modal box setValue() would process events in the middle of show().
    m_box->setWindowModality(Qt::NonModal);
    // Otherwise the box would reset and close itself on reaching 1000, though the work may go on
    // with another stage.
    m_box->setAutoClose(false);
    m_box->setAutoReset(false);
    m_box->setMinimumDuration(0);
    m_box->setRange(0, 0);
    m_box->setCancelButtonText(QStringLiteral("Cancel"));
    // Wide enough for a text with a count of millions: the box does not grow while it counts.
    m_box->setMinimumWidth(m_box->fontMetrics().horizontalAdvance(QString(56, u'0')));
    m_box->hide();   // shown when the work takes longer than a moment
    // Cancel only asks the work to stop; the actions and the input are given back when it ends.
    connect(m_box, &QProgressDialog::canceled, work, &TWork::cancel);
    connect(work, &TWork::progressed, this, &TWorkPresenter::show);
    connect(work, &TWork::ending, this, &TWorkPresenter::end);
    auto *show = new QTimer(this);
    show->setSingleShot(true);
    connect(show, &QTimer::timeout, this, [this] {
        // Brings the text and bar up to date before the box is first seen.
        update();
        if (m_box)
            m_box->show();
    });
    show->start(m_options.showAfter);
}

TWorkPresenter::~TWorkPresenter()
{
    end();
}

// May run twice, from the signal and from the destructor: the second time the list is empty and
// the pointers are null.
void TWorkPresenter::end()
{
    for (const auto &[action, enabled] : m_actions)
        if (action)
            action->setEnabled(enabled);
    m_actions.clear();
    delete m_box;
    m_box = nullptr;
    delete m_hold;
    m_hold = nullptr;
}

void TWorkPresenter::update()
{
    if (m_work)
        show(m_work->progress());
}

void TWorkPresenter::show(const TWorkProgress &p)
{
    if (!m_box)
        return;
    // A note goes before the caller's label, and that before the bare stage name.
    const QString text = !p.note.isEmpty() ? p.note : m_options.label ? m_options.label(p) : p.stage;
    if (m_box->labelText() != text)
        m_box->setLabelText(text);
    if (p.total > 0 && p.note.isEmpty()) {
        if (m_box->maximum() != 1000)
            m_box->setRange(0, 1000);
        // Scaled to thousandths, as the counts are 64-bit and the bar takes an int: 2,500,000 of
        // 10,000,000 gives 250. A done beyond the total stops at 1000.
        m_box->setValue(int(std::min<qint64>(1000, p.done * 1000 / p.total)));
    } else if (m_box->maximum() != 0) {
        m_box->setRange(0, 0);   // a busy bar: the end cannot be told
    }
}
