// Every file whose description holds a text (the description search's rule: letters A to Z
// compared without case), among the files a view shows, in the view's order (by file name):
// each with its category and the part of the description around the first match. Reads
// through the descriptions' substring index where the text allows it, else walks the view;
// on any connection of the catalog's store, so on a thread of its own.
#pragma once

#include "db/textmatch.h"
#include "db/viewquery.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>

class TStore;
class TWorkControl;

struct TDescriptionMatch {
    qint64 id = 0;           // the record's id in the store
    QString fileName;
    QString category;        // the category's name
    QString context;         // the description around the match, "…" where it was cut
    int matchAt = 0;         // the match within context
    int matchLength = 0;
};

// The part of text around the first match of matcher ("…" where it is cut), and where the
// match lies in it; false when text holds no match.
bool describeMatch(const QString &text, const TTextMatcher &matcher, TDescriptionMatch *match);

// Calls found with each match in order; found returns false to stop. control (may be
// nullptr) hears of the rows read of an estimate of all, and may cancel. The first
// orderedFirst files are read in order before the rest is read through the index (tests
// give fewer).
void findAllDescriptions(TStore *store, const TViewQuery &view, const TTextMatcher &matcher,
                         const std::function<bool(const TDescriptionMatch &)> &found, TWorkControl *control = nullptr,
                         int orderedFirst = 4096);
