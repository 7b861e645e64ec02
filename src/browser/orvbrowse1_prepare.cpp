// "&Prepare": every flag of the files in view ends up true or false, none blank.
#include "browser/orvbrowse1.h"

#include "db/catalog.h"
#include "grid/cursors.h"

#include <QLocale>

void TForm1::booleans1Click(QObject *)
{
    PrepareBooleans();
}

void TForm1::PrepareBooleans()
{
    TTable &files = m_tables->Table1;
    // Destroyed in reverse: the views come back, then the cursor.
    TCursorScope hourglass(crHourGlass);
    TControlsSuspension suspended(&files);
    // The flags by their data type, in field order.
    std::vector<TField *> flags;
    for (int i = 0; i < files.fieldCount(); ++i)
        if (files.field(i)->dataType() == TFieldType::ftBoolean)
            flags.push_back(files.field(i));
    // Every record of the view with a flag that is not true is rewritten, all in one
    // statement on the worker thread; a record saved with unchanged values counts too.
    const auto job = files.beginStoreFalseFlags(flags);
    const auto outcome = runWork(*job, [](qint64 done, qint64 total) {
        return total > 0 ? QStringLiteral("Preparing the flags… %1 of %2 records")
                               .arg(QLocale().toString(done), QLocale().toString(total))
                         : QStringLiteral("Preparing the flags…");
    });
    if (outcome == TBackgroundWork::TOutcome::Cancelled)
        return;   // nothing was written
    if (!files.finishStoreFalseFlags(*job))
        return;   // on the last record
    // A record that cannot be saved (a required value missing) ends the command there, as
    // a walk from record to record would: the records before it keep their new values, and
    // it stays in edit with its flags false while its saving reports the error.
    for (TField *f : flags) {
        const QVariant v = f->value();
        if (!v.isNull() && v.toBool())
            continue;
        files.edit();
        f->setValue(false);
    }
    files.post();
}
