// The main window as assistive technology reads it, through Qt's accessibility interfaces
// and an installed update handler: every control's name, the file list as a list, the
// record grids' rows with their fields' names and their buttons, the current file told
// when it changes elsewhere, and the window's name following its title.
#include "browserfixture.h"
#include "testmain.h"
#include "windowfixture.h"

#include "browser/accessibility.h"
#include "browser/dbfieldlist.h"
#include "browser/dbmemo.h"
#include "browser/orvbrowse1.h"
#include "browser/speedbutton.h"
#include "grid/kxvgrid2.h"
#include "grid/kxvgrid2_access.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

namespace {

// What the window told assistive technology, as it was when told.
struct Told {
    QAccessible::Event type;
    // A bare pointer that the record does not own, null when the event had no interface. Role,
    // name and focus are copied beside it because the interface can change or go after the event.
    QAccessibleInterface *iface;
    QAccessible::Role role;
    QString name;     // of the interface, or for a notification of the label it holds
    bool focused;
};

// Listens for as long as it lives: the constructor puts record in place as Qt's update handler and
// the destructor puts the earlier handler back. The earlier handler is not called meanwhile. Make
// it after the steps whose events should not count and before the action under test.
class TEvents
{
public:
    TEvents()
    {
        // The list is static and outlives each listener, so what an earlier test recorded must go
        // before this one starts.
        s_seen.clear();
        m_previous = QAccessible::installUpdateHandler(&TEvents::record);
    }
    ~TEvents() { QAccessible::installUpdateHandler(m_previous); }
    TEvents(const TEvents &) = delete;
    TEvents &operator=(const TEvents &) = delete;

    // Static, as the list is, so it can be read without a listener at hand. It returns a copy,
    // which later events do not touch.
    static QList<Told> seen() { return s_seen; }
    void clear() { s_seen.clear(); }
    // The texts of the notifications shown, in order.
    QStringList announced() const
    {
        QStringList out;
        for (const Told &t : s_seen)
            if (t.type == QAccessible::ObjectShow && t.role == QAccessible::Notification)
                out << t.name;
        return out;
    }
    // Compares with the name as it was when the event came, so a control renamed later still
    // matches under the name it was told with.
    bool saw(QAccessible::Event type, QAccessible::Role role, const QString &name) const
    {
        for (const Told &t : s_seen)
            if (t.type == type && t.role == role && t.name == name)
                return true;
        return false;
    }
    int count(QAccessible::Event type, QAccessible::Role role) const
    {
        // The comparison below gives 0 or 1, so adding it to n counts the matches.
        int n = 0;
        for (const Told &t : s_seen)
            n += t.type == type && t.role == role;
        return n;
    }

private:
    // The handler Qt calls for each accessibility update. It must be static, as Qt takes a plain
    // function pointer, and that is why the list it fills is static too.
    static void record(QAccessibleEvent *event)
    {
        QAccessibleInterface *iface = event->accessibleInterface();
        Told t{event->type(), iface, iface ? iface->role() : QAccessible::NoRole, QString(), false};
        if (iface) {
            // A notification keeps its text in its one child, so the name is taken from there. One
            // that holds "f02.zip, 1" is recorded with the role Notification and that text as its
            // name. Other interfaces give their own name.
            QAccessibleInterface *text = t.role == QAccessible::Notification && iface->childCount() == 1
                                             ? iface->child(0)
                                             : iface;
            t.name = text->text(QAccessible::Name);
            t.focused = iface->state().focused;
        }
        s_seen << t;
    }

    // Shared by all listeners, so two alive at once would mix their events and clear each other's.
    static inline QList<Told> s_seen;
    // The handler that was there before, as installUpdateHandler returned it.
    QAccessible::UpdateHandler m_previous = nullptr;
};

QString fileName(int i)
{
    // Padded to two digits, so file 7 is "f07.zip" and file 14 "f14.zip", and the names sort in
    // the order of their numbers up to 99.
    return QStringLiteral("f%1.zip").arg(i, 2, 10, QLatin1Char('0'));
}

} // namespace

// Qt Test runs init and cleanup around each data row, so every row starts with a new catalog and a
// new window on the first file. No row depends on what another one chose, filtered or focused.
class TstAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void spokenCaptions_data();
    void spokenCaptions();
    void everyControlHasAName();
    void namesComeFromCaptions_data();
    void namesComeFromCaptions();
    void keysTheGridsDescriptionsTell();

    void fileListIsAListOfItsRows();
    void fileListMovesAreTold_data();
    void fileListMovesAreTold();
    void fileListItemsAreFoundAndChosen();

    void currentFileIsAnnouncedElsewhere_data();
    void currentFileIsAnnouncedElsewhere();

    void windowNameFollowsTheTitle_data();
    void windowNameFollowsTheTitle();

    void recordRowsReadWithTheirFieldsNames_data();
    void recordRowsReadWithTheirFieldsNames();
    void recordButtonsDoWhatAClickDoes();

private:
    // Enough files that the list does not show them all at once: the tests for scrolling, End and
    // items that leave the screen depend on that.
    static constexpr int kFiles = 20;
    TCatalogTables &t() const { return m_form->tables(); }
    // Asking creates the interface if there is none yet, so a test about a list nobody has asked
    // for must not call this before its action.
    QAccessibleInterface *list() const { return QAccessible::queryAccessibleInterface(m_form->DBGrid1); }
    QString current() const { return t().Table1FileName->asString(); }
    void chooseCategory(int position);
    int gridRowOf(const QString &field) const;

    // The window is declared last, so even without cleanup it would be destroyed first, before the
    // catalog and the recorders it was made after.
    std::unique_ptr<TBrowserCatalog> m_catalog;
    std::unique_ptr<TRecordingShell> m_shell;
    std::unique_ptr<TScriptedDialogs> m_boxes;
    std::unique_ptr<TForm1> m_form;
};

void TstAccessibility::initTestCase()
{
    // Done once for the whole run, before init makes the first window, so that interfaces asked
    // for later are the program's own.
    installAccessibility();
}

void TstAccessibility::init()
{
    // Both recorders stand before the window is made, so that a link opened or a question asked is
    // there for the tests to read.
    m_shell = std::make_unique<TRecordingShell>();
    m_boxes = std::make_unique<TScriptedDialogs>();
    m_catalog = std::make_unique<TBrowserCatalog>();
    TBrowserCatalog &c = *m_catalog;
    c.addCategory(1, QStringLiteral("Grids"));
    c.addCategory(2, QStringLiteral("Editors"));
    c.addCategory(3, QStringLiteral("Few"));
    c.addCategory(4, QStringLiteral("Empty"));
    // Odd files are grids, even ones editors, but for the last two; every third works with
    // Delphi 3.
    for (int i = 1; i <= kFiles; ++i)
        c.addFile({fileName(i), i, i > kFiles - 2 ? 3 : 2 - i % 2, {{"D30", i % 3 == 0}},
                   i == 14 ? QStringLiteral("a spell checker") : QStringLiteral("component %1").arg(i)});
    // The files now lie like this: category 1 has the odd ones from 1 to 17, category 2 the even
    // ones from 2 to 18, category 3 has 19 and 20, and category 4 none. D30 is set for 3, 6, 9,
    // 12, 15 and 18, and "spell" occurs in the description of file 14 alone. The expected names in
    // the data tables follow from this.
    c.done();
    QVERIFY(touchFile(c.dir.filePath(QStringLiteral("FILES.DB")), QDateTime::currentDateTime()));
    m_form = std::make_unique<TForm1>(m_catalog->dir.path());
    // Names are given once the window has all its controls and before it is shown.
    setAccessibleNames(m_form.get());
    m_form->show();
    // A widget has the keyboard focus only in an active window, so the focus checks would fail
    // without this wait.
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

void TstAccessibility::cleanup()
{
    // The window goes first, while the catalog and the recorders it worked with are still there;
    // then the rest in the reverse of the order in init.
    m_form.reset();
    m_catalog.reset();
    m_boxes.reset();
    m_shell.reset();
}

// Chooses by keys, as a user would, and leaves the focus in the combo box. Position 0 is all
// categories, 1 to 4 those added in init. A position already chosen sends no key, so no filter is
// applied again.
void TstAccessibility::chooseCategory(int position)
{
    m_form->combo1->setFocus();
    // At most one of the two loops runs. Each ends when the index arrives, so the position must be
    // one the box really has.
    while (m_form->combo1->currentIndex() < position)
        QTest::keyClick(m_form->combo1, Qt::Key_Down);
    while (m_form->combo1->currentIndex() > position)
        QTest::keyClick(m_form->combo1, Qt::Key_Up);
}

// The grid's rows stand for the table's fields in the same order, so a row number serves as a
// field index. Returns -1 for a field the grid has no row for.
int TstAccessibility::gridRowOf(const QString &field) const
{
    for (int row = 0; row < m_form->KXVGrid1->rowCount(); ++row)
        if (t().Table1.field(row)->fieldName() == field)
            return row;
    return -1;
}

// ---------------------------------------------------------------- names

void TstAccessibility::spokenCaptions_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("spoken");
    QTest::newRow("mnemonic and padding") << "&Search Descriptions for TEXT  " << "Search Descriptions for TEXT";
    QTest::newRow("inner blanks") << "ORV Browser  v2.1  " << "ORV Browser v2.1";
    // A doubled ampersand stands for a real one and stays as one, while the single one before the
    // J marks the mnemonic and goes.
    QTest::newRow("literal ampersand") << "Tom && &Jerry" << "Tom & Jerry";
    QTest::newRow("plain") << "Description" << "Description";
}

void TstAccessibility::spokenCaptions()
{
    QFETCH(QString, caption);
    QFETCH(QString, spoken);
    QCOMPARE(spokenCaption(caption), spoken);
}

void TstAccessibility::everyControlHasAName()
{
    // The order matters: entries 14 to 17, counted from 0, are the four picture buttons that the
    // last check compares with each other. A control added before them moves those positions.
    const QList<QWidget *> controls = {
        m_form->Panel2, m_form->combo1, m_form->Label1, m_form->PageControl1, m_form->TabSheet1,
        m_form->TabSheet2, m_form->KXVGrid1, m_form->KXVGrid2, m_form->GroupBox1, m_form->DBMemo1,
        m_form->GroupBox2, m_form->DBMemo2, m_form->GroupBox4, m_form->Edit1, m_form->firstbtn,
        m_form->priorbtn, m_form->nextbtn, m_form->lastbtn, m_form->GroupBox3, m_form->Panel3,
        m_form->Panel3Caption, m_form->Edit2, m_form->DBGrid1, m_form.get()};
    QStringList names;
    for (QWidget *w : controls) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
        QVERIFY(iface);
        const QString name = iface->text(QAccessible::Name);
        QVERIFY2(!name.isEmpty(), w->metaObject()->className());
        // A name must read as spoken text: no mnemonic sign, no blanks at the ends and no double
        // blanks inside, which is what comparing with simplified() shows.
        QVERIFY2(!name.contains(u'&') && name == name.simplified(), qPrintable(name));
        names << name;
    }
    // The four picture buttons are told apart.
    QCOMPARE(QSet<QString>(names.begin() + 14, names.begin() + 18).size(), 4);
}

void TstAccessibility::namesComeFromCaptions_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");   // words the description holds
    QTest::newRow("description search") << "Edit1" << "Search Descriptions for TEXT" << "";
    QTest::newRow("incremental search") << "Edit2" << "Incremental Search" << "";
    QTest::newRow("description memo") << "DBMemo1" << "Description" << "";
    QTest::newRow("files box") << "GroupBox3" << "Files" << "";
    QTest::newRow("file list") << "DBGrid1" << "Files" << "Home and End";
    // The bars separate phrases that are looked for one by one, so the description may word the
    // rest freely and in any order.
    QTest::newRow("component grid: how to move, toggle and leave") << "KXVGrid1" << "Component record"
                                                                   << "Tab and Enter|Right checks|Ctrl+Tab|Alt+S";
    QTest::newRow("author grid") << "KXVGrid2" << "Author record" << "Tab and Enter|Right on the URL|Ctrl+Tab|Alt+S";
    QTest::newRow("first button") << "firstbtn" << "First match" << "";
}

void TstAccessibility::namesComeFromCaptions()
{
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(QString, description);
    // Data rows are made before init has built a window for them, so they hold the control's name,
    // and the widget is looked up here in the present window.
    const QHash<QString, QWidget *> byName = {
        {"Edit1", m_form->Edit1},         {"Edit2", m_form->Edit2},       {"DBMemo1", m_form->DBMemo1},
        {"GroupBox3", m_form->GroupBox3}, {"KXVGrid1", m_form->KXVGrid1}, {"KXVGrid2", m_form->KXVGrid2},
        {"firstbtn", m_form->firstbtn},   {"DBGrid1", m_form->DBGrid1}};
    // A name missing from the table above would give a null widget here, so a new data row needs
    // an entry there too.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(byName.value(control));
    QCOMPARE(iface->text(QAccessible::Name), name);
    for (const QString &words : description.split(u'|', Qt::SkipEmptyParts))
        QVERIFY2(iface->text(QAccessible::Description).contains(words), qPrintable(words));
}

// The ways about that the grids' descriptions tell work as told.
void TstAccessibility::keysTheGridsDescriptionsTell()
{
    m_form->KXVGrid1->setFocus();
    // Focus can arrive through the event loop, so it is waited for before the first key is sent.
    QTRY_VERIFY(m_form->KXVGrid1->hasFocus());
    // Sent to whatever has the focus, as a real key would be, and not to a grid named here.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(m_form->PageControl1->currentWidget(), m_form->TabSheet2);
    // Turning the page is not enough: the focus has to land in the grid of the new page, or the
    // next Ctrl+Tab would go to the wrong control.
    QTRY_COMPARE(QApplication::focusWidget(), m_form->KXVGrid2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(m_form->PageControl1->currentWidget(), m_form->TabSheet1);
    QTRY_COMPARE(QApplication::focusWidget(), m_form->KXVGrid1);
    QTest::keyClick(m_form->KXVGrid1, Qt::Key_S, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), m_form->Edit1);
}

// ---------------------------------------------------------------- the file list

void TstAccessibility::fileListIsAListOfItsRows()
{
    TDBFieldList *files = m_form->DBGrid1;
    QAccessibleInterface *iface = list();
    QCOMPARE(iface->role(), QAccessible::List);
    QAccessibleTableInterface *table = iface->tableInterface();
    QVERIFY(table);
    QCOMPARE(table->columnCount(), 1);
    // Rows the list holds on the screen, not the 20 records of the view; the items match these.
    const int rows = files->rowCount();
    QVERIFY(rows >= 3);
    QCOMPARE(iface->childCount(), rows);
    QCOMPARE(table->rowCount(), rows);
    for (int row = 0; row < rows; ++row) {
        QAccessibleInterface *item = iface->child(row);
        QVERIFY(item);
        QCOMPARE(item->role(), QAccessible::ListItem);
        QCOMPARE(item->text(QAccessible::Name), fileName(row + 1));
        QCOMPARE(item->parent(), iface);
        QCOMPARE(iface->indexOfChild(item), row);
        QCOMPARE(table->cellAt(row, 0), item);
        QCOMPARE(item->tableCellInterface()->rowIndex(), row);
        // Its place in the whole list, as the list can tell it from the records read.
        QCOMPARE(item->text(QAccessible::Description), QString::number(row + 1));
        QVERIFY(item->state().selectable);
        // The window opens on the first file, so row 0 is the selected one.
        QCOMPARE(item->state().selected, row == 0);
        // Selected but not focused, as the keyboard focus is not in the list here.
        QVERIFY(!item->state().focused);
    }
    // One past the last row gives no item.
    QVERIFY(!iface->child(rows));
    QCOMPARE(table->selectedRows(), QList<int>{0});
    QCOMPARE(table->selectedCells(), QList<QAccessibleInterface *>{iface->child(0)});

    // A view the list holds whole tells its size too; an empty one has no items.
    chooseCategory(3);
    // Category 3 holds files 19 and 20, so the first item is f19.zip. Both fit in the list, which
    // then knows the size of the view and says "1 of 2" where the long view said just "1".
    QTRY_COMPARE(iface->childCount(), 2);
    QCOMPARE(iface->child(0)->text(QAccessible::Name), fileName(kFiles - 1));
    QCOMPARE(iface->child(0)->text(QAccessible::Description), QStringLiteral("1 of 2"));
    QCOMPARE(iface->child(1)->text(QAccessible::Description), QStringLiteral("2 of 2"));
    chooseCategory(4);
    QTRY_COMPARE(iface->childCount(), 0);
    QVERIFY(table->selectedRows().isEmpty());
    // With no rows there is no current item either, and the list must give null and not an item
    // left from the view before.
    QVERIFY(!iface->focusChild());
}

void TstAccessibility::fileListMovesAreTold_data()
{
    // Keys in the list: d u (Down, Up), n (PgDn), e h (End, Home); then the file that is
    // current.
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("file");
    QTest::newRow("down") << "d" << 2;
    QTest::newRow("down and up") << "du" << 1;
    // Eight steps down from file 1 end at file 9.
    QTest::newRow("down past the bottom, scrolling") << "dddddddd" << 9;
    QTest::newRow("page down") << "n" << 0;   // 0: as many as the list shows, plus one
    // The end of the view is file 20, as no category is chosen.
    QTest::newRow("end") << "e" << kFiles;
    QTest::newRow("end, then home") << "eh" << 1;
}

void TstAccessibility::fileListMovesAreTold()
{
    QFETCH(QString, keys);
    // How many rows fit depends on the window, so the value 0 is worked out in the running list:
    // with 8 rows visible, Page Down from file 1 should reach file 9.
    QFETCH(int, file);
    if (file == 0)
        file = m_form->DBGrid1->visibleRowCount() + 1;
    TDBFieldList *files = m_form->DBGrid1;
    files->setFocus();
    QTRY_VERIFY(files->hasFocus());
    // The list gives a focused child once it has the focus itself, hence the wait just before.
    QAccessibleInterface *first = list()->focusChild();
    QVERIFY(first);
    QCOMPARE(first->text(QAccessible::Name), fileName(1));
    QVERIFY(first->state().focused);
    // The id is kept and not the pointer, because the interface may be deleted when its row goes.
    // Looking up an id that is gone gives null, which can be tested.
    const QAccessible::Id before = QAccessible::uniqueId(first);

    // Starts after the list has taken the focus, so the events of the first item do not count as
    // moves.
    TEvents events;
    const QHash<QChar, Qt::Key> key = {{'d', Qt::Key_Down}, {'u', Qt::Key_Up}, {'n', Qt::Key_PageDown},
                                       {'e', Qt::Key_End},  {'h', Qt::Key_Home}};
    for (QChar c : keys)
        QTest::keyClick(files, key.value(c));
    QCOMPARE(current(), fileName(file));
    // As in Qt's own lists: the new current item is selected and focused, and told so.
    QTRY_VERIFY(events.saw(QAccessible::Focus, QAccessible::ListItem, fileName(file)));
    // Both events are needed: the focus tells where the user is, the selection which file is
    // chosen.
    QVERIFY(events.saw(QAccessible::Selection, QAccessible::ListItem, fileName(file)));
    QAccessibleInterface *now = list()->focusChild();
    QVERIFY(now);
    QCOMPARE(now->text(QAccessible::Name), fileName(file));
    QVERIFY(now->state().focused && now->state().selected);
    // The child's index is its row on the screen, not its record number; once the list has
    // scrolled the two differ.
    QCOMPARE(list()->indexOfChild(now), files->currentRow());
    // Nothing is announced besides: the focus tells it all.
    QVERIFY(events.announced().isEmpty());
    // The item of the file before is another one, unselected, or gone with its row.
    if (file != 1) {
        // Left out when the keys end at file 1 again, where the same record is current and the
        // comparison would say nothing.
        QVERIFY(QAccessible::uniqueId(now) != before);
        const QAccessibleInterface *old = QAccessible::accessibleInterface(before);
        QVERIFY(!old || !old->state().selected);
    }
}

void TstAccessibility::fileListItemsAreFoundAndChosen()
{
    TDBFieldList *files = m_form->DBGrid1;
    QAccessibleInterface *iface = list();
    // Hit-testing finds the row under a point of the screen.
    for (int row : {0, 2}) {
        // Rows 0 and 2 are taken so that a hit test that finds the first row at any point would
        // fail.
        QAccessibleInterface *item = iface->child(row);
        const QRect r = item->rect();
        QVERIFY(!r.isEmpty());
        // An item's rectangle is in screen coordinates while rowRect counts from the viewport, so
        // it is mapped before comparing.
        QCOMPARE(r.topLeft(), files->viewport()->mapToGlobal(files->rowRect(row).topLeft()));
        QCOMPARE(iface->childAt(r.center().x(), r.center().y()), item);
    }
    // Five pixels under the viewport's lower edge, where there is no row to find.
    const QPoint below = files->viewport()->mapToGlobal(QPoint(5, files->viewport()->height() + 5));
    QVERIFY(!iface->childAt(below.x(), below.y()));

    // An item stands for its record: it goes when the record leaves the screen, and a
    // new one stands for it when it comes back.
    const QAccessible::Id third = QAccessible::uniqueId(iface->child(2));
    files->setFocus();
    QTest::keyClick(files, Qt::Key_End);
    // The item may be deleted a little after the key, so its going is waited for.
    QTRY_VERIFY(!QAccessible::accessibleInterface(third));
    QTest::keyClick(files, Qt::Key_Home);
    // Row 2 shows file 3 again, now by a new item.
    QCOMPARE(iface->child(2)->text(QAccessible::Name), fileName(3));

    // Assistive technology chooses a file: by the table, or by the item's action.
    QVERIFY(iface->tableInterface()->selectRow(2));
    // Read without waiting: the choice has to reach the table before selectRow returns.
    QCOMPARE(current(), fileName(3));
    QAccessibleActionInterface *action = iface->child(1)->actionInterface();
    QVERIFY(action);
    // Row 1 is file 2. The toggle action on an item makes its record current, as a click on the
    // row would.
    action->doAction(QAccessibleActionInterface::toggleAction());
    QCOMPARE(current(), fileName(2));
    // The row after the last is refused with false.
    QVERIFY(!iface->tableInterface()->selectRow(files->rowCount()));
}

// ---------------------------------------------------------------- told elsewhere

void TstAccessibility::currentFileIsAnnouncedElsewhere_data()
{
    // What the user does, with the focus in another control, and the announcement heard.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("heard");
    // File 2 is the first even one and so the first of category 2, at place 1.
    QTest::newRow("a category chosen") << "category" << "f02.zip, 1";
    QTest::newRow("a small category chosen") << "few" << "f19.zip, 1 of 2";
    // File 3 is the first with D30 set. It is at place 1 because places count within the filtered
    // view.
    QTest::newRow("a flag checked") << "flag" << "f03.zip, 1";
    QTest::newRow("a description search") << "search" << "f14.zip";
    QTest::newRow("the incremental search") << "incremental" << "f07.zip";
    // Page Down in the record grid goes to the next record, from file 1 to file 2, and the list
    // tells it though the focus stays in the grid.
    QTest::newRow("a record key in the grid") << "pagedown" << "f02.zip, 2";
    QTest::newRow("no file passes") << "nothing" << "Files: none";
}

void TstAccessibility::currentFileIsAnnouncedElsewhere()
{
    QFETCH(QString, action);
    QFETCH(QString, heard);
    // No screen reader has asked for the list yet: it is told all the same.
    QWidget *focus = nullptr;
    // Listening starts before the action, so nothing told during it is lost.
    TEvents events;
    if (action == u"category" || action == u"few") {
        chooseCategory(action == u"few" ? 3 : 2);
        focus = m_form->combo1;
    } else if (action == u"flag" || action == u"pagedown") {
        focus = m_form->KXVGrid1;
        focus->setFocus();
        // The Right key acts on the grid's current row, so the row of the flag has to be current
        // first.
        m_form->KXVGrid1->setRow(gridRowOf(QStringLiteral("D30")));
        QTest::keyClick(focus, action == u"flag" ? Qt::Key_Right : Qt::Key_PageDown);
    } else if (action == u"search") {
        focus = m_form->Edit1;
        focus->setFocus();
        QTest::keyClicks(focus, QStringLiteral("spell"));
        // The click must leave the focus in the search field; the focus check further down fails
        // if the button takes it.
        QTest::mouseClick(m_form->nextbtn, Qt::LeftButton);
    } else if (action == u"incremental") {
        focus = m_form->Edit2;
        m_form->Panel3->setFocus();
        focus->setFocus();
        QTest::keyClicks(focus, QStringLiteral("f07"));
    } else {
        chooseCategory(4);
        focus = m_form->combo1;
    }
    // The announcement may come after the action has returned, so it is waited for; the exact
    // checks follow once it is there.
    QTRY_VERIFY(events.announced().contains(heard));
    if (action == u"flag")   // told as the grid paints the light, in its own time
        QTRY_VERIFY(events.announced().contains(QStringLiteral("Delphi 3 checked")));
    // Once, with what the list shows, and the focus where the user left it; the grid says
    // besides what the key did there.
    QCOMPARE(events.announced().count(heard), 1);
    // What remains after the expected texts are taken out should not be there. The incremental
    // search is let off this check: it types three keys, and a key before the last may find a file
    // of its own to tell.
    QStringList others = events.announced();
    others.removeAll(heard);
    // How many files the filter shows now is said by the count beside the list.
    others.removeIf([](const QString &a) { return a.endsWith(QLatin1String(" shown")); });
    if (action == u"flag")
        QCOMPARE(others, QStringList{QStringLiteral("Delphi 3 checked")});
    else if (action != u"incremental")
        QVERIFY2(others.isEmpty(), qPrintable(others.join(u'|')));
    QCOMPARE(QApplication::focusWidget(), focus);
    // A focus event for a list item would draw the screen reader away from the control the user is
    // working in.
    QCOMPARE(events.count(QAccessible::Focus, QAccessible::ListItem), 0);
    if (action != u"nothing")
        QVERIFY(events.saw(QAccessible::NameChanged, QAccessible::ListItem, current()));
    // The notification reads as a notification holding its text.
    QAccessibleInterface *notification = nullptr;
    // Keeps the last one recorded. Its interface is asked again below, so the notification has to
    // outlive the moment it was shown.
    for (const Told &told : TEvents::seen())
        if (told.role == QAccessible::Notification)
            notification = told.iface;
    QVERIFY(notification);
    QCOMPARE(notification->childCount(), 1);
    QCOMPARE(notification->child(0)->role(), QAccessible::StaticText);
    QCOMPARE(notification->child(0)->parent(), notification);
    QVERIFY(!notification->state().invisible);
}

// ---------------------------------------------------------------- the window

void TstAccessibility::windowNameFollowsTheTitle_data()
{
    QTest::addColumn<int>("category");
    QTest::addColumn<QString>("name");
    // With a filter on, the title is the filter's text, and the window's name has to match it.
    QTest::newRow("a category") << 1 << "(filecatid=1)";
    QTest::newRow("all categories: empty, as the title") << 0 << "";
}

void TstAccessibility::windowNameFollowsTheTitle()
{
    QFETCH(int, category);
    QFETCH(QString, name);
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(m_form.get());
    // Before any choice the window still has its first title. Coming back to all categories does
    // not restore it but leaves the title empty.
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Orvalis DataBase Browser"));
    TEvents events;
    chooseCategory(category == 0 ? 1 : 0);   // a change first, so that choosing 0 applies a filter
    // For category 1 the call before sends no key, as the box starts at 0, and this one makes the
    // change. For 0 the box goes to 1 and back.
    chooseCategory(category);
    QCOMPARE(m_form->windowTitle(), name);
    QCOMPARE(window->text(QAccessible::Name), name);
    QVERIFY(events.saw(QAccessible::NameChanged, window->role(), name));
}

// ---------------------------------------------------------------- the record grids

void TstAccessibility::recordRowsReadWithTheirFieldsNames_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QAccessible::Role>("button");
    QTest::newRow("the file name: a link") << "FileName" << "FileName" << "f01.zip" << QAccessible::PushButton;
    // The label is the field's shown name and not its name in the table. File 1 does not have D30
    // set, so the value reads "No".
    QTest::newRow("a flag") << "D30" << "Delphi 3" << "No" << QAccessible::CheckBox;
    // A row with no button still has a cell in the button column, with the plain role Cell.
    QTest::newRow("a number") << "FileSize" << "FileSize" << "1001" << QAccessible::Cell;
}

void TstAccessibility::recordRowsReadWithTheirFieldsNames()
{
    QFETCH(QString, field);
    QFETCH(QString, header);
    QFETCH(QString, value);
    QFETCH(QAccessible::Role, button);
    QAccessibleInterface *grid = QAccessible::queryAccessibleInterface(m_form->KXVGrid1);
    QAccessibleTableInterface *table = grid->tableInterface();
    QVERIFY(table);
    QCOMPARE(table->rowCount(), m_form->KXVGrid1->rowCount());
    const int row = gridRowOf(field);
    // Checked before use, because -1 would ask the table for a row that does not exist.
    QVERIFY(row >= 0);
    QAccessibleInterface *cell = table->cellAt(row, recordgridaccess::kValueColumn);
    QCOMPARE(cell->text(QAccessible::Name), value);
    // A screen reader reading the row reads the label first; where it asks for a row's
    // header (that of its first cell) it finds the label too.
    QAccessibleInterface *label = table->cellAt(row, recordgridaccess::kLabelColumn);
    QCOMPARE(label->role(), QAccessible::RowHeader);
    QCOMPARE(label->text(QAccessible::Name), header);
    // Column 0 is the cell a screen reader takes to ask for the row's header, whichever column
    // holds the label.
    const QList<QAccessibleInterface *> headers = table->cellAt(row, 0)->tableCellInterface()->rowHeaderCells();
    QCOMPARE(headers, QList<QAccessibleInterface *>{label});
    QCOMPARE(cell->tableCellInterface()->rowHeaderCells(), QList<QAccessibleInterface *>{label});
    QCOMPARE(table->cellAt(row, recordgridaccess::kButtonColumn)->role(), button);
}

void TstAccessibility::recordButtonsDoWhatAClickDoes()
{
    QAccessibleTableInterface *table = QAccessible::queryAccessibleInterface(m_form->KXVGrid1)->tableInterface();
    // The file name's button: the link, after the question (answered Cancel here).
    QAccessibleInterface *link = table->cellAt(gridRowOf(QStringLiteral("FileName")), recordgridaccess::kButtonColumn);
    // A link offers press and nothing else, unlike the flag below, which is toggled.
    QCOMPARE(link->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Exactly one question, naming the file. It was answered with Cancel, so nothing has been
    // opened and the title shows no filter either.
    QCOMPARE(m_boxes->texts(dialogs::TDialogKind::Confirm).size(), 1);
    QVERIFY(m_boxes->texts(dialogs::TDialogKind::Confirm).front().contains(fileName(1)));
    QVERIFY(m_shell->opened.isEmpty());
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Orvalis DataBase Browser"));

    // A flag's check box: checked, it filters; its state says so.
    QAccessibleInterface *flag = table->cellAt(gridRowOf(QStringLiteral("D30")), recordgridaccess::kButtonColumn);
    QVERIFY(!flag->state().checked);
    flag->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QCOMPARE(m_form->windowTitle(), QStringLiteral("D30"));
    QVERIFY(flag->state().checked);
    // File 1 does not pass the filter, so the first file that does, file 3, becomes current.
    QCOMPARE(current(), fileName(3));
    // The second toggle takes the filter off. The title is then empty, not the one the window
    // opened with.
    flag->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QVERIFY(!flag->state().checked);
    QCOMPARE(m_form->windowTitle(), QString());
}

// Gives this source its main(). The include after it is needed because a class with Q_OBJECT is
// declared in a .cpp file, so moc's output has to be compiled here.
ORV_BROWSER_TEST_MAIN(TstAccessibility)
#include "tst_accessibility.moc"
