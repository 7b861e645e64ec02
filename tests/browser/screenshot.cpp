// Saves pictures of the main window on a catalog, for looking at the layout by eye:
//   browser_screenshot <catalog folder> <output.png> [author]
// Run with QT_QPA_PLATFORM=offscreen (and QT_SCALE_FACTOR=2 for 200 %).
#include "browser/application.h"
#include "browser/orvbrowse1.h"
#include "browser/speedbutton.h"
#include "browser/startup.h"
#include "catalog/catalogsession.h"
#include "db/session.h"
#include "grid/gridresources.h"

#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

// Returns 0 once the picture is saved, 1 when the form cannot be made or the picture cannot be
// saved, and 2 on missing arguments. An unknown third argument leaves the window as it opened.
int main(int argc, char *argv[])
{
    TOrvApplication app(argc, argv);
    if (argc < 3) {
        qWarning("usage: browser_screenshot <catalog folder> <output.png> [author|search]");
        return 2;
    }
    initGridUnit();
    app.setApplicationName(QStringLiteral("ORVBrow2"));
    QString error;
    auto form = createMainForm(&error, std::make_unique<TCatalogSession>(QString::fromLocal8Bit(argv[1])));
    if (!form) {
        qWarning("%s", qUtf8Printable(error));
        return 1;
    }
    form->show();
    // Where the window does not become active in time, the activation handler is called by hand.
    if (!QTest::qWaitForWindowActive(form.get()))
        form->FormActivate(form.get());
    const QString mode = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    if (mode == QLatin1String("author"))
        form->PageControl1->setCurrentIndex(1);
    if (mode == QLatin1String("search")) {
        QTest::keyClicks(form->Edit1, QStringLiteral("grid"));
        form->nextbtnClick(form->nextbtn);
        // qWait keeps the event loop running, so the search can finish before more is typed. There
        // is no time limit here.
        while (!form->session().isIdle())
            QTest::qWait(10);
        form->Edit2->setFocus();
        QTest::keyClicks(form->Edit2, QStringLiteral("Tx"));
    }
    // Gives pending events and repaints a moment to be handled before the window is grabbed.
    QTest::qWait(50);
    return form->grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
