// libFuzzer target for filter expressions. The input is an expression; it is parsed, turned
// into SQL and run on a small catalog, and every record the store lets through must pass
// the engine's own evaluation of the same expression (the two must never disagree).
#include "catalog/catalogfiles.h"
#include "catalog/catalogschema.h"
#include "catalog/catalogtables.h"
#include "db/filterexpr.h"
#include "db/session.h"
#include "db/store.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QTemporaryDir *g_dir;
TCatalogTables *g_tables;

void makeCatalog(const QString &dir)
{
    auto store = TStore::open(catalogfiles::storePath(dir), true);
    createCatalogTables(store.get());
    const QList<TFieldDef> files = catalogStoreSchema()[0].fields;
    store->insertRow(QStringLiteral("FILESCAT"), catalogStoreSchema()[3].fields, {1, QStringLiteral("One")});
    for (int i = 0; i < 24; ++i) {
        std::vector<QVariant> row;
        for (const TFieldDef &f : files) {
            // Well-formed values of each field's kind, a quarter of them blank.
            const int pick = (i + int(row.size())) % 4;
            QVariant v;
            if (pick != 0) {
                if (f.type == TFieldType::ftBoolean)
                    v = pick != 2;
                else if (isTextType(f.type))
                    v = QStringLiteral("t%1").arg(i * pick);
                else if (isDateTimeType(f.type))
                    v = QStringLiteral("2000-01-%1").arg(1 + (i * pick) % 28, 2, 10, QLatin1Char('0'));
                else
                    v = (pick == 2 ? -1 : 1) * i;
            }
            if (f.name == u"FileName")
                v = QStringLiteral("file%1").arg(i);
            row.push_back(v);
        }
        store->insertRow(QStringLiteral("FILES"), files, row);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    g_dir = new QTemporaryDir;
    makeCatalog(g_dir->path());
    g_tables = new TCatalogTables(g_dir->path());
    g_tables->open();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const QString expr = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    TTable &t = g_tables->Table1;
    try {
        t.setFiltered(false);
        t.setFilter(expr);
        t.setFiltered(true);
    } catch (const EDatabaseError &) {
        if (t.filtered())
            std::abort();   // a refused expression must leave the filter off
        return 0;
    }
    qint64 seen = 0;
    for (t.first(); !t.eof(); t.next())
        ++seen;
    if (seen != t.recordCount())
        std::abort();
    // The store's verdict against the engine's own evaluation, record by record.
    auto expression = TFilterExpr::parse(expr);
    t.setFiltered(false);
    qint64 passing = 0;
    for (t.first(); !t.eof(); t.next()) {
        const bool passes = expression.evaluate([&](const QString &name) {
            TField *f = t.findField(name);
            return f ? f->value() : QVariant();
        });
        passing += passes ? 1 : 0;
    }
    if (passing != seen)
        std::abort();
    return 0;
}
