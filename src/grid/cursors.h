#pragma once

#include <QCursor>

#include <functional>

// The application's cursor table: cursors by number, as the window framework
// keeps them. Positive numbers are slots a unit fills at start-up (the record
// grid puts its row-drag cursor into slot 5); negative numbers are the
// built-in shapes. Showing a cursor for the whole application goes through
// setApplicationCursor(), which owns at most one override cursor at a time.
enum TCursorNumber : int {
    crDefault = 0,
    crArrow = -2,
    crCross = -3,
    crIBeam = -4,
    crHourGlass = -11,
    crHandPoint = -21,
    crRowDrag = 5, // filled by initGridUnit() with the KX_DRAG cursor
};

// Puts cursor into slot number, replacing what the slot held.
void installCursor(int number, const QCursor &cursor);
// The same, with the cursor made when the slot is first shown: a cursor from an image costs
// the image's decoding, which the program's start need not wait for.
void installCursor(int number, std::function<QCursor()> make);
bool hasCursor(int number);
// The cursor of slot number; the default arrow for an empty slot.
QCursor cursorFor(int number);

// 0 (crDefault) removes the override cursor this table set; any other number
// shows that slot's cursor over the whole application. Needs a
// QGuiApplication.
void setApplicationCursor(int number);
// The number last passed to setApplicationCursor (0 at start).
int applicationCursor();

// Shows a cursor for a scope and restores the previous number on every path
// out, errors included (the hourglass around long table walks).
class TCursorScope
{
public:
    explicit TCursorScope(int number = crHourGlass);
    ~TCursorScope();
    TCursorScope(const TCursorScope &) = delete;
    TCursorScope &operator=(const TCursorScope &) = delete;

private:
    int m_previous;
};
