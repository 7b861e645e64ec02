// libFuzzer target for the catalog import: the input (in the reader target's format, a table
// file and its blob file) becomes FILES.DB/FILES.MB of a catalog folder, which is imported
// into a store and opened. Failures must be clean errors and leave no half-built store.
#include "db/catalog.h"
#include "db/import.h"
#include "db/session.h"
#include "db/store.h"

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

void write(const QString &path, const char *data, size_t size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    f.write(data, qint64(size));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("orv.paradox.*=false\norvbrow.import=false"));
    g_dir = new QTemporaryDir;
    qputenv("ORVBROW_ALIAS_ORVALIS", g_dir->path().toLocal8Bit());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    size_t dbSize = size_t(data[0]) | (size_t(data[1]) << 8) | (size_t(data[2]) << 16) | (size_t(data[3]) << 24);
    data += 4;
    size -= 4;
    if (dbSize > size)
        dbSize = size;
    const QString dir = g_dir->path();
    write(dir + QStringLiteral("/FILES.DB"), reinterpret_cast<const char *>(data), dbSize);
    write(dir + QStringLiteral("/FILES.MB"), reinterpret_cast<const char *>(data + dbSize), size - dbSize);
    const QString store = TStore::pathForFolder(dir);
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
    TSession::instance().releaseUnused();
    return 0;
}
