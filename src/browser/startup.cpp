#include "browser/startup.h"

#include "browser/accessibility.h"
#include "browser/backgroundwork.h"
#include "browser/application.h"
#include "browser/orvbrowse1.h"
#include "db/dbtypes.h"
#include "db/import.h"
#include "db/session.h"
#include "db/store.h"
#include "grid/dialogs.h"
#include "grid/gridresources.h"
#include "grid/kxvgrid2_access.h"
#include "update/catalogupdate.h"

#include <QApplication>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

#include <cstdio>
#include <optional>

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

namespace {

// A catalog to import (the first start, or a new catalog) is loaded on the worker thread
// before the window opens it, with a progress window on screen at once. The result is the
// exit status when the program is to end here (the user cancelled, or loading failed).
std::optional<int> loadCatalogFirst()
{
    QString dir;
    try {
        dir = TSession::instance().aliasDirectory(QStringLiteral("Orvalis"));
    } catch (const EDatabaseError &) {
        return std::nullopt;   // building the window says what is wrong
    }
    const QString storePath = TStore::pathForFolder(dir);
    if (!QFileInfo(dir).isDir() || !TCatalogImport::needsLoad(dir, storePath))
        return std::nullopt;
    TCatalogLoadJob job(dir, storePath);
    TBackgroundWork::Options options;
    options.showAfterMs = 0;
    options.label = [&job](qint64 done, qint64 total) {
        const QString stage = job.stage().isEmpty() ? TCatalogImport::loadingStage() : job.stage();
        if (total <= 0)
            return stage;
        return QStringLiteral("%1 %2 of %3 records").arg(stage, QLocale().toString(done), QLocale().toString(total));
    };
    try {
        if (TBackgroundWork::run(job, options) == TBackgroundWork::TOutcome::Cancelled)
            return 0;   // the user would rather not wait: nothing was changed
    } catch (...) {
        dialogs::showError(nullptr, exceptionText(std::current_exception()));
        return 1;
    }
    return std::nullopt;
}

} // namespace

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

    if (const auto status = loadCatalogFirst())
        return *status;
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
    // Windows activates a program's first window by itself; X11 leaves it to the window
    // manager, and without one (a bare X server, Xvfb) the window would never be activated,
    // so its first activation, which fills the category list, would never come.
    form->activateWindow();
    return app.exec();
}
