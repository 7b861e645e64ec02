/*
 * Counts facets on a worker's thread, one run for each request, and brings the result back to the
 * window's thread by signal. A new request cancels the run before it, empties the current counts
 * and takes the next number; a result is kept only while its number is still the latest.
 */
#include "browser/filtercounts.h"

#include "catalog/catalogsession.h"
#include "catalog/catalogtables.h"
#include "db/store.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCounts, "orvbrow.window.counts")

TFilterCounts::TFilterCounts(TCatalogSession &session, QObject *parent) : QObject(parent), m_session(session) {}

TFilterCounts::~TFilterCounts()
{
    if (m_work)
        m_work->cancel();
    m_runner.waitForBodies(std::chrono::seconds(10));
}

void TFilterCounts::recount(const TFacetFilter &filter)
{
    const quint64 asked = ++m_asked;
    if (m_work) {
        m_work->disconnect(this);
        m_work->cancel();
    }
    // m_current is emptied before the signal, so a slot that reads current() sees none, and a
    // second request in a row emits nothing.
    if (std::exchange(m_current, std::nullopt))
        emit dropped();
    TCatalogTables &t = m_session.tables();
    if (!t.isOpen())
        return;
    // Its own connection to the file the tables read: the tables' work goes on beside it.
    const QString store = t.database()->store()->path();
    auto result = std::make_shared<TFacets>();
    m_work = m_runner.start(QStringLiteral("counts"), [store, filter, result](TWorkControl &control) {
        const auto s = TStore::openForReading(store);
        // A run cancelled while the file was being opened ends here, before the count begins.
        control.checkCancelled();
        *result = countFacets(s.get(), filter);
    });
    connect(m_work, &TWork::finished, this, [this, asked, result, work = m_work.data()] {
        if (asked != m_asked)
            return;   // another filter was asked for meanwhile
        if (work->outcome() != TWork::TOutcome::Done) {
            if (work->outcome() == TWork::TOutcome::Failed)
                qCInfo(lcCounts) << "the counts are not shown:" << work->errorMessage();
            return;
        }
        m_current = *result;
        emit counted(*result);
    });
}
