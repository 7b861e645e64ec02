// A small catalog store in a temporary folder, named by the "Orvalis" alias for the test.
#pragma once

#include "catalog/catalogfiles.h"
#include "catalog/catalogschema.h"
#include "catalog/catalogtables.h"
#include "db/session.h"
#include "db/store.h"
#include "db/table.h"
#include "../common/testcontrol.h"

#include <QDate>
#include <QTemporaryDir>
#include <functional>
#include <optional>

// Each unset optional, and a null name, goes into the store as a blank, which is not the same as
// false or an empty text.
struct FileRow {
    QString name;
    int id;
    int category;
    std::optional<bool> d30, free;   // the other flags stay blank
    QString description;
    QString orvDir = QStringLiteral("rx");
};

class CatalogFixture
{
public:
    CatalogFixture()
    {
        store = TStore::open(catalogfiles::storePath(dir.path()), true);
        createCatalogTables(store.get());
    }

    void addCategory(int id, const QString &name)
    {
        store->insertRow(QStringLiteral("FILESCAT"), fields("FILESCAT"), {id, name});
    }
    void addAuthor(int id, const QString &name, const QString &url = QString(), const QString &email = QString())
    {
        // Values go in by position, so they must follow the order of storeFields(); a field added
        // to the table's declaration needs its value here too.
        store->insertRow(QStringLiteral("AUTHORS"), fields("AUTHORS"),
                         {name, id, url, QVariant(), QVariant(), email, 1, QStringLiteral("memo of ") + name});
    }
    void link(int fileId, int authorId)
    {
        store->insertRow(QStringLiteral("FILESAUT"), fields("FILESAUT"), {fileId, authorId});
    }
    void addFile(const FileRow &f)
    {
        auto flag = [](std::optional<bool> b) { return b ? QVariant(*b) : QVariant(); };
        // Some values come from the id so that a test can predict them: id 7 gives 1007 and "cond
        // 7".
        store->insertRow(QStringLiteral("FILES"), fields("FILES"),
                         {f.name.isNull() ? QVariant() : QVariant(f.name), f.id, f.orvDir, f.category,
                          QVariant(), QVariant(), flag(f.d30), QVariant(), QVariant(), QVariant(), QVariant(),
                          QStringLiteral("1.0"), QDate(2000, 1, 2), QDate(2000, 2, 3), 1000 + f.id, flag(f.free),
                          QVariant(), f.description, QStringLiteral("cond %1").arg(f.id)});
    }
    // Drops our own connection so that the tables open the store as the program would.
    void done() { store.reset(); }

    // An unknown table name gives an empty list instead of an error.
    static QList<TFieldDef> fields(const char *table)
    {
        const catalogschema::TTableDecl *t = catalogschema::table(QLatin1String(table));
        return t ? t->storeFields() : QList<TFieldDef>{};
    }

    // Declared before the store, so destroyed after it: the store is closed by the time its folder
    // is removed.
    QTemporaryDir dir;
    // Null after done(), so records have to be added before that call.
    std::unique_ptr<TStore> store;
};

// "Prepare": every flag of the view that is not true becomes false, in one statement, as the
// session's work runs it.
inline void prepareFlags(TCatalogTables &cat, std::function<void(const TWorkProgress &)> progress = {})
{
    TTable &t = cat.Table1;
    std::vector<TField *> flags;
    for (int i = 0; i < t.fieldCount(); ++i)
        if (t.field(i)->dataType() == TFieldType::ftBoolean)
            flags.push_back(t.field(i));
    const auto job = t.beginStoreFalseFlags(flags);
    TTestControl control(std::move(progress));
    job->run(control);
    t.finishStoreFalseFlags(*job);
}
