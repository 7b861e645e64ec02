// The counts beside the filter's choices, kept current: counted off the window's thread for
// the filter the window shows, dropped the moment they no longer hold (another filter, a
// reopened catalog, a deleted file, Prepare), and told when new ones have come.
#pragma once

#include "catalog/facets.h"
#include "db/work.h"

#include <QObject>
#include <QPointer>
#include <optional>

class TCatalogSession;

class TFilterCounts : public QObject
{
    Q_OBJECT

public:
    explicit TFilterCounts(TCatalogSession &session, QObject *parent = nullptr);
    ~TFilterCounts() override;

    // Counts for this filter from now on; the counting under way, if any, is dropped.
    void recount(const TFacetFilter &filter);
    // The counts of the filter last asked for, once they came; none meanwhile.
    const std::optional<TFacets> &current() const { return m_current; }
    TWorkRunner &runner() { return m_runner; }

signals:
    // What was shown no longer holds.
    void dropped();
    void counted(const TFacets &facets);

private:
    TCatalogSession &m_session;
    TWorkRunner m_runner;
    QPointer<TWork> m_work;
    quint64 m_asked = 0;
    std::optional<TFacets> m_current;
};
