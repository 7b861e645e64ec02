// "&Prepare": every flag of the files in view ends up true or false, none blank.
#include "browser/orvbrowse1.h"

#include "browser/application.h"
#include "catalog/catalogtables.h"
#include "grid/cursors.h"
#include "grid/dialogs.h"


void TForm1::booleans1Click(QObject *)
{
    PrepareBooleans();
}

void TForm1::PrepareBooleans()
{
    TTable &files = tables().Table1;
    // Destroyed in reverse: the views come back, then the cursor; both last until the work
    // has ended, on every path.
    struct Preparing {
        explicit Preparing(TDataSet *files) : suspended(files) {}
        TCursorScope hourglass{crHourGlass};
        TControlsSuspension suspended;
    };
    auto preparing = std::make_shared<std::unique_ptr<Preparing>>(std::make_unique<Preparing>(&files));
    m_session->prepareFlags([this, preparing](TWork &w) {
        preparing->reset();
        // Cancelled: nothing was written. A record that could not be saved is the error; a
        // catalog another program replaced meanwhile got nothing, and is opened again.
        if (w.outcome() != TWork::TOutcome::Failed)
            return;
        if (isStoreReplaced(w.error()))
            ReopenIfReplaced();
        else
            reportException(w.error());
    });
}
