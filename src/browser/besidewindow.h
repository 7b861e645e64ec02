// Where a window a command opens goes: beside the main window, never over its list and search
// boxes when the screen has room for that; where the user put it the last time, when he moved
// it (kept in the program's settings by the window's name).
#pragma once

#include <QObject>
#include <QRect>
#include <QString>

#include <functional>

class QTimer;
class QWidget;

// Writes where a window is (through write) once it has stayed put for a moment after being
// moved or resized while shown, and at once when it is hidden: a drag sends dozens of moves a
// second, and each write is a file written.
class TPlaceKeeper : public QObject
{
public:
    TPlaceKeeper(QWidget *window, std::function<void()> write);
    // Written now, when a move or resize is waiting to be.
    void flush();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> m_write;
    QTimer *m_settle;
};

// The place for a window of this size beside main on the screen's room: to its right, else
// to its left, else below, else above; where none has room for it, narrower (or lower) down
// to least where that lets it stand beside; else at the side with the most room, kept on the
// screen.
QRect placeBeside(const QRect &main, const QSize &size, const QRect &room, const QSize &least = QSize());

// Moves window beside main (or where the user left it last, if that is on a screen) before it
// is first shown, and keeps where the user puts it from then on, under key.
void showBeside(QWidget *window, const QWidget *main, const QString &key);
