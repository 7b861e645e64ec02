// The libraries the program is built on, with the versions it runs with (not the ones it was
// built against), for the About box.
#pragma once

#include <QList>
#include <QString>

struct TLibrary
{
    QString name;
    QString version;
};

// Qt, SQLite and libarchive, in that order.
QList<TLibrary> usedLibraries();
