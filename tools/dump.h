// `orvcat dump`: a table as JSON Lines (a header line, then one array per record).
#pragma once

#include <cstdio>

class QString;

namespace orvcat {

// Writes the dump of the table at path to out, and what the reader warns of (a missing
// blob file, whose values are dumped as blank) to warnings, a line each. Throws
// paradox::Error when the table cannot be read, possibly after some lines were written.
void dumpTable(const QString &path, std::FILE *out, std::FILE *warnings);

} // namespace orvcat
