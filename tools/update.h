// orvcat update: brings a catalog folder up to date from the catalog archive; orvcat
// whatsnew: what the last update brought.
#pragma once

#include <QStringList>

namespace orvcat {
// Returns the exit status; -1 for wrong arguments.
int runUpdate(const QStringList &args);
int runWhatsNew(const QStringList &args);
}
