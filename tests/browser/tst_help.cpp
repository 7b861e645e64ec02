// Help: the main topic (menu, F1 on the window), the pop-up topics of controls (F1, the
// "?" mode by the title bar's button or Shift+F1) and menus, a missing help file, the help
// file's topics, the help window on small screens, and the About box.
#include "browserfixture.h"
#include "testmain.h"
#include "windowfixture.h"

#include "browser/aboutbox.h"
#include "browser/accessibility.h"
#include "browser/application.h"
#include "browser/helpviewer.h"
#include "browser/orvbrowse1.h"
#include "browser/speedbutton.h"
#include "grid/kxvgrid2.h"
#include "browser/dbfieldlist.h"
#include "browser/dbmemo.h"

#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QWhatsThis>

#include <optional>

namespace {

// A request as a word: "topic 1", "popup 6".
QString word(const THelpViewer::Request &r)
{
    return QStringLiteral("%1 %2").arg(r.popup ? QStringLiteral("popup") : QStringLiteral("topic")).arg(r.context);
}

} // namespace

// Cases share a shown, active window over a catalog of one file. init() puts an interceptor into
// the help viewer, which notes each request as a word in m_requests, so a case acts on the window
// and then compares that list. The cases that need the real help window clear the interceptor
// first.
class TstHelp : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formKeyDown_data();
    void formKeyDown();
    void f1OnTheWindow_data();
    void f1OnTheWindow();
    void helpMenu();
    void helpMenuItems();
    void aboutBoxSays();
    void aboutBoxCloses_data();
    void aboutBoxCloses();
    void aboutBoxFromTheKeyboard();
    void aboutBoxOpensOnce();
    void aboutBoxForScreenReaders();
    void f1OnControls_data();
    void f1OnControls();
    void whatsThisMode_data();
    void whatsThisMode();
    void whatsThisKey_data();
    void whatsThisKey();
    void f1InMenus_data();
    void f1InMenus();
    void missingHelpFile();
    void helpFileHasEveryTopic();
    void windowSize_data();
    void windowSize();
    void helpWindowFitsTheScreen();
    void helpTextReadsAsADocument();

private:
    // Finds the widget a data row names; an unknown name gives null, which the cases do not
    // expect.
    QWidget *control(const QString &name) const;

    std::unique_ptr<TBrowserCatalog> m_catalog;
    std::unique_ptr<TScriptedDialogs> m_boxes;
    std::unique_ptr<TForm1> m_form;
    QStringList m_requests;
    // The application's help file as init() found it: the interceptor checks requests against it,
    // and missingHelpFile() puts it back.
    QString m_helpFile;
};

void TstHelp::init()
{
    m_boxes = std::make_unique<TScriptedDialogs>();
    m_catalog = std::make_unique<TBrowserCatalog>();
    m_catalog->addCategory(1, QStringLiteral("Grids"));
    m_catalog->addAuthor(1, QStringLiteral("Ann"));
    m_catalog->addFile({QStringLiteral("alpha.zip"), 1, 1, {}, QStringLiteral("a grid")});
    m_catalog->link(1, 1);
    m_catalog->done();
    // A files table dated now keeps the catalog's age question from appearing on activation; it
    // would otherwise be recorded in m_boxes and break the cases that require no dialog calls.
    QVERIFY(touchFile(m_catalog->dir.filePath(QStringLiteral("FILES.DB")), QDateTime::currentDateTime()));
    m_form = std::make_unique<TForm1>(m_catalog->dir.path());
    m_form->show();
    // The focus and key cases rely on an active window, since Qt gives the keyboard focus only
    // within one.
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    m_helpFile = applicationHelpFile();
    // Set after the window is up, so only what a case does is noted. The comparison inside returns
    // from the lambda alone: a request with another help file fails the case and is not added to
    // the list.
    THelpViewer::instance().interceptor = [this](const THelpViewer::Request &r) {
        QCOMPARE(r.helpFile, m_helpFile);
        m_requests << word(r);
    };
}

void TstHelp::cleanup()
{
    // The viewer is shared by the whole program and the interceptor holds this object, so it is
    // taken out before anything it could report on is destroyed.
    THelpViewer::instance().interceptor = nullptr;
    // The "?" mode belongs to the application, not the window; a case that stopped halfway would
    // otherwise leave it on for the next one.
    QWhatsThis::leaveWhatsThisMode();
    QWhatsThis::hideText();
    // Qt Test uses one TstHelp object for all cases and rows, so the list would otherwise carry
    // over.
    m_requests.clear();
    m_form.reset();
    m_catalog.reset();
    m_boxes.reset();
}

QWidget *TstHelp::control(const QString &name) const
{
    TForm1 &f = *m_form;
    // For the two grids the viewport is listed, because in a scroll area that is the widget that
    // receives the mouse. The tab bar has no member of its own and goes by a made-up name.
    const QHash<QString, QWidget *> all = {
        {"KXVGrid1", f.KXVGrid1->viewport()}, {"KXVGrid2", f.KXVGrid2->viewport()}, {"combo1", f.combo1},
        {"DBMemo1", f.DBMemo1},   {"DBMemo2", f.DBMemo2},   {"Edit1", f.Edit1},
        {"Edit2", f.Edit2},       {"DBGrid1", f.DBGrid1},   {"firstbtn", f.firstbtn},
        {"lastbtn", f.lastbtn},   {"Label1", f.Label1},     {"Panel3", f.Panel3},
        {"GroupBox1", f.GroupBox1}, {"tab bar", f.PageControl1->tabBar()}};
    return all.value(name);
}

// ---------------------------------------------------------------- the window's own keys

void TstHelp::formKeyDown_data()
{
    QTest::addColumn<int>("key");
    // The key as FormKeyDown() leaves it: 0 means it was taken, an unchanged value that it may go
    // on.
    QTest::addColumn<int>("keyAfter");
    QTest::addColumn<QStringList>("requests");
    QTest::newRow("F1") << int(Qt::Key_F1) << 0 << QStringList{"topic 1"};
    QTest::newRow("F2") << int(Qt::Key_F2) << int(Qt::Key_F2) << QStringList();
    QTest::newRow("letter") << int(Qt::Key_A) << int(Qt::Key_A) << QStringList();
}

void TstHelp::formKeyDown()
{
    QFETCH(int, key);
    QFETCH(int, keyAfter);
    QFETCH(QStringList, requests);
    // The handler changes its key argument in place, here the row's local copy. Shift is passed
    // throughout to show that this handler does not look at the modifiers.
    m_form->FormKeyDown(m_form.get(), key, Qt::ShiftModifier);
    QCOMPARE(key, keyAfter);
    QCOMPARE(m_requests, requests);
}

// Shift alone is left out, as Shift+F1 starts the "?" mode instead, see whatsThisKey(). With Ctrl
// or Alt added, F1 still asks for the main topic.
void TstHelp::f1OnTheWindow_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::newRow("alone") << int(Qt::NoModifier);
    QTest::newRow("Ctrl") << int(Qt::ControlModifier);
    QTest::newRow("Ctrl+Shift") << int(Qt::ControlModifier | Qt::ShiftModifier);
    QTest::newRow("Alt") << int(Qt::AltModifier);
    QTest::newRow("Ctrl+Shift+Alt") << int(Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
}

void TstHelp::f1OnTheWindow()
{
    QFETCH(int, modifiers);
    // The focus has to be on the window itself; a focused control would answer F1 with its own
    // pop-up topic.
    m_form->setFocus();
    QCOMPARE(QApplication::focusWidget(), m_form.get());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::KeyboardModifiers(modifiers));
    // sendEvent() delivers at once and leaves the event with the caller, so its accepted flag can
    // be read afterwards.
    QApplication::sendEvent(m_form.get(), &press);
    QCOMPARE(m_requests, QStringList{"topic 1"});
    // Taken: nothing after the window sees it.
    QVERIFY(press.isAccepted());
    // Another key is not the window's business.
    QKeyEvent other(QEvent::KeyPress, Qt::Key_F3, Qt::KeyboardModifiers(modifiers));
    QApplication::sendEvent(m_form.get(), &other);
    QVERIFY(!other.isAccepted());
    // Still the one request made by F1; F3 has added none.
    QCOMPARE(m_requests.size(), 1);
}

void TstHelp::helpMenu()
{
    m_form->Help2->trigger();
    QCOMPARE(m_requests, QStringList{"topic 1"});
}

void TstHelp::helpMenuItems()
{
    QStringList items;
    // actions() also returns separators, which would show up as empty texts, so the comparison
    // covers those as well. The "&" before About is what lets aboutBoxFromTheKeyboard() choose it
    // with A.
    for (const QAction *a : m_form->Help1->actions())
        items << a->text();
    // The help first, as ever; About at the end.
    QCOMPARE(items, QStringList({"&Help", "&About"}));
    QCOMPARE(m_form->menuBar()->actions().last(), m_form->Help1->menuAction());
}

void TstHelp::aboutBoxSays()
{
    // trigger() returns with the box still open, so the case can look at it without a nested event
    // loop.
    m_form->About1->trigger();
    TAboutBox *box = m_form->aboutBox();
    QVERIFY(box);
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QCOMPARE(box->windowTitle(), QStringLiteral("About ORV Browser"));
    // Window modal: it blocks its parent window only, which is why the parent is checked next.
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(box->parentWidget(), m_form.get());
    const QString text = box->detailsText();
    // The line end belongs to the match; without it, version 1.2 would also be found in a text
    // saying 1.2.3.
    QVERIFY2(text.contains(QStringLiteral("Version " ORV_PROJECT_VERSION "\n")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Licence: ")), qPrintable(text));
    // The libraries as they run, not as they were built.
    QVERIFY2(text.contains(QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion()))), qPrintable(text));
    // Only the shape is checked, for instance "SQLite 3.45", because the library's release depends
    // on the machine.
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("SQLite 3\\.\\d+"))), qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("libarchive \\d+\\.\\d+"))), qPrintable(text));
    // Nothing asked of the help viewer or the message boxes.
    QVERIFY(m_requests.isEmpty());
    QVERIFY(m_boxes->calls.empty());
    box->close();
}

void TstHelp::aboutBoxCloses_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Esc") << int(Qt::Key_Escape);
    QTest::newRow("Enter: the default button") << int(Qt::Key_Return);
    QTest::newRow("Space: the focused button") << int(Qt::Key_Space);
}

void TstHelp::aboutBoxCloses()
{
    QFETCH(int, key);
    m_form->About1->trigger();
    // A QPointer turns null when its object is destroyed, so the test can see the box go without
    // touching a dead pointer.
    QPointer<TAboutBox> box = m_form->aboutBox();
    QVERIFY(box);
    QVERIFY(QTest::qWaitForWindowActive(box));
    QTRY_COMPARE(QApplication::activeWindow(), box.data());
    // The test never sets this focus: the box has to open with its Close button focused, or Space
    // would have nothing to press.
    QTRY_COMPARE(QApplication::focusWidget(), box->closeButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    // Retried, since the box may be destroyed only when the event loop runs again. Afterwards the
    // window must not hand out the old pointer either.
    QTRY_VERIFY(box.isNull());
    QVERIFY(m_form->aboutBox() == nullptr);
}

void TstHelp::aboutBoxFromTheKeyboard()
{
    // Alt+H opens the Help menu, A chooses About.
    std::optional<bool> menuOpened;
    // Queued before the key press, so it runs as soon as events are handled, even if the menu were
    // to hold keyClick() in a loop of its own. The optional tells "has not run yet" from "ran and
    // found the menu closed".
    QTimer::singleShot(0, m_form.get(), [&] {
        menuOpened = m_form->Help1->isVisible();
        // A is sent only to an open menu; otherwise the check below reports the menu, not a later
        // symptom.
        if (*menuOpened)
            QTest::keyClick(m_form->Help1, Qt::Key_A);
    });
    QTest::keyClick(m_form.get(), Qt::Key_H, Qt::AltModifier);
    // keyClick() may return before the timer has fired, hence the wait for a value.
    QTRY_VERIFY(menuOpened.has_value());
    QVERIFY(*menuOpened);
    QTRY_VERIFY(m_form->aboutBox() != nullptr);
    m_form->aboutBox()->close();
}

void TstHelp::aboutBoxOpensOnce()
{
    m_form->About1->trigger();
    m_form->About1->trigger();
    // Counting the window's children finds a second box even if aboutBox() returned only the
    // latest.
    QCOMPARE(m_form->findChildren<TAboutBox *>().size(), 1);
    m_form->aboutBox()->close();
}

void TstHelp::aboutBoxForScreenReaders()
{
    m_form->About1->trigger();
    QPointer<TAboutBox> box = m_form->aboutBox();
    QVERIFY(box);
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QAccessibleInterface *dialog = QAccessible::queryAccessibleInterface(box);
    QVERIFY(dialog);
    QCOMPARE(dialog->role(), QAccessible::Dialog);
    QCOMPARE(dialog->text(QAccessible::Name), QStringLiteral("About ORV Browser"));
    QAccessibleInterface *details = nullptr;
    QAccessibleInterface *close = nullptr;
    // Searches two levels: the details are a direct child of the dialog, the Close button a
    // grandchild.
    for (int i = 0; i < dialog->childCount(); ++i) {
        QAccessibleInterface *child = dialog->child(i);
        // The role alone could match another label, so the text's beginning must fit too.
        if (child->role() == QAccessible::StaticText && child->text(QAccessible::Name).startsWith(QLatin1String("Version")))
            details = child;
        // The buttons sit in their box.
        for (int j = 0; j < child->childCount(); ++j)
            if (child->child(j)->role() == QAccessible::Button)
                close = child->child(j);
    }
    QVERIFY(details);
    // Read out as it stands, and reached from the keyboard.
    QCOMPARE(details->text(QAccessible::Name), box->detailsText());
    QCOMPARE(details->text(QAccessible::Description), QStringLiteral("Version, licence and libraries"));
    QVERIFY(details->state().focusable);
    QVERIFY(close);
    QCOMPARE(close->text(QAccessible::Name), QStringLiteral("Close"));
    QVERIFY(close->actionInterface());
    // Presses the button as assistive software does, through the accessibility interface instead
    // of a key or click; the box has to close all the same.
    close->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(box.isNull());
}

// ---------------------------------------------------------------- controls

void TstHelp::f1OnControls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("request");
    QTest::newRow("files grid") << "KXVGrid1" << "popup 2";
    QTest::newRow("author grid, by its pages") << "KXVGrid2" << "popup 3";
    QTest::newRow("category list") << "combo1" << "popup 8";
    QTest::newRow("search text") << "Edit1" << "popup 6";
    QTest::newRow("incremental search") << "Edit2" << "popup 9";
    QTest::newRow("file list") << "DBGrid1" << "popup 7";
    QTest::newRow("description") << "DBMemo1" << "popup 4";
    QTest::newRow("condition") << "DBMemo2" << "popup 5";
}

void TstHelp::f1OnControls()
{
    QFETCH(QString, name);
    QFETCH(QString, request);
    // This grid lies on the second page, and a widget on a hidden page cannot receive the focus.
    if (name == QLatin1String("KXVGrid2"))
        m_form->PageControl1->setCurrentWidget(m_form->TabSheet2);
    QWidget *w = control(name);
    w->setFocus();
    QTest::keyClick(w, Qt::Key_F1);
    QCOMPARE(m_requests, QStringList{request});
}

void TstHelp::whatsThisMode_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("request");
    QTest::newRow("files grid") << "KXVGrid1" << "popup 2";
    // A control without a topic of its own takes the one of the nearest parent that has it. Here
    // the group supplies topic 6, and the button being disabled must not stop the click from being
    // answered.
    QTest::newRow("search button, disabled, by its group") << "firstbtn" << "popup 6";
    QTest::newRow("another search button") << "lastbtn" << "popup 6";
    // The same search upwards, ending at the top panel: in the "?" mode topic 1 comes as a pop-up,
    // not as the main help window.
    QTest::newRow("title, by the top panel") << "Label1" << "popup 1";
    QTest::newRow("incremental search panel") << "Panel3" << "popup 9";
    QTest::newRow("group box") << "GroupBox1" << "popup 4";
    QTest::newRow("page tabs") << "tab bar" << "popup 3";
    QTest::newRow("file list") << "DBGrid1" << "popup 7";
}

void TstHelp::whatsThisMode()
{
    QFETCH(QString, name);
    QFETCH(QString, request);
    QWidget *w = control(name);
    QWhatsThis::enterWhatsThisMode();
    QVERIFY(QWhatsThis::inWhatsThisMode());
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(m_requests, QStringList{request});
    // One click ends the mode, so the next click works the control again.
    QVERIFY(!QWhatsThis::inWhatsThisMode());
}

void TstHelp::whatsThisKey_data()
{
    QTest::addColumn<QString>("focus");   // who has the focus: a control, or "" for the window
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<QString>("request");
    QTest::newRow("on the window, then the file list") << "" << "DBGrid1" << "popup 7";
    QTest::newRow("in the search box, then the files grid") << "Edit1" << "KXVGrid1" << "popup 2";
    QTest::newRow("in the files grid, then a search button") << "KXVGrid1" << "lastbtn" << "popup 6";
    QTest::newRow("in the category list, then the title") << "combo1" << "Label1" << "popup 1";
}

// Shift+F1 enters the "?" mode (the title bar's "?" button is missing on X11); the next
// click shows that control's pop-up topic.
void TstHelp::whatsThisKey()
{
    QFETCH(QString, focus);
    QFETCH(QString, clicked);
    QFETCH(QString, request);
    // An empty name means the window itself, which control() does not list.
    QWidget *target = focus.isEmpty() ? m_form.get() : control(focus);
    if (focus == QLatin1String("KXVGrid1"))
        target = m_form->KXVGrid1;   // the grid takes the focus, not its viewport
    target->setFocus();
    QCOMPARE(QApplication::focusWidget(), target);
    QTest::keyClick(target, Qt::Key_F1, Qt::ShiftModifier);
    QVERIFY(QWhatsThis::inWhatsThisMode());
    // Shift+F1 only switches the mode on; the request must come from the click that follows, not
    // from the key.
    QVERIFY(m_requests.isEmpty());
    QTest::mouseClick(control(clicked), Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(m_requests, QStringList{request});
    QVERIFY(!QWhatsThis::inWhatsThisMode());
}

// ---------------------------------------------------------------- menus

void TstHelp::f1InMenus_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("File, Prepare") << "File" << "booleans1" << int(Qt::NoModifier);
    QTest::newRow("File, Update Catalog Now") << "File" << "UpdateCatalogNow1" << int(Qt::NoModifier);
    // An empty name is not in the table below, so value() gives null and setActiveAction() leaves
    // no item highlighted.
    QTest::newRow("File, no item highlighted") << "File" << "" << int(Qt::NoModifier);
    QTest::newRow("Help, Help") << "Help" << "Help2" << int(Qt::NoModifier);
    QTest::newRow("Help, About") << "Help" << "About1" << int(Qt::NoModifier);
    QTest::newRow("Shift+F1 in a menu is F1") << "File" << "booleans1" << int(Qt::ShiftModifier);
}

void TstHelp::f1InMenus()
{
    QFETCH(QString, menu);
    QFETCH(QString, item);
    QFETCH(int, modifiers);
    QMenu *m = menu == QLatin1String("File") ? m_form->File1 : m_form->Help1;
    const QHash<QString, QAction *> items = {{"booleans1", m_form->booleans1},
                                             {"UpdateCatalogNow1", m_form->UpdateCatalogNow1},
                                             {"Help2", m_form->Help2},
                                             {"About1", m_form->About1}};
    // popup() returns at once, unlike exec(), so the test can go on to send keys to the open menu.
    m->popup(m_form->mapToGlobal(QPoint(10, 10)));
    QVERIFY(QTest::qWaitForWindowExposed(m));
    m->setActiveAction(items.value(item));
    QTest::keyClick(m, Qt::Key_F1, Qt::KeyboardModifiers(modifiers));
    // All menu items share context 0, whichever menu is open and whether an item is highlighted or
    // not.
    QCOMPARE(m_requests, QStringList{"popup 0"});
    // Matters for the Shift row: inside a menu, Shift+F1 asks for the topic and does not start the
    // "?" mode.
    QVERIFY(!QWhatsThis::inWhatsThisMode());
    // No item's command ran.
    QVERIFY(m_boxes->calls.empty());
    m->close();
}

// ---------------------------------------------------------------- the help file

void TstHelp::missingHelpFile()
{
    // Without the interceptor the request reaches the viewer, which then builds its real window
    // and text.
    THelpViewer::instance().interceptor = nullptr;
    // A new, empty folder, so the file is sure to be missing while its path is still well formed.
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("orvbrow.hlp"));
    setApplicationHelpFile(missing);
    m_form->Help2->trigger();
    QTextBrowser *text = THelpViewer::instance().browser();
    QVERIFY(text);
    // The failure is told in the help window's own text, together with the path looked for, and
    // not in a message box.
    QVERIFY2(text->toPlainText().contains(QStringLiteral("cannot be found")), qPrintable(text->toPlainText()));
    QVERIFY(text->toPlainText().contains(missing));
    // A pop-up topic says the same, and nothing breaks.
    m_form->ShowControlHelp(m_form->Edit1, m_form->Edit1->mapToGlobal(QPoint(0, 0)));
    QVERIFY(m_boxes->calls.empty());
    // The path is set for the whole application, and the next init() reads it back into
    // m_helpFile.
    setApplicationHelpFile(m_helpFile);
}

// Every context the window can ask for (each control's, a menu's 0, the main topic 1) has a
// topic in the help file that ships with the program.
void TstHelp::helpFileHasEveryTopic()
{
    const QString file = QStringLiteral(ORV_SOURCE_DIR "/resources/help/orvbrow.hlp");
    QSet<int> contexts = {0, 1};
    // Walks all widgets below the window, nested ones included; the set folds controls that share
    // a topic or have none.
    for (QWidget *w : m_form->findChildren<QWidget *>())
        contexts.insert(TForm1::helpContextOf(w));
    // Contexts 0 and 1 plus 2 to 9, the eight that f1OnControls_data() lists. A control with a new
    // topic changes this count and needs that topic in the help file.
    QCOMPARE(contexts.size(), 10);
    for (int context : contexts) {
        bool found = false;
        // The returned text is not needed here; only the flag tells whether the topic exists.
        THelpViewer::topicHtml(file, context, &found);
        QVERIFY2(found, qPrintable(QStringLiteral("topic %1").arg(context)));
    }
    // The copy beside the program is the same file.
    QFile shipped(file), beside(m_helpFile);
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    // Compared only where a copy beside the program can be opened; a run without one passes on the
    // topics alone.
    if (beside.open(QIODevice::ReadOnly))
        QCOMPARE(beside.readAll(), shipped.readAll());
}

// ---------------------------------------------------------------- the help window's size

void TstHelp::windowSize_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QSize>("size");
    // Left, top, right, bottom: the frame takes 4 + 4 = 8 from the width and 24 + 4 = 28 from the
    // height.
    const QMargins frame(4, 24, 4, 4);
    QTest::newRow("room enough") << QRect(0, 0, 1920, 1040) << frame << QSize(520, 600);
    // The exact limit: 528 - 8 = 520 and 628 - 28 = 600, so nothing is cut.
    QTest::newRow("just room enough") << QRect(0, 0, 528, 628) << frame << QSize(520, 600);
    // The height left is 576 - 28 = 548; the width, 792, is more than 520 and stays as wished.
    // Each direction is limited by itself.
    QTest::newRow("200 % on 1600 x 1200, with a panel") << QRect(0, 0, 800, 576) << frame << QSize(520, 548);
    QTest::newRow("narrow") << QRect(0, 0, 400, 900) << QMargins() << QSize(400, 600);
    // The screen's position plays no part, only its size: the height is cut to 500 although the
    // area starts at y = 100.
    QTest::newRow("second screen, low") << QRect(1920, 100, 1024, 500) << QMargins() << QSize(520, 500);
    // 10 - 40 would be -30; the result is held at 1 by 1, so the window never gets an empty or
    // negative size.
    QTest::newRow("frame larger than the screen") << QRect(0, 0, 10, 10) << QMargins(20, 20, 20, 20) << QSize(1, 1);
    // An empty rectangle means that the screen is unknown, and the wished size is kept instead of
    // being cut to nothing.
    QTest::newRow("no screen known") << QRect() << frame << QSize(520, 600);
}

void TstHelp::windowSize()
{
    QFETCH(QRect, available);
    QFETCH(QMargins, frame);
    QFETCH(QSize, size);
    // The calculation takes the screen and frame as plain values, so these layouts can be tried on
    // any machine. The wished size is 520 by 600.
    QCOMPARE(fittedWindowSize(THelpViewer::kWindowSize, available, frame), size);
}

// The help window on the screen the test runs on (also run on a small screen at 200 %): all
// of it, its frame included, lies in the screen's free area.
void TstHelp::helpWindowFitsTheScreen()
{
    THelpViewer::instance().interceptor = nullptr;
    m_form->Help2->trigger();
    QDialog *help = THelpViewer::instance().window();
    QVERIFY(help);
    // The window system adds the frame when the window appears, so the geometry below is read only
    // after that.
    QVERIFY(QTest::qWaitForWindowExposed(help));
    const QRect available = help->screen()->availableGeometry();
    const QRect frame = help->frameGeometry();
    const QString where = QStringLiteral("window %1,%2 %3x%4 on %5,%6 %7x%8")
                              .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                              .arg(available.x()).arg(available.y()).arg(available.width()).arg(available.height());
    QVERIFY2(available.contains(frame), qPrintable(where));
    // What the frame adds around the contents. The full size is demanded only where contents and
    // frame both fit: with a frame of 8 by 28 that takes a free area of 528 by 628.
    const QSize decoration = frame.size() - help->size();
    if (available.height() >= 600 + decoration.height() && available.width() >= 520 + decoration.width())
        QCOMPARE(help->size(), QSize(520, 600));
    else
        QVERIFY2(help->height() < 600 || help->width() < 520, qPrintable(where));
    help->close();
}


// ---------------------------------------------------------------- the help text read out

void TstHelp::helpTextReadsAsADocument()
{
    // Comes before the first query: Qt keeps the interface it has made for an object, so one made
    // earlier would stay in use.
    installAccessibility();
    THelpViewer::instance().interceptor = nullptr;
    // Reads the help file from the source tree, so the texts and counts below do not depend on a
    // copy beside the program.
    THelpViewer::instance().showTopic(QStringLiteral(ORV_SOURCE_DIR "/resources/help/orvbrow.hlp"), 1, m_form.get());
    QTextBrowser *text = THelpViewer::instance().browser();
    QVERIFY(text);
    QVERIFY(QTest::qWaitForWindowExposed(text->window()));
    QAccessibleInterface *doc = QAccessible::queryAccessibleInterface(text);
    QCOMPARE(doc->role(), QAccessible::Document);
    QCOMPARE(doc->text(QAccessible::Name), QStringLiteral("Help"));
    QVERIFY(doc->state().readOnly);

    // The text reads as the page shows it: the table's cells on lines of their own, none of
    // the engine's own marks.
    QAccessibleTextInterface *reading = doc->textInterface();
    QVERIFY(reading);
    const QString all = reading->text(0, reading->characterCount());
    // Offsets are only meaningful if the count and the text agree; the checks below all build on
    // this.
    QCOMPARE(all.size(), reading->characterCount());
    for (char16_t mark : {u'\xfdd0', u'\xfdd1', u'\x2029'})
        QVERIFY2(!all.contains(QChar(mark)), qPrintable(QString::number(mark, 16)));
    // The heading, then the first row's two cells, each ended by a line end; a reader hears them
    // apart instead of run together.
    QVERIFY(all.contains(QStringLiteral("Keys\nTab\nnext control")));
    // Serves as the anchor for the word, attribute and paragraph checks below. indexOf() gives -1
    // for a missing text, and 0 is taken by the title.
    const int at = int(all.indexOf(QStringLiteral("description search box")));
    QVERIFY(at > 0);
    int start = -1, end = -1;
    // Trimmed because a word may be returned with the blank that follows it; its start must still
    // be exact.
    QCOMPARE(reading->textAtOffset(at, QAccessible::WordBoundary, &start, &end).trimmed(), QStringLiteral("description"));
    QCOMPARE(start, at);

    // Line by line, as the page is laid out: a heading's line ends with its line end.
    QCOMPARE(reading->textAtOffset(0, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("Orvalis DataBase Browser\n"));
    QCOMPARE(start, 0);
    QCOMPARE(reading->textAfterOffset(0, QAccessible::LineBoundary, &start, &end).left(11), QStringLiteral("The browser"));
    // The title has 24 characters and its line end makes 25, so the next line starts at offset 25.
    QCOMPARE(start, int(qstrlen("Orvalis DataBase Browser\n")));
    // start goes in by value as the offset, 25, before the call overwrites it: the line before it
    // is the title again.
    QCOMPARE(reading->textBeforeOffset(start, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("Orvalis DataBase Browser\n"));
    // A paragraph wraps into lines that follow each other, each with its blank at the end.
    const int paragraph = int(qstrlen("Orvalis DataBase Browser\n"));
    const QString first = reading->textAtOffset(paragraph, QAccessible::LineBoundary, &start, &end);
    const QString second = reading->textAfterOffset(paragraph, QAccessible::LineBoundary, &start, &end);
    // start now belongs to the second line and must follow the first without a gap or an overlap.
    QCOMPARE(start, paragraph + first.size());
    // The blank at which the line wrapped stays with the first line; if it were dropped, or moved
    // to the second, offsets and text would drift apart.
    QVERIFY2(first.endsWith(u' ') && !second.startsWith(u' '), qPrintable(first + u'|' + second));
    QVERIFY(all.mid(paragraph).startsWith(first + second));

    // No attributes: one run over the whole text.
    QVERIFY(reading->attributes(at, &start, &end).isEmpty());
    QCOMPARE(start, 0);
    QCOMPARE(end, reading->characterCount());

    // Its structure: the headings, the paragraphs, and the keys as a table.
    QStringList headings;
    QAccessibleInterface *keys = nullptr;
    int paragraphs = 0;
    for (int i = 0; i < doc->childCount(); ++i) {
        QAccessibleInterface *part = doc->child(i);
        // Parent and index must agree in both directions, or a reader moving between siblings
        // would lose its place.
        QCOMPARE(part->parent(), doc);
        QCOMPARE(doc->indexOfChild(part), i);
        if (part->role() == QAccessible::Heading)
            headings << part->text(QAccessible::Name);
        else if (part->role() == QAccessible::Table)
            keys = part;
        else if (part->role() == QAccessible::Paragraph && !part->text(QAccessible::Name).isEmpty())
            ++paragraphs;
    }
    QCOMPARE(headings.value(0), QStringLiteral("Orvalis DataBase Browser"));
    QVERIFY(headings.contains(QStringLiteral("Searching")));
    // last() needs a list that is not empty, which the check for "Searching" has just ensured.
    QCOMPARE(headings.last(), QStringLiteral("Keys"));
    // A lower bound, like the one for the table's rows, so that the help text can grow without
    // breaking the test.
    QVERIFY(paragraphs >= 5);
    QVERIFY(keys);
    QAccessibleTableInterface *table = keys->tableInterface();
    QVERIFY(table);
    QCOMPARE(table->columnCount(), 2);
    QVERIFY(table->rowCount() >= 5);
    // Each grid position has exactly one cell, so no cell spans several rows or columns.
    QCOMPARE(keys->childCount(), table->rowCount() * table->columnCount());
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        QAccessibleInterface *key = table->cellAt(row, 0);
        QAccessibleInterface *what = table->cellAt(row, 1);
        QVERIFY(key && what);
        QCOMPARE(key->role(), QAccessible::Cell);
        QCOMPARE(key->parent(), keys);
        QCOMPARE(key->tableCellInterface()->rowIndex(), row);
        QCOMPARE(what->tableCellInterface()->columnIndex(), 1);
        // Joins each row as "key: action", so that one search checks both cells and that they
        // belong together.
        rows << key->text(QAccessible::Name) + QStringLiteral(": ") + what->text(QAccessible::Name);
    }
    const QStringList altS = rows.filter(QStringLiteral("Alt+S: the description search box"));
    QCOMPARE(altS.size(), 1);
    // The keys are the last section and may lie below the visible part; an empty rectangle is
    // accepted only if the table also says that it is off screen.
    QVERIFY(!keys->rect().isEmpty() || keys->state().offscreen);
    // A cell read as a paragraph of the text is the cell's text.
    const QString cell = altS.front().mid(int(qstrlen("Alt+S: ")));
    // The anchor lies inside this cell. simplified() removes the line end that the paragraph may
    // carry, which the cell's name does not have.
    QCOMPARE(reading->textAtOffset(at, QAccessible::ParagraphBoundary, &start, &end).simplified(), cell);

    // The arrow keys move a caret through the text, which the reader follows.
    text->setFocus();
    QTRY_VERIFY(text->hasFocus());
    // The caret starts at the top of a new page; one press of Down has to move it, and the
    // reader's position must equal the widget's own.
    QCOMPARE(reading->cursorPosition(), 0);
    QTest::keyClick(text, Qt::Key_Down);
    QVERIFY(reading->cursorPosition() > 0);
    QCOMPARE(reading->cursorPosition(), text->textCursor().position());

    // Another page, other parts.
    QTemporaryDir dir;
    // A file missing from a new folder gives the short error page. The same interface, doc, is
    // asked again and has to describe the new page: one paragraph, with none of the old headings
    // or table left.
    THelpViewer::instance().showTopic(dir.filePath(QStringLiteral("orvbrow.hlp")), 1, m_form.get());
    QCOMPARE(doc->childCount(), 1);
    QCOMPARE(doc->child(0)->role(), QAccessible::Paragraph);
    QVERIFY(doc->child(0)->text(QAccessible::Name).contains(QStringLiteral("cannot be found")));
    text->window()->close();
}

ORV_BROWSER_TEST_MAIN(TstHelp)
#include "tst_help.moc"
