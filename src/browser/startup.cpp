#include "browser/startup.h"

#include "browser/application.h"
#include "browser/orvbrowse1.h"
#include "db/dbtypes.h"
#include "db/import.h"
#include "db/session.h"
#include "grid/dialogs.h"
#include "grid/gridresources.h"

#include <QApplication>
#include <QPointer>
#include <QProgressDialog>

std::unique_ptr<TForm1> createMainForm(QString *error)
{
    try {
        return std::make_unique<TForm1>();
    } catch (...) {
        if (error)
            *error = exceptionText(std::current_exception());
        return nullptr;
    }
}

void installImportProgress()
{
    TCatalogImport::setProgressHandler([](qint64 done, qint64 total) {
        static QPointer<QProgressDialog> box;
        if (total <= 0)
            return;
        if (done >= total) {
            delete box;
            return;
        }
        if (!box) {
            box = new QProgressDialog;
            box->setWindowTitle(QApplication::applicationName());
            box->setCancelButton(nullptr);
            box->setWindowModality(Qt::ApplicationModal);
            box->setMinimumDuration(500);
            box->setAutoClose(false);
            box->setAutoReset(false);
            box->setRange(0, 1000);
        }
        box->setLabelText(QStringLiteral("Loading the catalog… %1 of %2 records")
                              .arg(QLocale().toString(done), QLocale().toString(total)));
        // Modal: setValue lets the box paint.
        box->setValue(int(done * 1000 / total));
    });
}

int runProgram(QApplication &app, const QString &defaultCatalogDir)
{
    initGridUnit();
    app.setApplicationName(QStringLiteral("ORVBrow2"));
    setApplicationHelpFile(QStringLiteral("Orvbrow.hlp"));
    if (!defaultCatalogDir.isEmpty())
        TSession::instance().setDefaultAliasDirectory(QStringLiteral("Orvalis"), defaultCatalogDir);
    TCatalogImport::install();
    installImportProgress();

    QString error;
    std::unique_ptr<TForm1> form = createMainForm(&error);
    if (!form) {
        dialogs::showError(nullptr, error);
        return 1;
    }
    const QStringList warnings = TCatalogImport::takeWarnings();
    if (!warnings.isEmpty())
        dialogs::showMessage(nullptr, warnings.join(QLatin1Char('\n')));
    form->show();
    return app.exec();
}
