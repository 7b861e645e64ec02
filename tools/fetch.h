// orvcat fetch and orvcat library: components of the catalog fetched into the library, and
// what the library holds against the catalog.
#pragma once

#include <QStringList>

namespace orvcat {
// Returns the exit status; -1 for wrong arguments.
int runFetch(const QStringList &args);
int runLibrary(const QStringList &args);

// The exit statuses of fetch beyond 0, 1 and 2.
constexpr int kSomeNotFetched = 3;
constexpr int kFetchCancelled = 4;
}
