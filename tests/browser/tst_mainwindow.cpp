// The main window driven through its controls: start-up, the catalog filter, the two
// searches, the pages and the focus routing.
#include "browserfixture.h"
#include "heldworker.h"
#include "testmain.h"
#include "windowfixture.h"

#include "browser/application.h"
#include "browser/dbfieldlist.h"
#include "browser/dbmemo.h"
#include "browser/orvbrowse1.h"
#include "browser/accessibility.h"
#include "browser/findallwindow.h"
#include "update/addresses.h"
#include "browser/speedbutton.h"
#include "grid/cursors.h"
#include "grid/dialogs.h"
#include "grid/kxvgrid2.h"

#include <QComboBox>
#include <QGroupBox>
#include <QAccessible>
#include <QLabel>
#include <QTemporaryDir>
#include <QSettings>
#include <QTreeView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <optional>
#include <thread>

namespace {

// In file-name order, which is also the order of the records that init() adds. The
// incremental-search case computes list positions from the index in this list, so the two have to
// be changed together.
const QStringList kAllFiles = {QStringLiteral("alpha.zip"), QStringLiteral("bravo.zip"), QStringLiteral("charlie.zip"),
                               QStringLiteral("delta.zip"), QStringLiteral("echo.zip"), QStringLiteral("foxtrot.zip")};

} // namespace

// Works on the window as a user would, with keys and clicks sent to its controls, and reads the
// result from the controls, the tables and the recorded dialogs. Every case starts from a new
// catalog of six files and a freshly activated window. Searches run on a worker thread, so a case
// has to wait for the session to be idle before it looks at their result.
class TstMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startup_firstActivation();
    void startup_activationErrorSkipsMemoLines();
    void startup_helpContexts_data();
    void startup_helpContexts();

    void filter_expression_data();
    void filter_expression();
    void filter_flagsAndCategoryKeptAcrossChanges();
    void filter_noFilePassesEmptiesEveryView();
    void filter_categoryChoiceClearsSearchText();
    void filter_fileNameButtonOpensLinkOnly();
    void filter_draggedRowsReorderExpression();
    void filter_refusedExpressionKeepsCaption();
    void filter_emptyCaptionShowsNoText_data();
    void filter_emptyCaptionShowsNoText();
    void filter_countsBesideEveryChoice();

    void search_scan_data();
    void search_scan();
    void search_buttonStates();
    void search_typingMovesToFirstOnce();
    void search_clearingKeepsPriorButton();
    void search_scanErrorRestoresAndReports();
    void search_runsOnTheWorkerThread_data();
    void search_runsOnTheWorkerThread();
    void search_incremental_data();
    void search_incremental();
    void search_findAllListsEveryMatch();

    void views_followTheFileList();
    void pages_authorControlsSuspendedWhileHidden();
    void focus_tabOrder();
    void focus_containersRouteTheFocus();
    void focus_oneClickIntoTheIncrementalSearch_data();
    void focus_oneClickIntoTheIncrementalSearch();
    void focus_menuMnemonicBeforeBox();
    void layout_growsWithTheWindow();

private:
    // With failAgeCheck the catalog-age check of the first activation ends in a database error.
    std::unique_ptr<TForm1> makeForm(bool failAgeCheck = false);
    TCatalogTables &t() { return m_form->tables(); }
    QString current() { return t().Table1FileName->asString(); }
    void chooseCategory(int position);
    void toggleFlag(const QString &fieldName);
    // Clicks and waits for the work the click started, if any, to end.
    void click(QWidget *w)
    {
        // Waiting for the idle session matters for the search buttons, whose command returns
        // before the search is done. A click that starts no work passes the wait at once.
        QTest::mouseClick(w, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m_form->session().isIdle(), 30000);
    }
    QStringList texts(dialogs::TDialogKind kind) const;
    QString states() const;

    // The window is declared after the catalog, the dialogs and the shell, so it is destroyed
    // before them if the object goes without cleanup().
    std::unique_ptr<TBrowserCatalog> m_catalog;
    std::unique_ptr<dialogs::TDialogRecorder> m_dialogs;
    std::unique_ptr<TRecordingShell> m_shell;   // the addresses the window opened
    int m_ageChecks = 0;                        // the catalog-age checks of the window
    std::unique_ptr<TForm1> m_form;
    // Has no value until the timer in the menu case has fired, so "not looked yet" differs from
    // "looked and the menu was closed".
    std::optional<bool> m_menuOpened;
};

// ---------------------------------------------------------------- fixture

void TstMainWindow::init()
{
    // The cases that open a link count on a yes to the question without setting an answer
    // themselves.
    m_dialogs = std::make_unique<dialogs::TDialogRecorder>(true);
    m_shell = std::make_unique<TRecordingShell>();
    // One test object serves all cases, so the counter has to start again here, before makeForm()
    // shows the window and the check runs.
    m_ageChecks = 0;
    m_catalog = std::make_unique<TBrowserCatalog>();
    TBrowserCatalog &c = *m_catalog;
    c.addCategory(1, QStringLiteral("Grids"));
    c.addCategory(2, QStringLiteral("Charts"));
    c.addCategory(3, QStringLiteral("Dialogs"));
    c.addAuthor(1, QStringLiteral("Ann"));
    c.addAuthor(2, QStringLiteral("Bob"));
    // The flags and texts are chosen for the counts used below. D30 is true for alpha, delta and
    // echo, Free for alpha, bravo and echo. The text "grid" occurs in alpha, charlie and echo in
    // three different spellings of case, "chart" in bravo and charlie, and "view" only in foxtrot,
    // the last record.
    c.addFile({QStringLiteral("alpha.zip"), 1, 1, {{"D30", true}, {"Free", true}}, QStringLiteral("A fast GRID for Delphi")});
    c.addFile({QStringLiteral("bravo.zip"), 2, 2, {{"D30", false}, {"Free", true}}, QStringLiteral("chart component")});
    // The only file with D40 or J10. Its Free is set to false and not left blank, and D30 is
    // blank, so it passes neither of those two filters.
    c.addFile({QStringLiteral("charlie.zip"), 3, 1, {{"D40", true}, {"Free", false}, {"J10", true}},
               QStringLiteral("Grid and chart")});
    c.addFile({QStringLiteral("delta.zip"), 4, 3, {{"D30", true}}, QStringLiteral("dialogs")});
    c.addFile({QStringLiteral("echo.zip"), 5, 2, {{"D30", true}, {"Free", true}, {"WithSource", true}},
               QStringLiteral("Another grid")});
    // No flag is set at all, so this file disappears as soon as any flag is checked.
    c.addFile({QStringLiteral("foxtrot.zip"), 6, 3, {}, QStringLiteral("tree view")});
    // File first, then author: alpha is Ann's, bravo and charlie are Bob's. The last three files
    // have no author.
    c.link(1, 1);
    c.link(2, 2);
    c.link(3, 2);
    c.done();
    m_form = makeForm();
}

std::unique_ptr<TForm1> TstMainWindow::makeForm(bool failAgeCheck)
{
    // The clock has to be replaced between the construction and show(), because the first
    // activation already reads it.
    auto form = std::make_unique<TForm1>(m_catalog->dir.path());
    // The age check reads the clock once: the catalog's own date, so it is fresh; a failing
    // clock ends the check with its error.
    form->links().setClock([this, failAgeCheck, links = &form->links()] {
        // Counts how often the clock is read, which the start-up case uses to show that a later
        // activation does not repeat the check.
        ++m_ageChecks;
        if (failAgeCheck)
            throw EDatabaseError(QStringLiteral("Cannot date the catalog"));
        // Answering with the catalog's own date makes its age zero, so no question about an old
        // catalog appears. The pointer refers to a part of the window that also owns this clock.
        return links->databaseDate();
    });
    form->show();
    // Only a warning, because QVERIFY leaves a function with a plain return and cannot be used in
    // one that returns a value.
    if (!QTest::qWaitForWindowActive(form.get()))
        qWarning("the window did not become active");
    return form;
}

// Each category in the list with the files it would show with the flags checked now (greyed
// when none, still to be chosen), each flag row with what checking it as well would show,
// the files shown beside the list; all of it counted again, never stale, as the filter and
// the files change.
void TstMainWindow::filter_countsBesideEveryChoice()
{
    // The item role under which the list keeps each count; it has to agree with the role the
    // window writes. The numbers are stored as qint64, so the expected values are wrapped in the
    // same type.
    constexpr int kCount = Qt::UserRole + 1;
    const auto countOf = [this](int item) { return m_form->combo1->itemData(item, kCount); };
    const auto rowOf = [this](const char *field) { return t().Table1.findField(QLatin1String(field))->index(); };
    // Polled because the counts are not there the moment the window is shown. Once the total has
    // arrived, the checks that follow read the other counts without waiting, so these have to come
    // with it.
    QTRY_COMPARE(countOf(0), QVariant(qint64(6)));
    QCOMPARE(m_form->ShownCount->text(), QStringLiteral("6 files"));
    QCOMPARE(QAccessible::queryAccessibleInterface(m_form->ShownCount)->text(QAccessible::Name), QStringLiteral("6 files"));
    // With no flag checked, a category shows all its files. Position 1 in the list is category 1
    // here, since position 0 is taken by the entry for all categories.
    QCOMPARE(countOf(1), QVariant(qint64(2)));   // Grids: alpha, charlie
    QCOMPARE(m_form->combo1->itemText(1), QStringLiteral("1 Grids"));   // the text is the list's own
    QCOMPARE(m_form->combo1->itemData(1, Qt::AccessibleTextRole).toString(), QStringLiteral("1 Grids, 2 files"));
    // For an unchecked flag the hint tells what would be left if it were checked in addition:
    // alpha, delta and echo.
    QCOMPARE(m_form->KXVGrid1->RowHint(rowOf("D30")), QStringLiteral("3 files with it checked as well"));

    // D30 leaves alpha, delta and echo. Every other count now starts from these three.
    toggleFlag(QStringLiteral("D30"));
    // What no longer holds goes at once; the new counts follow.
    QTRY_COMPARE(m_form->ShownCount->text(), QStringLiteral("3 files"));
    QCOMPARE(countOf(0), QVariant(qint64(3)));
    QCOMPARE(countOf(1), QVariant(qint64(1)));   // alpha
    QCOMPARE(countOf(3), QVariant(qint64(1)));   // delta
    QCOMPARE(m_form->combo1->itemData(1, Qt::AccessibleTextRole).toString(), QStringLiteral("1 Grids, 1 file"));
    // The same number as before the click but a different wording, because the flag is now part of
    // the filter.
    QCOMPARE(m_form->KXVGrid1->RowHint(rowOf("D30")), QStringLiteral("3 files shown with it"));
    // Free on top of D30 leaves alpha and echo, since delta has no Free. D40 would leave nothing,
    // because its only file, charlie, lacks D30.
    QCOMPARE(m_form->KXVGrid1->RowHint(rowOf("Free")), QStringLiteral("2 files with it checked as well"));
    QCOMPARE(m_form->KXVGrid1->RowHint(rowOf("D40")), QStringLiteral("0 files with it checked as well"));
    // J10 belongs to charlie alone, which D30 has already removed, so the two together show no
    // file and every category drops to zero.
    toggleFlag(QStringLiteral("J10"));
    QTRY_COMPARE(m_form->ShownCount->text(), QStringLiteral("0 files"));
    QCOMPARE(countOf(1), QVariant(qint64(0)));
    // A category that shows nothing can still be chosen.
    chooseCategory(1);
    QCOMPARE(m_form->combo1->currentIndex(), 1);
    toggleFlag(QStringLiteral("J10"));
    toggleFlag(QStringLiteral("D30"));
    // Category 1 is still chosen while both flags are off again, which leaves alpha and charlie.
    QTRY_COMPARE(m_form->ShownCount->text(), QStringLiteral("2 files"));

    // A file deleted: counted again.
    m_dialogs->answer = true;
    // Ctrl+Delete works on the current record of the file list, so the list needs the focus. The
    // yes set above answers the question about deleting.
    m_form->DBGrid1->setFocus();
    QTest::keyClick(m_form->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    QTRY_COMPARE(m_form->ShownCount->text(), QStringLiteral("1 file"));
    // The category shows one file fewer, and so does the total: five of the six are left. The
    // entry for all categories thus counts without regard to the category chosen.
    QCOMPARE(countOf(0), QVariant(qint64(5)));
}

// Find All: every file shown whose description holds the text, in file-name order, with its
// category and the text around the match; it follows the filter and the text as typed; Enter
// makes the file current, and the stepping search goes on from there.
void TstMainWindow::search_findAllListsEveryMatch()
{
    installAccessibility();   // as the program starts
    // Typed in capitals although the descriptions spell the word in three ways, so the result also
    // shows that case does not matter.
    QTest::keyClicks(m_form->Edit1, QStringLiteral("GRID"));
    m_form->FindAll1->trigger();
    TFindAllWindow *w = m_form->findAllWindow();
    QVERIFY(w && w->isVisible());
    // Reads the names from the model in row order, so comparing the lists checks the sorting as
    // well.
    const auto names = [w] {
        QStringList out;
        for (int r = 0; r < w->model()->rowCount(); ++r)
            out << w->model()->at(r).fileName;
        return out;
    };
    // The list is filled by a search that goes on after the command has returned, so the rows
    // count only once it has stopped.
    QTRY_VERIFY(!w->searching());
    QCOMPARE(names(), (QStringList{"alpha.zip", "charlie.zip", "echo.zip"}));
    QCOMPARE(w->summary()->text(), QStringLiteral("3 matches for “GRID”"));
    // A window among the program's to a screen reader, its summary read by its text.
    QCOMPARE(QAccessible::queryAccessibleInterface(w)->role(), QAccessible::Window);
    QCOMPARE(QAccessible::queryAccessibleInterface(w->summary())->text(QAccessible::Name), w->summary()->text());
    const QModelIndex context = w->model()->index(0, TFindAllModel::cDescription);
    QCOMPARE(context.data().toString(), QStringLiteral("A fast GRID for Delphi"));
    // The point holds the start and the length of the match, not a position on screen. In "A fast
    // GRID for Delphi" the word begins at character 7, counted from 0, and is 4 characters long.
    QCOMPARE(context.data(TFindAllModel::kMatchRole).toPoint(), QPoint(7, 4));
    QCOMPARE(w->model()->index(1, TFindAllModel::cCategory).data().toString(), QStringLiteral("Grids"));

    // Enter on a row: the main window's current file.
    w->list()->setFocus();
    // Row 1 is charlie.zip, not the file that is current already, so the Enter below has a visible
    // effect.
    w->list()->setCurrentIndex(w->model()->index(1, 0));
    QTest::keyClick(w->list(), Qt::Key_Return);
    QCOMPARE(current(), QStringLiteral("charlie.zip"));
    QCOMPARE(w->statusText(), QString());
    // The stepping search goes on from it.
    click(m_form->nextbtn);
    // The search for the next match starts behind charlie.zip and passes delta. Had it kept its
    // old place at alpha, it would have stopped at charlie.
    QCOMPARE(current(), QStringLiteral("echo.zip"));

    // The filter (a category clears the search text, which belongs to the files shown
    // before) and the text as it is typed.
    chooseCategory(1);
    // Choosing a category empties the search box, and an empty text lists nothing. That is why the
    // text is typed again before the filtered result is checked.
    QTRY_COMPARE(w->model()->rowCount(), 0);
    QTest::keyClicks(m_form->Edit1, QStringLiteral("GRID"));
    QTRY_COMPARE(names(), (QStringList{"alpha.zip", "charlie.zip"}));
    // The box already holds "GRID", so the text becomes "GRID f". It fits "GRID for Delphi" but
    // not "Grid and chart", which leaves one row and the singular in the summary.
    QTest::keyClicks(m_form->Edit1, QStringLiteral(" f"));
    QTRY_COMPARE(names(), QStringList{"alpha.zip"});
    QTRY_COMPARE(w->summary()->text(), QStringLiteral("1 match for “GRID f”"));
    m_form->Edit1->clear();
    // An emptied text empties the list but must not close the window, which is checked next.
    QTRY_COMPARE(w->model()->rowCount(), 0);
    // A window of its own, it closes with the main window.
    QVERIFY(w->isVisible());
    m_form->close();
    QVERIFY(!w->isVisible());
}

// View › "Grow with the Window": at the window's own size the boxes are where they always
// were; larger, the file list takes the height and the memos and search boxes the width; the
// choice and the window's size come back at the next start.
void TstMainWindow::layout_growsWithTheWindow()
{
    // Settings of this case's own.
    QTemporaryDir config;
    // Kept so that the guard can restore it when the case ends, also after a failed check. Without
    // settings of its own, this case would pass the growing layout and the large size on to the
    // cases after it.
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const auto restore = qScopeGuard([before] { qputenv("XDG_CONFIG_HOME", before); });
    // Later lines pick from this order by number: 2 is GroupBox3, 6 is Edit1 and 8 is DBMemo1. A
    // box added in the middle would shift them.
    QWidget *const boxes[] = {m_form->GroupBox1, m_form->GroupBox2, m_form->GroupBox3, m_form->GroupBox4,
                              m_form->PageControl1, m_form->DBGrid1, m_form->Edit1, m_form->Edit2, m_form->DBMemo1};
    QList<QRect> fixed;
    // Positions are relative to each box's parent, taken before the layout is switched, and they
    // serve as the reference both for the first switch and for the way back.
    for (QWidget *w : boxes)
        fixed << w->geometry();
    QVERIFY(!m_form->GrowingLayout1->isChecked());
    m_form->GrowingLayout1->trigger();
    QVERIFY(m_form->growingLayout());
    // Switching on the growing layout without a change of size must not move a box by a single
    // pixel.
    for (int i = 0; i < int(std::size(boxes)); ++i)
        QCOMPARE(boxes[i]->geometry(), fixed[i]);

    m_form->resize(1920, 1080);
    QTRY_COMPARE(m_form->width(), 1920);
    // Whole rows that fit into the list's visible height; the added height has to turn up as at
    // least forty of them.
    const int rows = m_form->DBGrid1->viewport()->height() / m_form->DBGrid1->rowHeight();
    QVERIFY2(rows >= 40, qPrintable(QString::number(rows)));
    // The fixed widths come from before the switch, so most of the window's extra width must have
    // gone to the memo and, in the next line, to the search box.
    QVERIFY(m_form->DBMemo1->width() > fixed[8].width() + 500);
    QVERIFY(m_form->Edit1->width() > fixed[6].width() + 500);
    // The boxes side by side as before: nothing overlaps.
    QVERIFY(!m_form->GroupBox3->geometry().intersects(m_form->GroupBox4->geometry()));
    QVERIFY(m_form->PageControl1->geometry().right() < m_form->GroupBox1->geometry().left());

    // The next start: growing, at this size.
    m_form.reset();
    // A second window over the same catalog and the same settings directory, made after the first
    // one is gone. Its layout and size can therefore only come from what the first one stored.
    m_form = makeForm();
    QVERIFY(m_form->growingLayout());
    QVERIFY(m_form->GrowingLayout1->isChecked());
    QCOMPARE(m_form->size(), QSize(1920, 1080));
    // Back to the fixed layout: the boxes in their places whatever the size.
    m_form->GrowingLayout1->trigger();
    // The window is still 1920 by 1080 here, so the old place must come from the fixed layout and
    // not from a smaller window.
    QCOMPARE(m_form->GroupBox3->geometry(), fixed[2]);
}

// The window goes first, while the catalog it reads and the recorders it reports to still exist.
void TstMainWindow::cleanup()
{
    m_form.reset();
    m_catalog.reset();
    m_shell.reset();
    m_dialogs.reset();
}

void TstMainWindow::chooseCategory(int position)
{
    // The keyboard picks an entry as the user does, which raises the list's change event.
    m_form->combo1->setFocus();
    // One key press per entry, and each of them is a choice of its own: going from 0 to 3 applies
    // the filters of categories 1 and 2 on the way. If the position is already current, no key is
    // sent and no filter is applied. The focus stays in the list afterwards.
    while (m_form->combo1->currentIndex() < position)
        QTest::keyClick(m_form->combo1, Qt::Key_Down);
    while (m_form->combo1->currentIndex() > position)
        QTest::keyClick(m_form->combo1, Qt::Key_Up);
}

void TstMainWindow::toggleFlag(const QString &fieldName)
{
    // The row is found through the field's current index, so this still works after rows have been
    // dragged. The click goes to column 3, the button cell. On the FileName row the same click
    // opens the link instead of checking anything, which one case uses on purpose.
    TField *f = t().Table1.findField(fieldName);
    QVERIFY2(f, qPrintable(fieldName));
    const QRect cell = m_form->KXVGrid1->cellRect(3, f->index()).toQRect();
    // A row that is not on screen has an empty rectangle, and a click on its centre would land on
    // some other cell.
    QVERIFY2(!cell.isEmpty(), qPrintable(fieldName + QStringLiteral(" row is scrolled out")));
    QTest::mouseClick(m_form->KXVGrid1->viewport(), Qt::LeftButton, {}, cell.center());
}

QStringList TstMainWindow::texts(dialogs::TDialogKind kind) const
{
    // Keeps the order of the calls and drops the other kinds, so a case can ask for errors or
    // messages alone.
    QStringList out;
    for (const auto &call : m_dialogs->calls)
        if (call.kind == kind)
            out << call.text;
    return out;
}

// The four search buttons as a word: F P N L for enabled, - for disabled.
QString TstMainWindow::states() const
{
    // The position of the letter stays the same whether a button is on or off: "--N-" means that
    // only the next button is enabled.
    QString s;
    s += m_form->firstbtn->isEnabled() ? QLatin1Char('F') : QLatin1Char('-');
    s += m_form->priorbtn->isEnabled() ? QLatin1Char('P') : QLatin1Char('-');
    s += m_form->nextbtn->isEnabled() ? QLatin1Char('N') : QLatin1Char('-');
    s += m_form->lastbtn->isEnabled() ? QLatin1Char('L') : QLatin1Char('-');
    return s;
}

// ---------------------------------------------------------------- start-up

void TstMainWindow::startup_firstActivation()
{
    QVERIFY(m_form->activated());
    QStringList items;
    // Entry 0 stands for all categories. The others show the number and the name of their
    // category, and as the numbers here run from 1 to 3 without a gap, position and number agree.
    for (int i = 0; i < m_form->combo1->count(); ++i)
        items << m_form->combo1->itemText(i);
    QCOMPARE(items, QStringList({"All File Categories", "1 Grids", "2 Charts", "3 Dialogs"}));
    QCOMPARE(m_form->combo1->currentIndex(), 0);
    // Selecting the first entry from code applied no filter.
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Orvalis DataBase Browser"));
    QVERIFY(!t().Table1.filtered());
    // The check ran exactly once. The same counter is read again at the end, after the window has
    // lost and regained its activation.
    QCOMPARE(m_ageChecks, 1);
    // The last step of the first activation raises this from 4 to 12; the next case shows the
    // value that remains when the step is not reached.
    QCOMPARE(m_form->KXVGrid2->MemoLines(), 12);
    QCOMPARE(states(), QStringLiteral("----"));
    QCOMPARE(QApplication::focusWidget(), m_form->KXVGrid1);
    QVERIFY(applicationHelpFile().endsWith(QStringLiteral("/orvbrow.hlp")));
    QVERIFY(m_dialogs->calls.empty());

    // Later activations repeat nothing.
    m_form->KXVGrid1->setFocus();
    // Another window has to become active first, since activating a window that is already active
    // would raise no new event. It is a local and disappears with the case.
    QWidget other;
    other.show();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    QCOMPARE(m_ageChecks, 1);
}

void TstMainWindow::startup_activationErrorSkipsMemoLines()
{
    // The window from init() has already been activated with a working clock, so it is replaced by
    // one whose check fails. The old one is destroyed first, so the two never share the catalog.
    m_form.reset();
    m_form = makeForm(true);
    QCOMPARE(texts(dialogs::TDialogKind::Error), QStringList{QStringLiteral("Cannot date the catalog")});
    // The list of categories is filled before the check, so its four entries are there in spite of
    // the error.
    QCOMPARE(m_form->combo1->count(), 4);
    // Still the value from before activation: the error ended the sequence before the step that
    // sets 12.
    QCOMPARE(m_form->KXVGrid2->MemoLines(), 4);
}

void TstMainWindow::startup_helpContexts_data()
{
    // Some rows name controls without a context of their own. These must get the one of the
    // nearest container that has it, which is how the title label ends at 1 and the search button
    // at the 6 of its group.
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("context");
    QTest::newRow("window") << "window" << 1;
    QTest::newRow("title label, through Panel2") << "Label1" << 1;
    QTest::newRow("files grid") << "KXVGrid1" << 2;
    QTest::newRow("author grid, through the pages") << "KXVGrid2" << 3;
    QTest::newRow("author page") << "TabSheet2" << 3;
    QTest::newRow("description memo") << "DBMemo1" << 4;
    QTest::newRow("condition memo") << "DBMemo2" << 5;
    QTest::newRow("search text") << "Edit1" << 6;
    QTest::newRow("search button, through its group") << "nextbtn" << 6;
    QTest::newRow("file list") << "DBGrid1" << 7;
    QTest::newRow("category list") << "combo1" << 8;
    QTest::newRow("incremental search") << "Edit2" << 9;
}

void TstMainWindow::startup_helpContexts()
{
    QFETCH(QString, control);
    QFETCH(int, context);
    // The rows carry names because the window does not exist yet when they are built. A name that
    // is missing here would give a null pointer.
    const QHash<QString, QWidget *> controls = {
        {"window", m_form.get()},   {"Label1", m_form->Label1},     {"KXVGrid1", m_form->KXVGrid1},
        {"KXVGrid2", m_form->KXVGrid2}, {"TabSheet2", m_form->TabSheet2}, {"DBMemo1", m_form->DBMemo1},
        {"DBMemo2", m_form->DBMemo2}, {"Edit1", m_form->Edit1},       {"nextbtn", m_form->nextbtn},
        {"DBGrid1", m_form->DBGrid1}, {"combo1", m_form->combo1},     {"Edit2", m_form->Edit2}};
    QCOMPARE(TForm1::helpContextOf(controls.value(control)), context);
}

// ---------------------------------------------------------------- filter

void TstMainWindow::filter_expression_data()
{
    // The expression is the category's term, if one is chosen, followed by the checked fields, all
    // joined by " AND ". Category 1 with D30 and Free gives "(filecatid=1) AND D30 AND Free", and
    // a lone J10 gives just "J10".
    QTest::addColumn<int>("category");
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QStringList>("files");

    QTest::newRow("nothing chosen") << 0 << QStringList() << "" << kAllFiles;
    QTest::newRow("category only") << 3 << QStringList() << "(filecatid=3)"
                                   << QStringList{"delta.zip", "foxtrot.zip"};
    QTest::newRow("one flag, no leading AND") << 0 << QStringList{"J10"} << "J10" << QStringList{"charlie.zip"};
    QTest::newRow("category and two flags") << 1 << QStringList{"D30", "Free"} << "(filecatid=1) AND D30 AND Free"
                                            << QStringList{"alpha.zip"};
    // Free is clicked first but D30 stands before it among the fields, and that order decides.
    QTest::newRow("flags in field order, not click order")
        << 0 << QStringList{"Free", "D30"} << "D30 AND Free" << QStringList{"alpha.zip", "echo.zip"};
    // Charlie has Free set to false, while delta and foxtrot have no value there. Both kinds are
    // left out in the same way.
    QTest::newRow("blank and false flags never pass")
        << 0 << QStringList{"Free"} << "Free" << QStringList{"alpha.zip", "bravo.zip", "echo.zip"};
    // The second click on WithSource takes its term out again, so echo.zip does not owe its place
    // to that flag.
    QTest::newRow("toggled twice is off again") << 2 << QStringList{"Free", "WithSource", "WithSource"}
                                                << "(filecatid=2) AND Free" << QStringList{"bravo.zip", "echo.zip"};
    QTest::newRow("label differs from name") << 0 << QStringList{"D40"} << "D40" << QStringList{"charlie.zip"};
}

void TstMainWindow::filter_expression()
{
    QFETCH(int, category);
    QFETCH(QStringList, clicks);
    QFETCH(QString, expression);
    QFETCH(QStringList, files);

    chooseCategory(category);
    for (const QString &flag : clicks)
        toggleFlag(flag);
    // The list starts at entry 0, so choosing 0 sends no key and no filter would ever be applied.
    // Going to category 1 and back makes the choice a real one and gives the empty expression.
    if (category == 0 && clicks.isEmpty()) {
        // Choosing "All File Categories" itself applies the (empty) filter.
        chooseCategory(1);
        chooseCategory(0);
    }
    QCOMPARE(t().Table1.filter(), expression);
    QCOMPARE(m_form->windowTitle(), expression);
    // Filtering is on even when the expression is empty; an empty filter simply lets every file
    // through.
    QVERIFY(t().Table1.filtered());
    // Applying a filter puts the cursor on the first file that passes, and the list shows that
    // file in its top row.
    QCOMPARE(current(), files.value(0));
    QCOMPARE(m_form->DBGrid1->rowText(0), files.value(0));
    QCOMPARE(namesInView(t().Table1), files);
    QVERIFY(texts(dialogs::TDialogKind::Error).isEmpty());
}

void TstMainWindow::filter_flagsAndCategoryKeptAcrossChanges()
{
    // The index can be kept for the whole case because no row is dragged in it.
    const int d30 = t().Table1D30->index();
    toggleFlag(QStringLiteral("D30"));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("D30"));
    // A change of category must build the expression from the flags as they stand and not start
    // over without them.
    chooseCategory(1);
    QCOMPARE(m_form->windowTitle(), QStringLiteral("(filecatid=1) AND D30"));
    QVERIFY(m_form->KXVGrid1->GetChecked(d30));
    toggleFlag(QStringLiteral("Free"));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("(filecatid=1) AND D30 AND Free"));
    // Going back to entry 0 removes only the category's term; no "AND" may be left at the front.
    chooseCategory(0);
    QCOMPARE(m_form->windowTitle(), QStringLiteral("D30 AND Free"));
    toggleFlag(QStringLiteral("D30"));
    toggleFlag(QStringLiteral("Free"));
    QCOMPARE(m_form->windowTitle(), QString());
    QCOMPARE(namesInView(t().Table1), kAllFiles);
}

void TstMainWindow::filter_noFilePassesEmptiesEveryView()
{
    // Category 3 holds delta and foxtrot, neither of which has D40, so the two terms together let
    // nothing through.
    chooseCategory(3);
    toggleFlag(QStringLiteral("D40"));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("(filecatid=3) AND D40"));
    QVERIFY(t().Table1.isEmpty());
    QCOMPARE(m_form->DBGrid1->rowCount(), 0);
    // Without records there is no current row, which the list reports as -1.
    QCOMPARE(m_form->DBGrid1->currentRow(), -1);
    QCOMPARE(m_form->DBMemo1->shownText(), QString());
    QCOMPARE(m_form->DBMemo2->shownText(), QString());
    // The author table follows the current file, so it has to be empty as well when there is no
    // such file.
    QVERIFY(t().Table4.isEmpty());
    QCOMPARE(m_form->KXVGrid1->ValueText(0), QString());
    // The flag stays checked, so unchecking it brings the category's files back.
    toggleFlag(QStringLiteral("D40"));
    QCOMPARE(m_form->DBGrid1->rowText(0), QStringLiteral("delta.zip"));
    QCOMPARE(m_form->DBMemo1->shownText(), QStringLiteral("dialogs"));
}

void TstMainWindow::filter_categoryChoiceClearsSearchText()
{
    m_form->Edit1->setFocus();
    QTest::keyClicks(m_form->Edit1, QStringLiteral("grid"));
    // Typing leaves the cursor on the first file, so there is nothing to go back to and only the
    // next button is on.
    QCOMPARE(states(), QStringLiteral("--N-"));
    chooseCategory(2);
    // The text belonged to the files shown before the choice; with an empty text all four buttons
    // go off.
    QCOMPARE(m_form->Edit1->text(), QString());
    QCOMPARE(states(), QStringLiteral("----"));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("(filecatid=2)"));
}

void TstMainWindow::filter_fileNameButtonOpensLinkOnly()
{
    chooseCategory(1);
    // Here the helper's click lands on the link button of the FileName row. The category chosen
    // before makes alpha.zip the current file.
    toggleFlag(QStringLiteral("FileName"));
    QCOMPARE(texts(dialogs::TDialogKind::Confirm).size(), 1);
    QCOMPARE(m_shell->opened.size(), 1);
    QVERIFY2(m_shell->opened.first().endsWith(QStringLiteral("/alpha.zip")), qPrintable(m_shell->opened.first()));
    // Question and shell must hold the same address, so the expected text is built from what the
    // shell received.
    QCOMPARE(texts(dialogs::TDialogKind::Confirm).first(), QStringLiteral("Open: %1 ?").arg(m_shell->opened.first()));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("(filecatid=1)"));
    QCOMPARE(t().Table1.filter(), QStringLiteral("(filecatid=1)"));
    // The row is unmarked again after the link has been opened. A mark left behind would put the
    // file-name field into the next filter expression.
    QVERIFY(!m_form->KXVGrid1->GetChecked(0));
    // The grid's Right key on that row does the same.
    QCOMPARE(m_form->KXVGrid1->SelectedFieldIndex(), 0);
    m_form->KXVGrid1->setFocus();
    // The key acts on the selected row, which the click above has set to row 0, and it needs the
    // focus in the grid. A second address in the shell shows that it took the same path as the
    // mouse.
    QTest::keyClick(m_form->KXVGrid1, Qt::Key_Right);
    QCOMPARE(m_shell->opened.size(), 2);
    QCOMPARE(m_form->windowTitle(), QStringLiteral("(filecatid=1)"));
}

void TstMainWindow::filter_draggedRowsReorderExpression()
{
    toggleFlag(QStringLiteral("Free"));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Free"));
    // Both indexes are read before the drag, because the move changes them. D10 stands before Free
    // at this point.
    const int from = t().Table1Free->index();
    const int to = t().Table1D10->index();
    TKXVGrid2 *g = m_form->KXVGrid1;
    // The drag takes hold of the row in column 0 and not in the button cell, where a press would
    // toggle the flag.
    const QPoint start = g->cellRect(0, from).toQRect().center();
    const QPoint drop = g->cellRect(0, to).toQRect().center();
    QTest::mousePress(g->viewport(), Qt::LeftButton, {}, start);
    QTest::mouseMove(g->viewport(), drop);
    QTest::mouseRelease(g->viewport(), Qt::LeftButton, {}, drop);
    // Dropping a row moves the field itself: Free takes the index that D10 had, and its check mark
    // goes with it.
    QCOMPARE(t().Table1Free->index(), to);
    QVERIFY(g->GetChecked(to));
    // D10 now stands after Free, and so does its term.
    toggleFlag(QStringLiteral("D10"));
    // Without the move the result would be "D10 AND Free", since the terms follow the order of the
    // fields.
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Free AND D10"));
}

void TstMainWindow::filter_refusedExpressionKeepsCaption()
{
    toggleFlag(QStringLiteral("D30"));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("D30"));
    // A check on a text row makes an expression the engine refuses.
    m_form->KXVGrid1->SetChecked(t().Table1ORVDir->index(), true);
    // This click rebuilds the expression from all checked rows, so it now includes the text field
    // and the table refuses it.
    toggleFlag(QStringLiteral("Free"));
    const QStringList errors = texts(dialogs::TDialogKind::Error);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(QStringLiteral("ORVDir")), qPrintable(errors.first()));
    // The caption changes only after a filter has been accepted, so it still shows the last one
    // that worked. The table, on the other hand, is left unfiltered.
    QCOMPARE(m_form->windowTitle(), QStringLiteral("D30"));
    QVERIFY(!t().Table1.filtered());
    // The controls are suspended and the cursor is changed while a filter is applied. Both have to
    // be undone on the error path too, or the window would stay frozen in appearance.
    QVERIFY(!t().Table1.controlsDisabled());
    QCOMPARE(applicationCursor(), int(crDefault));
    // The new check mark stays although its filter failed, so the grid shows what the user chose.
    QVERIFY(m_form->KXVGrid1->GetChecked(t().Table1Free->index()));
    // The views are live again and show every file.
    QCOMPARE(m_form->DBGrid1->rowText(0), QStringLiteral("alpha.zip"));
    QCOMPARE(namesInView(t().Table1), kAllFiles);
}

// What reaches the title bar: the window system is handed the window's title, and an empty
// one would be shown as the application's name.
void TstMainWindow::filter_emptyCaptionShowsNoText_data()
{
    // Each row reaches the state without category and flags by a different route, and each ends
    // with an empty expression.
    QTest::addColumn<int>("category");
    QTest::addColumn<QStringList>("clicks");
    QTest::newRow("all categories again") << 2 << QStringList();
    QTest::newRow("last flag switched off") << 0 << QStringList{"D30", "D30"};
    QTest::newRow("category and flag dropped") << 1 << QStringList{"Free", "Free"};
}

void TstMainWindow::filter_emptyCaptionShowsNoText()
{
    QFETCH(int, category);
    QFETCH(QStringList, clicks);
    // The native window behind the form exists only once the form has been shown. Its title is
    // what the window system gets, and it may differ from the form's own title.
    QWindow *platform = m_form->windowHandle();
    QVERIFY(platform);
    QCOMPARE(platform->title(), QStringLiteral("Orvalis DataBase Browser"));
    chooseCategory(category);
    for (const QString &flag : clicks)
        toggleFlag(flag);
    chooseCategory(0);
    QCOMPARE(t().Table1.filter(), QString());
    QCOMPARE(m_form->windowTitle(), QString());
    // Two conditions together: the native title is not empty, which would bring in the
    // application's name, but it consists of blanks only. The form's own title stays truly empty.
    QVERIFY2(!platform->title().isEmpty() && platform->title().trimmed().isEmpty(), qPrintable(platform->title()));
    // A filter after it is shown as it is.
    toggleFlag(QStringLiteral("D40"));
    // The blank replacement must not stick: the next expression has to reach the native title
    // unchanged.
    QCOMPARE(platform->title(), QStringLiteral("D40"));
    toggleFlag(QStringLiteral("D40"));
    QCOMPARE(m_form->windowTitle(), QString());
    QVERIFY2(!platform->title().isEmpty() && platform->title().trimmed().isEmpty(), qPrintable(platform->title()));
}

// ---------------------------------------------------------------- searches

void TstMainWindow::search_scan_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("clicks");   // f p n l: the four buttons
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("buttons");
    QTest::addColumn<bool>("byKeys");      // the search box's keys instead of the buttons

    const QStringList none;
    const QStringList end{QStringLiteral("End of Table")};
    const QStringList top{QStringLiteral("Top of Table")};
    // All rows are made twice, once for the buttons and once for the keys, so both routes must
    // give the same file, message and button states. With "grid" the steps go from alpha over
    // charlie to echo. A third step finds nothing more, ends on foxtrot and reports the end, which
    // turns off the next and last buttons.
    for (bool byKeys : {false, true}) {
        // Returns a pointer because a plain auto return would try to copy the row object, which
        // cannot be copied. The caller dereferences it and streams the values in.
        auto row = [byKeys](const char *name) {
            return &QTest::newRow(qPrintable(QLatin1String(name) + (byKeys ? " (keys)" : "")));
        };
        *row("matching first record is stepped over") << "grid" << "n" << "charlie.zip" << none << "FPNL" << byKeys;
        *row("next match") << "grid" << "nn" << "echo.zip" << none << "FPNL" << byKeys;
        *row("no more matches") << "grid" << "nnn" << "foxtrot.zip" << end << "FP--" << byKeys;
        *row("mixed case") << "GrId" << "n" << "charlie.zip" << none << "FPNL" << byKeys;
        *row("first match further on") << "chart" << "n" << "bravo.zip" << none << "FPNL" << byKeys;
        *row("match on the last record, no message") << "view" << "n" << "foxtrot.zip" << none << "FPNL" << byKeys;
        *row("then stepping off the last record") << "view" << "nn" << "foxtrot.zip" << end << "FP--" << byKeys;
        *row("nothing matches") << "zzz" << "n" << "foxtrot.zip" << end << "FP--" << byKeys;
        *row("spaces are part of the text") << " grid" << "n" << "echo.zip" << none << "FPNL" << byKeys;
        *row("backward from a match") << "grid" << "np" << "alpha.zip" << none << "FPNL" << byKeys;
        *row("backward past the first match") << "grid" << "npp" << "alpha.zip" << top << "--NL" << byKeys;
        *row("last, then backward") << "grid" << "nlp" << "echo.zip" << none << "FPNL" << byKeys;
        *row("first button") << "grid" << "nf" << "alpha.zip" << none << "--NL" << byKeys;
        *row("last button") << "grid" << "nl" << "foxtrot.zip" << none << "FP--" << byKeys;
    }
}

void TstMainWindow::search_scan()
{
    QFETCH(QString, text);
    QFETCH(QString, clicks);
    QFETCH(QString, file);
    QFETCH(QStringList, messages);
    QFETCH(QString, buttons);
    QFETCH(bool, byKeys);

    m_form->Edit1->setFocus();
    QTest::keyClicks(m_form->Edit1, text);
    // The letters of the data column stand for the four buttons, so "npp" means next, then twice
    // prior: from alpha to charlie, back to alpha, and then to the top with a message.
    const QHash<QChar, TSpeedButton *> button = {
        {'f', m_form->firstbtn}, {'p', m_form->priorbtn}, {'n', m_form->nextbtn}, {'l', m_form->lastbtn}};
    // The same letters for the keyboard. All of these keys go to the search box, which has to pass
    // them on to the matching button.
    const QHash<QChar, std::pair<Qt::Key, Qt::KeyboardModifiers>> keys = {
        {'f', {Qt::Key_PageUp, Qt::ControlModifier}},
        {'p', {Qt::Key_Return, Qt::ShiftModifier}},
        {'n', {Qt::Key_F3, Qt::NoModifier}},
        {'l', {Qt::Key_PageDown, Qt::ControlModifier}}};
    for (QChar c : clicks) {
        // Checked before every step, since a click on a disabled button would do nothing and the
        // case would then fail far from the cause.
        QVERIFY2(button[c]->isEnabled(), qPrintable(QStringLiteral("button %1 is disabled").arg(c)));
        if (byKeys)
            QTest::keyClick(m_form->Edit1, keys[c].first, keys[c].second);
        else
            click(button[c]);
        // The key route does not pass through click(), so it needs this wait of its own before the
        // next step or the checks.
        QTRY_VERIFY_WITH_TIMEOUT(m_form->session().isIdle(), 30000);
    }
    QCOMPARE(current(), file);
    // Table and list are compared separately, because the list is suspended during a search and
    // must catch up afterwards.
    QCOMPARE(m_form->DBGrid1->rowText(m_form->DBGrid1->currentRow()), file);
    QCOMPARE(texts(dialogs::TDialogKind::Message), messages);
    QCOMPARE(states(), buttons);
    QVERIFY(!t().Table1.controlsDisabled());
    QCOMPARE(applicationCursor(), int(crDefault));
    // A disabled button answers no key: after "End of Table" Enter does nothing more.
    if (byKeys && !m_form->nextbtn->isEnabled()) {
        // Enter stands for the next button, which the end of the table has switched off. The
        // message list staying the same shows that no second search ran.
        QTest::keyClick(m_form->Edit1, Qt::Key_Return);
        QCOMPARE(texts(dialogs::TDialogKind::Message), messages);
    }
}

void TstMainWindow::search_buttonStates()
{
    QCOMPARE(states(), QStringLiteral("----"));
    m_form->Edit1->setFocus();
    QTest::keyClick(m_form->Edit1, Qt::Key_G);
    QCOMPARE(states(), QStringLiteral("--N-"));
    // Moving through the files by other means leaves the buttons alone.
    m_form->DBGrid1->setFocus();
    // End moves to the last file without a search. The buttons describe the state of the search
    // and not the position in the table, so next stays enabled even there.
    QTest::keyClick(m_form->DBGrid1, Qt::Key_End);
    QCOMPARE(current(), QStringLiteral("foxtrot.zip"));
    QCOMPARE(states(), QStringLiteral("--N-"));
}

void TstMainWindow::search_typingMovesToFirstOnce()
{
    m_form->DBGrid1->setFocus();
    // Two steps down, so that the jump back to the first file can be seen.
    QTest::keyClick(m_form->DBGrid1, Qt::Key_Down);
    QTest::keyClick(m_form->DBGrid1, Qt::Key_Down);
    QCOMPARE(current(), QStringLiteral("charlie.zip"));
    m_form->Edit1->setFocus();
    QTest::keyClick(m_form->Edit1, Qt::Key_X);
    QCOMPARE(current(), QStringLiteral("alpha.zip"));
    // Not just on the first record: the table also reports its beginning.
    QVERIFY(t().Table1.bof());
    // Watches the list from here on. Only the step from an empty to a filled box moves to the
    // first file; the second letter must not cause a move, which the count of zero proves.
    QSignalSpy refreshed(m_form->DBGrid1, &TDBFieldList::currentMoved);
    QTest::keyClick(m_form->Edit1, Qt::Key_Y);
    QCOMPARE(refreshed.count(), 0);
    QCOMPARE(current(), QStringLiteral("alpha.zip"));
}

void TstMainWindow::search_clearingKeepsPriorButton()
{
    m_form->Edit1->setFocus();
    QTest::keyClicks(m_form->Edit1, QStringLiteral("grid"));
    click(m_form->nextbtn);
    click(m_form->nextbtn);
    // Two steps forward, from alpha to charlie and on to echo, a match with files on either side.
    QCOMPARE(states(), QStringLiteral("FPNL"));
    m_form->Edit1->setFocus();
    QTest::keyClick(m_form->Edit1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(m_form->Edit1, Qt::Key_Backspace);
    QCOMPARE(m_form->Edit1->text(), QString());
    // Emptying the text switches off the next button only; the others keep the state the last
    // search gave them.
    QCOMPARE(states(), QStringLiteral("FP-L"));
    // An empty text matches nothing: the scan runs to the first file.
    click(m_form->priorbtn);
    QCOMPARE(current(), QStringLiteral("alpha.zip"));
    QCOMPARE(texts(dialogs::TDialogKind::Message), QStringList{QStringLiteral("Top of Table")});
    // Reaching the top would normally give "--NL", but next needs a text and the box is empty, so
    // only last remains.
    QCOMPARE(states(), QStringLiteral("---L"));
}

void TstMainWindow::search_scanErrorRestoresAndReports()
{
    m_form->Edit1->setFocus();
    QTest::keyClicks(m_form->Edit1, QStringLiteral("grid"));
    const QString before = states();
    // A pending change the table cannot store: the scan's first step fails on it.
    t().Table1.edit();
    // The category is a required field, so the changed record cannot be posted, and leaving a
    // record always tries to post it first. The search therefore fails before it has compared
    // anything.
    t().Table1FileCatID->clear();
    click(m_form->nextbtn);
    const QStringList errors = texts(dialogs::TDialogKind::Error);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(QStringLiteral("FileCatID")), qPrintable(errors.first()));
    QVERIFY(texts(dialogs::TDialogKind::Message).isEmpty());
    // The search failed without a result, so the buttons must be as they were before the click and
    // not as after a hit or at the end.
    QCOMPARE(states(), before);
    QVERIFY(!t().Table1.controlsDisabled());
    QCOMPARE(applicationCursor(), int(crDefault));
    // Drops the change that cannot be stored, so that nothing is pending when cleanup() closes the
    // window.
    t().Table1.cancel();
}

void TstMainWindow::search_runsOnTheWorkerThread_data()
{
    // The clicks listed here are finished before the one that is watched. After "n" the table
    // stands on charlie.zip and after "nn" on echo.zip, and a cancelled search has to end on
    // exactly that file.
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("clicks");     // before the one watched: n p
    QTest::addColumn<bool>("forward");
    QTest::addColumn<QString>("file");       // where it ends unless cancelled
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("buttons");
    const QStringList none;
    QTest::newRow("next match") << false << "n" << true << "echo.zip" << none << "FPNL";
    QTest::newRow("to the end") << false << "nn" << true << "foxtrot.zip" << QStringList{"End of Table"} << "FP--";
    QTest::newRow("to the top") << false << "n" << false << "alpha.zip" << none << "FPNL";
    QTest::newRow("cancelled") << true << "n" << true << "charlie.zip" << none << "FPNL";
    QTest::newRow("cancelled at the end") << true << "nn" << true << "echo.zip" << none << "FPNL";
}

// The search runs on the worker thread while the window's loop goes on: a timer fires, a
// progress box shows, typing reaches no control and "&Prepare" is disabled. It ends with
// the message and the buttons of a search on the window's thread; cancelled, the table
// stays on its record, the buttons stay and no message comes.
void TstMainWindow::search_runsOnTheWorkerThread()
{
    QFETCH(bool, cancel);
    QFETCH(QString, clicks);
    QFETCH(bool, forward);
    QFETCH(QString, file);
    QFETCH(QStringList, messages);
    QFETCH(QString, buttons);
    m_form->Edit1->setFocus();
    QTest::keyClicks(m_form->Edit1, QStringLiteral("grid"));
    for (QChar c : clicks)
        click(c == u'n' ? m_form->nextbtn : m_form->priorbtn);
    // Holds back the session's worker, so the search cannot finish before the window has been
    // examined. It is created after the preparing clicks, which have to run through normally.
    THeldWorker worker(m_form->session().runner());
    // The two flags start with the value that fails the test, so they pass only if the timer has
    // really looked while the search was running.
    bool seen = false, prepareEnabled = true, typedThrough = true;
    QString label;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        QProgressDialog *box = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<QProgressDialog *>(w); b && b->isVisible())
                box = b;
        // Acts once, and not before the progress box is visible and three ticks have shown that
        // the event loop keeps running during the search.
        if (seen || !box || worker.ticks() < 3)
            return;
        seen = true;
        label = box->labelText();
        prepareEnabled = m_form->booleans1->isEnabled();
        // The key is sent while the box is up. The text must remain "grid": input to the window is
        // blocked until the search has ended.
        QTest::keyClick(m_form->Edit1, Qt::Key_X);
        typedThrough = m_form->Edit1->text() != QStringLiteral("grid");
        if (cancel)
            box->findChild<QPushButton *>()->click();
        // Now the search may go on, or find out that it has been cancelled. Without this call the
        // session would never become idle.
        worker.release();
    });
    // Started before the click, so that the first look comes as soon as the loop runs again.
    watch.start(20);
    // Not the click() helper, because that waits for the end of the work and the next check needs
    // the search still running.
    QTest::mouseClick(forward ? m_form->nextbtn : m_form->priorbtn, Qt::LeftButton);
    // The command returns at once; the window goes on until the search has ended.
    QVERIFY(!m_form->session().isIdle());
    // This wait runs the event loop, and it is in here that the timer fires, looks at the window
    // and releases the worker.
    QTRY_VERIFY_WITH_TIMEOUT(m_form->session().isIdle(), 20000);
    watch.stop();
    QVERIFY(seen);
    QVERIFY(worker.ticks() >= 3);
    QCOMPARE(label, QStringLiteral("Searching the descriptions…"));
    QVERIFY(!prepareEnabled);
    QVERIFY(!typedThrough);
    QVERIFY(m_form->booleans1->isEnabled());
    QCOMPARE(current(), file);
    QCOMPARE(texts(dialogs::TDialogKind::Message), messages);
    // After a cancel these are the states left by the preparing clicks. They stay "FPNL" even
    // where the search would have turned them into "FP--" at the end.
    QCOMPARE(states(), buttons);
    QVERIFY(!t().Table1.controlsDisabled());
    QCOMPARE(applicationCursor(), int(crDefault));
}

void TstMainWindow::search_incremental_data()
{
    // The search goes to the first name that is not less than the text, or to the last file if
    // there is none. "dz" comes after "delta.zip" and before "echo.zip", so it finds echo; "zz"
    // lies behind all names and ends at foxtrot.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("file");
    QTest::newRow("capitals become lower case") << "CH" << "ch" << "charlie.zip";
    QTest::newRow("between two names") << "dz" << "dz" << "echo.zip";
    QTest::newRow("exact name") << "delta.zip" << "delta.zip" << "delta.zip";
    QTest::newRow("beyond the last name") << "zz" << "zz" << "foxtrot.zip";
    QTest::newRow("empty text goes to the first") << "" << "" << "alpha.zip";
}

void TstMainWindow::search_incremental()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, file);

    m_form->DBGrid1->setFocus();
    // Starting from the last file makes the move visible in every row except the one that ends
    // there.
    QTest::keyClick(m_form->DBGrid1, Qt::Key_End);
    QTest::mouseClick(m_form->Edit2, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), m_form->Edit2);
    // An empty text cannot be typed, and a box that stays empty raises no change. So a letter is
    // entered and deleted again, and the deletion is what leads to the first file.
    QTest::keyClicks(m_form->Edit2, typed.isEmpty() ? QStringLiteral("q") : typed);
    if (typed.isEmpty())
        QTest::keyClick(m_form->Edit2, Qt::Key_Backspace);
    QCOMPARE(m_form->Edit2->text(), shown);
    QCOMPARE(current(), file);

    // The found record stands in the middle of the list where there is room.
    TDBFieldList *list = m_form->DBGrid1;
    const int n = list->visibleRowCount();
    const int index = int(kAllFiles.indexOf(file));
    // The first visible file for a list of n rows, kept between 0 and the last start that still
    // fills the list. With n = 3 and delta at index 3 the start is 3 - 1 = 2, so delta stands in
    // row 1, the middle. Foxtrot at index 5 would start at 4, is limited to 3 and stands in row 2.
    // If all files fit, the start is 0.
    const int start = std::clamp(index - (n - 1) / 2, 0, std::max(0, int(kAllFiles.size()) - n));
    QCOMPARE(list->currentRow(), index - start);
    QCOMPARE(list->rowText(list->currentRow()), file);
}

// ---------------------------------------------------------------- views, pages, focus

void TstMainWindow::views_followTheFileList()
{
    TDBFieldList *list = m_form->DBGrid1;
    QCOMPARE(m_form->DBMemo1->shownText(), QStringLiteral("A fast GRID for Delphi"));
    // The second row of the list, worked out from the row height, as the first row begins at the
    // top edge of the viewport.
    const QRect row1(0, list->rowHeight(), list->viewport()->width(), list->rowHeight());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row1.center());
    QCOMPARE(current(), QStringLiteral("bravo.zip"));
    QCOMPARE(list->currentRow(), 1);
    // One click in the list must reach every view that depends on the current file: both memos,
    // the component grid with its category name, and the author table.
    QCOMPARE(m_form->DBMemo1->shownText(), QStringLiteral("chart component"));
    QCOMPARE(m_form->DBMemo2->shownText(), QStringLiteral("condition of bravo.zip"));
    QCOMPARE(m_form->KXVGrid1->ValueText(0), QStringLiteral("bravo.zip"));
    QCOMPARE(m_form->KXVGrid1->ValueText(t().Table1Category->index()), QStringLiteral("Charts"));
    QCOMPARE(t().Table4AuthorName->asString(), QStringLiteral("Bob"));
}

void TstMainWindow::pages_authorControlsSuspendedWhileHidden()
{
    TTable &authors = t().Table4;
    QTabBar *tabs = m_form->PageControl1->tabBar();
    // Clicks the tab itself, so the page changes in the way that also triggers the window's own
    // handling of it.
    auto showPage = [&](int i) { QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center()); };

    // At the start the author page is hidden, and yet its controls are not suspended; that begins
    // only when the page is left for the first time.
    QVERIFY(!authors.controlsDisabled());
    showPage(1);
    QCOMPARE(m_form->PageControl1->currentWidget(), m_form->TabSheet2);
    QVERIFY(!authors.controlsDisabled());
    QCOMPARE(m_form->KXVGrid2->ValueText(0), QStringLiteral("Ann"));
    showPage(0);
    // While suspended, the author's controls do not follow the file list.
    QVERIFY(authors.controlsDisabled());
    // charlie.zip is Bob's; the author page shows him once it is shown again.
    m_form->DBGrid1->setFocus();
    QTest::keyClick(m_form->DBGrid1, Qt::Key_Down);
    QTest::keyClick(m_form->DBGrid1, Qt::Key_Down);
    QCOMPARE(current(), QStringLiteral("charlie.zip"));
    showPage(1);
    QVERIFY(!authors.controlsDisabled());
    // Showing the page has to resume the controls and bring them up to date with the file chosen
    // in the meantime.
    QCOMPARE(m_form->KXVGrid2->ValueText(0), QStringLiteral("Bob"));
    showPage(0);
    showPage(1);
    // A second round shows that suspending and resuming stay in balance. One suspension too many
    // would leave the controls disabled here.
    QVERIFY(!authors.controlsDisabled());
}

void TstMainWindow::focus_tabOrder()
{
    m_form->combo1->setFocus();
    const QList<QWidget *> expected = {m_form->DBGrid1, m_form->Edit2, m_form->Edit1, m_form->KXVGrid1};
    for (QWidget *w : expected) {
        // Each Tab goes to whatever has the focus at that moment, so the loop follows the real
        // chain and stops at the first control out of order.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w);
    }
}

void TstMainWindow::focus_containersRouteTheFocus()
{
    m_form->combo1->setFocus();
    // Into the files box from outside by a click on its list: the list.
    const QRect row0(0, 0, m_form->DBGrid1->viewport()->width(), m_form->DBGrid1->rowHeight());
    // The click goes to the viewport, the part of the list that receives the mouse, on its first
    // row.
    QTest::mouseClick(m_form->DBGrid1->viewport(), Qt::LeftButton, {}, row0.center());
    QCOMPARE(QApplication::focusWidget(), m_form->DBGrid1);
    // From inside the box into the incremental-search panel: its edit box.
    QTest::mouseClick(m_form->Edit2, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), m_form->Edit2);
    // Into the search box by its mnemonic.
    QTest::keyClick(m_form.get(), Qt::Key_S, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), m_form->Edit1);
    // Coming back into the files box by Tab order lands on the list.
    m_form->combo1->setFocus();
    // Reached by Tab from the category list and not by a click, so the box itself has to pass the
    // focus on to its list.
    QTest::keyClick(m_form->combo1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), m_form->DBGrid1);
}

void TstMainWindow::focus_oneClickIntoTheIncrementalSearch_data()
{
    // The start points differ because a control that has the focus may react to losing it, and
    // each of these must let go at the first click.
    QTest::addColumn<QString>("from");
    QTest::newRow("a click into the Component grid") << "grid";
    QTest::newRow("the category list") << "combo";
    QTest::newRow("the description search") << "search";
    QTest::newRow("the file list") << "list";
}

// One click into the incremental search box gives it the focus, wherever the focus was:
// what is typed next goes there and finds the file.
void TstMainWindow::focus_oneClickIntoTheIncrementalSearch()
{
    QFETCH(QString, from);
    if (from == u"grid") {
        // Clicks into the value column of the version row, a cell inside the grid, so that the
        // grid has been used and not merely focused before the focus moves on.
        const QRect cell = m_form->KXVGrid1->cellRect(2, t().Table1FileVersion->index()).toQRect();
        QVERIFY(!cell.isEmpty());
        QTest::mouseClick(m_form->KXVGrid1->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(QApplication::focusWidget(), m_form->KXVGrid1);
    } else {
        // The casts give the three branches a common type, as the conditional operator cannot find
        // one for different widget classes.
        QWidget *w = from == u"combo" ? static_cast<QWidget *>(m_form->combo1)
                     : from == u"search" ? static_cast<QWidget *>(m_form->Edit1)
                                         : static_cast<QWidget *>(m_form->DBGrid1);
        w->setFocus();
        QCOMPARE(QApplication::focusWidget(), w);
    }
    QTest::mouseClick(m_form->Edit2, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), m_form->Edit2);
    // Typed to whatever has the focus and not to Edit2 directly, so a focus that had gone
    // elsewhere would leave the box empty and fail the next check.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ch"));
    QCOMPARE(m_form->Edit2->text(), QStringLiteral("ch"));
    QCOMPARE(current(), QStringLiteral("charlie.zip"));
}

void TstMainWindow::focus_menuMnemonicBeforeBox()
{
    // Alt+F belongs to the "&File" menu, not to the "&Files" box.
    m_form->combo1->setFocus();
    // Queued before the key is sent, so it fires once the menu has had its chance to open. It
    // notes whether the menu is visible, then closes it and clears the menu bar, so that no open
    // popup keeps the keyboard for itself.
    QTimer::singleShot(0, m_form.get(), [this] {
        m_menuOpened = m_form->File1->isVisible();
        m_form->File1->close();
        m_form->menuBar()->setActiveAction(nullptr);
    });
    QTest::keyClick(m_form.get(), Qt::Key_F, Qt::AltModifier);
    // The key press may return before the timer has fired, so the answer is awaited before it is
    // read.
    QTRY_VERIFY(m_menuOpened.has_value());
    QVERIFY(*m_menuOpened);
    QVERIFY(QApplication::focusWidget() != m_form->DBGrid1);
}

// Supplies the program's entry point for this class. The generated moc code is included after it
// because the class with Q_OBJECT lives in this source file and not in a header.
ORV_BROWSER_TEST_MAIN(TstMainWindow)
#include "tst_mainwindow.moc"
