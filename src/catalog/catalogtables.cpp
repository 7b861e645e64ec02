/*
 * Turns the catalog schema's declarations into four configured tables and opens and closes them as
 * one set. The constructor binds each declared name to a member table, adds the fields and wires
 * the chain in which Table5 follows Table1 through DataSource1 and Table4 follows Table5 through
 * DataSource3. It opens nothing. Opening hands one shared database to the tables, and close()
 * takes it back once all four are closed. Messages from opening gather in m_warnings until
 * takeWarnings() hands them over.
 */
#include "catalog/catalogtables.h"

#include "catalog/catalogschema.h"
#include "catalog/import.h"
#include "db/session.h"
#include "db/store.h"

namespace {

// The fields of a table from its declaration, in the declared order; lookups are bound to
// the table they look in once that is known.
void declareFields(TTable &t, const catalogschema::TTableDecl &decl, const QHash<QString, TTable *> &byName)
{
    using namespace catalogschema;
    for (const TFieldDecl &d : decl.fields) {
        TField *f = t.addField(std::make_unique<TField>(d.name, d.type, d.size));
        if (!d.label.isEmpty())
            f->setDisplayLabel(d.label);
        // Buttons and flags share the tag -1; only flags also get the Yes;No texts below, so the
        // tag alone does not tell the two apart.
        if (d.traits & (kButton | kFlag))
            f->setTag(-1);
        if (d.traits & kFlag)
            f->setDisplayValues(QStringLiteral("Yes;No"));
        if (d.traits & kHidden)
            f->setVisible(false);
        if (d.traits & kRequired)
            f->setRequired(true);
        if (d.displayWidth > 0)
            f->setDisplayWidth(d.displayWidth);
        // The target may be a table the constructor's loop has not reached yet: byName holds the
        // addresses of all four members before the first field is declared.
        if (d.isLookup())
            f->setLookup(byName.value(d.lookupTable), d.keyField, d.lookupKey, d.lookupResult);
    }
}

} // namespace

TCatalogTables::TCatalogTables(const QString &folder)
    : m_folder(folder)
{
    using namespace catalogschema;
    const QHash<QString, TTable *> byName{{kFiles, &Table1}, {kAuthors, &Table4}, {kFilesAuthors, &Table5},
                                          {kCategories, &Table6}};
    // The sources the details follow their masters through.
    const QHash<QString, TDataSource *> sourceOf{{kFiles, &DataSource1}, {kFilesAuthors, &DataSource3}};
    for (const TTableDecl &decl : tables()) {
        // Every name that tables() declares must be a key of byName: value() gives null for any
        // other, and the next line uses the pointer.
        TTable *t = byName.value(decl.name);
        t->setDatabaseName(folder);
        t->setTableName(decl.file());
        t->setReadOnly(decl.readOnly);
        // FILESAUT's two numbers come from the store as they are.
        if (decl.name != kFilesAuthors)
            declareFields(*t, decl, byName);
        if (!decl.link.master.isEmpty()) {
            // One field list serves both sides of the link, as the detail's index and as the
            // master's fields, so the linking columns carry the same names in both tables.
            t->setIndexFieldNames(decl.link.fields);
            t->setMasterSource(sourceOf.value(decl.link.master));
            t->setMasterFields(decl.link.fields);
        }
    }

    Table1.setIndexName(kByFileName);

    // These lookups come after the loop because declareFields() creates the field objects they
    // find. Table5 has no such pointers, since no fields are declared for it.
    auto f1 = [this](const char *name) { return Table1.findField(QLatin1String(name)); };
    Table1FileName = f1("FileName");
    Table1FileID = f1("FileID");
    Table1ORVDir = f1("ORVDir");
    Table1FileCatID = f1("FileCatID");
    Table1Category = f1("Category");
    Table1D10 = f1("D10");
    Table1D20 = f1("D20");
    Table1D30 = f1("D30");
    Table1D40 = f1("D40");
    Table1C10 = f1("C10");
    Table1C30 = f1("C30");
    Table1J10 = f1("J10");
    Table1FileVersion = f1("FileVersion");
    Table1Created = f1("Created");
    Table1Changed = f1("Changed");
    Table1FileSize = f1("FileSize");
    Table1Free = f1("Free");
    Table1WithSource = f1("WithSource");
    Table1Description = f1("Description");
    Table1Condition = f1("Condition");
    auto f4 = [this](const char *name) { return Table4.findField(QLatin1String(name)); };
    Table4AuthorName = f4("AuthorName");
    Table4AuthorID = f4("AuthorID");
    Table4URL = f4("URL");
    Table4PageTitle = f4("PageTitle");
    Table4Contact = f4("Contact");
    Table4Email = f4("Email");
    Table4SiteCatID = f4("SiteCatID");
    Table4Property = f4("Property");
    Table6FileCatID = Table6.findField(QStringLiteral("FileCatID"));
    Table6FileCatName = Table6.findField(QStringLiteral("FileCatName"));
}

TCatalogTables::~TCatalogTables()
{
    // Closing here happens while the data sources still exist; as later members they would be
    // destroyed before the tables that follow their masters through them.
    close();
}

void TCatalogTables::close()
{
    // Details first: their master links point into the tables closed after them.
    Table4.close();
    Table5.close();
    Table1.close();
    Table6.close();
    for (TTable *t : {&Table1, &Table4, &Table5, &Table6})
        t->setDatabase(nullptr);
}

void TCatalogTables::open(TStoreLook look)
{
    // Table1 alone decides whether the set counts as open.
    if (isOpen())
        return;
    open(openCatalogFolder(m_folder, nullptr, &m_warnings, m_searchIndexes, look));
}

void TCatalogTables::refreshDetails()
{
    if (!isOpen())
        return;
    // Table4 follows Table5, so it closes first and opens last, when its master has its new rows.
    // Table1 is left alone.
    Table4.close();
    Table5.close();
    Table5.open();
    Table4.open();
}

void TCatalogTables::setFolder(const QString &folder)
{
    m_folder = folder;
    for (TTable *t : {&Table1, &Table4, &Table5, &Table6})
        if (!t->active())
            t->setDatabaseName(folder);
}

void TCatalogTables::open(std::shared_ptr<TDatabase> db)
{
    // A table that is already active keeps the database it reads.
    for (TTable *t : {&Table1, &Table4, &Table5, &Table6})
        if (!t->active())
            t->setDatabase(db);
    // The four read the same store: one read transaction instead of one per statement
    // (each takes and drops the store's locks).
    const TStoreRead read(db->store());
    Table1.open();
    Table4.open();
    Table5.open();
    Table6.open();
}

QStringList TCatalogTables::takeWarnings()
{
    QStringList w;
    // The swap leaves m_warnings empty, so a second call returns an empty list.
    w.swap(m_warnings);
    return w;
}
