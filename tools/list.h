// orvcat list: the catalog as the browser's engine sees it.
#pragma once

#include <QStringList>

namespace orvcat {
// Returns the exit status; -1 for wrong arguments.
int runList(const QStringList &args);
// orvcat facets: what each choice of the filter would give.
int runFacets(const QStringList &args);
}
