/*
 * Declares the fields and links of the four catalog tables and builds the matching store: tables,
 * indexes, flag mask, text index and planner statistics. The links form a chain: a move in Table1
 * reaches Table5 through DataSource1 by FileID, and Table5 reaches Table4 through DataSource3 by
 * AuthorID. Table6 stands apart and supplies the category names. Field names, kinds and sizes
 * appear both in the constructor and in catalogStoreSchema(), so a change to one needs the same
 * change in the other.
 */
#include "db/catalog.h"

#include "db/flagmask.h"
#include "db/session.h"

namespace {

// The table owns the field; the pointer returned is borrowed and is what the Table… members keep.
// The order of these calls is the order of the table's fields.
TField *declare(TTable &t, const char *name, TFieldType type, int size = 0)
{
    return t.addField(std::make_unique<TField>(QLatin1String(name), type, size));
}

TField *flag(TTable &t, const char *name, const char *label = nullptr)
{
    TField *f = declare(t, name, TFieldType::ftBoolean);
    if (label)
        f->setDisplayLabel(QLatin1String(label));
    f->setTag(-1);
    f->setDisplayValues(QStringLiteral("Yes;No"));
    return f;
}

} // namespace

TCatalogTables::TCatalogTables(const QString &alias)
{
    // Set on all four alike, because open() asks the session for Table1's database only and reads
    // the other three under that store's read transaction.
    for (TTable *t : {&Table1, &Table4, &Table5, &Table6})
        t->setDatabaseName(alias);

    Table1.setTableName(QStringLiteral("FILES.DB"));
    Table1.setIndexName(QStringLiteral("ByFileName"));
    Table1FileName = declare(Table1, "FileName", TFieldType::ftString, 120);
    Table1FileName->setTag(-1);
    Table1FileName->setDisplayWidth(36);
    Table1FileID = declare(Table1, "FileID", TFieldType::ftAutoInc);
    Table1ORVDir = declare(Table1, "ORVDir", TFieldType::ftString, 17);
    Table1FileCatID = declare(Table1, "FileCatID", TFieldType::ftInteger);
    Table1FileCatID->setRequired(true);
    Table1Category = declare(Table1, "Category", TFieldType::ftString, 24);
    // Category has no column in the store and so is absent from catalogStoreSchema(). Its text is
    // the FileCatName of the Table6 record whose FileCatID equals this file's, which is why Table6
    // belongs to the same set of tables.
    Table1Category->setLookup(&Table6, QStringLiteral("FileCatID"), QStringLiteral("FileCatID"),
                              QStringLiteral("FileCatName"));
    Table1D10 = flag(Table1, "D10", "Delphi 1");
    Table1D20 = flag(Table1, "D20", "Delphi 2");
    Table1D30 = flag(Table1, "D30", "Delphi 3");
    Table1D40 = flag(Table1, "D40", "Delphi 4");
    Table1C10 = flag(Table1, "C10", "CBuilder 1");
    Table1C30 = flag(Table1, "C30", "CBuilder 3");
    Table1J10 = flag(Table1, "J10", "JBuilder 1");
    Table1FileVersion = declare(Table1, "FileVersion", TFieldType::ftString, 20);
    Table1Created = declare(Table1, "Created", TFieldType::ftDate);
    Table1Created->setRequired(true);
    Table1Changed = declare(Table1, "Changed", TFieldType::ftDate);
    Table1Changed->setRequired(true);
    Table1FileSize = declare(Table1, "FileSize", TFieldType::ftInteger);
    Table1FileSize->setRequired(true);
    Table1Free = flag(Table1, "Free");
    Table1WithSource = flag(Table1, "WithSource");
    Table1Description = declare(Table1, "Description", TFieldType::ftMemo, 1);
    Table1Description->setVisible(false);
    Table1Condition = declare(Table1, "Condition", TFieldType::ftString, 255);
    Table1Condition->setVisible(false);

    Table4.setTableName(QStringLiteral("AUTHORS.DB"));
    Table4.setReadOnly(true);
    Table4.setIndexFieldNames(QStringLiteral("AuthorID"));
    // DataSource3 stands on Table5, itself a detail of Table1, so the author shown follows the
    // file in two steps.
    Table4.setMasterSource(&DataSource3);
    Table4.setMasterFields(QStringLiteral("AuthorID"));
    Table4AuthorName = declare(Table4, "AuthorName", TFieldType::ftString, 80);
    Table4AuthorID = declare(Table4, "AuthorID", TFieldType::ftAutoInc);
    Table4URL = declare(Table4, "URL", TFieldType::ftString, 100);
    Table4URL->setTag(-1);
    Table4PageTitle = declare(Table4, "PageTitle", TFieldType::ftString, 120);
    Table4Contact = declare(Table4, "Contact", TFieldType::ftString, 40);
    Table4Email = declare(Table4, "Email", TFieldType::ftString, 80);
    Table4Email->setTag(-1);
    Table4SiteCatID = declare(Table4, "SiteCatID", TFieldType::ftInteger);
    Table4Property = declare(Table4, "Property", TFieldType::ftMemo, 1);

    Table5.setTableName(QStringLiteral("FILESAUT.DB"));
    Table5.setReadOnly(true);
    Table5.setIndexFieldNames(QStringLiteral("FileID"));
    Table5.setMasterSource(&DataSource1);
    Table5.setMasterFields(QStringLiteral("FileID"));

    Table6.setTableName(QStringLiteral("FILESCAT.DB"));
    Table6.setReadOnly(true);
    Table6FileCatID = declare(Table6, "FileCatID", TFieldType::ftAutoInc);
    Table6FileCatName = declare(Table6, "FileCatName", TFieldType::ftString, 40);
}

TCatalogTables::~TCatalogTables()
{
    // Members are destroyed in reverse order, the data sources before the tables. Closing here
    // happens while every link still has both its ends.
    close();
}

void TCatalogTables::close()
{
    // Details first: their master links point into the tables closed after them.
    Table4.close();
    Table5.close();
    Table1.close();
    Table6.close();
}

void TCatalogTables::open()
{
    // The four read the same store: one read transaction instead of one per statement
    // (each takes and drops the store's locks).
    const auto db = TSession::instance().openDatabase(Table1.databaseName());
    // Declared after db, so the read ends before db lets go of the store it reads.
    const TStoreRead read(db->store());
    Table1.open();
    Table4.open();
    Table5.open();
    Table6.open();
}

const QList<TCatalogTableDef> &catalogStoreSchema()
{
    using T = TFieldType;
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // The flag on ByFileName makes it ignore case, and catalogFlagMask() and FILES_ByCategory have
    // to order names the same way.
    static const QList<TCatalogTableDef> schema = {
        {QStringLiteral("FILES"),
         {{QStringLiteral("FileName"), T::ftString, 120}, {QStringLiteral("FileID"), T::ftAutoInc, 0},
          {QStringLiteral("ORVDir"), T::ftString, 17}, {QStringLiteral("FileCatID"), T::ftInteger, 0},
          {QStringLiteral("D10"), T::ftBoolean, 0}, {QStringLiteral("D20"), T::ftBoolean, 0},
          {QStringLiteral("D30"), T::ftBoolean, 0}, {QStringLiteral("D40"), T::ftBoolean, 0},
          {QStringLiteral("C10"), T::ftBoolean, 0}, {QStringLiteral("C30"), T::ftBoolean, 0},
          {QStringLiteral("J10"), T::ftBoolean, 0}, {QStringLiteral("FileVersion"), T::ftString, 20},
          {QStringLiteral("Created"), T::ftDate, 0}, {QStringLiteral("Changed"), T::ftDate, 0},
          {QStringLiteral("FileSize"), T::ftInteger, 0}, {QStringLiteral("Free"), T::ftBoolean, 0},
          {QStringLiteral("WithSource"), T::ftBoolean, 0}, {QStringLiteral("Description"), T::ftMemo, 1},
          {QStringLiteral("Condition"), T::ftString, 255}},
         {{QStringLiteral("ByFileName"), QStringLiteral("FileName"), true}}},
        {QStringLiteral("AUTHORS"),
         {{QStringLiteral("AuthorName"), T::ftString, 80}, {QStringLiteral("AuthorID"), T::ftAutoInc, 0},
          {QStringLiteral("URL"), T::ftString, 100}, {QStringLiteral("PageTitle"), T::ftString, 120},
          {QStringLiteral("Contact"), T::ftString, 40}, {QStringLiteral("Email"), T::ftString, 80},
          {QStringLiteral("SiteCatID"), T::ftInteger, 0}, {QStringLiteral("Property"), T::ftMemo, 1}},
         {{QStringLiteral("ByAuthorID"), QStringLiteral("AuthorID"), false}}},
        {QStringLiteral("FILESAUT"),
         {{QStringLiteral("FileID"), T::ftInteger, 0}, {QStringLiteral("AuthorID"), T::ftInteger, 0}},
         {{QStringLiteral("ByFileID"), QStringLiteral("FileID"), false}}},
        {QStringLiteral("FILESCAT"),
         {{QStringLiteral("FileCatID"), T::ftAutoInc, 0}, {QStringLiteral("FileCatName"), T::ftString, 40}},
         {}},
    };
    return schema;
}

void createCatalogTables(TStore *store)
{
    // Tables and indexes are committed together. createCatalogIndexes() opens a TStoreTransaction
    // of its own inside this one, so the two must nest.
    TStoreTransaction tx(store);
    for (const TCatalogTableDef &t : catalogStoreSchema())
        store->createTable(t.name, t.fields, t.indexes);
    createCatalogIndexes(store);
    tx.commit();
}

std::optional<TFlagMaskDef> catalogFlagMask(const QStringList &filesColumns)
{
    // Gives back the spelling the store uses, not the one asked for: asking for "FileName" in a
    // table with "FILENAME" returns "FILENAME". A column the table lacks gives an empty string.
    auto column = [&](const char *name) {
        for (const QString &c : filesColumns)
            if (c.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return c;
        return QString();
    };
    TFlagMaskDef def;
    def.table = QStringLiteral("FILES");
    // The flags go in by this fixed order, whatever the order of the table's columns. A table
    // without J10 and Free gives a mask of seven flags.
    for (const char *flag : {"D10", "D20", "D30", "D40", "C10", "C30", "J10", "Free", "WithSource"})
        if (const QString c = column(flag); !c.isEmpty())
            def.flags << c;
    // The category may stay empty; only the file name and at least one flag are required below.
    def.group = column("FileCatID");
    def.order = column("FileName");
    def.orderNoCase = true;   // as "ByFileName" orders
    if (def.flags.isEmpty() || def.order.isEmpty())
        return std::nullopt;
    return def;
}

void createCatalogIndexes(TStore *store, const TStore::Progress &progress, bool masksFilled)
{
    // Every step below either checks for what it needs or can be repeated, so the function also
    // brings an older store up to date.
    TStoreTransaction tx(store);
    const QString files = QStringLiteral("FILES");
    // A catalog from elsewhere may lack a table or a field: what needs it is left out.
    QStringList columns;
    if (store->hasTable(files))
        for (const TFieldDef &f : store->tableFields(files))
            columns << f.name;
    auto has = [&](const char *name) { return columns.contains(QLatin1String(name), Qt::CaseInsensitive); };
    // A filter on a category reads that category's files in name order, however few
    // there are: no walk through the names of all the others.
    const bool byCategory = has("FileCatID") && has("FileName");
    // The name column ignores case like ByFileName. With plain comparison the index could not
    // deliver a category's files in the order the program shows, and they would have to be sorted.
    if (byCategory)
        store->exec(QStringLiteral("CREATE INDEX IF NOT EXISTS \"FILES_ByCategory\" ON \"FILES\" (\"FileCatID\","
                                   " \"FileName\" COLLATE NOCASE)"));
    // A filter on flags that few files have reads just those files.
    if (const auto mask = catalogFlagMask(columns))
        TFlagMask::create(store, *mask, masksFilled, progress);
    // The check keeps a repeated call from building the text index again, one of the longest parts
    // of the work.
    if (has("Description") && !store->hasTextIndex(files, QStringLiteral("Description")))
        store->createTextIndex(files, QStringLiteral("Description"), progress);
    // Statistics from the counts rather than from ANALYZE's walk over every index: the
    // same catalog size always gives the same plans. The category index is chosen
    // whenever a filter names a category; names are as good as unique.
    auto count = [&](const char *table) {
        TQuery q(store, QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table)));
        return q->step() ? q->int64(0) : 0;
    };
    // An empty column list also covers a store without FILES, where the count itself would fail.
    const qint64 rows = columns.isEmpty() ? 0 : count("FILES");
    if (rows > 0 && byCategory && store->hasTable(QStringLiteral("FILESCAT"))) {
        // An empty FILESCAT counts as one category, which keeps the division below from dividing
        // by zero.
        const qint64 categories = std::max<qint64>(1, count("FILESCAT"));
        // The numbers follow SQLite's statistics: first the rows of the index, then the rows
        // expected for one value of each further leading column. Names therefore get 1. For
        // categories the average is rounded up: 10000 files in 30 categories give (10000 + 29) /
        // 30 = 334.
        store->setIndexStatistics(files, QStringLiteral("FILES_ByFileName"), {rows, 1});
        store->setIndexStatistics(files, QStringLiteral("FILES_ByCategory"),
                                  {rows, (rows + categories - 1) / categories, 1});
    }
    // Written last and in the same transaction, so a store that carries this layout has been
    // through every step above. It is written even when a table or field was absent, so such a
    // catalog is not taken up again at each opening.
    store->setMeta(QStringLiteral("layout"), QLatin1String(kCatalogLayout));
    tx.commit();
}

bool catalogIndexesMissing(const QHash<QString, QString> &meta)
{
    // A store without the entry gives an empty string here and so counts as lacking them, as does
    // any other layout, older or newer.
    return meta.value(QStringLiteral("layout")) != QLatin1String(kCatalogLayout);
}
