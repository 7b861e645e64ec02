/*
 * Keeps a log of SQL runs by standing between the callers and SQLite: each wrapper notes what it
 * needs, then calls the real function and returns its result. Bind calls gather values per
 * statement, the first step turns them into a run, and later steps add to its row count until the
 * run ends. An exec call becomes a run by itself. The log and the per-statement state are shared
 * by all threads under one mutex, while an atomic flag lets the wrappers skip recording cheaply.
 * Recording is bracketed by start() and stop(), and stop() empties the log.
 */
#include "sqltrace.h"

#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

struct StatementState {
    // Keyed by parameter index, so a rebind replaces the older value: binding 2, 1 and 2 again
    // leaves two entries, in the order 1, 2.
    std::map<int, sqltrace::Value> binds;
    // -1 means that the next recorded step opens a new run.
    long run = -1;   // the run in progress, an index into g_runs
};

std::atomic<bool> g_on{false};
std::mutex g_mutex;
std::vector<sqltrace::Run> g_runs;
std::unordered_map<sqlite3_stmt *, StatementState> g_statements;

void recordBind(sqlite3_stmt *stmt, int index, sqltrace::Value v)
{
    const std::lock_guard lock(g_mutex);
    g_statements[stmt].binds[index] = std::move(v);
}

sqltrace::Value integer(sqlite3_int64 i)
{
    sqltrace::Value v;
    v.type = SQLITE_INTEGER;
    v.integer = i;
    return v;
}

// A null pointer becomes SQL NULL whatever the type, as SQLite itself treats it; a non-null
// pointer with n = 0 stays an empty text or blob.
sqltrace::Value bytes(int type, const void *data, sqlite3_uint64 n)
{
    sqltrace::Value v;
    v.type = data ? type : SQLITE_NULL;
    if (data)
        v.bytes.assign(static_cast<const char *>(data), size_t(n));
    return v;
}

} // namespace

extern "C" {
// The linker resolves these names to SQLite's own functions. C linkage keeps the names unmangled,
// which --wrap needs to match them.
int __real_sqlite3_bind_int(sqlite3_stmt *, int, int);
int __real_sqlite3_bind_int64(sqlite3_stmt *, int, sqlite3_int64);
int __real_sqlite3_bind_double(sqlite3_stmt *, int, double);
int __real_sqlite3_bind_null(sqlite3_stmt *, int);
int __real_sqlite3_bind_text(sqlite3_stmt *, int, const char *, int, void (*)(void *));
int __real_sqlite3_bind_text64(sqlite3_stmt *, int, const char *, sqlite3_uint64, void (*)(void *), unsigned char);
int __real_sqlite3_bind_blob(sqlite3_stmt *, int, const void *, int, void (*)(void *));
int __real_sqlite3_bind_blob64(sqlite3_stmt *, int, const void *, sqlite3_uint64, void (*)(void *));
int __real_sqlite3_clear_bindings(sqlite3_stmt *);
int __real_sqlite3_step(sqlite3_stmt *);
int __real_sqlite3_reset(sqlite3_stmt *);
int __real_sqlite3_finalize(sqlite3_stmt *);
int __real_sqlite3_exec(sqlite3 *, const char *, int (*)(void *, int, char **, char **), void *, char **);

int __wrap_sqlite3_bind_int(sqlite3_stmt *s, int i, int v)
{
    if (g_on.load(std::memory_order_relaxed))
        recordBind(s, i, integer(v));
    return __real_sqlite3_bind_int(s, i, v);
}

int __wrap_sqlite3_bind_int64(sqlite3_stmt *s, int i, sqlite3_int64 v)
{
    if (g_on.load(std::memory_order_relaxed))
        recordBind(s, i, integer(v));
    return __real_sqlite3_bind_int64(s, i, v);
}

int __wrap_sqlite3_bind_double(sqlite3_stmt *s, int i, double v)
{
    if (g_on.load(std::memory_order_relaxed)) {
        sqltrace::Value r;
        r.type = SQLITE_FLOAT;
        r.real = v;
        recordBind(s, i, r);
    }
    return __real_sqlite3_bind_double(s, i, v);
}

int __wrap_sqlite3_bind_null(sqlite3_stmt *s, int i)
{
    if (g_on.load(std::memory_order_relaxed))
        recordBind(s, i, sqltrace::Value{});
    return __real_sqlite3_bind_null(s, i);
}

int __wrap_sqlite3_bind_text(sqlite3_stmt *s, int i, const char *t, int n, void (*d)(void *))
{
    if (g_on.load(std::memory_order_relaxed))
        recordBind(s, i, bytes(SQLITE_TEXT, t, n < 0 ? (t ? std::char_traits<char>::length(t) : 0) : size_t(n)));
    return __real_sqlite3_bind_text(s, i, t, n, d);
}

int __wrap_sqlite3_bind_text64(sqlite3_stmt *s, int i, const char *t, sqlite3_uint64 n, void (*d)(void *),
                               unsigned char enc)
{
    if (g_on.load(std::memory_order_relaxed))
        recordBind(s, i, bytes(SQLITE_TEXT, t, n));
    return __real_sqlite3_bind_text64(s, i, t, n, d, enc);
}

int __wrap_sqlite3_bind_blob(sqlite3_stmt *s, int i, const void *b, int n, void (*d)(void *))
{
    // A negative length is recorded as 0, since converting it to unsigned would ask for a huge
    // copy; SQLite still gets the original n.
    if (g_on.load(std::memory_order_relaxed))
        recordBind(s, i, bytes(SQLITE_BLOB, b, sqlite3_uint64(n < 0 ? 0 : n)));
    return __real_sqlite3_bind_blob(s, i, b, n, d);
}

int __wrap_sqlite3_bind_blob64(sqlite3_stmt *s, int i, const void *b, sqlite3_uint64 n, void (*d)(void *))
{
    if (g_on.load(std::memory_order_relaxed))
        recordBind(s, i, bytes(SQLITE_BLOB, b, n));
    return __real_sqlite3_bind_blob64(s, i, b, n, d);
}

int __wrap_sqlite3_clear_bindings(sqlite3_stmt *s)
{
    if (g_on.load(std::memory_order_relaxed)) {
        const std::lock_guard lock(g_mutex);
        g_statements[s].binds.clear();
    }
    return __real_sqlite3_clear_bindings(s);
}

int __wrap_sqlite3_step(sqlite3_stmt *s)
{
    if (!g_on.load(std::memory_order_relaxed))
        return __real_sqlite3_step(s);
    long run;
    {
        // The lock ends before the real step, which may take long or call back into code that uses
        // these wrappers; the mutex is not recursive.
        const std::lock_guard lock(g_mutex);
        StatementState &st = g_statements[s];
        if (st.run < 0) {
            sqltrace::Run r;
            const char *sql = sqlite3_sql(s);
            // Copied because the text belongs to the statement and goes away when it is finalized.
            r.sql = sql ? sql : "";
            r.binds.assign(st.binds.begin(), st.binds.end());
            g_runs.push_back(std::move(r));
            st.run = long(g_runs.size()) - 1;
        }
        // An index, not a reference: another thread may grow g_runs during the step and move its
        // elements.
        run = st.run;
    }
    const int rc = __real_sqlite3_step(s);
    const std::lock_guard lock(g_mutex);
    // Two rows and then SQLITE_DONE give rows = 2 and run = -1. The size check covers a stop()
    // during the step, which leaves g_runs empty.
    if (rc == SQLITE_ROW && run < long(g_runs.size()))
        ++g_runs[size_t(run)].rows;
    else
        g_statements[s].run = -1;
    return rc;
}

int __wrap_sqlite3_reset(sqlite3_stmt *s)
{
    if (g_on.load(std::memory_order_relaxed)) {
        const std::lock_guard lock(g_mutex);
        // Only the run ends here; the binds stay, because SQLite keeps bindings across a reset.
        g_statements[s].run = -1;
    }
    return __real_sqlite3_reset(s);
}

// The entry goes before the real call: once the statement is freed, another thread could get its
// address, and a late erase would drop the new statement's state.
int __wrap_sqlite3_finalize(sqlite3_stmt *s)
{
    {
        // Always: a later statement may get the same address.
        const std::lock_guard lock(g_mutex);
        g_statements.erase(s);
    }
    return __real_sqlite3_finalize(s);
}

int __wrap_sqlite3_exec(sqlite3 *db, const char *sql, int (*cb)(void *, int, char **, char **), void *arg, char **err)
{
    if (g_on.load(std::memory_order_relaxed) && sql) {
        sqltrace::Run r;
        r.sql = sql;
        r.viaExec = true;
        const std::lock_guard lock(g_mutex);
        g_runs.push_back(std::move(r));
    }
    return __real_sqlite3_exec(db, sql, cb, arg, err);
}
} // extern "C"

namespace sqltrace {

void start()
{
    const std::lock_guard lock(g_mutex);
    g_runs.clear();
    // Indexes left from an earlier recording would point into the cleared list.
    for (auto &[stmt, st] : g_statements)
        st.run = -1;
    g_on.store(true);
}

std::vector<Run> stop()
{
    g_on.store(false);
    const std::lock_guard lock(g_mutex);
    return std::exchange(g_runs, {});
}

// Calls the real functions directly, so a replay is never recorded. SQLITE_TRANSIENT makes SQLite
// copy the bytes, so v need not outlive the call.
int bind(sqlite3_stmt *stmt, int index, const Value &v)
{
    switch (v.type) {
    case SQLITE_INTEGER: return __real_sqlite3_bind_int64(stmt, index, v.integer);
    case SQLITE_FLOAT: return __real_sqlite3_bind_double(stmt, index, v.real);
    case SQLITE_TEXT:
        return __real_sqlite3_bind_text64(stmt, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    case SQLITE_BLOB: return __real_sqlite3_bind_blob64(stmt, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
    default: return __real_sqlite3_bind_null(stmt, index);
    }
}

} // namespace sqltrace
