// libFuzzer target for the catalog import: the input (in the reader target's format, a table
// file and its blob file) becomes FILES.DB/FILES.MB of a catalog folder, which is imported
// into a store and opened. Failures must be clean errors and leave no half-built store.
#include "catalog/catalogfiles.h"
#include "catalog/catalogschema.h"
#include "catalog/catalogtables.h"
#include "catalog/import.h"
#include "db/session.h"
#include "db/store.h"
#include "tableinput.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
QTemporaryDir *g_dir;

void write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    f.write(bytes);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("orv.paradox.*=false\norvbrow.import=false\norvbrow.store=false"));
    g_dir = new QTemporaryDir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TableInput in;
    if (!splitTableInput(data, size, &in))
        return 0;
    const QString dir = g_dir->path();
    write(dir + QStringLiteral("/FILES.DB"), in.db);
    write(dir + QStringLiteral("/FILES.MB"), in.mb);
    const QString store = catalogfiles::storePath(dir);
    QFile::remove(store);
    try {
        TCatalogImport::importCatalog(dir, store);
    } catch (const EDatabaseError &) {
        if (QFile::exists(store) || QFile::exists(store + QStringLiteral(".new")))
            std::abort();
        return 0;
    }
    try {
        // What arrived can be browsed, whatever fields the table had.
        TTable t;
        t.setDatabaseName(QStringLiteral("Orvalis"));
        t.setTableName(QStringLiteral("FILES.DB"));
        t.open();
        for (t.first(); !t.eof(); t.next())
            for (int i = 0; i < t.fieldCount(); ++i)
                (void)t.field(i)->asString();
        t.last();
        while (!t.bof())
            t.prior();
    } catch (const EDatabaseError &) {
    }
    return 0;
}
