/*
 * Turns the category list and the checked flag rows into one filter expression on the files table,
 * and shows file counts beside those same choices. User actions change the controls first and then
 * end in apply, which reads the controls, sets the filter and emits applied. Choices can be taken
 * out by number and field name and put back after the list is refilled. Grid row indexes are used
 * as field positions of Table1 throughout, with index 0 left out.
 */
#include "browser/catalogfilter.h"

#include "catalog/catalogtables.h"
#include "grid/cursors.h"
#include "grid/kxvgrid2.h"

#include <QComboBox>
#include <QLocale>

int categoryOfItem(const QString &text)
{
    // Takes the text before the first blank: "3 Components" gives 3, while "All" from "All File
    // Categories" is no number and gives 0.
    bool ok = false;
    const int id = text.section(QLatin1Char(' '), 0, 0).toInt(&ok);
    return ok ? id : 0;
}

TCatalogFilter::TCatalogFilter(TCatalogTables &tables, QComboBox *categories, TKXVGrid2 *flags, QObject *parent)
    : QObject(parent), m_tables(tables), m_categories(categories), m_flags(flags)
{
}

void TCatalogFilter::fillCategories()
{
    TTable &cats = m_tables.Table6;
    m_categories->clear();
    m_categories->addItem(QStringLiteral("All File Categories"));
    // Walks the table's own cursor and leaves it at the end, so a caller that needs its position
    // must set it again.
    cats.first();
    while (!cats.eof()) {
        m_categories->addItem(QString::number(m_tables.Table6FileCatID->asInteger()) + QLatin1Char(' ')
                              + m_tables.Table6FileCatName->asString());
        cats.next();
    }
    m_categories->setCurrentIndex(0);
}

void TCatalogFilter::apply()
{
    TTable &files = m_tables.Table1;
    TCursorScope hourglass(crHourGlass);
    QString expression;
    {
        // Filtering is off while the expression is rebuilt and comes back on after the block, when
        // the suspension has ended.
        files.setFiltered(false);
        // The views skip the moment between the old expression and the new one.
        TControlsSuspension suspended(&files);
        // The list position is the category number: the catalog numbers its categories
        // 1, 2, 3... in the order the list shows them.
        const int category = m_categories->currentIndex();
        // Position 0, and -1 for no selection, add no category term.
        if (category > 0)
            expression = QStringLiteral("(filecatid=%1)").arg(category);
        // Field and check bit by the current index: after rows were dragged the expression
        // follows the new order. Index 0 is the file name, never part of the filter.
        for (int i = 1; i < files.fieldCount(); ++i) {
            if (!m_flags->GetChecked(i))
                continue;
            if (!expression.isEmpty())
                expression += QStringLiteral(" AND ");
            // A flag's bare field name is its whole condition. With position 2 chosen and two
            // flags checked, the result is (filecatid=2) AND first AND second.
            expression += files.field(i)->fieldName();
        }
        files.setFilter(expression);
    }
    // Switched on even when the expression is empty. The signal follows last, so its receivers
    // find the table already filtered.
    files.setFiltered(true);
    emit applied(expression);
}

void TCatalogFilter::categoryChanged()
{
    // Must come before apply: receivers get their last chance to act while the old filter still
    // holds.
    emit aboutToChange();
    apply();
}

void TCatalogFilter::toggle(int fieldIndex)
{
    m_flags->SetChecked(fieldIndex, !m_flags->GetChecked(fieldIndex));
    apply();
}

void TCatalogFilter::showAll()
{
    m_categories->setCurrentIndex(0);
    for (int i = 1; i < m_tables.Table1.fieldCount(); ++i)
        m_flags->SetChecked(i, false);
    // Goes through categoryChanged rather than apply, so that aboutToChange is sent as well.
    categoryChanged();
}

TFilterChoices TCatalogFilter::choices() const
{
    TFilterChoices c;
    c.category = categoryOfItem(m_categories->currentText());
    const TTable &files = m_tables.Table1;
    for (int i = 1; i < files.fieldCount(); ++i)
        if (m_flags->GetChecked(i))
            c.flags << files.field(i)->fieldName();
    return c;
}

// Refilling puts the list back on its first item, so a category the catalog no longer has ends up
// as all categories. Each flag row is set either way, which also clears old checks, and names
// without a matching field are ignored.
void TCatalogFilter::choose(const TFilterChoices &choices)
{
    TTable &files = m_tables.Table1;
    fillCategories();
    for (int i = 1; i < m_categories->count(); ++i)
        if (choices.category > 0 && categoryOfItem(m_categories->itemText(i)) == choices.category) {
            m_categories->setCurrentIndex(i);
            break;
        }
    for (int i = 1; i < files.fieldCount(); ++i)
        m_flags->SetChecked(i, choices.flags.contains(files.field(i)->fieldName(), Qt::CaseInsensitive));
    apply();
}

// Reads the expression set on the table, not the controls, and hands the parser the boolean fields
// as the flag names it may meet.
std::optional<TFacetFilter> TCatalogFilter::facetFilter() const
{
    const TTable &files = m_tables.Table1;
    if (!m_tables.isOpen())
        return std::nullopt;
    QStringList flags;
    for (int i = 1; i < files.fieldCount(); ++i)
        if (files.field(i)->dataType() == TFieldType::ftBoolean)
            flags << files.field(i)->fieldName();
    return TFacetFilter::parse(files.filter(), flags);
}

QString fileCountText(qint64 n)
{
    return n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(QLocale().toString(n));
}

void TCatalogFilter::showCounts(const TFacets *facets)
{
    for (int i = 0; i < m_categories->count(); ++i) {
        // -1 stands for no counts and is turned into empty item data below, which removes earlier
        // figures. With counts at hand, a category they don't list gets 0.
        const qint64 n = !facets ? -1
                         : i == 0 ? facets->allCategories
                                  : [&] {
                                        const int id = categoryOfItem(m_categories->itemText(i));
                                        for (const TFacets::TCategory &c : facets->categories)
                                            if (c.id == id)
                                                return c.count;
                                        return qint64(0);
                                    }();
        m_categories->setItemData(i, n < 0 ? QVariant() : QVariant(n), kFileCountRole);
        // Gives a screen reader the item with its count, such as "3 Components, 12 files"; the
        // visible item text stays as it was, since categoryOfItem reads it.
        m_categories->setItemData(
            i, n < 0 ? QVariant() : QVariant(m_categories->itemText(i) + QStringLiteral(", ") + fileCountText(n)),
            Qt::AccessibleTextRole);
    }
    const TTable &files = m_tables.Table1;
    for (int i = 1; i < files.fieldCount(); ++i) {
        const TField *f = files.field(i);
        if (f->dataType() != TFieldType::ftBoolean)
            continue;
        // Stays empty without counts or without a matching flag, and is passed on even then, so
        // that an outdated hint is replaced.
        QString hint;
        if (facets)
            for (const TFacets::TFlag &flag : facets->flags)
                if (flag.field.compare(f->fieldName(), Qt::CaseInsensitive) == 0)
                    hint = m_flags->GetChecked(i) ? QStringLiteral("%1 shown with it").arg(fileCountText(flag.count))
                                                  : QStringLiteral("%1 with it checked as well").arg(fileCountText(flag.count));
        m_flags->SetRowHint(f->fieldName(), hint);
    }
}
