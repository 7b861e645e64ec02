// The catalog filter's entry points: the category list and the flag rows of the files grid
// (TCatalogFilter turns them into the filter).
#include "browser/orvbrowse1.h"

#include "browser/catalogfilter.h"
#include "catalog/catalogtables.h"
#include "grid/kxvgrid2.h"

void TForm1::ApplyFilter()
{
    m_filter->apply();
}

void TForm1::combo1Change(QObject *)
{
    m_filter->categoryChanged();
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
    m_filter->toggle(i);
}
