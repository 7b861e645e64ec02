#include "catalog/catalogschema.h"

#include "catalog/catalogfiles.h"

#include <algorithm>

namespace catalogschema {

namespace {

using T = TFieldType;

TFieldDecl flag(const char *name, const char *label = nullptr)
{
    TFieldDecl f{QLatin1String(name), T::ftBoolean, 0, kFlag};
    if (label)
        f.label = QLatin1String(label);
    return f;
}

TFieldDecl field(const char *name, TFieldType type, int size = 0, unsigned traits = kPlain)
{
    return TFieldDecl{QLatin1String(name), type, size, traits};
}

} // namespace

QString tableFileName(const QString &table)
{
    return table + QStringLiteral(".DB");
}

QString blobFileName(const QString &table)
{
    return table + QStringLiteral(".MB");
}

QString TTableDecl::file() const
{
    return tableFileName(name);
}

QString TTableDecl::blobFile() const
{
    const bool memos = std::any_of(fields.begin(), fields.end(), [](const TFieldDecl &f) { return f.type == TFieldType::ftMemo; });
    return memos ? blobFileName(name) : QString();
}

// Reduces the declarations to name, type and size; labels, traits and widths matter only to the
// display. FILES declares 20 fields and stores 19, since Category is looked up.
QList<TFieldDef> TTableDecl::storeFields() const
{
    QList<TFieldDef> defs;
    for (const TFieldDecl &f : fields)
        if (!f.isLookup())
            defs << TFieldDef{f.name, f.type, f.size};
    return defs;
}

const QList<TTableDecl> &tables()
{
    static const QList<TTableDecl> decls = [] {
        TFieldDecl fileName = field("FileName", T::ftString, 120, kButton);
        fileName.displayWidth = 36;
        TFieldDecl category = field("Category", T::ftString, 24);
        category.lookupTable = kCategories;
        category.keyField = kFileCatID;
        category.lookupKey = kFileCatID;
        category.lookupResult = kFileCatName;
        return QList<TTableDecl>{
            {kFiles,
             {fileName, field("FileID", T::ftAutoInc), field("ORVDir", T::ftString, 17),
              field("FileCatID", T::ftInteger, 0, kRequired), category, flag("D10", "Delphi 1"),
              flag("D20", "Delphi 2"), flag("D30", "Delphi 3"), flag("D40", "Delphi 4"), flag("C10", "CBuilder 1"),
              flag("C30", "CBuilder 3"), flag("J10", "JBuilder 1"), field("FileVersion", T::ftString, 20),
              field("Created", T::ftDate, 0, kRequired), field("Changed", T::ftDate, 0, kRequired),
              field("FileSize", T::ftInteger, 0, kRequired), flag("Free"), flag("WithSource"),
              field("Description", T::ftMemo, 1, kHidden), field("Condition", T::ftString, 255, kHidden)},
             {{kByFileName, kFileName, true}}},
            // The authors of the current file, through its links.
            {kAuthors,
             {field("AuthorName", T::ftString, 80), field("AuthorID", T::ftAutoInc), field("URL", T::ftString, 100, kButton),
              field("PageTitle", T::ftString, 120), field("Contact", T::ftString, 40),
              field("Email", T::ftString, 80, kButton), field("SiteCatID", T::ftInteger), field("Property", T::ftMemo, 1)},
             {{QStringLiteral("ByAuthorID"), QStringLiteral("AuthorID"), false}},
             {kFilesAuthors, QStringLiteral("AuthorID")},
             true},
            // The links of the current file to its authors.
            {kFilesAuthors,
             {field("FileID", T::ftInteger), field("AuthorID", T::ftInteger)},
             {{QStringLiteral("ByFileID"), kFileID, false}},
             {kFiles, kFileID},
             true},
            {kCategories, {field("FileCatID", T::ftAutoInc), field("FileCatName", T::ftString, 40)}, {}, {}, true},
        };
    }();
    return decls;
}

const TTableDecl *table(const QString &name)
{
    const auto &all = tables();
    const auto it = std::find_if(all.begin(), all.end(),
                                 [&](const TTableDecl &t) { return t.name.compare(name, Qt::CaseInsensitive) == 0; });
    // The pointer leads into the static list, which is never changed after it is built, so callers
    // may keep it.
    return it == all.end() ? nullptr : &*it;
}

} // namespace catalogschema

void createCatalogTables(TStore *store)
{
    TStoreTransaction tx(store);
    for (const catalogschema::TTableDecl &t : catalogschema::tables())
        store->createTable(t.name, t.storeFields(), t.indexes);
    // Must follow the loop, because it reads the columns of FILES from the store. The tables are
    // still empty here, so it sets no statistics.
    createCatalogIndexes(store);
    tx.commit();
}

std::optional<TFlagMaskDef> catalogFlagMask(const QStringList &filesColumns)
{
    using namespace catalogschema;
    // Returns the name as the store spells it, so the mask refers to the real column: a table with
    // "d10" gives "d10" for the declared "D10". Empty when there is no such column.
    auto column = [&](const QString &name) {
        for (const QString &c : filesColumns)
            if (c.compare(name, Qt::CaseInsensitive) == 0)
                return c;
        return QString();
    };
    TFlagMaskDef def;
    def.table = kFiles;
    // table() cannot return nullptr here, as FILES is one of the declared tables.
    for (const TFieldDecl &f : table(kFiles)->fields)
        if (f.traits & kFlag)
            if (const QString c = column(f.name); !c.isEmpty())
                def.flags << c;
    // May stay empty: a missing category column does not prevent a mask, unlike a missing file
    // name.
    def.group = column(kFileCatID);
    def.order = column(kFileName);
    def.orderNoCase = true;   // as "ByFileName" orders
    if (def.flags.isEmpty() || def.order.isEmpty())
        return std::nullopt;
    return def;
}

void createCatalogIndexes(TStore *store, const TStore::Progress &progress, bool masksFilled)
{
    using namespace catalogschema;
    TStoreTransaction tx(store);
    // A catalog from elsewhere may lack a table or a field: what needs it is left out.
    QStringList columns;
    if (store->hasTable(kFiles))
        for (const TFieldDef &f : store->tableFields(kFiles))
            columns << f.name;
    auto has = [&](const char *name) { return columns.contains(QLatin1String(name), Qt::CaseInsensitive); };
    // A filter on a category reads that category's files in name order, however few
    // there are: no walk through the names of all the others.
    const bool byCategory = has("FileCatID") && has("FileName");
    if (byCategory)
        store->exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3, %4 COLLATE NOCASE)")
                        .arg(TStore::quoteIdentifier(kByCategoryIndex), TStore::quoteIdentifier(kFiles),
                             TStore::quoteIdentifier(kFileCatID), TStore::quoteIdentifier(kFileName)));
    // A filter on flags that few files have reads just those files.
    const auto mask = catalogFlagMask(columns);
    const QString description = QStringLiteral("Description");
    const bool textIndex = has("Description") && !store->hasTextIndex(kFiles, description);
    // Filling the masks and the description index each walk the files once: one count over
    // both, so that it only grows.
    const int parts = int(mask && !masksFilled) + int(textIndex);
    auto part = [&](int index) -> TStore::Progress {
        if (!progress)
            return {};
        return [&progress, index, parts](qint64 done, qint64 total) { progress(index * total + done, parts * total); };
    };
    if (mask)
        TFlagMask::create(store, *mask, masksFilled, part(0));
    if (textIndex)
        store->createTextIndex(kFiles, description, part(parts - 1));
    // A file deleted or edited by the user (Prepare among the edits) makes the store differ
    // from the published catalog: what is new is then told against the published one.
    if (!columns.isEmpty()) {
        QStringList own = columns;
        own.removeAll(TFlagMask::column());
        store->markChanges(kFiles, own, QLatin1String(kEditedKey));
    }
    // Statistics from the counts rather than from ANALYZE's walk over every index: the
    // same catalog size always gives the same plans. The category index is chosen
    // whenever a filter names a category; names are as good as unique.
    auto count = [&](const QString &table) {
        TQuery q(store, QStringLiteral("SELECT count(*) FROM %1").arg(TStore::quoteIdentifier(table)));
        return q->step() ? q->int64(0) : 0;
    };
    const qint64 rows = columns.isEmpty() ? 0 : count(kFiles);
    if (rows > 0 && byCategory && store->hasTable(kCategories)) {
        const qint64 categories = std::max<qint64>(1, count(kCategories));
        store->setIndexStatistics(kFiles, kFiles + u'_' + kByFileName, {rows, 1});
        store->setIndexStatistics(kFiles, kByCategoryIndex, {rows, (rows + categories - 1) / categories, 1});
    }
    store->setMeta(QStringLiteral("layout"), QLatin1String(kCatalogLayout));
    tx.commit();
}

bool catalogIndexesMissing(const QHash<QString, QString> &meta)
{
    // A store without the entry yields an empty string, which differs from the mark and so counts
    // as lacking them. The test is for equality, not order: any other layout value counts as
    // lacking them too.
    return meta.value(QStringLiteral("layout")) != QLatin1String(kCatalogLayout);
}
