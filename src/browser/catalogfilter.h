// The catalog filter: the category list and the checked flag rows of the files grid, turned
// into one filter expression for FILES; what the user chose, by what it is (the category's
// number, the flags' field names), to choose it again in a new catalog.
#pragma once

#include "catalog/facets.h"

#include <QObject>
#include <QStringList>

#include <optional>

class QComboBox;
class TCatalogTables;
class TKXVGrid2;

// What the user chose, by what it is rather than where it is in the controls.
struct TFilterChoices {
    int category = 0;     // the category's number; 0: "All File Categories"
    QStringList flags;    // field names of the checked flag rows
};

class TCatalogFilter : public QObject
{
    Q_OBJECT

public:
    TCatalogFilter(TCatalogTables &tables, QComboBox *categories, TKXVGrid2 *flags, QObject *parent = nullptr);

    // "All File Categories", then each category of FILESCAT as "<number> <name>".
    void fillCategories();
    // Sets the filter of the category and checked rows (an empty one shows every file).
    void apply();
    // The category list's choice: what is shown before belongs to the files shown before.
    void categoryChanged();
    // The flag row at index turned on or off.
    void toggle(int fieldIndex);
    // Every file: no category, no flag row.
    void showAll();

    TFilterChoices choices() const;
    // Chooses them again where the catalog still has them, and applies the filter.
    void choose(const TFilterChoices &choices);

    // The filter shown, in the form the counts are counted for; none when it has another.
    std::optional<TFacetFilter> facetFilter() const;
    // The counts beside the choices: each category item with the files it would show (its
    // kFileCountRole, and read with its text), each flag row with what checking it as well
    // would show (its hint). nullptr: none, as what was shown no longer holds.
    void showCounts(const TFacets *facets);

signals:
    // Before the filter changes through the category list or a flag row (not when chosen
    // again): the description search's text belongs to the files shown so far.
    void aboutToChange();
    // The filter is set; the window's caption shows it.
    void applied(const QString &expression);

private:
    TCatalogTables &m_tables;
    QComboBox *m_categories;
    TKXVGrid2 *m_flags;
};

// The files a category item of the list would show, once counted.
constexpr int kFileCountRole = Qt::UserRole + 1;

// "1 file", "3,000 files".
QString fileCountText(qint64 count);

// The category number an item of the category list starts with ("3 Components"); 0 for
// "All File Categories".
int categoryOfItem(const QString &text);
