// The catalog filter: the chosen category and the checked flag rows of the files grid,
// turned into one filter expression for FILES.
#include "browser/orvbrowse1.h"

#include "browser/application.h"
#include "catalog/catalogtables.h"
#include "grid/cursors.h"
#include "grid/kxvgrid2.h"

#include <QComboBox>
#include <QLineEdit>

void TForm1::ApplyFilter()
{
    TTable &files = tables().Table1;
    TCursorScope hourglass(crHourGlass);
    QString expression;
    {
        files.setFiltered(false);
        // The views skip the moment between the old expression and the new one.
        TControlsSuspension suspended(&files);
        // The list position is the category number: the catalog numbers its categories
        // 1, 2, 3... in the order the list shows them.
        const int category = combo1->currentIndex();
        if (category > 0)
            expression = QStringLiteral("(filecatid=%1)").arg(category);
        // Field and check bit by the current index: after rows were dragged the expression
        // follows the new order. Index 0 is the file name, never part of the filter.
        for (int i = 1; i < files.fieldCount(); ++i) {
            if (!KXVGrid1->GetChecked(i))
                continue;
            if (!expression.isEmpty())
                expression += QStringLiteral(" AND ");
            expression += files.field(i)->fieldName();
        }
        files.setFilter(expression);
    }
    files.setFiltered(true);
    setWindowTitle(expression);
}

void TForm1::combo1Change(QObject *)
{
    // A search text belongs to the files shown before; clearing it runs Edit1Change.
    if (!Edit1->text().isEmpty())
        Edit1->clear();
    ApplyFilter();
}

void TForm1::KXVgrid1ButtonDown(QObject *)
{
    TTable &files = tables().Table1;
    const int i = KXVGrid1->SelectedFieldIndex();
    if (i < 0 || i >= files.fieldCount())
        return;
    TField *f = files.field(i);
    if (f == files.findField(QStringLiteral("filename"))) {
        OpenFileLink(f->asString());
        return;
    }
    KXVGrid1->SetChecked(i, !KXVGrid1->GetChecked(i));
    ApplyFilter();
}
