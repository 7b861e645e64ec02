// Measures the engine's operations and a raw SQLite baseline doing the same work, in one
// process, on one catalog folder. bench/run drives it over several catalog sizes.
//
//   orvbench OPERATION DIR [--runs N]
// prints "operation ours_median_s baseline_median_s" on one line; the import baseline and
// the scan baseline are external programs, measured by bench/run.
#include "db/catalog.h"
#include "db/import.h"
#include "db/session.h"
#include "db/store.h"
#include "db/textmatch.h"
#include "paradox/table.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sqlite3.h>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double timeIt(const std::function<void()> &fn)
{
    QElapsedTimer t;
    t.start();
    fn();
    return double(t.nsecsElapsed()) / 1e9;
}

struct Raw {
    sqlite3 *db = nullptr;
    explicit Raw(const QString &path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            qFatal("cannot open %s", qPrintable(path));
    }
    ~Raw() { sqlite3_close_v2(db); }
    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            qFatal("%s: %s", sql, sqlite3_errmsg(db));
        return s;
    }
};

QStringList randomPrefixes(const QString &dir, int n)
{
    // Prefixes of real names, so that every lookup lands somewhere in the middle.
    QStringList names;
    Raw raw(TStore::pathForFolder(dir));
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

const char kFilter[] = "(filecatid=3) AND D30 AND Free";

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: orvbench import|open|filter|scan|incremental|prepare|csv DIR [--runs N]\n");
        return 2;
    }
    const QString op = args[1];
    const QString dir = QDir(args[2]).absolutePath();
    int runs = 5;
    const int r = int(args.indexOf(QStringLiteral("--runs")));
    if (r > 0 && r + 1 < args.size())
        runs = args[r + 1].toInt();
    qputenv("ORVBROW_ALIAS_ORVALIS", dir.toLocal8Bit());
    const QString storePath = TStore::pathForFolder(dir);
    std::vector<double> ours, base;

    if (op == QLatin1String("import")) {
        for (int i = 0; i < runs; ++i) {
            QFile::remove(storePath);
            ours.push_back(timeIt([&] { TCatalogImport::importCatalog(dir, storePath); }));
        }
    } else if (op == QLatin1String("csv")) {
        // Every catalog table as CSV (for the sqlite3 shell's import baseline) and all
        // descriptions in one file (for grep).
        for (const QString &file : TCatalogImport::tableFiles()) {
            paradox::Table t = paradox::Table::open(dir + u'/' + file);
            QFile out(dir + QStringLiteral("/bench-") + QFileInfo(file).completeBaseName() + QStringLiteral(".csv"));
            if (!out.open(QIODevice::WriteOnly))
                return 1;
            QTextStream ts(&out);
            for (paradox::Cursor c = t.cursor(); c.next();) {
                for (int i = 0; i < t.fieldCount(); ++i) {
                    if (i)
                        ts << ',';
                    const QVariant v = c.value(i);
                    QString s = v.typeId() == QMetaType::Bool ? QString::number(v.toBool() ? 1 : 0)
                              : v.typeId() == QMetaType::QDate ? v.toDate().toString(Qt::ISODate)
                                                                : v.toString();
                    if (!v.isValid())
                        continue;
                    s.replace(u'"', QStringLiteral("\"\""));
                    ts << '"' << s << '"';
                }
                ts << '\n';
            }
        }
        paradox::Table files = paradox::Table::open(dir + QStringLiteral("/FILES.DB"));
        const int desc = files.info().indexOf(u"Description");
        QFile out(dir + QStringLiteral("/bench-descriptions.txt"));
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        for (paradox::Cursor c = files.cursor(); c.next();) {
            out.write(c.text(desc).toUtf8());
            out.write("\n");
        }
        return 0;
    } else if (op == QLatin1String("open")) {
        TCatalogImport::install();
        { TCatalogTables warm; warm.open(); }
        for (int i = 0; i < runs; ++i) {
            ours.push_back(timeIt([&] {
                TCatalogTables cat;
                cat.open();
                for (int n = 0; n < 100 && !cat.Table1.eof(); ++n, cat.Table1.next())
                    for (int f = 0; f < cat.Table1.fieldCount(); ++f)
                        (void)cat.Table1.field(f)->asString();
            }));
            base.push_back(timeIt([&] {
                Raw raw(storePath);
                sqlite3_stmt *s = raw.prepare("SELECT * FROM FILES ORDER BY FileName COLLATE NOCASE, rowid LIMIT 100");
                while (sqlite3_step(s) == SQLITE_ROW)
                    for (int c = 0; c < sqlite3_column_count(s); ++c)
                        (void)sqlite3_column_text(s, c);
                sqlite3_finalize(s);
            }));
        }
    } else {
        TCatalogImport::install();
        TCatalogTables cat;
        cat.open();
        Raw raw(storePath);
        if (op == QLatin1String("filter")) {
            for (int i = 0; i < runs; ++i) {
                ours.push_back(timeIt([&] {
                    cat.Table1.setFiltered(false);
                    cat.Table1.setFilter(QLatin1String(kFilter));
                    cat.Table1.setFiltered(true);
                    (void)cat.Table1FileName->asString();
                }));
                base.push_back(timeIt([&] {
                    sqlite3_stmt *s = raw.prepare("SELECT rowid FROM FILES WHERE FileCatID = 3 AND D30 = 1 AND Free = 1 "
                                                  "ORDER BY FileName COLLATE NOCASE, rowid");
                    qint64 n = 0;
                    while (sqlite3_step(s) == SQLITE_ROW)
                        n += sqlite3_column_int64(s, 0);
                    sqlite3_finalize(s);
                }));
            }
        } else if (op == QLatin1String("scan")) {
            const TTextMatcher matcher(QStringLiteral("no file holds this text"));
            for (int i = 0; i < runs; ++i) {
                cat.Table1.first();
                ours.push_back(timeIt([&] {
                    TControlsSuspension suspended(&cat.Table1);
                    cat.Table1.findText(true, cat.Table1Description, matcher);
                }));
            }
        } else if (op == QLatin1String("incremental")) {
            const QStringList prefixes = randomPrefixes(dir, 1000);
            for (int i = 0; i < runs; ++i) {
                ours.push_back(timeIt([&] {
                    for (const QString &p : prefixes) {
                        cat.Table1.setKey();
                        cat.Table1FileName->setAsString(p);
                        cat.Table1.gotoNearest();
                        (void)cat.Table1FileName->asString();
                    }
                }));
                base.push_back(timeIt([&] {
                    sqlite3_stmt *s = raw.prepare("SELECT * FROM FILES WHERE FileName COLLATE NOCASE >= ? "
                                                  "ORDER BY FileName COLLATE NOCASE, rowid LIMIT 1");
                    for (const QString &p : prefixes) {
                        const QByteArray u = p.toUtf8();
                        sqlite3_bind_text(s, 1, u.constData(), int(u.size()), SQLITE_TRANSIENT);
                        if (sqlite3_step(s) == SQLITE_ROW)
                            (void)sqlite3_column_text(s, 0);
                        sqlite3_reset(s);
                    }
                    sqlite3_finalize(s);
                }));
            }
        } else if (op == QLatin1String("prepare")) {
            for (int i = 0; i < runs; ++i) {
                // Blank the flags again so that every run does the full work.
                sqlite3_exec(raw.db, "UPDATE FILES SET D10 = NULL WHERE rowid % 3 = 0", nullptr, nullptr, nullptr);
                cat.Table1.first();
                ours.push_back(timeIt([&] {
                    TControlsSuspension suspended(&cat.Table1);
                    TWriteBatch batch(&cat.Table1);
                    cat.Table1.first();
                    while (!cat.Table1.eof()) {
                        for (int f = 0; f < cat.Table1.fieldCount(); ++f) {
                            TField *fld = cat.Table1.field(f);
                            if (fld->dataType() == TFieldType::ftBoolean && !(fld->value() == QVariant(true))) {
                                cat.Table1.edit();
                                fld->setAsBoolean(false);
                            }
                        }
                        cat.Table1.next();
                    }
                }));
                sqlite3_exec(raw.db, "UPDATE FILES SET D10 = NULL WHERE rowid % 3 = 0", nullptr, nullptr, nullptr);
                base.push_back(timeIt([&] {
                    sqlite3_exec(raw.db,
                                 "UPDATE FILES SET D10 = coalesce(D10, 0), D20 = coalesce(D20, 0), D30 = coalesce(D30, 0),"
                                 " D40 = coalesce(D40, 0), C10 = coalesce(C10, 0), C30 = coalesce(C30, 0),"
                                 " J10 = coalesce(J10, 0), Free = coalesce(Free, 0), WithSource = coalesce(WithSource, 0)",
                                 nullptr, nullptr, nullptr);
                }));
            }
        } else {
            std::fprintf(stderr, "unknown operation %s\n", qPrintable(op));
            return 2;
        }
    }
    std::printf("%s %.6f %.6f\n", qPrintable(op), median(ours), median(base));
    return 0;
}
