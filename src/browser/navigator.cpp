/*
 * Moves the files table to a record by name and carries the user's place across a reopening of the
 * catalog. Lookups by name go through seek, which works on the table as currently filtered.
 * remember must run before the reopening and restore after it, since m_remembered is all that
 * links the two.
 */
#include "browser/navigator.h"

#include "catalog/catalogschema.h"
#include "catalog/catalogsession.h"
#include "catalog/catalogtables.h"
#include "db/store.h"

TNavigator::TNavigator(TCatalogSession &session, TCatalogFilter &filter, QObject *parent)
    : QObject(parent), m_session(session), m_filter(filter)
{
}

bool TNavigator::seek(const QString &fileName)
{
    TCatalogTables &t = m_session.tables();
    TTable &files = t.Table1;
    files.setKey();
    t.Table1FileName->setAsString(fileName);
    files.gotoNearest();
    // gotoNearest settles on a neighbour when the name is missing, so only comparing the names
    // tells a hit from a near miss. A miss still moves the current record.
    return !files.eof() && !files.isEmpty() && t.Table1FileName->asString().compare(fileName, Qt::CaseInsensitive) == 0;
}

QString TNavigator::goToFile(const QString &fileName)
{
    using A = TCatalogSession::TActivity;
    // The tables are the user's while nothing but an update runs (it reads and writes files
    // of its own until the swap).
    if (m_session.activity() != A::Idle && m_session.activity() != A::Updating && m_session.activity() != A::Indexing)
        return QStringLiteral("The window is busy; try again when its work has ended.");
    TCatalogTables &t = m_session.tables();
    TTable &files = t.Table1;
    if (!files.active())
        return QStringLiteral("The catalog is not open.");
    if (seek(fileName))
        return QString();
    // Hidden by the filter, or not in the catalog at all (one another update replaced)? One
    // look-up through the names' index.
    bool held = false;
    {
        // Asks the store directly, past the table's filter, so that a name the catalog lacks
        // leaves the user's filter as it was. The block ends the query before showAll changes what
        // is shown.
        TQuery q(files.database()->store(), QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ? COLLATE NOCASE LIMIT 1")
                                                .arg(TStore::quoteIdentifier(catalogschema::kFiles),
                                                     TStore::quoteIdentifier(catalogschema::kFileName)));
        q->bind(1, fileName);
        held = q->step();
    }
    if (held) {
        m_filter.showAll();
        if (seek(fileName))
            return QString();
    }
    return QStringLiteral("%1 is not in the catalog the window shows.").arg(fileName);
}

void TNavigator::remember(const QString &caption)
{
    TCatalogTables &t = m_session.tables();
    TTable &files = t.Table1;
    m_remembered.choices = m_filter.choices();
    // A closed or empty table is remembered as an empty name, which restore takes as no file to
    // look for.
    m_remembered.current = files.active() && !files.isEmpty() ? t.Table1FileName->asString() : QString();
    m_remembered.filter = files.filter();
    m_remembered.caption = caption;
}

std::optional<QString> TNavigator::restore()
{
    TTable &files = m_session.tables().Table1;
    m_filter.choose(m_remembered.choices);
    const QString &current = m_remembered.current;
    // The failed seek has left the table on some neighbouring file; the first one is shown
    // instead.
    if (!current.isEmpty() && !seek(current))
        files.first();
    // The same choices can give another filter in the new catalog, and the old caption would then
    // describe the wrong files.
    if (files.filter() == m_remembered.filter)
        return m_remembered.caption;
    return std::nullopt;
}

std::optional<TComponentFile> TNavigator::currentFile() const
{
    TCatalogTables &t = m_session.tables();
    // A record with a blank name counts as no file.
    if (!t.Table1.active() || t.Table1.isEmpty() || t.Table1FileName->asString().isEmpty())
        return std::nullopt;
    return TComponentFile::fromRecord(t.Table1FileID->asInteger(), t.Table1FileName->asString(), t.Table1ORVDir->asString(),
                                      t.Table1FileVersion->asString(), t.Table1Changed->value().toDate(),
                                      t.Table1Created->value().toDate(), t.Table1FileSize->asInteger());
}
