// What each choice of the filter would give before it is made: for a filter of FILES, the
// files it passes, each category's files with the category put in place of the filter's, and
// each flag's files with that flag checked as well. A filter of the window's form (a category
// or none, and flags) is counted from the counts the store keeps per category and flag mask,
// in microseconds at any size; any other expression by one pass over the files it passes.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class TStore;
class TCatalogTables;
struct TViewQuery;

struct TFacets {
    QString filter;
    qint64 shown = 0;                      // files the filter passes
    qint64 allCategories = 0;              // with no category, the flags alone
    struct TCategory {
        int id = 0;
        QString name;
        qint64 count = 0;
    };
    QList<TCategory> categories;           // in the catalog's order of categories
    struct TFlag {
        QString field;                     // "D30"
        qint64 count = 0;
    };
    QList<TFlag> flags;                    // in the catalog's order of flags
};

// A filter of the window's form, taken apart: its category (0: none) and flags, by name.
struct TFacetFilter {
    int category = 0;
    QStringList flags;
    // The expression the window makes of it: "(filecatid=3) AND D30 AND Free".
    QString expression() const;
    // The expression taken apart when it is of that form (its terms in any order, any case,
    // with or without parentheses around the category).
    static std::optional<TFacetFilter> parse(const QString &expression, const QStringList &flagFields);
};

// The counts of a filter of the window's form, from the store's counts; on any connection of
// the catalog's store (the counts hold for the file it reads). Throws EDatabaseError.
TFacets countFacets(TStore *store, const TFacetFilter &filter);

// The counts of any filter expression of the engine's syntax; with tables open on the
// catalog to read its expression (on the tables' thread). Each category's count puts
// (filecatid=ID) in place of any category term of the expression's top level.
TFacets countFacets(TCatalogTables &tables, const QString &expression);
