/*
 * Maps cursor numbers to cursors and shows one of them over the whole application through a single
 * Qt override. The functions share one table, where a slot holds a finished cursor or a maker that
 * cursorFor() runs on first use. TCursorScope remembers the current number and sets it again at
 * its end.
 */
#include "grid/cursors.h"

#include <QGuiApplication>
#include <QHash>

namespace {

struct CursorTable {
    QHash<int, QCursor> cursors{
        {crDefault, QCursor(Qt::ArrowCursor)},
        {crArrow, QCursor(Qt::ArrowCursor)},
        {crCross, QCursor(Qt::CrossCursor)},
        {crIBeam, QCursor(Qt::IBeamCursor)},
        {crHourGlass, QCursor(Qt::WaitCursor)},
        {crHandPoint, QCursor(Qt::PointingHandCursor)},
    };
    QHash<int, std::function<QCursor()>> makers;   // slots whose cursor is made when first shown
    int current = crDefault;
    bool overrideSet = false; // whether we pushed one onto Qt's override stack
};

CursorTable &table()
{
    // Built on the first call, not at program load, because a QCursor needs the QGuiApplication to
    // exist.
    static CursorTable t;
    return t;
}

} // namespace

void installCursor(int number, const QCursor &cursor)
{
    // A maker left here would replace the new cursor, since cursorFor() looks at makers first.
    table().makers.remove(number);
    table().cursors.insert(number, cursor);
}

void installCursor(int number, std::function<QCursor()> make)
{
    table().cursors.remove(number);
    table().makers.insert(number, std::move(make));
}

bool hasCursor(int number)
{
    return table().cursors.contains(number) || table().makers.contains(number);
}

QCursor cursorFor(int number)
{
    CursorTable &t = table();
    if (const auto maker = t.makers.find(number); maker != t.makers.end()) {
        // Moved out and erased before the call, so the maker may itself install cursors without
        // upsetting an iterator still in use.
        const std::function<QCursor()> make = std::move(*maker);
        t.makers.erase(maker);
        t.cursors.insert(number, make());
    }
    return t.cursors.value(number, QCursor(Qt::ArrowCursor));
}

void setApplicationCursor(int number)
{
    CursorTable &t = table();
    t.current = number;
    if (number == crDefault) {
        // A repeated crDefault must not pop an override that other code pushed.
        if (t.overrideSet) {
            QGuiApplication::restoreOverrideCursor();
            t.overrideSet = false;
        }
        return;
    }
    // Changing the one override we own rather than stacking another keeps
    // the stack balanced however the calls interleave.
    if (t.overrideSet) {
        QGuiApplication::changeOverrideCursor(cursorFor(number));
    } else {
        QGuiApplication::setOverrideCursor(cursorFor(number));
        t.overrideSet = true;
    }
}

int applicationCursor()
{
    return table().current;
}

TCursorScope::TCursorScope(int number)
    : m_previous(applicationCursor())
{
    setApplicationCursor(number);
}

TCursorScope::~TCursorScope()
{
    // Nested from 0: -11 pushes, an inner 5 changes it, the inner end returns to -11, the outer
    // end pops.
    setApplicationCursor(m_previous);
}
