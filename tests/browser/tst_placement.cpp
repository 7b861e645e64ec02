// Where the windows a command opens go on a real display: under Xvfb with openbox (skipped
// where either is missing), the update's box, What Is New, the Downloads window and Find All
// open beside the main window and leave its file list and search boxes uncovered; a window the
// user moved comes back where it was put; going to a file from What Is New brings the main
// window forward. The windows are opened by a child of this program on that display, which
// says where each went as the window manager placed it.
#include "../update/updatefixture.h"
#include "catalog_generator.h"
#include "testmain.h"

#include "browser/dbfieldlist.h"
#include "browser/desktopshell.h"
#include "browser/downloadswindow.h"
#include "browser/findallwindow.h"
#include "browser/orvbrowse1.h"
#include "browser/updatedialogs.h"
#include "browser/whatsnewdialog.h"
#include "catalog/catalogfiles.h"
#include "catalog/import.h"
#include "grid/dialogs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeView>

#include <cstdio>

using namespace fixture;

namespace {

void say(const char *what, const QRect &r)
{
    std::printf("%s %d %d %d %d\n", what, r.x(), r.y(), r.width(), r.height());
    std::fflush(stdout);
}

QRect globalRect(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// Until the window manager has taken the window into its frame and placed it.
void settle(QWidget *w)
{
    if (!QTest::qWaitForWindowExposed(w))
        std::fprintf(stderr, "%s was not shown\n", w->metaObject()->className());
    QTest::qWait(300);
}

// --child DIR: opens the windows on the display it was given and says where they went.
int runChild(int argc, char *argv[])
{
    TOrvApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("ORVBrow2"));
    initGridUnit();
    dialogs::TDialogRecorder boxes;   // nothing waits for a person
    // Nothing is opened on the desktop (the question of a fresh catalog answered Yes).
    struct TNoShell : TDesktopShell {
        void open(const QString &, TVerdict verdict) override { verdict(kAccepted); }
    } shell;
    setDesktopShell(&shell);
    const QString dir = QString::fromLocal8Bit(argv[2]);
    const QString catalog = dir + QStringLiteral("/catalog"), next = dir + QStringLiteral("/next");
    orvcat::generateCatalog(catalog, {300, 1});
    TCatalogImport::importCatalog(catalog, catalogfiles::storePath(catalog));
    // An update recorded in the store, for What Is New.
    orvcat::generateCatalog(next, {320, 2});
    const QString archive = dir + QStringLiteral("/next.zip");
    if (!writeFile(archive, zip(catalogEntries(next))))
        return 2;
    if (update(catalog, QUrl::fromLocalFile(archive).toString()).outcome != TUpdateRun::TOutcome::Updated)
        return 3;

    TForm1 form(catalog);
    form.show();
    if (!QTest::qWaitForWindowActive(&form))
        return 4;
    settle(&form);
    say("main", form.frameGeometry());
    say("files", globalRect(form.DBGrid1));
    say("search", globalRect(form.Edit1));
    say("incremental", globalRect(form.Edit2));

    form.WhatIsNew1Click(&form);
    settle(form.whatsNewDialog());
    say("window WhatsNew", form.whatsNewDialog()->frameGeometry());
    form.Downloads1Click(&form);
    settle(form.downloadsWindow());
    say("window Downloads", form.downloadsWindow()->frameGeometry());
    form.FindAll1Click(&form);
    settle(form.findAllWindow());
    say("window FindAll", form.findAllWindow()->frameGeometry());
    // The update waits for its server for as long as the box is looked at.
    form.session().runner().setStartHook([](TWorkControl &c) {
        while (!c.cancelled())
            QThread::msleep(2);
    });
    form.UpdateCatalogNow1Click(&form);
    settle(form.updateProgressDialog());
    say("window UpdateProgress", form.updateProgressDialog()->frameGeometry());
    form.session().cancelWork();

    // Moved by the user, closed and opened again: where it was put.
    TDownloadsWindow *downloads = form.downloadsWindow();
    const QPoint to = downloads->pos() + QPoint(-40, 30);
    downloads->move(to);
    QTest::qWait(300);
    say("moved Downloads", downloads->frameGeometry());
    downloads->close();
    QTest::qWait(100);
    form.Downloads1Click(&form);
    settle(downloads);
    say("again Downloads", downloads->frameGeometry());

    // Going to a file from What Is New brings the main window forward: its Go to File button
    // clicked on the display (by the parent, when it can), else pressed from here.
    TWhatsNewDialog *news = form.whatsNewDialog();
    news->raise();
    news->activateWindow();
    // Where the click lands is what counts: said by the parent's check below.
    static_cast<void>(QTest::qWaitForWindowActive(news));
    QTreeView *list = news->list(TWhatsNewDialog::TList::Added);
    news->tabs()->setCurrentWidget(list);
    list->setCurrentIndex(list->model()->index(0, 0));
    const QString name = list->currentIndex().data().toString();
    QTest::qWait(200);
    say("goto", globalRect(news->goToButton()));
    QElapsedTimer waited;
    waited.start();
    while (form.tables().Table1FileName->asString() != name && waited.elapsed() < 5000)
        QTest::qWait(20);
    if (form.tables().Table1FileName->asString() != name)
        news->goToCurrent();
    // Whether it became active is the line said next.
    static_cast<void>(QTest::qWaitForWindowActive(&form, 3000));
    std::printf("went %d %d %s %s\n", int(QApplication::activeWindow() == &form),
                int(form.tables().Table1FileName->asString() == name), qPrintable(name),
                qPrintable(form.tables().Table1FileName->asString()));
    std::fflush(stdout);
    return 0;
}

QRect rectOf(const QStringList &parts)
{
    return QRect(parts.value(parts.size() - 4).toInt(), parts.value(parts.size() - 3).toInt(),
                 parts.value(parts.size() - 2).toInt(), parts.value(parts.size() - 1).toInt());
}

} // namespace

class TstPlacement : public QObject
{
    Q_OBJECT

private slots:
    void windowsOpenBesideTheMainWindow();
};

void TstPlacement::windowsOpenBesideTheMainWindow()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (xvfb.isEmpty() || openbox.isEmpty())
        QSKIP("needs Xvfb and openbox");
    QTemporaryDir work;
    // A display number nobody uses.
    int display = 90;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
        ++display;
    const QString name = QStringLiteral(":%1").arg(display);
    QProcess server;
    server.start(xvfb, {name, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QVERIFY(server.waitForStarted());
    const auto stopServer = qScopeGuard([&] {
        server.kill();
        server.waitForFinished();
    });
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)), 10000);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), name);
    env.insert(QStringLiteral("HOME"), work.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), work.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), work.filePath(QStringLiteral("data")));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    QProcess wm;
    wm.setProcessEnvironment(env);
    wm.start(openbox, {});
    QVERIFY(wm.waitForStarted());
    const auto stopWm = qScopeGuard([&] {
        wm.kill();
        wm.waitForFinished();
    });
    QTest::qWait(700);   // until openbox manages the screen

    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // On a display Qt talks to the desktop's bus, whose library keeps a buffer to the end.
    const QString suppressions = work.filePath(QStringLiteral("lsan.supp"));
    QVERIFY(writeFile(suppressions, "leak:libdbus-1.so\n"));
    env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions);
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), work.path()});
    QVERIFY(child.waitForStarted());
    // The Go to File button clicked as a user would, where xdotool is there to click it.
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    QString out;
    QElapsedTimer clock;
    clock.start();
    while (child.state() != QProcess::NotRunning && clock.elapsed() < 120000) {
        child.waitForReadyRead(100);
        out += QString::fromLocal8Bit(child.readAllStandardOutput());
        if (const qsizetype at = out.indexOf(QStringLiteral("goto ")); at >= 0 && !xdotool.isEmpty()
            && out.indexOf(u'\n', at) > 0 && !out.contains(QStringLiteral("clicked"))) {
            const QRect button = rectOf(out.mid(at, out.indexOf(u'\n', at) - at).split(u' '));
            QProcess click;
            click.setProcessEnvironment(env);
            click.start(xdotool, {QStringLiteral("mousemove"), QString::number(button.center().x()),
                                  QString::number(button.center().y()), QStringLiteral("click"), QStringLiteral("1")});
            click.waitForFinished(10000);
            out += QStringLiteral("clicked\n");
        }
    }
    if (child.state() != QProcess::NotRunning)
        QVERIFY(child.waitForFinished(10000));
    out += QString::fromLocal8Bit(child.readAllStandardOutput());
    QVERIFY2(child.exitCode() == 0, qPrintable(out + QString::fromLocal8Bit(child.readAllStandardError())));

    QHash<QString, QRect> at;
    QString went;
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(u' ');
        if (parts.first() == u"went")
            went = line;
        else if (parts.size() >= 5)
            at.insert(parts.size() == 6 ? parts[0] + u' ' + parts[1] : parts[0], rectOf(parts));
    }
    const QRect screen(0, 0, 1280, 1024);
    const QRect main = at.value(QStringLiteral("main"));
    QVERIFY2(screen.contains(main), qPrintable(out));
    for (const char *window : {"WhatsNew", "Downloads", "FindAll", "UpdateProgress"}) {
        const QRect w = at.value(QStringLiteral("window ") + QLatin1String(window));
        QVERIFY2(w.isValid(), window);
        QVERIFY2(screen.contains(w), qPrintable(QStringLiteral("%1 off the screen\n%2").arg(QLatin1String(window), out)));
        for (const char *part : {"files", "search", "incremental"})
            QVERIFY2(!w.intersects(at.value(QLatin1String(part))),
                     qPrintable(QStringLiteral("%1 covers the %2\n%3").arg(QLatin1String(window), QLatin1String(part), out)));
    }
    QCOMPARE(at.value(QStringLiteral("again Downloads")).topLeft(), at.value(QStringLiteral("moved Downloads")).topLeft());
    // The file is the main window's current one; brought forward when a user's click asked
    // (a window manager lets no program take the focus without one).
    QVERIFY2(went.startsWith(xdotool.isEmpty() ? QStringLiteral("went ") : QStringLiteral("went 1 1 ")), qPrintable(out));
    QVERIFY2(went.split(u' ').value(2) == u"1", qPrintable(out));
}

int main(int argc, char *argv[])
{
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    TOrvApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("ORVBrow2"));
    TstPlacement tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_placement.moc"
