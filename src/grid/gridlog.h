// The errors the record grid and its editors drop on purpose go here instead of to the
// user: a cell whose value cannot be shown, a commit or post the table refuses, a field
// that cannot be read. Writes that were dropped log at info level (shown by default),
// failures that repeat with every paint at debug level (orvbrow.grid.debug=true).
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcGrid)
