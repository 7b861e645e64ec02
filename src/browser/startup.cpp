#include "browser/startup.h"

#include "browser/accessibility.h"
#include "browser/application.h"
#include "browser/orvbrowse1.h"
#include "db/dbtypes.h"
#include "db/import.h"
#include "db/session.h"
#include "grid/dialogs.h"
#include "grid/gridresources.h"
#include "grid/kxvgrid2_access.h"
#include "update/catalogupdate.h"

#include <QApplication>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

#include <cstdio>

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

namespace {

// The box that shows the import's progress, or the wait for another program's import.
QPointer<QProgressDialog> g_importBox;

QProgressDialog *importBox()
{
    if (!g_importBox) {
        g_importBox = new QProgressDialog;
        g_importBox->setWindowTitle(QApplication::applicationName());
        g_importBox->setCancelButton(nullptr);
        g_importBox->setWindowModality(Qt::ApplicationModal);
        g_importBox->setMinimumDuration(500);
        g_importBox->setAutoClose(false);
        g_importBox->setAutoReset(false);
        g_importBox->setRange(0, 1000);
    }
    return g_importBox;
}

} // namespace

void installImportProgress()
{
    TCatalogImport::setProgressHandler([](qint64 done, qint64 total) {
        if (done >= total) {
            delete g_importBox;
            return;
        }
        if (total <= 0)
            return;
        QProgressDialog *box = importBox();
        box->setLabelText(QStringLiteral("Loading the catalog… %1 of %2 records")
                              .arg(QLocale().toString(done), QLocale().toString(total)));
        // Modal: setValue lets the box paint.
        box->setValue(int(done * 1000 / total));
    });
    TCatalogImport::setWaitingHandler([](const QString &text) {
        QProgressDialog *box = importBox();
        if (box->maximum() != 0) {
            // A busy bar with a way out: the wait lasts as long as the other program.
            box->setRange(0, 0);
            box->setCancelButtonText(QStringLiteral("Cancel"));
            box->setLabelText(text);
            box->show();
        }
        QCoreApplication::processEvents();
        if (!box->wasCanceled())
            return true;
        delete g_importBox;   // a later wait starts with a box of its own
        return false;
    });
}

bool exitAfterShowRequested()
{
    return qEnvironmentVariable("ORVBROW_EXIT_AFTER_SHOW") == QLatin1String("1");
}

void answerBoxesOnOutput()
{
    // Every box is answered with its second button, so nothing waits for a person, and
    // written to the error output, so the caller sees what would have been asked.
    dialogs::setDialogHook([](const dialogs::TDialogCall &call) {
        static const char *const kinds[] = {"confirm", "message", "error"};
        std::fprintf(stderr, "orvbrow: %s: %s\n", kinds[int(call.kind)], qUtf8Printable(call.text));
        return false;
    });
}

void exitAfterShow(TForm1 *form)
{
    auto *poll = new QTimer(form);
    poll->setInterval(50);
    // Two looks in a row at an activated window with no box open: whatever the first
    // activation started (queued to the loop) has run by then.
    auto quiet = std::make_shared<int>(0);
    auto waited = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, form, [form, quiet, waited] {
        const bool settled = form->isVisible() && form->activated() && !QApplication::activeModalWidget();
        *quiet = settled ? *quiet + 1 : 0;
        if (*quiet >= 2) {
            std::printf("orvbrow: shown: %s\n", qUtf8Printable(form->windowTitle()));
            std::fflush(stdout);
            QCoreApplication::exit(0);
        } else if (++*waited > 400) {
            std::fprintf(stderr, "orvbrow: the window was not activated within 20 s\n");
            QCoreApplication::exit(3);
        }
    });
    poll->start();
}

int runProgram(QApplication &app, const QString &defaultCatalogDir, const QString &startupNotice)
{
    if (exitAfterShowRequested())
        answerBoxesOnOutput();
    initGridUnit();
    app.setApplicationName(QStringLiteral("ORVBrow2"));
    setApplicationHelpFile(QStringLiteral("Orvbrow.hlp"));
    if (!defaultCatalogDir.isEmpty())
        TSession::instance().setDefaultAliasDirectory(QStringLiteral("Orvalis"), defaultCatalogDir);
    TCatalogUpdate::install();
    installImportProgress();
    recordgridaccess::install();

    QString error;
    std::unique_ptr<TForm1> form = createMainForm(&error);
    if (!form) {
        dialogs::showError(nullptr, error);
        return 1;
    }
    const QStringList warnings = TCatalogImport::takeWarnings();
    if (!warnings.isEmpty())
        dialogs::showMessage(nullptr, warnings.join(QLatin1Char('\n')));
    form->setStartupNotice(startupNotice);
    setAccessibleNames(form.get());
    if (exitAfterShowRequested())
        exitAfterShow(form.get());
    form->show();
    return app.exec();
}
