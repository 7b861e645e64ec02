// Small stores of arbitrary field types for the record grid's tests: a
// temporary catalog folder named by the "Orvalis" alias, tables filled with
// rows, and tables opened with declared fields (labels, tags, visibility).
#pragma once

#include "db/table.h"
#include "db/datasource.h"
#include "db/session.h"
#include "db/store.h"

#include <QTemporaryDir>
#include <QVariant>

#include <functional>
#include <memory>

struct FieldSpec {
    QString name;
    TFieldType type = TFieldType::ftString;
    int size = 0;
    bool visible = true;
    int tag = 0;
    // size -1: a field without a store column (a lookup)
    std::function<void(TField *)> tweak = {}; // labels, formats, read-only, lookups
};

class GridStore
{
public:
    GridStore()
    {
        store = TStore::open(storePath(), true);
    }
    QString storePath() const { return dir.filePath(QStringLiteral("grid.sqlite")); }
    // The database the tables open, on the fixture's folder.
    std::shared_ptr<TDatabase> database()
    {
        store.reset();   // the tables open the store as the program would
        if (!m_db)
            m_db = TDatabase::open(QStringLiteral("Orvalis"), dir.path(), storePath());
        return m_db;
    }

    void addTable(const QString &name, const QList<TFieldDef> &defs, const QList<QVariantList> &rows,
                  const QList<TIndexDef> &indexes = {})
    {
        store->createTable(name, defs, indexes);
        for (const QVariantList &row : rows)
            store->insertRow(name, defs, std::vector<QVariant>(row.begin(), row.end()));
    }

    // Declares specs (in this order) on a new table object and opens it.
    std::unique_ptr<TTable> open(const QString &name, const QList<FieldSpec> &specs)
    {
        auto table = std::make_unique<TTable>();
        table->setDatabaseName(QStringLiteral("Orvalis"));
        table->setDatabase(database());
        table->setTableName(name + QStringLiteral(".DB"));
        for (const FieldSpec &s : specs) {
            TField *f = table->addField(std::make_unique<TField>(s.name, s.type, std::max(0, s.size)));
            f->setVisible(s.visible);
            f->setTag(s.tag);
            if (s.tweak)
                s.tweak(f);
        }
        table->open();
        return table;
    }

    QTemporaryDir dir;
    std::unique_ptr<TStore> store;

private:
    std::shared_ptr<TDatabase> m_db;
};

// One table with one record, the common case.
struct OneTable {
    OneTable(const QList<FieldSpec> &specs, const QList<QVariantList> &rows)
    {
        QList<TFieldDef> defs;
        for (const FieldSpec &s : specs)
            if (s.size >= 0)
                defs.append({s.name, s.type, s.size});
        db.addTable(QStringLiteral("T"), defs, rows);
        table = db.open(QStringLiteral("T"), specs);
        source.setDataSet(table.get());
    }
    ~OneTable()
    {
        source.setDataSet(nullptr);
        table.reset();
    }

    GridStore db;
    std::unique_ptr<TTable> table;
    TDataSource source;
};
