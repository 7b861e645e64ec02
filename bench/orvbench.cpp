// Measures one of the program's operations and a baseline doing the same work, on one
// catalog folder, in one process. bench/run drives it over several catalog sizes and adds
// what runs outside it: the sqlite3 shell's CSV import and the start of the real program
// under an X server.
//
//   orvbench OPERATION DIR [--runs N]
//
// prints "OPERATION OURS BASELINE [NOTE]": medians in seconds, except repaint (seconds per
// repaint, no baseline) and memory_anon (bytes of anonymous memory, no baseline; the
// file-backed bytes in the note). The note (key=value, comma-separated) says what was
// measured on, e.g. how many files a filter passes. Other operations: "catalog DIR" readies a generated
// catalog (an empty category, CSV copies of the tables), "import-sql DIR" prints the shell
// script of the import baseline, "geometry DIR" prints the file list's place in the window, its rows and the window's size.
//
// fetch and fetch_latency take --url URL --size BYTES [--sha256 HEX] of a file a loopback
// server (orvserve) sends. fetch times the fetch into a library as the Downloads window runs
// it (SHA-256, the file made durable, the record) against curl writing the same file into
// the same folder and making it durable (and, in the note, curl without that); each run's
// times go to the error output.
// fetch_latency opens the window on the catalog in DIR, fetches the file through its queue
// `runs` times with the Downloads window showing, and measures how late a 5 ms timer of the
// window's thread comes meanwhile (ours) and for a while before, idle (the baseline): the
// largest delay, with the 99th percentiles in the note; with --screen it shows the window on
// the display (an X server) instead of off screen. Both check that what was fetched has the
// size and the digest it was sent with.
//
// The baselines of open and filter run the engine's own statements (recorded by sqltrace
// while ours runs once, untimed) through the raw C API on a connection with the pragmas
// the engine sets.
#include "sqltrace.h"

#include "browser/dbfieldlist.h"
#include "browser/downloadswindow.h"
#include "browser/orvbrowse1.h"
#include "browser/startup.h"
#include "catalog/catalogfiles.h"
#include "catalog/catalogschema.h"
#include "catalog/catalogtables.h"
#include "catalog/facets.h"
#include "catalog/findall.h"
#include "catalog/import.h"
#include "db/session.h"
#include "db/store.h"
#include "grid/dialogs.h"
#include "grid/gridresources.h"
#include "grid/kxvgrid2.h"
#include "paradox/table.h"
#include "paradox/writer.h"
#include "update/downloadqueue.h"
#include "update/fetch.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <algorithm>
#include <memory>
#include <numeric>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const char kDenseFilter[] = "(filecatid=3) AND D30 AND Free";
const char kSparseFilterFlags[] = "AND D30 AND Free";   // after the empty category
const char kAbsent[] = "no file holds this text";
const char kEmptyCategory[] = "Unused (no files)";
const QStringList kCatalogTables{QStringLiteral("FILES"), QStringLiteral("AUTHORS"), QStringLiteral("FILESAUT"),
                                 QStringLiteral("FILESCAT")};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The value of an option "--name VALUE", or empty.
QString optionValue(const QStringList &args, const char *name)
{
    const qsizetype at = args.indexOf(QLatin1String(name));
    return at > 0 && at + 1 < args.size() ? args[at + 1] : QString();
}

// The file of the fetch benchmarks as the catalog would describe it.
TComponentFile benchFile(const QStringList &args)
{
    TComponentFile f;
    f.fileName = QStringLiteral("bench.zip");
    f.orvDir = QStringLiteral("bench");
    f.version = QStringLiteral("1.0");
    f.size = optionValue(args, "--size").toLongLong();
    f.address = optionValue(args, "--url");
    return f;
}

// The interval of the timer whose lateness tells how long the window's thread was busy.
constexpr int kLatencyTick = 5;

// Delays of a timer of this thread's event loop beyond its interval, in seconds, while
// running() holds.
std::vector<double> timerDelays(const std::function<bool()> &running)
{
    std::vector<double> delays;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        delays.push_back(std::max(0.0, double(now - last) / 1e9 - kLatencyTick / 1000.0));
        last = now;
    });
    tick.start(kLatencyTick);
    while (running())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return delays;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

double timeIt(const std::function<void()> &fn)
{
    QElapsedTimer t;
    t.start();
    fn();
    return double(t.nsecsElapsed()) / 1e9;
}

bool startsWithNoCase(const std::string &s, const char *prefix)
{
    return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

// The PRAGMAs the engine sets when it opens a store, recorded once per process.
std::vector<std::string> g_pragmas;

// A connection of our own, set up as the engine sets up its own.
struct Raw {
    sqlite3 *db = nullptr;
    explicit Raw(const QString &path, bool readOnly = false)
    {
        const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr) != SQLITE_OK)
            qFatal("cannot open %s", qPrintable(path));
        if (readOnly)
            return;
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, 5000);
        exec("SELECT count(*) FROM sqlite_master");
        for (const std::string &p : g_pragmas)
            exec(p.c_str());
    }
    ~Raw() { sqlite3_close_v2(db); }
    Raw(const Raw &) = delete;
    Raw &operator=(const Raw &) = delete;
    sqlite3_stmt *prepare(const std::string &sql) const
    {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            qFatal("%s: %s", sql.c_str(), sqlite3_errmsg(db));
        return s;
    }
    void exec(const char *sql) const
    {
        char *err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK)
            qFatal("%s: %s", sql, err ? err : "?");
    }
    qint64 integer(const std::string &sql) const
    {
        sqlite3_stmt *s = prepare(sql);
        const qint64 v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
        sqlite3_finalize(s);
        return v;
    }
};

volatile qint64 g_sink = 0;   // keeps the values read from being optimised away

// Reads every column of the current row as a program would: numbers as numbers, text and
// blobs as bytes.
qint64 touchRow(sqlite3_stmt *s)
{
    qint64 sum = 0;
    for (int c = 0, n = sqlite3_column_count(s); c < n; ++c) {
        switch (sqlite3_column_type(s, c)) {
        case SQLITE_INTEGER: sum += sqlite3_column_int64(s, c); break;
        case SQLITE_FLOAT: sum += qint64(sqlite3_column_double(s, c)); break;
        case SQLITE_TEXT: sum += reinterpret_cast<const char *>(sqlite3_column_text(s, c))[0]; break;
        case SQLITE_BLOB: sum += sqlite3_column_bytes(s, c); break;
        default: break;
        }
    }
    return sum;
}

// One of the engine's recorded statements, replayed on a connection of ours. A query that
// ends in "LIMIT ?" gets limit rows asked for instead of what the engine asked.
struct Replay {
    sqlite3_stmt *stmt = nullptr;
    const sqltrace::Run run;
    int limitParam = 0;
    Replay(const Raw &raw, sqltrace::Run r) : run(std::move(r))
    {
        stmt = raw.prepare(run.sql);
        std::string tail = run.sql;
        tail.erase(tail.find_last_not_of(" \t\n;") + 1);
        if (tail.size() >= 7 && strncasecmp(tail.c_str() + tail.size() - 7, "LIMIT ?", 7) == 0)
            limitParam = sqlite3_bind_parameter_count(stmt);
    }
    ~Replay() { sqlite3_finalize(stmt); }
    Replay(const Replay &) = delete;
    Replay &operator=(const Replay &) = delete;
    // Runs the statement for up to limit rows (all rows when 0); returns the rows read.
    qint64 runFor(int limit, std::vector<qint64> *firstRow = nullptr)
    {
        sqlite3_reset(stmt);
        for (const auto &[index, value] : run.binds)
            sqltrace::bind(stmt, index, value);
        if (limitParam > 0 && limit > 0)
            sqlite3_bind_int(stmt, limitParam, limit);
        qint64 rows = 0, sum = 0;
        while ((limit <= 0 || rows < limit) && sqlite3_step(stmt) == SQLITE_ROW) {
            if (rows == 0 && firstRow)
                for (int c = 0; c < sqlite3_column_count(stmt); ++c)
                    firstRow->push_back(sqlite3_column_int64(stmt, c));
            sum += touchRow(stmt);
            ++rows;
        }
        sqlite3_reset(stmt);
        g_sink = g_sink + sum;
        return rows;
    }
};

bool readsTable(const sqltrace::Run &r, const QString &table)
{
    if (r.viaExec || !startsWithNoCase(r.sql, "SELECT"))
        return false;
    const std::string from = "FROM \"" + table.toStdString() + "\"";
    const std::string bare = "FROM " + table.toStdString() + " ";
    return strcasestr(r.sql.c_str(), from.c_str()) || strcasestr((r.sql + " ").c_str(), bare.c_str());
}

// The first statement of a recording that reads the table, the first one that found rows
// when any did (a detail table is read empty before its master has a record).
const sqltrace::Run *firstRead(const std::vector<sqltrace::Run> &runs, const QString &table)
{
    const sqltrace::Run *first = nullptr;
    for (const sqltrace::Run &r : runs) {
        if (!readsTable(r, table))
            continue;
        if (r.rows > 0)
            return &r;
        if (!first)
            first = &r;
    }
    return first;
}

void dumpTrace(const char *what, const std::vector<sqltrace::Run> &runs)
{
    if (qEnvironmentVariableIsEmpty("ORVBENCH_TRACE"))
        return;
    std::fprintf(stderr, "-- %s: %zu statements\n", what, runs.size());
    for (const sqltrace::Run &r : runs) {
        std::fprintf(stderr, "  %s%s  [", r.viaExec ? "(exec) " : "", r.sql.c_str());
        for (const auto &[i, v] : r.binds)
            std::fprintf(stderr, " ?%d=%s", i,
                         v.type == SQLITE_INTEGER ? std::to_string(v.integer).c_str()
                         : v.type == SQLITE_NULL  ? "NULL"
                                                  : ("'" + v.bytes + "'").c_str());
        std::fprintf(stderr, " ] rows %lld\n", static_cast<long long>(r.rows));
    }
}

QStringList randomPrefixes(const QString &storePath, int n)
{
    // Prefixes of real names, so that every lookup lands somewhere in the middle.
    QStringList names;
    Raw raw(storePath, true);
    sqlite3_stmt *s = raw.prepare("SELECT FileName FROM FILES ORDER BY random() LIMIT 1000");
    while (sqlite3_step(s) == SQLITE_ROW)
        names << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    QRandomGenerator rng(42);
    QStringList prefixes;
    for (int i = 0; i < n && !names.isEmpty(); ++i) {
        const QString &name = names[i % names.size()];
        prefixes << name.left(1 + int(rng.bounded(std::max<qsizetype>(1, name.size() - 1)))).toLower();
    }
    return prefixes;
}

// ---------------------------------------------------------------- readying a catalog

void addEmptyCategory(const QString &dir)
{
    // The generator gives every category files; a real catalog has categories without any,
    // and a filter on one is the case where nothing passes.
    const QString path = dir + QStringLiteral("/FILESCAT.DB");
    QStringList names;
    {
        paradox::Table t = paradox::Table::open(path);
        for (paradox::Cursor c = t.cursor(); c.next();)
            names << c.text(1);
    }
    if (names.contains(QLatin1String(kEmptyCategory)))
        return;
    names << QLatin1String(kEmptyCategory);
    const QString tmp = dir + QStringLiteral("/bench-FILESCAT.DB");
    {
        paradox::TableWriter w(tmp, {{QStringLiteral("FileCatID"), paradox::FieldType::AutoInc},
                                     {QStringLiteral("FileCatName"), paradox::FieldType::Alpha, 40}});
        for (const QString &name : names) {
            w.setText(1, name);
            w.appendRecord();
        }
        w.finish();
    }
    QFile::remove(path);
    if (!QFile::rename(tmp, path))
        qFatal("cannot replace %s", qPrintable(path));
}

void writeCsv(const QString &dir)
{
    // Every catalog table as CSV for the sqlite3 shell's import. The files' flag mask, which
    // the program's import computes as each row goes in and the shell cannot, comes as a
    // last column, as the store keeps it.
    for (const QString &file : catalogfiles::tableFiles()) {
        paradox::Table t = paradox::Table::open(dir + u'/' + file);
        QFile out(dir + QStringLiteral("/bench-") + QFileInfo(file).completeBaseName() + QStringLiteral(".csv"));
        if (!out.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(out.fileName()));
        QTextStream ts(&out);
        std::vector<int> flags;
        if (file == QLatin1String("FILES.DB")) {
            QStringList names;
            for (int i = 0; i < t.fieldCount(); ++i)
                names << t.fields()[size_t(i)].name;
            if (const auto mask = catalogFlagMask(names))
                for (const QString &f : mask->flags)
                    flags.push_back(int(names.indexOf(f)));
        }
        for (paradox::Cursor c = t.cursor(); c.next();) {
            quint32 mask = 0;
            for (int i = 0; i < t.fieldCount(); ++i) {
                if (i)
                    ts << ',';
                const QVariant v = c.value(i);
                if (!v.isValid())
                    continue;
                const auto flag = std::find(flags.begin(), flags.end(), i);
                if (flag != flags.end() && v.typeId() == QMetaType::Bool && v.toBool())
                    mask |= 1u << (flag - flags.begin());
                QString s = v.typeId() == QMetaType::Bool    ? QString::number(v.toBool() ? 1 : 0)
                          : v.typeId() == QMetaType::QDate ? v.toDate().toString(Qt::ISODate)
                                                            : v.toString();
                s.replace(u'"', QStringLiteral("\"\""));
                ts << '"' << s << '"';
            }
            if (!flags.empty())
                ts << ',' << mask;
            ts << '\n';
        }
    }
}

// The shell script of the import baseline: the store's own tables, indexes, statistics and
// full-text tables, filled from the CSV copies.
void printImportScript(const QString &dir, const QString &storePath)
{
    Raw raw(storePath, true);
    auto texts = [&](const std::string &sql) {
        std::vector<std::pair<std::string, std::string>> out;
        sqlite3_stmt *s = raw.prepare(sql);
        while (sqlite3_step(s) == SQLITE_ROW) {
            auto col = [&](int c) {
                const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(s, c));
                return std::string(t ? t : "");
            };
            out.emplace_back(col(0), sqlite3_column_count(s) > 1 ? col(1) : std::string());
        }
        sqlite3_finalize(s);
        return out;
    };
    const std::string inTables = "('FILES','AUTHORS','FILESAUT','FILESCAT')";
    std::printf("PRAGMA journal_mode=OFF;\nPRAGMA synchronous=OFF;\nPRAGMA cache_size=-65536;\nBEGIN;\n");
    for (const auto &[name, sql] : texts("SELECT name, sql FROM sqlite_master WHERE type='table' AND name IN " + inTables))
        std::printf("%s;\n", sql.c_str());
    std::printf(".mode csv\n");
    for (const QString &t : kCatalogTables)
        std::printf(".import %s/bench-%s.csv %s\n", qPrintable(dir), qPrintable(t), qPrintable(t));
    for (const auto &[name, sql] :
         texts("SELECT name, sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL AND tbl_name IN " + inTables))
        std::printf("%s;\n", sql.c_str());
    // The flag counts: a table of its own, filled from the rows as the import fills it.
    for (const auto &[name, sql] : texts("SELECT name, sql FROM sqlite_master WHERE type='table' AND name LIKE "
                                         "'%\\_flag\\_counts' ESCAPE '\\'")) {
        std::printf("%s;\n", sql.c_str());
        for (const auto &[index, isql] : texts("SELECT name, sql FROM sqlite_master WHERE type='index' AND sql IS NOT "
                                               "NULL AND tbl_name = '" + name + "'"))
            std::printf("%s;\n", isql.c_str());
        std::printf("INSERT INTO \"%s\" (grp, mask, n) SELECT FileCatID, orv_flags, count(*) FROM FILES GROUP BY 1, 2;\n",
                    name.c_str());
    }
    // Full-text tables: created and filled after the rows, as an import would.
    for (const auto &[name, sql] : texts("SELECT name, sql FROM sqlite_master WHERE type='table' AND sql LIKE "
                                         "'CREATE VIRTUAL TABLE%'")) {
        std::printf("%s;\n", sql.c_str());
        // External content is rebuilt from its table; a table of its own or without content
        // (content='') is filled with the rows.
        const char *content = strcasestr(sql.c_str(), "content=");
        std::string source = content ? std::string(content + 8) : std::string();
        source.erase(0, source.find_first_not_of(' '));
        if (content && source.rfind("''", 0) != 0 && source.rfind("\"\"", 0) != 0) {
            std::printf("INSERT INTO \"%s\"(\"%s\") VALUES('rebuild');\n", name.c_str(), name.c_str());
            continue;
        }
        // A column of its own name in FILES, else the descriptions (what the program searches).
        std::string cols, values;
        for (const auto &[col, known] : texts("SELECT t.name, f.name FROM pragma_table_info('" + name + "') t "
                                              "LEFT JOIN pragma_table_info('FILES') f ON f.name = t.name COLLATE NOCASE")) {
            cols += (cols.empty() ? "\"" : ", \"") + col + "\"";
            values += (values.empty() ? "\"" : ", \"") + (known.empty() ? std::string("Description") : known) + "\"";
        }
        std::printf("INSERT INTO \"%s\"(rowid, %s) SELECT rowid, %s FROM FILES;\n", name.c_str(), cols.c_str(),
                    values.c_str());
    }
    for (const auto &[name, sql] : texts("SELECT name, sql FROM sqlite_master WHERE type='trigger'"))
        std::printf("%s;\n", sql.c_str());
    if (!texts("SELECT name FROM sqlite_master WHERE name='sqlite_stat1'").empty())
        std::printf("ANALYZE;\n");
    std::printf("COMMIT;\n");
}

// ---------------------------------------------------------------- the window

struct DialogLog {
    bool endOfTable = false;
    QString last;
};
DialogLog g_dialogs;

std::unique_ptr<TForm1> openWindow(const QString &dir)
{
    QString error;
    auto form = createMainForm(&error, std::make_unique<TCatalogSession>(dir));
    if (!form)
        qFatal("cannot open the catalog: %s", qPrintable(error));
    form->show();
    form->FormActivate(form.get());
    QApplication::processEvents();
    return form;
}

// Runs the event loop until done() holds (checked at least every millisecond, so work on
// another thread that reports back to the window is waited for too).
void waitUntil(const std::function<bool()> &done, const char *what)
{
    QElapsedTimer t;
    t.start();
    QTimer tick;
    tick.start(1);
    while (!done()) {
        if (t.elapsed() > 600000)
            qFatal("%s did not finish within 10 minutes", what);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

qint64 statusBytes(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// The file list's visible rows at the window's first size: the first window of records a
// filter has to fill.
int listRows(const QString &dir)
{
    auto form = openWindow(dir);
    return form->DBGrid1->visibleRowCount();
}

// ---------------------------------------------------------------- descriptions in memory

// Every description in file-name order, letters A-Z folded, one after the other with a line
// break between them: what the fastest in-memory search runs over.
struct FoldedDescriptions {
    std::string text;
    std::vector<size_t> starts;
    std::vector<std::string> names;

    explicit FoldedDescriptions(const QString &storePath)
    {
        Raw raw(storePath, true);
        sqlite3_stmt *s = raw.prepare("SELECT FileName, Description FROM FILES ORDER BY FileName COLLATE NOCASE, rowid");
        while (sqlite3_step(s) == SQLITE_ROW) {
            const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
            const auto *d = reinterpret_cast<const char *>(sqlite3_column_text(s, 1));
            names.emplace_back(name ? name : "");
            starts.push_back(text.size());
            if (d)
                text += d;
            text += '\n';
        }
        sqlite3_finalize(s);
        fold(text);
    }
    static void fold(std::string &s)
    {
        for (char &c : s)
            if (c >= 'A' && c <= 'Z')
                c = char(c + 32);
    }
    // The record of the first match, -1 when none.
    long find(const std::string &needle) const
    {
        std::string n = needle;
        fold(n);
        const void *hit = memmem(text.data(), text.size(), n.data(), n.size());
        if (!hit)
            return -1;
        const size_t at = size_t(static_cast<const char *>(hit) - text.data());
        return long(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
    }
    std::string description(size_t i) const
    {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : text.size() - 1;
        return text.substr(starts[i], end - starts[i]);
    }
};

// A text whose first match in file-name order lies about half-way.
std::string halfWayText(const FoldedDescriptions &d, long *record)
{
    const size_t n = d.starts.size();
    // As short as it can be: a few words from a description, wherever they stand in it.
    for (size_t len : {24, 32, 48, 64, 96}) {
        for (size_t k = n / 2; k < n && k < n / 2 + 20; ++k) {
            const std::string desc = d.description(k);
            for (size_t at = 0; at + len <= desc.size() && at <= 64; at += 8) {
                const std::string t = desc.substr(at, len);
                if (t.front() != ' ' && t.back() != ' ' && d.find(t) == long(k)) {
                    *record = long(k);
                    return t;
                }
            }
        }
    }
    qFatal("no text found whose first match lies half-way");
}

// A fixed set of filters as the window builds them (its category list and flag rows): one
// to nine of the nine flag rows, each count alike with no category and with one, all nine
// among them; in the order of the grid's rows. The category without files is left out
// (filter_sparse measures it).
QStringList flagCombinations(int categories, qint64 emptyCategory)
{
    static const char *const kFlags[] = {"D10", "D20", "D30", "D40", "C10", "C30", "J10", "Free", "WithSource"};
    QRandomGenerator rng(21);
    QStringList combinations;
    for (int i = 0; i < 162; ++i) {
        const int count = 1 + i % 9;
        const bool withCategory = (i / 9) % 2 == 1;
        std::vector<int> order(9);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), rng);
        order.resize(size_t(count));
        std::sort(order.begin(), order.end());
        QString expr;
        if (withCategory && categories > 1) {
            qint64 k;
            do
                k = 1 + rng.bounded(categories);
            while (k == emptyCategory);
            expr = QStringLiteral("(filecatid=%1)").arg(k);
        }
        for (int f : order)
            expr += (expr.isEmpty() ? QString() : QStringLiteral(" AND ")) + QLatin1String(kFlags[f]);
        combinations << expr;
    }
    return combinations;
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: orvbench catalog|import|import-sql|open|filter|filter_sparse|filter_worst|filter_p90|"
                             "scan|scan_found|"
                             "incremental|prepare|repaint|memory_anon|facets|find_all|queue_many|geometry DIR [--runs N]\n"
                             "       orvbench fetch|fetch_latency DIR --url URL --size BYTES [--sha256 HEX] [--runs N] [--screen]\n");
        return 2;
    }
    const QString op = args[1];
    // The window is measured off screen, except where its place on a real screen is asked.
    if (op != QLatin1String("geometry") && !args.contains(QLatin1String("--screen")))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ORVBrow2"));
    const QString dir = QDir(args[2]).absolutePath();
    int runs = 5;
    const int r = int(args.indexOf(QStringLiteral("--runs")));
    if (r > 0 && r + 1 < args.size())
        runs = std::max(1, args[r + 1].toInt());
    const QString storePath = catalogfiles::storePath(dir);
    // Questions (the catalog's age) answered No, messages ("End of Table") noted.
    dialogs::setDialogHook([](const dialogs::TDialogCall &call) {
        g_dialogs.last = call.text;
        if (call.text == QLatin1String("End of Table"))
            g_dialogs.endOfTable = true;
        return false;
    });
    std::vector<double> ours, base;
    QString note;

    if (op == QLatin1String("catalog")) {
        addEmptyCategory(dir);
        writeCsv(dir);
        return 0;
    }
    if (op == QLatin1String("import")) {
        // The whole import as the program runs it on a first start, store file to store file.
        for (int i = 0; i < runs; ++i) {
            QFile::remove(storePath);
            ours.push_back(timeIt([&] { TCatalogImport::importCatalog(dir, storePath); }));
        }
        std::printf("%s %.9f 0\n", qPrintable(op), median(ours));
        return 0;
    }
    if (op == QLatin1String("import-sql")) {
        printImportScript(dir, storePath);
        return 0;
    }
    if (op == QLatin1String("fetch")) {
        // Into DIR: the library ours fetches into, and curl's file beside it; each run afresh.
        // Ours hashes the file (SHA-256) and makes it durable (fdatasync) before it records
        // it; the baseline makes its file durable too, so both end with the file on the disk.
        const TComponentFile file = benchFile(args);
        const QByteArray expected = optionValue(args, "--sha256").toLatin1();
        const QString curlFile = dir + QStringLiteral("/curl.bin");
        std::vector<double> curlUnsynced;
        for (int i = 0; i < runs; ++i) {
            QDir(dir + QStringLiteral("/library")).removeRecursively();
            TFetchRequest request;
            request.file = file;
            request.libraryFolder = dir + QStringLiteral("/library");
            QString error;
            TFetchResult result;
            // Each side starts with nothing of the other's left to write back.
            ::sync();
            ours.push_back(timeIt([&] {
                TWorkRunner runner;
                TWork *work = runner.start(QStringLiteral("download"), [&request, &result](TWorkControl &control) {
                    result = fetchComponent(request, control);
                });
                bool ended = false;
                QObject::connect(work, &TWork::finished, [&] {
                    ended = true;
                    error = work->errorMessage();
                });
                waitUntil([&] { return ended; }, "the fetch");
            }));
            if (!error.isEmpty())
                qFatal("the fetch failed: %s", qPrintable(error));
            std::fprintf(stderr, "ours %.3f s\n", ours.back());
            if (result.entry.bytes != file.size || (!expected.isEmpty() && result.entry.sha256 != expected))
                qFatal("the fetch gave %lld bytes with SHA-256 %s", static_cast<long long>(result.entry.bytes),
                       result.entry.sha256.constData());
            QFile::remove(curlFile);
            // curl twice: made durable (the baseline), and left in the page cache as curl
            // leaves it (in the note).
            for (const bool durable : {true, false}) {
                QFile::remove(curlFile);
                ::sync();
                const double t = timeIt([&] {
                    QProcess curl;
                    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"), curlFile, file.address});
                    if (!curl.waitForFinished(600000) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
                        qFatal("curl failed: %s", curl.readAllStandardError().constData());
                    if (!durable)
                        return;
                    const int fd = ::open(QFile::encodeName(curlFile).constData(), O_WRONLY | O_CLOEXEC);
                    if (fd < 0 || ::fdatasync(fd) != 0)
                        qFatal("cannot sync %s", qPrintable(curlFile));
                    ::close(fd);
                });
                (durable ? base : curlUnsynced).push_back(t);
                std::fprintf(stderr, "%s %.3f s\n", durable ? "curl" : "curl unsynced", t);
                if (QFileInfo(curlFile).size() != file.size)
                    qFatal("curl gave %lld bytes", static_cast<long long>(QFileInfo(curlFile).size()));
            }
        }
        QDir(dir + QStringLiteral("/library")).removeRecursively();
        QFile::remove(curlFile);
        const double mb = double(file.size) / 1e6;
        std::printf("%s %.9f %.9f bytes=%lld,ours_MBps=%.0f,curl_MBps=%.0f,throughput=%.0f%%,ours_hashes_sha256,"
                    "curl_unsynced_s=%.3f,curl_unsynced_MBps=%.0f,throughput_vs_unsynced=%.0f%%\n",
                    qPrintable(op), median(ours), median(base), static_cast<long long>(file.size), mb / median(ours),
                    mb / median(base), 100.0 * median(base) / median(ours), median(curlUnsynced),
                    mb / median(curlUnsynced), 100.0 * median(curlUnsynced) / median(ours));
        return 0;
    }

    if (op == QLatin1String("queue_many")) {
        // Ours: 50,000 chosen files queued at once, with the Downloads window showing, where a
        // third were queued before and failed, a third paused and a third are new; then all
        // paused, resumed, and cancelled, each as one command. The library's queue is laid
        // first as a program ending with those downloads would have left it. The baseline does
        // the same bookkeeping plainly: the rows into a list widget and the same writes to an
        // SQLite table of the same shape, each command in one transaction.
        constexpr int kFiles = 50000;
        QList<TComponentFile> files;
        for (int i = 0; i < kFiles; ++i) {
            TComponentFile f;
            f.fileId = i + 1;
            f.fileName = QStringLiteral("file%1.zip").arg(i);
            f.orvDir = QStringLiteral("d%1").arg(i % 50);
            f.size = 1000;
            // Nothing listens there: what starts fails at once, which is not measured.
            f.address = QStringLiteral("http://127.0.0.1:9/%1").arg(f.fileName);
            files << f;
        }
        for (int run = 0; run < runs; ++run) {
            QTemporaryDir work(QFileInfo(dir).path() + QStringLiteral("/queue-many-XXXXXX"));
            TLibrarySettings settings;
            settings.folder = work.filePath(QStringLiteral("library"));
            settings.concurrent = 1;
            {
                TLibrary kept(settings.folder);
                for (int i = 0; i < kFiles; ++i) {
                    if (i % 3 == 2)
                        continue;
                    TQueuedDownload d;
                    d.file = files[i];
                    d.path = libraryPathOf(files[i], nullptr);
                    d.state = i % 3 == 0 ? TQueuedDownload::TState::Failed : TQueuedDownload::TState::Paused;
                    kept.addToQueue(d);
                }
            }
            TDownloadQueue queue(settings);
            queue.setRetryDelays({});
            queue.restore();
            TDownloadsWindow window(&queue, nullptr);
            window.show();
            QCoreApplication::processEvents();
            ours.push_back(timeIt([&] {
                QElapsedTimer phase;
                phase.start();
                const auto done = [&phase](const char *what) {
                    QCoreApplication::processEvents();
                    std::fprintf(stderr, "%s %.3f s\n", what, double(phase.restart()) / 1000.0);
                };
                const QList<qint64> ids = queue.enqueue(files);
                done("enqueue");
                queue.pause(ids);
                done("pause");
                queue.resume(ids);
                done("resume");
                queue.cancel(ids);
                done("cancel");
            }));
            if (queue.items().size() > settings.concurrent)
                qFatal("the queue kept %lld items after Cancel", qlonglong(queue.items().size()));

            const QString basePath = work.filePath(QStringLiteral("baseline.sqlite"));
            base.push_back(timeIt([&] {
                sqlite3 *db = nullptr;
                sqlite3_open(basePath.toUtf8().constData(), &db);
                sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE q (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT,"
                                 " file_id INTEGER, file_name TEXT, orv_dir TEXT, version TEXT, date TEXT, size INTEGER,"
                                 " address TEXT, unpack INTEGER, state TEXT, error TEXT)",
                             nullptr, nullptr, nullptr);
                QTreeWidget list;
                list.setColumnCount(TDownloadsWindow::qcCount);
                list.setRootIsDecorated(false);
                list.setUniformRowHeights(true);
                list.show();
                sqlite3_stmt *ins = nullptr;
                sqlite3_prepare_v2(db, "INSERT INTO q (path, file_id, file_name, orv_dir, version, date, size, address,"
                                       " unpack, state, error) VALUES (?, ?, ?, ?, '', NULL, ?, ?, 0, 'queued', '')",
                                   -1, &ins, nullptr);
                sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
                QList<QTreeWidgetItem *> rows;
                for (const TComponentFile &f : std::as_const(files)) {
                    const QByteArray path = (f.orvDir + QLatin1Char('/') + f.fileName).toUtf8();
                    const QByteArray name = f.fileName.toUtf8(), orvDir = f.orvDir.toUtf8(), address = f.address.toUtf8();
                    sqlite3_bind_text(ins, 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
                    sqlite3_bind_int64(ins, 2, f.fileId);
                    sqlite3_bind_text(ins, 3, name.constData(), int(name.size()), SQLITE_TRANSIENT);
                    sqlite3_bind_text(ins, 4, orvDir.constData(), int(orvDir.size()), SQLITE_TRANSIENT);
                    sqlite3_bind_int64(ins, 5, f.size);
                    sqlite3_bind_text(ins, 6, address.constData(), int(address.size()), SQLITE_TRANSIENT);
                    sqlite3_step(ins);
                    sqlite3_reset(ins);
                    rows << new QTreeWidgetItem(QStringList{f.fileName, QStringLiteral("Queued")});
                }
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
                list.addTopLevelItems(rows);
                QCoreApplication::processEvents();
                for (const char *state : {"paused", "queued"}) {
                    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
                    sqlite3_stmt *upd = nullptr;
                    sqlite3_prepare_v2(db, "UPDATE q SET state = ?, error = '' WHERE id = ?", -1, &upd, nullptr);
                    for (int id = 1; id <= kFiles; ++id) {
                        sqlite3_bind_text(upd, 1, state, -1, SQLITE_STATIC);
                        sqlite3_bind_int64(upd, 2, id);
                        sqlite3_step(upd);
                        sqlite3_reset(upd);
                        rows[id - 1]->setText(1, QString::fromLatin1(state));
                    }
                    sqlite3_finalize(upd);
                    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
                    QCoreApplication::processEvents();
                }
                sqlite3_exec(db, "BEGIN; DELETE FROM q; COMMIT", nullptr, nullptr, nullptr);
                list.clear();
                QCoreApplication::processEvents();
                sqlite3_finalize(ins);
                sqlite3_close(db);
            }));
        }
        std::printf("%s %.9f %.9f files=%d\n", qPrintable(op), median(ours), median(base), kFiles);
        return 0;
    }

    initGridUnit();
    { TCatalogTables warm(dir); warm.open(); }   // imports the folder if needed, outside the timing
    {
        sqltrace::start();
        { TCatalogTables t(dir); t.open(); }
        const auto trace = sqltrace::stop();
        for (const sqltrace::Run &run : trace)
            if (startsWithNoCase(run.sql, "PRAGMA"))
                g_pragmas.push_back(run.sql);
    }

    if (op == QLatin1String("geometry")) {
        // Where the file list's rows are, in the window's own coordinates, on this screen.
        auto form = openWindow(dir);
        QElapsedTimer t;
        t.start();
        while (!(form->windowHandle() && form->windowHandle()->isExposed()) && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QWidget *vp = form->DBGrid1->viewport();
        const QPoint at = vp->mapTo(form.get(), QPoint(0, 0));
        std::printf("%d,%d,%d,%d %d %d,%d\n", at.x(), at.y(), vp->width(), vp->height(), form->DBGrid1->visibleRowCount(),
                    form->width(), form->height());
        return 0;
    }

    if (op == QLatin1String("fetch_latency")) {
        auto form = openWindow(dir);
        QTemporaryDir work(QFileInfo(dir).path() + QStringLiteral("/fetch-latency-XXXXXX"));
        TLibrarySettings settings;
        settings.folder = work.filePath(QStringLiteral("library"));
        TDownloadQueue queue(settings);
        form->setDownloadQueue(&queue);
        form->ShowDownloads(false);
        const QByteArray expected = optionValue(args, "--sha256").toLatin1();
        // Idle first, for about as long as a download takes.
        QElapsedTimer clock;
        clock.start();
        base = timerDelays([&] { return clock.elapsed() < 2000; });
        // Then the file fetched `runs` times through the queue (under other names, so that
        // each is a download of its own), one after the other.
        double fetching = 0;
        for (int i = 0; i < runs; ++i) {
            TComponentFile file = benchFile(args);
            file.fileName = QStringLiteral("bench%1.zip").arg(i);
            const qint64 id = queue.enqueue({file}).value(0);
            clock.restart();
            const std::vector<double> delays = timerDelays([&] {
                const auto *item = queue.item(id);
                if (!item || item->state == TDownloadQueue::TState::Failed)
                    qFatal("the fetch failed: %s", item ? qPrintable(item->error) : "it left the queue");
                return item->state != TDownloadQueue::TState::Done;
            });
            fetching += double(clock.elapsed()) / 1000.0;
            ours.insert(ours.end(), delays.begin(), delays.end());
            const std::optional<TLibraryEntry> entry = queue.library().entry(queue.item(id)->path);
            if (!entry || entry->bytes != file.size || (!expected.isEmpty() && entry->sha256 != expected))
                qFatal("the library does not hold the file as it was sent");
        }
        std::printf("%s %.9f %.9f worst_ms=%.1f,p99_ms=%.1f,idle_worst_ms=%.1f,idle_p99_ms=%.1f,ticks=%zu,"
                    "timer_ms=%d,fetch_s=%.2f\n",
                    qPrintable(op), *std::max_element(ours.begin(), ours.end()),
                    *std::max_element(base.begin(), base.end()), 1e3 * *std::max_element(ours.begin(), ours.end()),
                    1e3 * percentile(ours, 0.99), 1e3 * *std::max_element(base.begin(), base.end()),
                    1e3 * percentile(base, 0.99), ours.size(), kLatencyTick, fetching / runs);
        return 0;
    }

    if (op == QLatin1String("open")) {
        // Ours: the four tables opened as the window opens them, the list's first rows, the
        // current record's fields with its category, its first author link and that author
        // (memos aside: the baseline reads none either).
        const int n = listRows(dir);
        auto readFields = [](TTable &t) {
            for (int f = 0; f < t.fieldCount(); ++f)
                if (!isBlobType(t.field(f)->dataType()))
                    (void)t.field(f)->asString();
        };
        auto oursOpen = [&] {
            TCatalogTables cat(dir);
            cat.open();
            (void)cat.Table1.peek(n - 1, n - 1, {cat.Table1FileName});
            readFields(cat.Table1);
            readFields(cat.Table4);
        };
        sqltrace::start();
        oursOpen();
        const auto trace = sqltrace::stop();
        dumpTrace("open", trace);
        const sqltrace::Run *files = firstRead(trace, QStringLiteral("FILES"));
        if (!files)
            qFatal("the engine's first read of FILES was not recorded");
        std::vector<const sqltrace::Run *> details;
        for (const QString &t : {QStringLiteral("FILESCAT"), QStringLiteral("FILESAUT"), QStringLiteral("AUTHORS")})
            if (const sqltrace::Run *d = firstRead(trace, t))
                details.push_back(d);
        note = QStringLiteral("list_rows=%1,statements=%2").arg(n).arg(trace.size());

        // The baseline: the same steps on the raw C API.
        const QDir folder(dir);
        const bool flagMasks = Raw(storePath, true).integer("SELECT count(*) FROM sqlite_master WHERE name = 'orv_flagmasks'") > 0;
        auto baseOpen = [&] {
            // 1. The table files' stamps against the store's meta data.
            const QStringList entries = folder.entryList(QDir::Files | QDir::NoDotAndDotDot);
            QStringList stamps;
            for (const QString &f : catalogfiles::tableFiles())
                for (const QString &e : entries)
                    if (e.compare(f, Qt::CaseInsensitive) == 0) {
                        const QFileInfo fi(folder.filePath(e));
                        stamps << QStringLiteral("%1/%2").arg(fi.lastModified().toMSecsSinceEpoch()).arg(fi.size());
                    }
            {
                Raw meta(storePath, true);
                sqlite3_stmt *s = meta.prepare("SELECT key, value FROM orv_meta");
                int same = 0;
                while (sqlite3_step(s) == SQLITE_ROW)
                    same += stamps.contains(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 1))));
                sqlite3_finalize(s);
                static bool said = false;
                if (same < int(catalogfiles::tableFiles().size()) && !std::exchange(said, true))
                    std::fprintf(stderr, "orvbench: the store's stamps are not ours to read; compared all the same\n");
            }
            // 2. The store, opened with the engine's pragmas.
            Raw raw(storePath);
            // 3. The schema of the four tables.
            std::vector<const char *> schema{"SELECT tbl, pos, name, type, size FROM orv_fields WHERE tbl IN "
                                             "('FILES','AUTHORS','FILESAUT','FILESCAT') ORDER BY tbl, pos",
                                             "SELECT tbl, name, field, nocase FROM orv_indexes WHERE tbl IN "
                                             "('FILES','AUTHORS','FILESAUT','FILESCAT')"};
            if (flagMasks)
                schema.push_back("SELECT tbl, flags, grp, ord, nocase FROM orv_flagmasks WHERE tbl IN "
                                 "('FILES','AUTHORS','FILESAUT','FILESCAT')");
            for (const char *sql : schema) {
                sqlite3_stmt *s = raw.prepare(sql);
                while (sqlite3_step(s) == SQLITE_ROW)
                    touchRow(s);
                sqlite3_finalize(s);
            }
            // 4. The first window of FILES, 5. the detail tables' first rows.
            Replay(raw, *files).runFor(n);
            for (const sqltrace::Run *d : details)
                Replay(raw, *d).runFor(int(std::max<sqlite3_int64>(1, d->rows)));
        };
        for (int i = 0; i < runs; ++i) {
            ours.push_back(timeIt(oursOpen));
            base.push_back(timeIt(baseOpen));
        }
    } else if (op == QLatin1String("filter") || op == QLatin1String("filter_sparse")) {
        // Ours: the filter set on the files table and the list's first window read, as the
        // list reads it.
        const int n = listRows(dir);
        TCatalogTables cat(dir);
        cat.open();
        Raw raw(storePath);
        QString expr = QLatin1String(kDenseFilter);
        if (op == QLatin1String("filter_sparse")) {
            const qint64 empty = raw.integer("SELECT FileCatID FROM FILESCAT WHERE FileCatName = '"
                                             + std::string(kEmptyCategory) + "'");
            if (empty < 0 || raw.integer("SELECT count(*) FROM FILES WHERE FileCatID = " + std::to_string(empty)) != 0)
                qFatal("the catalog has no category without files (run: orvbench catalog DIR)");
            expr = QStringLiteral("(filecatid=%1) %2").arg(empty).arg(QLatin1String(kSparseFilterFlags));
        }
        // The list tells the table how many rows it shows, so that a fresh view reads them
        // at once.
        cat.Table1.setViewRows(n);
        auto oursFilter = [&] {
            cat.Table1.setFilter(expr);
            cat.Table1.setFiltered(true);
            (void)cat.Table1.peek(n - 1, n - 1, {cat.Table1FileName});
        };
        auto unfilter = [&] {
            cat.Table1.setFiltered(false);
            (void)cat.Table1.eof();
        };
        unfilter();
        sqltrace::start();
        oursFilter();
        const auto trace = sqltrace::stop();
        dumpTrace(qPrintable(op), trace);
        const sqltrace::Run *first = firstRead(trace, QStringLiteral("FILES"));
        if (!first)
            qFatal("the engine's read of FILES was not recorded");
        // The same statement, kept prepared as the engine keeps its own.
        Replay replay(raw, *first);
        qint64 passing = 0;
        {
            // How many pass, for the note: the engine's WHERE without its order and limit.
            const size_t at = first->sql.find(" WHERE ");
            std::string where = at == std::string::npos ? std::string() : first->sql.substr(at);
            where = where.substr(0, where.rfind(" ORDER BY "));
            sqltrace::Run count = *first;
            count.sql = "SELECT count(*) FROM FILES" + where;
            count.binds.erase(std::remove_if(count.binds.begin(), count.binds.end(),
                                             [&](const auto &b) { return b.first == replay.limitParam; }),
                              count.binds.end());
            Replay c(raw, count);
            std::vector<qint64> row;
            c.runFor(1, &row);
            passing = row.empty() ? -1 : row[0];
        }
        qint64 engineLimit = 0;
        for (const auto &[index, value] : first->binds)
            if (index == replay.limitParam)
                engineLimit = value.integer;
        note = QStringLiteral("filter=\"%1\",passing=%2,list_rows=%3,engine_first_fetch=%4,engine_statements=%5")
                   .arg(expr).arg(passing).arg(n).arg(engineLimit).arg(trace.size());
        note.replace(u' ', u'_');
        for (int i = 0; i < runs; ++i) {
            unfilter();
            ours.push_back(timeIt(oursFilter));
            base.push_back(timeIt([&] { replay.runFor(n); }));
        }
    } else if (op == QLatin1String("filter_worst") || op == QLatin1String("filter_p90")) {
        // Ours: each filter of a fixed set as the window's ApplyFilter applies it (filter off,
        // the expression, filter on) and the first record with the next 20 read. The
        // baseline: the engine's reads of FILES in that sequence, recorded once, replayed on
        // the raw C API. filter_worst: the slowest of ours and the same filter's baseline;
        // filter_p90: the 90th percentile of each side.
        TCatalogTables cat(dir);
        cat.open();
        Raw raw(storePath);
        const qint64 categories = raw.integer("SELECT count(*) FROM FILESCAT");
        const qint64 empty = raw.integer("SELECT FileCatID FROM FILESCAT WHERE FileCatName = '" + std::string(kEmptyCategory)
                                         + "'");
        const QStringList filters = flagCombinations(int(categories), empty);
        TTable &files = cat.Table1;
        struct Measured {
            QString filter;
            double ours, base;
        };
        std::vector<Measured> measured;
        for (const QString &filter : filters) {
            auto apply = [&] {
                files.setFiltered(false);
                files.setFilter(filter);
                files.setFiltered(true);
                (void)files.peek(0, 20, {cat.Table1FileName});
            };
            sqltrace::start();
            apply();
            const auto trace = sqltrace::stop();
            dumpTrace(qPrintable(filter), trace);
            std::vector<std::unique_ptr<Replay>> reads;
            for (const sqltrace::Run &r : trace)
                if (readsTable(r, QStringLiteral("FILES")))
                    reads.push_back(std::make_unique<Replay>(raw, r));
            std::vector<double> o, b;
            for (int i = 0; i < runs; ++i) {
                o.push_back(timeIt(apply));
                b.push_back(timeIt([&] {
                    for (auto &r : reads)
                        r->runFor(0);   // as many rows as the engine asked for
                }));
            }
            measured.push_back({filter, median(o), median(b)});
        }
        auto passing = [&](const QString &filter) {
            files.setFiltered(false);
            files.setFilter(filter);
            files.setFiltered(true);
            return files.recordCount();
        };
        if (op == QLatin1String("filter_worst")) {
            const auto worst = std::max_element(measured.begin(), measured.end(),
                                                 [](const Measured &a, const Measured &b) { return a.ours < b.ours; });
            ours.push_back(worst->ours);
            base.push_back(worst->base);
            note = QStringLiteral("filter=\"%1\",passing=%2,filters=%3").arg(worst->filter).arg(passing(worst->filter))
                       .arg(measured.size());
        } else {
            std::vector<double> o, b;
            for (const Measured &m : measured) {
                o.push_back(m.ours);
                b.push_back(m.base);
            }
            std::sort(o.begin(), o.end());
            std::sort(b.begin(), b.end());
            const size_t at = (o.size() * 9 + 9) / 10 - 1;   // the 90th percentile, nearest rank
            ours.push_back(o[at]);
            base.push_back(b[at]);
            const qint64 over = std::count_if(o.begin(), o.end(), [](double t) { return t > 0.016; });
            note = QStringLiteral("filters=%1,median=%2us,over_16ms=%3").arg(o.size()).arg(o[o.size() / 2] * 1e6, 0, 'f', 1)
                       .arg(over);
        }
        note.replace(u' ', u'_');
    } else if (op == QLatin1String("scan") || op == QLatin1String("scan_found")) {
        // Ours: the window's description search (its ">" button) from the first record, until
        // it says "End of Table" (scan) or stands on the record found (scan_found). The
        // baseline: memmem over the folded descriptions, loaded before the clock starts.
        const FoldedDescriptions folded(storePath);
        std::string text = kAbsent;
        long expected = -1;
        if (op == QLatin1String("scan_found"))
            text = halfWayText(folded, &expected);
        if (folded.find(text) != expected)
            qFatal("the search text \"%s\" is not where it should be", text.c_str());
        note = QStringLiteral("text=\"%1\",").arg(QString::fromStdString(text));
        note += expected < 0 ? QStringLiteral("descriptions_mb=%1").arg(double(folded.text.size()) / 1e6, 0, 'f', 1)
                             : QStringLiteral("found_at_record=%1_of_%2").arg(expected).arg(folded.starts.size());
        const QString want = expected < 0 ? QString() : QString::fromStdString(folded.names[size_t(expected)]);
        auto form = openWindow(dir);
        TCatalogTables &cat = form->tables();
        form->Edit1->setText(QString::fromStdString(text));
        for (int i = 0; i < runs; ++i) {
            form->firstbtnClick(nullptr);
            QApplication::processEvents();
            g_dialogs.endOfTable = false;
            ours.push_back(timeIt([&] {
                form->nextbtnClick(nullptr);
                if (expected < 0)
                    waitUntil([&] { return g_dialogs.endOfTable; }, "the search");
                else
                    waitUntil([&] {
                        if (g_dialogs.endOfTable)
                            qFatal("the search did not find \"%s\"", text.c_str());
                        return cat.Table1FileName->asString() == want;
                    }, "the search");
            }));
            long found = -2;
            base.push_back(timeIt([&] { found = folded.find(text); }));
            if (found != expected)
                qFatal("the in-memory search went wrong");
        }
    } else if (op == QLatin1String("facets")) {
        // Ours: every count of a filter (the files shown, each category's, each flag's) as the
        // window has them counted, on a connection of the work's own, for the same filters as
        // filter_p90. The baseline: raw SQLite counting the same sets in one pass a filter
        // (GROUP BY the category, a sum a flag). Reported: the 90th percentile of each side.
        Raw raw(storePath);
        const qint64 categories = raw.integer("SELECT count(*) FROM FILESCAT");
        const qint64 empty = raw.integer("SELECT FileCatID FROM FILESCAT WHERE FileCatName = '" + std::string(kEmptyCategory)
                                         + "'");
        QStringList filters = flagCombinations(int(categories), empty);
        // The baseline reads every passing row; a share of the filters keeps the run short.
        if (filters.size() > 40)
            filters = filters.mid(0, 40);
        const QStringList flagNames{"D10", "D20", "D30", "D40", "C10", "C30", "J10", "Free", "WithSource"};
        const auto store = TStore::openForReading(storePath);
        std::vector<double> o, b;
        for (const QString &filter : filters) {
            const auto f = TFacetFilter::parse(filter, flagNames);
            if (!f)
                qFatal("not a filter of the window's form: %s", qPrintable(filter));
            std::string sums, where = "1";
            for (const QString &flag : flagNames)
                sums += ", sum(" + flag.toStdString() + " = 1)";
            for (const QString &flag : f->flags)
                where += " AND " + flag.toStdString() + " = 1";
            const std::string sql = "SELECT FileCatID, count(*)" + sums + " FROM FILES WHERE " + where + " GROUP BY 1";
            TFacets got;
            for (int i = 0; i < runs; ++i) {
                o.push_back(timeIt([&] { got = countFacets(store.get(), *f); }));
                qint64 shown = 0;
                b.push_back(timeIt([&] {
                    sqlite3_stmt *st = raw.prepare(sql.c_str());
                    shown = 0;
                    while (sqlite3_step(st) == SQLITE_ROW)
                        if (f->category == 0 || sqlite3_column_int64(st, 0) == f->category)
                            shown += sqlite3_column_int64(st, 1);
                    sqlite3_finalize(st);
                }));
                if (shown != got.shown)
                    qFatal("the counts differ for %s: %lld against %lld", qPrintable(filter),
                           static_cast<long long>(got.shown), static_cast<long long>(shown));
            }
        }
        const double p90o = percentile(o, 0.9), p90b = percentile(b, 0.9);
        note = QStringLiteral("filters=%1,worst_ms=%2").arg(filters.size()).arg(1e3 * *std::max_element(o.begin(), o.end()), 0, 'f', 2);
        std::printf("%s %.9f %.9f %s\n", qPrintable(op), p90o, p90b, qPrintable(note));
        return 0;
    } else if (op == QLatin1String("find_all")) {
        // Ours: Find All of a text many descriptions hold, as its window runs it: the first 100
        // matches, and all of them with their number. The baseline: memmem over the folded
        // descriptions in memory (loaded before the clock starts), to the 100th match and to
        // the last.
        const FoldedDescriptions folded(storePath);
        const std::string text = "component";
        const auto store = TStore::openForReading(storePath);
        TCatalogTables cat(dir);
        cat.open();
        const TViewQuery view = cat.Table1.viewQuery();
        const TTextMatcher matcher(QString::fromStdString(text));
        std::vector<double> first, all, baseFirst, baseAll;
        qint64 total = 0;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer clock;
            clock.start();
            qint64 n = 0;
            double at100 = 0;
            findAllDescriptions(store.get(), view, matcher, [&](const TDescriptionMatch &) {
                if (++n == 100)
                    at100 = double(clock.nsecsElapsed()) / 1e9;
                return true;
            });
            all.push_back(double(clock.nsecsElapsed()) / 1e9);
            first.push_back(n >= 100 ? at100 : all.back());
            total = n;
            clock.restart();
            qint64 m = 0;
            double b100 = 0;
            std::string needle = text;
            FoldedDescriptions::fold(needle);
            const char *from = folded.text.data(), *end = folded.text.data() + folded.text.size();
            while (const void *hit = memmem(from, size_t(end - from), needle.data(), needle.size())) {
                ++m;
                if (m == 100)
                    b100 = double(clock.nsecsElapsed()) / 1e9;
                // On to the next description: one match a file.
                const char *next = static_cast<const char *>(memchr(hit, '\n', size_t(end - static_cast<const char *>(hit))));
                if (!next)
                    break;
                from = next + 1;
            }
            baseAll.push_back(double(clock.nsecsElapsed()) / 1e9);
            baseFirst.push_back(m >= 100 ? b100 : baseAll.back());
            if (m != total)
                qFatal("Find All found %lld, the in-memory scan %lld", static_cast<long long>(total), static_cast<long long>(m));
        }
        note = QStringLiteral("text=%1,matches=%2,all_s=%3,baseline_all_s=%4")
                   .arg(QString::fromStdString(text)).arg(total).arg(median(all), 0, 'f', 3).arg(median(baseAll), 0, 'f', 3);
        std::printf("%s %.9f %.9f %s\n", qPrintable(op), median(first), median(baseFirst), qPrintable(note));
        return 0;
    } else if (op == QLatin1String("incremental")) {
        // Ours: 1,000 key searches typed into the window's file-name search. The baseline: the
        // same lookups in SQL, each reading the record found.
        auto form = openWindow(dir);
        Raw raw(storePath);
        const QStringList prefixes = randomPrefixes(storePath, 1000);
        sqlite3_stmt *s = raw.prepare("SELECT * FROM FILES WHERE FileName COLLATE NOCASE >= ? "
                                      "ORDER BY FileName COLLATE NOCASE, rowid LIMIT 1");
        for (int i = 0; i < runs; ++i) {
            form->Edit2->clear();
            ours.push_back(timeIt([&] {
                for (const QString &p : prefixes)
                    form->Edit2->setText(p);
            }));
            base.push_back(timeIt([&] {
                for (const QString &p : prefixes) {
                    const QByteArray u = p.toUtf8();
                    sqlite3_bind_text(s, 1, u.constData(), int(u.size()), SQLITE_TRANSIENT);
                    if (sqlite3_step(s) == SQLITE_ROW)
                        touchRow(s);
                    sqlite3_reset(s);
                }
            }));
        }
        sqlite3_finalize(s);
    } else if (op == QLatin1String("prepare")) {
        // Ours: the window's "&Prepare" over all files, until its change is in the store. The
        // baseline: one UPDATE with the same effect.
        auto form = openWindow(dir);
        Raw raw(storePath);
        const char *blank = "UPDATE FILES SET D10 = NULL WHERE rowid % 3 = 0";
        // The blanked record the walk in file-name order reaches last.
        const qint64 lastBlank = raw.integer("SELECT rowid FROM FILES WHERE rowid % 3 = 0 "
                                             "ORDER BY FileName COLLATE NOCASE DESC, rowid DESC LIMIT 1");
        sqlite3_stmt *check = raw.prepare("SELECT D10 IS NOT NULL FROM FILES WHERE rowid = " + std::to_string(lastBlank));
        auto done = [&] {
            sqlite3_reset(check);
            const bool set = sqlite3_step(check) == SQLITE_ROW && sqlite3_column_int(check, 0);
            sqlite3_reset(check);
            return set;
        };
        note = QStringLiteral("rows=%1").arg(raw.integer("SELECT count(*) FROM FILES"));
        for (int i = 0; i < runs; ++i) {
            // Blank some flags again so that every run does the full work.
            raw.exec(blank);
            form->firstbtnClick(nullptr);
            QApplication::processEvents();
            ours.push_back(timeIt([&] {
                form->booleans1Click(nullptr);
                waitUntil(done, "Prepare");
            }));
            raw.exec(blank);
            base.push_back(timeIt([&] {
                raw.exec("UPDATE FILES SET D10 = coalesce(D10, 0), D20 = coalesce(D20, 0), D30 = coalesce(D30, 0),"
                         " D40 = coalesce(D40, 0), C10 = coalesce(C10, 0), C30 = coalesce(C30, 0),"
                         " J10 = coalesce(J10, 0), Free = coalesce(Free, 0), WithSource = coalesce(WithSource, 0)");
            }));
        }
        sqlite3_finalize(check);
    } else if (op == QLatin1String("repaint")) {
        // Ours: the files grid painted into an image; no baseline.
        auto form = openWindow(dir);
        TKXVGrid2 *grid = form->KXVGrid1;
        QImage image(grid->size() * grid->devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(grid->devicePixelRatio());
        for (int i = 0; i < runs; ++i) {
            const int frames = 200;
            ours.push_back(timeIt([&] {
                for (int f = 0; f < frames; ++f)
                    grid->render(&image);
            }) / frames);
        }
    } else if (op == QLatin1String("memory_anon")) {
        // The window with the catalog open after a description search to "End of Table", a
        // thousand key searches and a move to the last record: the process's anonymous
        // memory (heap, stacks, SQLite's cache), then its file-backed memory (the program's
        // code and libraries, the store's mapped pages).
        auto form = openWindow(dir);
        form->Edit1->setText(QLatin1String(kAbsent));
        g_dialogs.endOfTable = false;
        form->nextbtnClick(nullptr);
        waitUntil([&] { return g_dialogs.endOfTable; }, "the search");
        for (const QString &p : randomPrefixes(storePath, 1000))
            form->Edit2->setText(p);
        form->lastbtnClick(nullptr);
        QApplication::processEvents();
        std::printf("%s %lld 0 rss_file=%lld,rss_peak=%lld\n", qPrintable(op),
                    static_cast<long long>(statusBytes("RssAnon:")), static_cast<long long>(statusBytes("RssFile:")),
                    static_cast<long long>(statusBytes("VmHWM:")));
        return 0;
    } else {
        std::fprintf(stderr, "unknown operation %s\n", qPrintable(op));
        return 2;
    }
    std::printf("%s %.9f %.9f %s\n", qPrintable(op), median(ours), median(base), qPrintable(note));
    return 0;
}
