// The description search of a table's view: the record nearest to a given one, after or
// before it in the view's order, whose text column holds a text. Runs on any connection of
// the store, so it can run on another thread.
#pragma once

#include "db/textmatch.h"
#include "db/viewquery.h"

#include <functional>

class TStore;

class TTextSearch
{
public:
    // column: the text column as the store names it. useIndex: search through the column's
    // substring index where the needle allows it (TStore::textIndexQuery). probe: the rows
    // read in order first (kOrderedProbe, or kIndexedProbe with the index; tests give less).
    TTextSearch(TViewQuery view, QString column, const TTextMatcher &matcher, bool useIndex, int probe = -1);

    struct Found {
        qint64 id = 0;
        QVariant key;   // the ordering column's value in its field's form
    };
    // The nearest match after (forward) or before the record with this id and key value;
    // false when there is none. `tick` is called now and then with the rows passed and an
    // estimate of all there are to pass; it may throw to stop the search.
    using Tick = std::function<void(qint64 done, qint64 total)>;
    bool find(TStore *store, bool forward, qint64 anchorId, const QVariant &anchorKey, Found *found,
              const Tick &tick = {}) const;

    // The rows the search reads in order before it reads the rest another way.
    static constexpr int kOrderedProbe = 4096;
    static constexpr int kIndexedProbe = 256;

private:
    TViewQuery m_view;
    QString m_column;
    TTextMatcher m_matcher;
    QString m_indexQuery;   // empty: no index, or none that answers for this needle
    int m_probe;
};
