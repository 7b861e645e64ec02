// The main window used at random, as a careless user would: keys, typing, clicks, double
// clicks, right clicks, drags, the wheel, resizes, page switches and the menu's commands, an
// update of the catalog from a server on the loopback address and downloads from it, every box
// answered at random. Run in the sanitizer build it finds what a use after free, a recursion
// without end or a hang does; afterwards the stores must be whole.
//
// Driven by a timer of the window's own event loop, so that it goes on inside a menu or a box
// a step opened, as a user does. Each step is written to the error output ("step N: ...").
//   ORV_SOAK_SEED=N     the seed (default a fixed one; "random" picks one and says it)
//   ORV_SOAK_SECONDS=N  how long (default 45)
//   ORV_SOAK_STEPS=N    stop after step N (to replay a seed up to the step that failed)
// The window's timing is not the seed's: a replay repeats the inputs, and most faults with them.
#include "../update/updatefixture.h"
#include "browserfixture.h"
#include "testmain.h"
#include "windowfixture.h"

#include "browser/orvbrowse1.h"
#include "update/downloadqueue.h"
#include "update/library.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace fixture;

namespace {

QByteArray envOr(const char *name, const QByteArray &fallback)
{
    const QByteArray v = qgetenv(name);
    return v.isEmpty() ? fallback : v;
}

void copyFolder(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const QString &name : QDir(from).entryList(QDir::Files))
        QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name));
}

// Ends the process with what it was doing when the window's thread stops answering: a hang
// is a fault like a crash, and the step tells where to replay it.
class TWatchdog
{
public:
    explicit TWatchdog(std::chrono::seconds limit) : m_limit(limit), m_thread([this] { watch(); }) {}
    ~TWatchdog()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void beat(qint64 step) { m_step = step, m_beat = clockNow(); }

private:
    static qint64 clockNow()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void watch()
    {
        m_beat = clockNow();
        std::unique_lock lock(m_mutex);
        while (!m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stop; })) {
            if (clockNow() - m_beat > std::chrono::milliseconds(m_limit).count()) {
                std::fprintf(stderr, "soak: the window's thread has not answered for %lld s after step %lld\n",
                             static_cast<long long>(m_limit.count()), static_cast<long long>(m_step.load()));
                std::abort();
            }
        }
    }
    std::chrono::seconds m_limit;
    std::atomic<qint64> m_step{0}, m_beat{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

class TSoak : public QObject
{
public:
    TSoak(TForm1 *form, quint32 seed) : m_form(form), m_rng(seed) {}

    qint64 steps() const { return m_step; }
    int updates = 0;

    // One step: the next input, to the popup or box open now, else to one of the program's
    // windows (most often the main window). The input runs from the event loop, not from
    // here: an input that opens a menu or a box waits in it while the steps go on.
    void step()
    {
        ++m_step;
        const int what = pick(100);
        QString said;
        std::function<void()> input;
        QWidget *top = target();
        if (what < 24) {
            input = key(top, &said);
        } else if (what < 34) {
            const QChar c = QLatin1Char(char("abcdefghijklmnopqrstuvwxyz0123456789 .*"[pick(39)]));
            said = QStringLiteral("type '%1'").arg(c);
            input = [c] {
                if (QWidget *w = QApplication::focusWidget())
                    QTest::keyClick(w, c.toLatin1());
            };
        } else if (what < 70) {
            input = mouse(top, what < 56 ? 0 : what < 62 ? 1 : what < 66 ? 2 : 3, &said);
        } else if (what < 78) {
            input = drag(top, &said);
        } else if (what < 82) {
            const QSize size(1 + pick(1400), 1 + pick(1000));
            QPointer<QWidget> w = pick(3) ? static_cast<QWidget *>(m_form) : top;
            said = QStringLiteral("resize %1 to %2 × %3").arg(name(w)).arg(size.width()).arg(size.height());
            input = [w, size] {
                if (w)
                    w->resize(size);
            };
        } else if (what < 87) {
            const int page = pick(m_form->PageControl1->count());
            said = QStringLiteral("page %1").arg(page);
            QPointer<QTabWidget> pages = m_form->PageControl1;
            input = [pages, page] {
                if (pages)
                    pages->setCurrentIndex(page);
            };
        } else if (what < 93) {
            input = command(&said);
        } else {
            const int ms = pick(120);
            said = QStringLiteral("wait %1 ms").arg(ms);
            m_pause = ms;
        }
        std::fprintf(stderr, "step %lld: %s\n", static_cast<long long>(m_step), qUtf8Printable(said));
        if (input)
            QTimer::singleShot(0, this, [this, input] {
                ++m_inputsUnderWay;
                input();
                --m_inputsUnderWay;
            });
    }

    // Whether an input has not returned yet: it waits in a menu or a box of its own.
    bool inputUnderWay() const { return m_inputsUnderWay > 0; }
    // Closes the menu or box open now, if any.
    static bool closeOne()
    {
        QWidget *w = QApplication::activePopupWidget();
        if (!w)
            w = QApplication::activeModalWidget();
        if (w)
            w->close();
        return w;
    }

    // The pause the last step asked for, once.
    int takePause() { return std::exchange(m_pause, 0); }

private:
    int pick(int n) { return n > 0 ? int(m_rng.bounded(n)) : 0; }

    static QString name(const QWidget *w)
    {
        if (!w)
            return QStringLiteral("(gone)");
        const QString n = w->objectName();
        return n.isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : n;
    }

    QWidget *target()
    {
        if (QWidget *popup = QApplication::activePopupWidget())
            return popup;
        if (QWidget *modal = QApplication::activeModalWidget())
            return modal;
        QList<QWidget *> windows;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != m_form)
                windows << w;
        if (windows.isEmpty() || pick(4))
            return m_form;
        return windows[pick(int(windows.size()))];
    }

    std::function<void()> key(QWidget *top, QString *said)
    {
        static const std::pair<Qt::Key, const char *> keys[] = {
            {Qt::Key_Up, "Up"}, {Qt::Key_Down, "Down"}, {Qt::Key_Left, "Left"}, {Qt::Key_Right, "Right"},
            {Qt::Key_PageUp, "PageUp"}, {Qt::Key_PageDown, "PageDown"}, {Qt::Key_Home, "Home"}, {Qt::Key_End, "End"},
            {Qt::Key_Tab, "Tab"}, {Qt::Key_Backtab, "Backtab"}, {Qt::Key_Return, "Return"}, {Qt::Key_Escape, "Escape"},
            {Qt::Key_Space, "Space"}, {Qt::Key_Delete, "Delete"}, {Qt::Key_Backspace, "Backspace"}, {Qt::Key_F1, "F1"},
            {Qt::Key_F2, "F2"}, {Qt::Key_Insert, "Insert"}, {Qt::Key_F, "F"}, {Qt::Key_D, "D"}, {Qt::Key_J, "J"},
            {Qt::Key_S, "S"}, {Qt::Key_A, "A"}, {Qt::Key_H, "H"}};
        static const std::pair<Qt::KeyboardModifiers, const char *> mods[] = {
            {Qt::NoModifier, ""}, {Qt::NoModifier, ""}, {Qt::NoModifier, ""}, {Qt::ControlModifier, "Ctrl+"},
            {Qt::ShiftModifier, "Shift+"}, {Qt::AltModifier, "Alt+"}};
        const auto &[k, keyName] = keys[pick(int(std::size(keys)))];
        const auto &[m, modName] = mods[pick(int(std::size(mods)))];
        *said = QStringLiteral("key %1%2 to %3").arg(QLatin1String(modName), QLatin1String(keyName), name(top));
        QPointer<QWidget> window = top;
        const Qt::Key theKey = k;
        const Qt::KeyboardModifiers theMods = m;
        return [window, theKey, theMods] {
            QWidget *to = QApplication::focusWidget();
            if (!to || (window && to->window() != window->window() && window->isVisible()))
                to = window;
            if (to)
                QTest::keyClick(to, theKey, theMods);
        };
    }

    // A point somewhere in the window, and the widget under it.
    std::pair<QPointer<QWidget>, QPoint> pointIn(QWidget *top)
    {
        const QPoint p(pick(std::max(1, top->width())), pick(std::max(1, top->height())));
        QWidget *under = top->childAt(p);
        if (!under)
            return {top, p};
        return {under, under->mapFrom(top, p)};
    }

    std::function<void()> mouse(QWidget *top, int kind, QString *said)
    {
        const auto [w, p] = pointIn(top);
        static const char *const kinds[] = {"click", "double click", "right click", "wheel"};
        const int delta = (pick(2) ? 120 : -120) * (1 + pick(3));
        *said = QStringLiteral("%1 at %2,%3 of %4").arg(QLatin1String(kinds[kind])).arg(p.x()).arg(p.y()).arg(name(w));
        return [w, p, kind, delta] {
            if (!w || !w->isVisible())
                return;
            switch (kind) {
            case 0: QTest::mouseClick(w, Qt::LeftButton, {}, p); break;
            case 1: QTest::mouseDClick(w, Qt::LeftButton, {}, p); break;
            case 2: QTest::mouseClick(w, Qt::RightButton, {}, p); break;
            default: {
                QWheelEvent wheel(p, w->mapToGlobal(p), {}, QPoint(0, delta), Qt::NoButton, {}, Qt::NoScrollPhase, false);
                QApplication::sendEvent(w, &wheel);
            }
            }
        };
    }

    std::function<void()> drag(QWidget *top, QString *said)
    {
        const auto [w, from] = pointIn(top);
        QList<QPoint> path;
        for (int i = 0, n = 1 + pick(4); i < n; ++i)
            path << from + QPoint(pick(161) - 80, pick(241) - 120);
        *said = QStringLiteral("drag from %1,%2 of %3 to %4,%5").arg(from.x()).arg(from.y()).arg(name(w))
                    .arg(path.last().x()).arg(path.last().y());
        return [w, from, path] {
            if (!w || !w->isVisible())
                return;
            QTest::mousePress(w, Qt::LeftButton, {}, from);
            for (const QPoint &p : path) {
                if (!w)
                    return;
                QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
                QApplication::sendEvent(w, &move);
            }
            if (w)
                QTest::mouseRelease(w, Qt::LeftButton, {}, path.last());
        };
    }

    // One of the menu's commands that is enabled now; the update more often than most, and
    // never Exit (the window's end is the soak's).
    std::function<void()> command(QString *said)
    {
        QList<QAction *> actions;
        for (QAction *a : m_form->findChildren<QAction *>())
            if (a->isEnabled() && !a->isSeparator() && a != m_form->Exit1 && !a->menu())
                actions << a;
        if (pick(3) == 0 && m_form->UpdateCatalogNow1->isEnabled())
            actions = {m_form->UpdateCatalogNow1};
        if (actions.isEmpty()) {
            *said = QStringLiteral("no command enabled");
            return {};
        }
        QPointer<QAction> a = actions[pick(int(actions.size()))];
        *said = QStringLiteral("command %1").arg(a->text());
        if (a == m_form->UpdateCatalogNow1)
            ++updates;
        return [a] {
            if (a && a->isEnabled())
                a->trigger();
        };
    }

    TForm1 *m_form;
    QRandomGenerator m_rng;
    qint64 m_step = 0;
    int m_pause = 0;
    int m_inputsUnderWay = 0;
};

bool storeIsWhole(const QString &path, QString *why)
{
    auto store = TStore::openForReading(path);
    TQuery q(store.get(), QStringLiteral("PRAGMA integrity_check"));
    *why = q->step() ? q->text(0) : QStringLiteral("no answer");
    return *why == QLatin1String("ok");
}

} // namespace

class TstSoak : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void randomUse();

private:
    QString catalog() const { return m_base.filePath(QStringLiteral("catalog")); }
    QString library() const { return m_base.filePath(QStringLiteral("XDG_DATA_HOME/orvbrow/components")); }

    QTemporaryDir m_base;
    std::unique_ptr<Server> m_server;
    QByteArray m_archives[2];
};

void TstSoak::initTestCase()
{
    qputenv("no_proxy", "127.0.0.1,localhost");
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(var, m_base.filePath(QString::fromLatin1(var)).toUtf8());
    m_server = std::make_unique<Server>();
    const QString ini = m_base.filePath(QStringLiteral("XDG_CONFIG_HOME/orvbrow/orvbrow.ini"));
    QDir().mkpath(QFileInfo(ini).absolutePath());
    QVERIFY(writeFile(ini, "[Addresses]\nDownloadRoot=" + m_server->url(QStringLiteral("/")).toUtf8()
                               + "\nCatalogArchive=" + m_server->url(QStringLiteral("/orv_db.zip")).toUtf8()
                               + "\n[Downloads]\nConcurrent=2\n"));
    // Two catalogs the updates go back and forth between, each changing files of the other.
    const QString old = m_base.filePath(QStringLiteral("old")), edited = m_base.filePath(QStringLiteral("new"));
    orvcat::generateCatalog(old, {400, 7});
    editCatalog(old, edited, 40);
    m_archives[0] = zip(catalogEntries(edited));
    m_archives[1] = zip(catalogEntries(old));
    Route archive{200, m_archives[0], "application/zip"};
    m_server->routes.insert(QStringLiteral("/orv_db.zip"), archive);
    m_server->afterAnswer = [this](const QString &path, int) {
        if (path == QLatin1String("/orv_db.zip")) {
            Route &r = m_server->routes[path];
            r.body = r.body == m_archives[0] ? m_archives[1] : m_archives[0];
        }
    };
    // Every file of both catalogs served, in all the ways a server answers: whole, slowly,
    // cut short, never, not at all, and with the wrong size.
    copyFolder(old, catalog());
    // As a first start leaves it: the search indexes and the authors come beside the window.
    TCatalogImport::importCatalog(catalog(), catalogfiles::storePath(catalog()), nullptr, TSearchIndexes::Later);
    for (const QString &folder : {old, edited}) {
        const QString store = m_base.filePath(QStringLiteral("files-%1.sqlite").arg(QFileInfo(folder).fileName()));
        TCatalogImport::importCatalog(folder, store);
        auto s = TStore::openForReading(store);
        TQuery q(s.get(), QStringLiteral("SELECT FileName FROM FILES"));
        int i = 0;
        while (q->step()) {
            const TComponentFile f = catalogfilerecords::named(s.get(), q->text(0)).value(0);
            static const Route::Mode modes[] = {Route::Mode::Whole, Route::Mode::Whole, Route::Mode::Slow,
                                                Route::Mode::CutShort, Route::Mode::Silent};
            const int kind = i++ % 7;
            Route r{kind == 6 ? 404 : 200, QByteArray(kind == 5 ? f.size + 3 : std::max<qint64>(0, f.size), 'x'),
                    "application/zip", "\"" + QByteArray::number(f.fileId) + '"', modes[kind % 5]};
            r.ranges = true;
            r.slowBytes = 4096;
            m_server->routes.insert(QStringLiteral("/%1/%2").arg(f.orvDir.trimmed(), f.fileName.trimmed()), r);
        }
    }
}

void TstSoak::randomUse()
{
    const QByteArray seedText = envOr("ORV_SOAK_SEED", "20270104");
    const quint32 seed = seedText == "random" ? QRandomGenerator::system()->generate() : seedText.toUInt();
    const int seconds = envOr("ORV_SOAK_SECONDS", "45").toInt();
    const qint64 lastStep = envOr("ORV_SOAK_STEPS", "0").toLongLong();
    std::fprintf(stderr, "soak: seed %u, %d s%s\n", seed, seconds,
                 lastStep > 0 ? qPrintable(QStringLiteral(", up to step %1").arg(lastStep)) : "");

    QRandomGenerator answers(seed ^ 0x5eed);
    TScriptedDialogs boxes;
    boxes.onCall = [&boxes, &answers](const dialogs::TDialogCall &) { boxes.answers = {answers.bounded(2) == 1}; };
    TRecordingShell shell;
    TLibrarySettings settings = TLibrarySettings::load(
        m_base.filePath(QStringLiteral("XDG_CONFIG_HOME/orvbrow/orvbrow.ini")));
    settings.folder = library();
    auto queue = std::make_unique<TDownloadQueue>(settings);
    queue->setRetryDelays({20});
    auto form = std::make_unique<TForm1>(catalog());
    form->setDownloadQueue(queue.get());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    TSoak soak(form.get(), seed);
    TWatchdog watchdog(std::chrono::seconds(90));
    QElapsedTimer clock;
    clock.start();
    QEventLoop done;
    QTimer stepper;
    stepper.setInterval(2);
    connect(&stepper, &QTimer::timeout, &soak, [&] {
        watchdog.beat(soak.steps());
        if (clock.elapsed() > seconds * 1000 || (lastStep > 0 && soak.steps() >= lastStep)) {
            // Inside an input's menu or box the soak's own loop cannot end: close it first.
            if (TSoak::closeOne() || soak.inputUnderWay()) {
                if (clock.elapsed() > (seconds + 60) * 1000)
                    qFatal("soak: an input of step %lld or before has not returned for a minute", soak.steps());
                return;
            }
            stepper.stop();
            done.quit();
            return;
        }
        if (const int pause = soak.takePause()) {
            stepper.setInterval(pause);
            return;
        }
        stepper.setInterval(2);
        soak.step();
    });
    stepper.start();
    done.exec();

    // The end: every menu and box closed, the window closed (whatever it asks, Yes), and
    // what runs ended with it.
    boxes.onCall = [&boxes](const dialogs::TDialogCall &) { boxes.answers = {true}; };
    std::fprintf(stderr, "soak: %lld steps, %d updates asked for, %zu boxes\n", static_cast<long long>(soak.steps()),
                 soak.updates, boxes.calls.size());
    watchdog.beat(soak.steps());
    form->close();
    QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 60000);
    queue->pauseAll();
    QTRY_VERIFY_WITH_TIMEOUT(queue->runningCount() == 0, 60000);
    form.reset();
    queue.reset();
    QVERIFY(soak.steps() > 0);

    // What the program keeps is whole.
    QString why;
    QVERIFY2(storeIsWhole(catalogfiles::storePath(catalog()), &why), qPrintable(why));
    if (QFile::exists(TLibrary(library()).storePath()))
        QVERIFY2(storeIsWhole(TLibrary(library()).storePath(), &why), qPrintable(why));
    TCatalogTables tables(catalog());
    tables.open();
    QVERIFY(tables.Table1.recordCount() > 0);
}

ORV_BROWSER_TEST_MAIN(TstSoak)
#include "tst_soak.moc"
