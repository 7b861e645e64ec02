// A small catalog store in a temporary folder, named by the "Orvalis" alias, and helpers to
// start the test programs like the real one.
#pragma once

#include "catalog/catalogfiles.h"
#include "catalog/catalogschema.h"
#include "catalog/catalogtables.h"
#include "db/dataset.h"
#include "db/session.h"
#include "db/store.h"

#include <QDate>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

struct TFileRow {
    QString name;
    int id = 0;
    int category = 1;
    QHash<QString, bool> flags;   // D10 ... WithSource; a flag not named stays blank
    QString description;
};

class TBrowserCatalog
{
public:
    TBrowserCatalog()
    {
        store = TStore::open(catalogfiles::storePath(dir.path()), true);
        createCatalogTables(store.get());
    }
    ~TBrowserCatalog()
    {
        store.reset();
    }

    void addCategory(int id, const QString &name) { insert("FILESCAT", {id, name}); }
    void addAuthor(int id, const QString &name)
    {
        insert("AUTHORS", {name, id, QStringLiteral("http://%1.example/").arg(name.toLower()), QVariant(), QVariant(),
                           QStringLiteral("%1@example.org").arg(name.toLower()), 1, QStringLiteral("about ") + name});
    }
    void link(int fileId, int authorId) { insert("FILESAUT", {fileId, authorId}); }
    void addFile(const TFileRow &f)
    {
        auto flag = [&f](const char *name) {
            const auto it = f.flags.find(QLatin1String(name));
            return it == f.flags.end() ? QVariant() : QVariant(*it);
        };
        insert("FILES", {f.name, f.id, QStringLiteral("dir%1").arg(f.id), f.category, flag("D10"), flag("D20"),
                         flag("D30"), flag("D40"), flag("C10"), flag("C30"), flag("J10"), QStringLiteral("1.0"),
                         QDate(2000, 1, 2), QDate(2000, 2, 3), 1000 + f.id, flag("Free"), flag("WithSource"),
                         f.description, QStringLiteral("condition of %1").arg(f.name)});
    }
    // Drops our own connection so the window opens the store as the program does.
    void done() { store.reset(); }

    QTemporaryDir dir;
    std::unique_ptr<TStore> store;

private:
    void insert(const char *table, const std::vector<QVariant> &values)
    {
        const catalogschema::TTableDecl *t = catalogschema::table(QLatin1String(table));
        store->insertRow(t->name, t->storeFields(), values);
    }
};

// The names of the records a dataset shows, from its first to its last; leaves it on the last.
inline QStringList namesInView(TDataSet &ds, const QString &field = QStringLiteral("FileName"))
{
    QStringList names;
    ds.first();
    while (!ds.eof()) {
        names << ds.fieldByName(field)->asString();
        ds.next();
    }
    return names;
}

// Waits until the work a command of the window started, if any, has ended.
template <typename Form>
void waitIdle(Form &form)
{
    QTRY_VERIFY_WITH_TIMEOUT(form.session().isIdle(), 60000);
}
