/*
 * Places a secondary window beside the main one and remembers where the user leaves it. The first
 * showBeside for a window restores the saved rectangle if it still touches a screen, or else asks
 * placeBeside for a spot, and then attaches a TPlaceKeeper. From then on the keeper watches the
 * window's events and writes its geometry to the settings file after a pause or on hiding. Later
 * calls only show the window.
 */
#include "browser/besidewindow.h"

#include "update/addresses.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWidget>

// Works in whole-pixel rectangles, where right() is left + width - 1. Example: main at 100,100
// sized 800x600 in a 1280x800 room has right() 899, so 1279 - 899 - 8 = 372 pixels are free on the
// right. A wanted 500x400 with a least size of 300x200 fits no side, is narrowed to 372 and lands
// at x 908, ending exactly at 1279.
QRect placeBeside(const QRect &main, const QSize &wanted, const QRect &room, const QSize &least)
{
    constexpr int kGap = 8;
    // Narrower or lower, down to its least size, when that lets it stand beside the main
    // window: a side with room for less of it beats covering the main window.
    const int spaceRight = room.right() - main.right() - kGap, spaceLeft = main.left() - room.left() - kGap;
    const int spaceBelow = room.bottom() - main.bottom() - kGap, spaceAbove = main.top() - room.top() - kGap;
    QSize size = wanted;
    const int sideSpace = std::max(spaceRight, spaceLeft), endSpace = std::max(spaceBelow, spaceAbove);
    // Shrinks only when the size fits neither beside nor above or below, and then in one direction
    // only, width first. The default least size is invalid (-1), which turns shrinking off.
    if (size.width() > sideSpace && size.height() > endSpace) {
        if (least.width() > 0 && sideSpace >= least.width())
            size.setWidth(sideSpace);
        else if (least.height() > 0 && endSpace >= least.height())
            size.setHeight(endSpace);
    }
    size = size.boundedTo(room.size());
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    const auto clampY = [&](int y) { return std::clamp(y, room.top(), std::max(room.top(), room.bottom() - size.height() + 1)); };
    const auto clampX = [&](int x) { return std::clamp(x, room.left(), std::max(room.left(), room.right() - size.width() + 1)); };
    const QRect right(QPoint(main.right() + 1 + kGap, clampY(main.top())), size);
    const QRect left(QPoint(main.left() - kGap - size.width(), clampY(main.top())), size);
    const QRect below(QPoint(clampX(main.left()), main.bottom() + 1 + kGap), size);
    const QRect above(QPoint(clampX(main.left()), main.top() - kGap - size.height()), size);
    // The order is the preference: the first side that holds the whole window wins, even if a
    // later one has more room.
    for (const QRect &r : {right, left, below, above})
        if (room.contains(r))
            return r;
    // No side has room for all of it: the side with the most, on the screen; it covers the
    // main window's edge there rather than its middle.
    QRect r = std::max(spaceRight, spaceLeft) >= std::max(spaceBelow, spaceAbove)
                  ? (spaceRight >= spaceLeft ? right : left)
                  : (spaceBelow >= spaceAbove ? below : above);
    r.moveTopLeft(QPoint(clampX(r.left()), clampY(r.top())));
    return r;
}

TPlaceKeeper::TPlaceKeeper(QWidget *window, std::function<void()> write)
    : QObject(window), m_write(std::move(write)), m_settle(new QTimer(this))
{
    m_settle->setSingleShot(true);
    // Each further move or resize restarts the 500 ms, so a drag ends in one write.
    m_settle->setInterval(500);
    connect(m_settle, &QTimer::timeout, this, [this] { m_write(); });
    window->installEventFilter(this);
}

void TPlaceKeeper::flush()
{
    // No timer running means nothing has changed since the last write, so hiding an untouched
    // window writes nothing.
    if (!m_settle->isActive())
        return;
    m_settle->stop();
    m_write();
}

bool TPlaceKeeper::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
        // Moves and resizes made while the window is hidden are the program's own placing, not the
        // user's choice.
        if (static_cast<QWidget *>(watched)->isVisible())
            m_settle->start();
        break;
    case QEvent::Hide:
        flush();
        break;
    default:
        break;
    }
    // Only watches: the window still gets each event.
    return false;
}

void showBeside(QWidget *window, const QWidget *main, const QString &key)
{
    // The mark sits on the window itself, so placing and attaching a keeper happen once for each
    // window object.
    if (!window->property("orvPlaced").toBool()) {
        window->setProperty("orvPlaced", true);
        const QScreen *screen = main->screen() ? main->screen() : QGuiApplication::primaryScreen();
        const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
        const QRect kept = QSettings(programSettingsFile(), QSettings::IniFormat)
                               .value(QStringLiteral("Windows/%1").arg(key)).toRect();
        bool onScreen = false;
        // A missing entry gives an invalid rectangle and counts as off screen, as does a place on
        // a monitor that is gone. Any overlap is enough.
        for (const QScreen *s : QGuiApplication::screens())
            onScreen = onScreen || (kept.isValid() && s->availableGeometry().intersects(kept));
        if (onScreen) {
            // The saved value comes from geometry(), which leaves out the frame, so setGeometry is
            // its counterpart; move() would shift the window by its title bar each time.
            window->setGeometry(kept);
        } else {
            const QSize size = window->size().expandedTo(window->minimumSizeHint());
            const QRect place = placeBeside(main->frameGeometry(), size, room, window->minimumSizeHint());
            window->resize(place.size());
            window->move(place.topLeft());
        }
        // Where the user moves it, while it is a window of its own size.
        new TPlaceKeeper(window, [window, key] {
            if (!window->isMinimized() && !window->isMaximized())
                QSettings(programSettingsFile(), QSettings::IniFormat)
                    .setValue(QStringLiteral("Windows/%1").arg(key), window->geometry());
        });
    }
    window->show();
}
