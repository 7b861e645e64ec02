// Measures the program's operations and a baseline doing the same work, on one catalog
// folder, in one process. bench/run drives it over several catalog sizes and adds the
// baselines that are other programs (the sqlite3 shell's CSV import, grep).
//
//   orvbench OPERATION DIR [--runs N]
// prints "OPERATION OURS BASELINE": medians in seconds (repaint: seconds per repaint, no
// baseline; memory: bytes, the baseline being the store's size on disk).
#include "browser/orvbrowse1.h"
#include "browser/startup.h"
#include "db/catalog.h"
#include "db/import.h"
#include "db/session.h"
#include "db/store.h"
#include "grid/dialogs.h"
#include "grid/gridresources.h"
#include "grid/kxvgrid2.h"
#include "paradox/table.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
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
    void exec(const char *sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

QStringList randomPrefixes(const QString &storePath, int n)
{
    // Prefixes of real names, so that every lookup lands somewhere in the middle.
    QStringList names;
    Raw raw(storePath);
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

void writeCsv(const QString &dir)
{
    // Every catalog table as CSV for the sqlite3 shell's import, and all descriptions in
    // one file for grep.
    for (const QString &file : TCatalogImport::tableFiles()) {
        paradox::Table t = paradox::Table::open(dir + u'/' + file);
        QFile out(dir + QStringLiteral("/bench-") + QFileInfo(file).completeBaseName() + QStringLiteral(".csv"));
        if (!out.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(out.fileName()));
        QTextStream ts(&out);
        for (paradox::Cursor c = t.cursor(); c.next();) {
            for (int i = 0; i < t.fieldCount(); ++i) {
                if (i)
                    ts << ',';
                const QVariant v = c.value(i);
                if (!v.isValid())
                    continue;
                QString s = v.typeId() == QMetaType::Bool    ? QString::number(v.toBool() ? 1 : 0)
                          : v.typeId() == QMetaType::QDate ? v.toDate().toString(Qt::ISODate)
                                                            : v.toString();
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
        qFatal("cannot write %s", qPrintable(out.fileName()));
    for (paradox::Cursor c = files.cursor(); c.next();) {
        out.write(c.text(desc).toUtf8());
        out.write("\n");
    }
}

qint64 peakResidentBytes()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

std::unique_ptr<TForm1> openWindow()
{
    QString error;
    auto form = createMainForm(&error);
    if (!form)
        qFatal("cannot open the catalog: %s", qPrintable(error));
    form->show();
    form->FormActivate(form.get());
    QApplication::processEvents();
    return form;
}

const char kFilter[] = "(filecatid=3) AND D30 AND Free";
const char kAbsent[] = "no file holds this text";

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ORVBrow2"));
    QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: orvbench csv|import|open|filter|scan|incremental|prepare|repaint|memory DIR"
                             " [--runs N]\n");
        return 2;
    }
    const QString op = args[1];
    const QString dir = QDir(args[2]).absolutePath();
    int runs = 5;
    const int r = int(args.indexOf(QStringLiteral("--runs")));
    if (r > 0 && r + 1 < args.size())
        runs = std::max(1, args[r + 1].toInt());
    qputenv("ORVBROW_ALIAS_ORVALIS", dir.toLocal8Bit());
    const QString storePath = TStore::pathForFolder(dir);
    // Questions (the catalog's age) answered No, messages ("End of Table") dismissed.
    dialogs::setDialogHook([](const dialogs::TDialogCall &) { return false; });
    std::vector<double> ours, base;

    if (op == QLatin1String("csv")) {
        writeCsv(dir);
        return 0;
    }
    if (op == QLatin1String("import")) {
        for (int i = 0; i < runs; ++i) {
            QFile::remove(storePath);
            ours.push_back(timeIt([&] { TCatalogImport::importCatalog(dir, storePath); }));
        }
        std::printf("%s %.6f 0\n", qPrintable(op), median(ours));
        return 0;
    }

    TCatalogImport::install();
    initGridUnit();
    { TCatalogTables warm; warm.open(); }   // imports the folder if needed, outside the timing

    if (op == QLatin1String("open")) {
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
    } else if (op == QLatin1String("filter")) {
        TCatalogTables cat;
        cat.open();
        Raw raw(storePath);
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
        auto form = openWindow();
        form->Edit1->setText(QLatin1String(kAbsent));
        for (int i = 0; i < runs; ++i) {
            form->firstbtnClick(nullptr);
            ours.push_back(timeIt([&] { form->nextbtnClick(nullptr); }));
        }
    } else if (op == QLatin1String("incremental")) {
        auto form = openWindow();
        Raw raw(storePath);
        const QStringList prefixes = randomPrefixes(storePath, 1000);
        for (int i = 0; i < runs; ++i) {
            form->Edit2->clear();
            ours.push_back(timeIt([&] {
                for (const QString &p : prefixes)
                    form->Edit2->setText(p);
            }));
            base.push_back(timeIt([&] {
                sqlite3_stmt *s = raw.prepare("SELECT * FROM FILES WHERE FileName COLLATE NOCASE >= ? "
                                              "ORDER BY FileName COLLATE NOCASE, rowid LIMIT 1");
                for (const QString &p : prefixes) {
                    const QByteArray u = p.toUtf8();
                    sqlite3_bind_text(s, 1, u.constData(), int(u.size()), SQLITE_TRANSIENT);
                    if (sqlite3_step(s) == SQLITE_ROW)
                        for (int c = 0; c < sqlite3_column_count(s); ++c)
                            (void)sqlite3_column_text(s, c);
                    sqlite3_reset(s);
                }
                sqlite3_finalize(s);
            }));
        }
    } else if (op == QLatin1String("prepare")) {
        auto form = openWindow();
        Raw raw(storePath);
        const char *blank = "UPDATE FILES SET D10 = NULL WHERE rowid % 3 = 0";
        for (int i = 0; i < runs; ++i) {
            // Blank some flags again so that every run does the full work.
            raw.exec(blank);
            form->firstbtnClick(nullptr);
            ours.push_back(timeIt([&] { form->booleans1Click(nullptr); }));
            raw.exec(blank);
            base.push_back(timeIt([&] {
                raw.exec("UPDATE FILES SET D10 = coalesce(D10, 0), D20 = coalesce(D20, 0), D30 = coalesce(D30, 0),"
                         " D40 = coalesce(D40, 0), C10 = coalesce(C10, 0), C30 = coalesce(C30, 0),"
                         " J10 = coalesce(J10, 0), Free = coalesce(Free, 0), WithSource = coalesce(WithSource, 0)");
            }));
        }
    } else if (op == QLatin1String("repaint")) {
        auto form = openWindow();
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
    } else if (op == QLatin1String("memory")) {
        // The browser with the catalog open, after the walks that touch the most: a full
        // description scan, a thousand key searches, the last record.
        auto form = openWindow();
        form->Edit1->setText(QLatin1String(kAbsent));
        form->nextbtnClick(nullptr);
        for (const QString &p : randomPrefixes(storePath, 1000))
            form->Edit2->setText(p);
        form->lastbtnClick(nullptr);
        QApplication::processEvents();
        std::printf("%s %lld %lld\n", qPrintable(op), static_cast<long long>(peakResidentBytes()),
                    static_cast<long long>(QFileInfo(storePath).size()));
        return 0;
    } else {
        std::fprintf(stderr, "unknown operation %s\n", qPrintable(op));
        return 2;
    }
    std::printf("%s %.6f %.6f\n", qPrintable(op), median(ours), median(base));
    return 0;
}
