#include "browser/startup.h"

#include "browser/accessibility.h"
#include "browser/application.h"
#include "browser/orvbrowse1.h"
#include "browser/workpresenter.h"
#include "catalog/catalogsession.h"
#include "catalog/catalogfiles.h"
#include "catalog/import.h"
#include "db/dbtypes.h"
#include "db/session.h"
#include "grid/dialogs.h"
#include "grid/gridresources.h"
#include "update/addresses.h"
#include "update/downloadqueue.h"

#include <QApplication>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>

#include <cstdio>
#include <optional>

std::unique_ptr<TForm1> createMainForm(QString *error, std::unique_ptr<TCatalogSession> session, bool shown)
{
    try {
        if (!session)
            session = std::make_unique<TCatalogSession>(TSession::instance().aliasDirectory(catalogfiles::kCatalogAlias));
        return std::make_unique<TForm1>(std::move(session), nullptr,
                                        shown ? TForm1::TStart::Shown : TForm1::TStart::Hidden);
    } catch (...) {
        if (error)
            *error = exceptionText(std::current_exception());
        return nullptr;
    }
}

namespace {

// The main window on the session, with what the start has to say: the exit status when it
// could not be built.
std::optional<int> showMainForm(std::unique_ptr<TCatalogSession> session, const QString &startupNotice,
                                TDownloadQueue *downloads, std::unique_ptr<TForm1> &form)
{
    QString error;
    // Shown while it is built: the window manager maps it meanwhile.
    form = createMainForm(&error, std::move(session), true);
    if (!form) {
        dialogs::showError(nullptr, error);
        return 1;
    }
    form->setDownloadQueue(downloads);
    const QStringList warnings = form->session().takeWarnings();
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
    // Downloads the last run left queued go on where they stopped; their window says so.
    if (downloads->isActive())
        form->ShowDownloads(false);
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

int runProgram(QApplication &app, const QString &defaultCatalogDir, const QString &startupNotice,
               std::unique_ptr<TCatalogSession> session)
{
    if (exitAfterShowRequested())
        answerBoxesOnOutput();
    initGridUnit();
    app.setApplicationName(QStringLiteral("ORVBrow2"));
    setApplicationHelpFile(QStringLiteral("Orvbrow.hlp"));
    if (!defaultCatalogDir.isEmpty())
        TSession::instance().setDefaultAliasDirectory(catalogfiles::kCatalogAlias, defaultCatalogDir);
    installAccessibility();

    // The one place the alias is looked up: the environment, aliases.ini, the first start's copy.
    if (!session) {
        try {
            session = std::make_unique<TCatalogSession>(TSession::instance().aliasDirectory(catalogfiles::kCatalogAlias));
        } catch (...) {
            dialogs::showError(nullptr, exceptionText(std::current_exception()));
            return 1;
        }
    }
    // The downloads of the program, which outlive its window (they may go on after it was
    // closed); what the last run left queued starts again.
    auto downloads = std::make_unique<TDownloadQueue>(TLibrarySettings::load(programSettingsFile()));
    downloads->restore();
    std::unique_ptr<TForm1> form;
    bool load = false;
    try {
        load = session->needsLoad();
    } catch (const EDatabaseError &) {
        // building the window says what is wrong
    }
    if (!load) {
        if (const auto status = showMainForm(std::move(session), startupNotice, downloads.get(), form))
            return *status;
        return app.exec();
    }

    // The window opens the catalog once it is loaded; until then the progress window is all
    // there is.
    TCatalogSession *loading = session.get();
    TWork *work = loading->load();
    // A load that ends within a moment ends before the loop runs: then the status is known here.
    std::optional<int> status;
    bool looping = false;
    auto end = [&](int code) {
        status = code;
        if (looping)
            QCoreApplication::exit(code);
    };
    QObject::connect(work, &TWork::finished, &app, [&, work] {
        switch (work->outcome()) {
        case TWork::TOutcome::Cancelled:
            end(0);   // the user would rather not wait: nothing was changed
            return;
        case TWork::TOutcome::Failed:
            dialogs::showError(nullptr, work->errorMessage());
            end(1);
            return;
        default:
            break;
        }
        if (const auto failed = showMainForm(std::move(session), startupNotice, downloads.get(), form))
            end(*failed);
    });
    TWorkPresenter::Options options;
    options.showAfter = std::chrono::milliseconds(0);
    options.label = [](TWorkProgress p) {
        if (p.stage.isEmpty())
            p.stage = TCatalogImport::loadingStage();   // until the load says what it does
        return TWorkPresenter::recordsLabel(p);
    };
    TWorkPresenter::present(work, options);
    if (status)
        return *status;
    looping = true;
    return app.exec();
}
