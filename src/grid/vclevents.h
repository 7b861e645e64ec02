#pragma once

#include <Qt>

#include <functional>

class QObject;

// Event properties in the style of the window framework the program follows:
// a handler is raised only when assigned, and its first argument is the sender.
using TNotifyEvent = std::function<void(QObject *sender)>;
// key: a Qt::Key code, in/out; set it to 0 to consume the key.
using TKeyEvent = std::function<void(QObject *sender, int &key, Qt::KeyboardModifiers shift)>;
using TMouseEvent =
    std::function<void(QObject *sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(QObject *sender, Qt::KeyboardModifiers shift, int x, int y)>;
