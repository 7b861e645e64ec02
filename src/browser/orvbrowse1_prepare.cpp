// "&Prepare": every flag of the files in view ends up true or false, none blank.
#include "browser/orvbrowse1.h"

#include "db/catalog.h"
#include "grid/cursors.h"

void TForm1::booleans1Click(QObject *)
{
    PrepareBooleans();
}

void TForm1::PrepareBooleans()
{
    TTable &files = m_tables->Table1;
    // Destroyed in reverse: the batch commits what was posted (also when a post failed),
    // then the views come back, then the cursor.
    TCursorScope hourglass(crHourGlass);
    TControlsSuspension suspended(&files);
    TWriteBatch batch(&files);
    files.first();
    while (!files.eof()) {
        // The count is taken afresh for every record: nothing here adds fields, but the
        // walk must not depend on that.
        for (int i = 0; i < files.fieldCount(); ++i) {
            TField *f = files.field(i);
            if (f->dataType() != TFieldType::ftBoolean)
                continue;
            const QVariant v = f->value();
            if (!v.isNull() && v.toBool())
                continue;
            // A false flag is assigned again: the record is then saved once, as every
            // record with a flag that is not true is.
            files.edit();
            f->setValue(false);
        }
        // Leaving the record saves it when it was changed.
        files.next();
    }
}
