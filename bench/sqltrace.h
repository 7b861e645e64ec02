// Records the statements the engine runs while recording is on: the SQL text of each run,
// the values bound to it and the rows it returned. The benchmark replays the engine's own
// SQL through the raw C API as its baseline, so that both sides run the same statement
// whatever text the engine builds.
//
// The engine's calls reach these wrappers through the linker (--wrap, see CMakeLists.txt);
// with recording off they only pass the call on.
#pragma once

#include <sqlite3.h>
#include <string>
#include <vector>

namespace sqltrace {

struct Value {
    int type = SQLITE_NULL;   // SQLITE_NULL, SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT or SQLITE_BLOB
    sqlite3_int64 integer = 0;
    double real = 0;
    std::string bytes;        // text (UTF-8) or blob
};

struct Run {
    std::string sql;
    std::vector<std::pair<int, Value>> binds;   // parameter index, value
    sqlite3_int64 rows = 0;                      // rows stepped
    bool viaExec = false;                        // sqlite3_exec: no binds, rows not counted
};

// Forgets earlier runs and records from now on, on every thread.
void start();
// Stops recording and hands over what was recorded, in the order the runs started.
std::vector<Run> stop();

// Binds a recorded value to a statement of one's own.
int bind(sqlite3_stmt *stmt, int index, const Value &v);

} // namespace sqltrace
