/*
 * Sends synthetic key and mouse events to a record grid and checks what can be seen from outside:
 * the current row and record, the focus, the editors, the dialogs and the cursor. A test normally
 * builds its own fixture and stops if it is not ready, so a grid's state does not leak into the
 * next test. Handlers installed on the grid count events or note the key value they receive, where
 * 0 stands for a key the grid has consumed. What outlives a single grid, the application cursor
 * and pending deletions, is reset after each run.
 */
#include "editfixture.h"
#include "grid/cursors.h"
#include "grid/dialogs.h"

#include <QScrollBar>

// A slot ending in _data fills a table, and the slot of the same name without the suffix runs once
// per table row with a new fixture each time. Both names must stay in step, or the table is no
// longer found.
class TestKXVGrid2Input : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void tabKeys_data();
    void tabKeys();
    void enterOnTheLastRow();
    void enterOnASingleRow();
    void recordKeys_data();
    void recordKeys();
    void keysWithoutDataset();
    void escInBrowseStateClosesEditors();
    void ctrlDelete_data();
    void ctrlDelete();
    void rightKey_data();
    void rightKey();
    void hover();
    void hoverIgnored_data();
    void hoverIgnored();
    void buttonCellPress();
    void buttonCellDoubleClick();
    void pressOnButtonlessButtonCell();
    void dragCursor_data();
    void dragCursor();
    void clickOnValueOpensEditorInEditorMode();
    void scrollingClosesEditors();
    void errorsFromHandlersAreReported();
};

namespace {
// Integer midpoint of a cell in viewport coordinates, so that an event sent there lands inside it
// and not on a grid line; left 40 and right 140 give 90. Callers pass cells that are on the
// screen, since a row scrolled out has an empty rectangle.
QPoint centre(const TRect &r)
{
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// What a window system delivers for a double click: press, release, double
// press, release.
void doubleClick(QWidget *w, QPoint at)
{
    // This first press counts for the grid on its own: in buttonCellDoubleClick() one call of this
    // helper raises OnButtonDown twice, for the press and again for the double press.
    QTest::mouseClick(w, Qt::LeftButton, {}, at);
    QTest::mouseDClick(w, Qt::LeftButton, {}, at);
    QTest::mouseRelease(w, Qt::LeftButton, {}, at);
}
} // namespace

void TestKXVGrid2Input::initTestCase()
{
    // A fixed default locale keeps text that is formatted or parsed with it the same on machines
    // with other regional settings.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    initGridUnit();
}

void TestKXVGrid2Input::cleanup()
{
    // Objects released with deleteLater() die here instead of in the middle of a later test. The
    // cursor belongs to the whole application, so it is reset as well, even when a test stopped at
    // a failed check between press and release.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    setApplicationCursor(crDefault);
}

// The columns start and end are zero-based rows. Shift does not reverse the direction, and Ctrl
// still moves the row from 2 to 3 but leaves the key unconsumed. From kRows - 1, the last row, Tab
// goes to 0.
void TestKXVGrid2Input::tabKeys_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("mods");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("seen"); // the key OnKeyDown gets: 0 when consumed
    QTest::newRow("tab") << 2 << int(Qt::NoModifier) << 3 << 0;
    QTest::newRow("shift+tab moves forward too") << 2 << int(Qt::ShiftModifier) << 3 << 0;
    QTest::newRow("ctrl+tab is passed on") << 2 << int(Qt::ControlModifier) << 3 << int(Qt::Key_Tab);
    QTest::newRow("tab on the last row wraps") << int(kRows) - 1 << int(Qt::NoModifier) << 0 << 0;
}

void TestKXVGrid2Input::tabKeys()
{
    QFETCH(int, start);
    QFETCH(int, mods);
    QFETCH(int, end);
    QFETCH(int, seen);
    EditFixture f;
    QVERIFY(f.ready);
    f.grid->setRow(start);
    QList<int> keys;
    f.grid->OnKeyDown = [&](QObject *, int &key, Qt::KeyboardModifiers) {
        // A modifier can arrive as a key event of its own before Tab; leaving it out keeps the
        // list to the key under test.
        if (key != Qt::Key_Control && key != Qt::Key_Shift)
            keys << key;
    };
    f.key(Qt::Key_Tab, Qt::KeyboardModifiers(mods));
    QCOMPARE(f.grid->row(), end);
    // Comparing a list shows more than a last value would: the handler ran exactly once, and a
    // consumed key still reaches it, as 0.
    QCOMPARE(keys, QList<int>({seen}));
    QCOMPARE(f.grid->EditorMode(), false);
    QVERIFY(!f.grid->LineEditor()->isVisible());
    QCOMPARE(f.focus(), f.grid);
}

// Enter wraps from the last row to the first as Tab does, but it also turns EditorMode on and
// opens the line editor on the row it reaches, here with the name of the first record.
void TestKXVGrid2Input::enterOnTheLastRow()
{
    EditFixture f;
    QVERIFY(f.ready);
    f.grid->setRow(rPrice);
    f.key(Qt::Key_Return);
    QCOMPARE(f.grid->row(), 0);
    QVERIFY(f.grid->EditorMode());
    QVERIFY(f.grid->LineEditor()->isVisible());
    QCOMPARE(f.grid->LineEditor()->text(), QStringLiteral("alpha"));
}

// With a single row the step forward leads from 0 back to 0. EditorMode goes on, yet the editor
// stays hidden and no click is raised, unlike Enter with a second row to go to.
void TestKXVGrid2Input::enterOnASingleRow()
{
    // Declared before the window on purpose: locals are destroyed in reverse order, so the grid, a
    // child of the window, goes before the data source it points to.
    OneTable t({{QStringLiteral("Name"), TFieldType::ftString, 10}}, {{QStringLiteral("a")}});
    QWidget window;
    auto *grid = new TKXVGrid2(&window);
    grid->resize(300, 100);
    grid->SetDataSource(&t.source);
    window.show();
    QApplication::setActiveWindow(&window);
    // setFocus() takes effect only in an active window, so the test waits for activation before it
    // gives the grid the focus.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    grid->setFocus();
    int clicks = 0;
    grid->OnClick = [&](QObject *) { ++clicks; };
    QTest::keyClick(grid, Qt::Key_Return);
    QCOMPARE(grid->row(), 0);
    QVERIFY(grid->EditorMode());
    QCOMPARE(clicks, 0);
    QVERIFY(!grid->LineEditor()->isVisible());
}

// The column end holds the name of the record reached; the three records are alpha, beta and gamma
// in this order. Page keys move by one record, Home and End go to the outer ones, and at either
// edge the record stays.
void TestKXVGrid2Input::recordKeys_data()
{
    QTest::addColumn<int>("startRecord"); // 0 first, 1 middle, 2 last
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("mods");
    QTest::addColumn<QString>("end");
    QTest::newRow("pgdn") << 0 << int(Qt::Key_PageDown) << 0 << "beta";
    QTest::newRow("pgdn on the last") << 2 << int(Qt::Key_PageDown) << 0 << "gamma";
    QTest::newRow("pgup") << 1 << int(Qt::Key_PageUp) << 0 << "alpha";
    QTest::newRow("pgup on the first") << 0 << int(Qt::Key_PageUp) << 0 << "alpha";
    QTest::newRow("end") << 0 << int(Qt::Key_End) << 0 << "gamma";
    QTest::newRow("end on the last") << 2 << int(Qt::Key_End) << 0 << "gamma";
    QTest::newRow("home") << 2 << int(Qt::Key_Home) << 0 << "alpha";
    QTest::newRow("home on the first") << 0 << int(Qt::Key_Home) << 0 << "alpha";
    QTest::newRow("ctrl+home acts as home") << 1 << int(Qt::Key_Home) << int(Qt::ControlModifier) << "alpha";
    QTest::newRow("ctrl+pgdn acts as pgdn") << 1 << int(Qt::Key_PageDown) << int(Qt::ControlModifier) << "gamma";
    QTest::newRow("left does nothing") << 1 << int(Qt::Key_Left) << 0 << "beta";
}

void TestKXVGrid2Input::recordKeys()
{
    QFETCH(int, startRecord);
    QFETCH(int, key);
    QFETCH(int, mods);
    QFETCH(QString, end);
    EditFixture f;
    QVERIFY(f.ready);
    f.table->moveBy(startRecord);
    if (startRecord == 2)
        f.table->next(); // stands on the last record with its end flag set
    f.grid->setRow(rCount);
    // The start value is neither a key nor 0, so a handler that never ran cannot pass for a
    // consumed key.
    int seen = -1;
    f.grid->OnKeyDown = [&](QObject *, int &k, Qt::KeyboardModifiers) {
        if (k != Qt::Key_Control)
            seen = k;
    };
    f.key(key, Qt::KeyboardModifiers(mods));
    QCOMPARE(f.field(rName)->asString(), end);
    QCOMPARE(seen, 0); // always consumed: the base grid neither pages nor moves left
    // These keys change the record, not the selection: the row stays on rCount and the column on
    // 2, the value column.
    QCOMPARE(f.grid->row(), int(rCount));
    QCOMPARE(f.grid->col(), 2);
}

// The grid has no data source here. Keys that would otherwise act on a record, a button or an
// editor must then pass without a dialog, a button event or a visible editor.
void TestKXVGrid2Input::keysWithoutDataset()
{
    QWidget window;
    auto *grid = new TKXVGrid2(&window);
    grid->resize(300, 100);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    grid->setFocus();
    // The recorder notes the dialogs raised while it exists, so an unexpected one shows up as an
    // entry in calls.
    dialogs::TDialogRecorder boxes;
    int raised = 0;
    grid->OnButtonDown = [&](QObject *) { ++raised; };
    for (int key : {Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End, Qt::Key_Escape, Qt::Key_Right,
                    Qt::Key_F2, Qt::Key_Return, Qt::Key_Tab})
        QTest::keyClick(grid, Qt::Key(key));
    // Sent apart from the loop because it needs Ctrl; with a dataset this key asks for
    // confirmation, and here it must not.
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    QVERIFY(boxes.calls.empty());
    QCOMPARE(raised, 0);
    QVERIFY(!grid->LineEditor()->isVisible());
}

// Nothing is typed, so the record is not being edited and Esc has just the editor to close. The
// empty log shows that neither an edit nor a cancel reached the dataset's links, and MemoEditor()
// returns null once the memo is closed.
void TestKXVGrid2Input::escInBrowseStateClosesEditors()
{
    EditFixture f;
    QVERIFY(f.ready);
    f.grid->setRow(rNotes);
    f.key(Qt::Key_F2);
    QVERIFY(f.grid->MemoEditor());
    f.key(Qt::Key_Escape);
    QCOMPARE(f.grid->MemoEditor(), nullptr);
    QCOMPARE(f.recorder.log, QStringList());
    QCOMPARE(f.focus(), f.grid);
}

// The column questions counts the dialogs and records the records left out of three. A refused
// delete is refused before the question: the read-only and hidden cases expect 0 questions, while
// answering no expects 1 and keeps 3 records.
void TestKXVGrid2Input::ctrlDelete_data()
{
    QTest::addColumn<int>("mods");
    QTest::addColumn<QString>("refusal"); // "", "readonly grid", "readonly field", "hidden field", "readonly table"
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("questions");
    QTest::addColumn<int>("records");
    QTest::newRow("yes deletes") << int(Qt::ControlModifier) << "" << true << 1 << 2;
    QTest::newRow("no keeps") << int(Qt::ControlModifier) << "" << false << 1 << 3;
    QTest::newRow("without ctrl") << 0 << "" << true << 0 << 3;
    QTest::newRow("read-only grid") << int(Qt::ControlModifier) << "readonly grid" << true << 0 << 3;
    QTest::newRow("read-only field") << int(Qt::ControlModifier) << "readonly field" << true << 0 << 3;
    QTest::newRow("hidden field") << int(Qt::ControlModifier) << "hidden field" << true << 0 << 3;
    QTest::newRow("read-only table") << int(Qt::ControlModifier) << "readonly table" << true << 0 << 3;
}

void TestKXVGrid2Input::ctrlDelete()
{
    QFETCH(int, mods);
    QFETCH(QString, refusal);
    QFETCH(bool, answer);
    QFETCH(int, questions);
    QFETCH(int, records);
    EditFixture f([&](TTable *t) {
        if (refusal == QLatin1String("readonly field"))
            t->field(rCount)->setReadOnly(true);
        if (refusal == QLatin1String("hidden field"))
            t->field(0)->setVisible(false); // a hidden first field keeps its row
        if (refusal == QLatin1String("readonly table"))
            t->setReadOnly(true);
    });
    QVERIFY(f.ready);
    if (refusal == QLatin1String("readonly grid"))
        f.grid->SetReadOnly(true);
    // The field refusals depend on the field of the current row, so the selection has to stand on
    // the field that was changed: row 0 for the hidden one, rCount for the read-only one.
    f.grid->setRow(refusal == QLatin1String("hidden field") ? 0 : int(rCount));
    // Created after the setup, so it counts only dialogs that the key press causes; answer is what
    // it replies to the question.
    dialogs::TDialogRecorder boxes(answer);
    f.key(Qt::Key_Delete, Qt::KeyboardModifiers(mods));
    QCOMPARE(int(boxes.calls.size()), questions);
    // calls[0] exists only when a question was expected; the size check above has already ended
    // the test if it did not come.
    if (questions) {
        QCOMPARE(boxes.calls[0].kind, dialogs::TDialogKind::Confirm);
        QCOMPARE(boxes.calls[0].text, QStringLiteral("Delete Record?"));
        QCOMPARE(boxes.calls[0].buttons, dialogs::TConfirmButtons::YesNo);
    }
    QCOMPARE(f.table->recordCount(), qint64(records));
    QCOMPARE(f.grid->EditorMode(), false);
}

// The key and the event go together: when the button event is raised, OnKeyDown still sees
// Qt::Key_Right, and when there is no button or no handler the key is consumed and arrives as 0.
void TestKXVGrid2Input::rightKey_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("handler");
    QTest::addColumn<int>("raised");
    QTest::addColumn<int>("seen");
    QTest::newRow("button and handler") << int(rFlag) << true << 1 << int(Qt::Key_Right);
    QTest::newRow("no button") << int(rCount) << true << 0 << 0;
    QTest::newRow("button, no handler") << int(rFlag) << false << 0 << 0;
}

void TestKXVGrid2Input::rightKey()
{
    QFETCH(int, row);
    QFETCH(bool, handler);
    QFETCH(int, raised);
    QFETCH(int, seen);
    EditFixture f;
    QVERIFY(f.ready);
    f.grid->setRow(row);
    int count = 0;
    if (handler)
        f.grid->OnButtonDown = [&](QObject *sender) {
            // A failed comparison returns from the lambda alone, before the count goes up; the
            // test function itself carries on.
            QCOMPARE(sender, f.grid);
            QCOMPARE(f.grid->SelectedFieldIndex(), row);
            ++count;
        };
    int got = -1;
    // No filter for modifiers is needed, as Right is sent without one.
    f.grid->OnKeyDown = [&](QObject *, int &k, Qt::KeyboardModifiers) { got = k; };
    f.key(Qt::Key_Right);
    QCOMPARE(count, raised);
    QCOMPARE(got, seen);
    QCOMPARE(f.grid->col(), 2); // column 3 is never current
    QCOMPARE(f.grid->row(), row);
}

// Hovering has two effects, tried in turn from an open editor: inside the current row it takes the
// focus but keeps EditorMode, and on another row it selects that row and ends EditorMode.
void TestKXVGrid2Input::hover()
{
    EditFixture f;
    QVERIFY(f.ready);
    f.grid->SetHover(true);
    f.grid->setRow(rName);
    f.key(Qt::Key_F2);
    QCOMPARE(f.focus(), f.grid->LineEditor());
    QVERIFY(f.grid->EditorMode());
    // Over the grid, outside the editor, on the same row: the grid takes the focus.
    QTest::mouseMove(f.grid->viewport(), centre(f.grid->cellRect(1, rName)));
    // Polled, because the effect of a mouse move may need the event loop to run.
    QTRY_COMPARE(f.focus(), f.grid);
    QCOMPARE(f.grid->row(), int(rName));
    QVERIFY(f.grid->EditorMode());
    // Onto another row: it becomes the selected row, editors close.
    QTest::mouseMove(f.grid->viewport(), centre(f.grid->cellRect(1, rFlag)));
    QTRY_COMPARE(f.grid->row(), int(rFlag));
    QCOMPARE(f.grid->EditorMode(), false);
    QVERIFY(!f.grid->LineEditor()->isVisible());
}

// Each row switches off one condition that hovering needs, with the others left in place.
void TestKXVGrid2Input::hoverIgnored_data()
{
    QTest::addColumn<QString>("why");
    QTest::newRow("hover off") << "off";
    QTest::newRow("no dataset") << "closed";
    QTest::newRow("design mode") << "design";
}

void TestKXVGrid2Input::hoverIgnored()
{
    QFETCH(QString, why);
    EditFixture f;
    QVERIFY(f.ready);
    // A second widget that can hold the focus makes it visible if the grid takes the focus during
    // a move it should ignore.
    auto *other = new QLineEdit(&f.window);
    f.window.layout()->addWidget(other);
    f.grid->SetHover(why != QLatin1String("off"));
    if (why == QLatin1String("design"))
        f.grid->setDesignMode(true);
    // Taken while the table is open, so that the point lies in a real cell even in the case that
    // closes the table next.
    const TRect target = f.grid->cellRect(1, rFlag);
    if (why == QLatin1String("closed"))
        f.table->close();
    other->setFocus();
    QTRY_COMPARE(f.focus(), other);
    int moves = 0;
    f.grid->OnMouseMove = [&](QObject *, Qt::KeyboardModifiers, int, int) { ++moves; };
    QTest::mouseMove(f.grid->viewport(), centre(target));
    // One pixel further, so that there is a real change of position even if the pointer already
    // stood on the first point.
    QTest::mouseMove(f.grid->viewport(), centre(target) + QPoint(1, 1));
    QCOMPARE(f.focus(), other);
    QCOMPARE(f.grid->row(), 0);
    QCOMPARE(moves, 0); // the grid's move handling never hands on
}

// The press selects the row before it raises the event: the grid starts on row 0, yet the handler
// already reads rFlag. The current column stays at 2 although the press was in column 3.
void TestKXVGrid2Input::buttonCellPress()
{
    EditFixture f;
    QVERIFY(f.ready);
    QList<int> rows;
    f.grid->OnButtonDown = [&](QObject *) { rows << f.grid->SelectedFieldIndex(); };
    QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {}, centre(f.grid->cellRect(3, rFlag)));
    QCOMPARE(rows, QList<int>({int(rFlag)}));
    QCOMPARE(f.grid->row(), int(rFlag));
    QCOMPARE(f.grid->col(), 2);
}

// A double click on the button cell raises the event twice and also toggles the row's editor. The
// first one opens it with a count of 2, the second one closes it with a count of 4.
void TestKXVGrid2Input::buttonCellDoubleClick()
{
    EditFixture f;
    QVERIFY(f.ready);
    int raised = 0;
    f.grid->OnButtonDown = [&](QObject *) { ++raised; };
    doubleClick(f.grid->viewport(), centre(f.grid->cellRect(3, rName)));
    QCOMPARE(raised, 2);
    QVERIFY(f.grid->EditorMode());
    QVERIFY(f.grid->LineEditor()->isVisible()); // the double click opened the row's editor
    doubleClick(f.grid->viewport(), centre(f.grid->cellRect(3, rName)));
    QCOMPARE(raised, 4);
    QCOMPARE(f.grid->EditorMode(), false);
}

// In a row without a button, a press in column 3 does nothing, not even select the row: the
// selection stays on rNotes although rCount was pressed.
void TestKXVGrid2Input::pressOnButtonlessButtonCell()
{
    EditFixture f;
    QVERIFY(f.ready);
    f.grid->setRow(rNotes);
    int raised = 0;
    f.grid->OnButtonDown = [&](QObject *) { ++raised; };
    QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {}, centre(f.grid->cellRect(3, rCount)));
    QCOMPARE(raised, 0);
    QCOMPARE(f.grid->row(), int(rNotes));
}

// Column 0 holds the row number and starts a row drag with either mouse button; column 1 holds the
// label and does not.
void TestKXVGrid2Input::dragCursor_data()
{
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("cursor");
    QTest::newRow("left on the number") << 0 << int(Qt::LeftButton) << int(crRowDrag);
    QTest::newRow("right on the number") << 0 << int(Qt::RightButton) << int(crRowDrag);
    QTest::newRow("left on a label") << 1 << int(Qt::LeftButton) << int(crDefault);
}

void TestKXVGrid2Input::dragCursor()
{
    QFETCH(int, col);
    QFETCH(int, button);
    QFETCH(int, cursor);
    EditFixture f;
    QVERIFY(f.ready);
    const QPoint at = centre(f.grid->cellRect(col, rCount));
    QTest::mousePress(f.grid->viewport(), Qt::MouseButton(button), {}, at);
    // Checked while the button is still down, since the release puts the default cursor back.
    QCOMPARE(applicationCursor(), cursor);
    QTest::mouseRelease(f.grid->viewport(), Qt::MouseButton(button), {}, at);
    QCOMPARE(applicationCursor(), int(crDefault));
}

// A single click on a value selects the row and raises OnClick but leaves EditorMode alone; a
// double click turns the mode on and moves the focus into the editor.
void TestKXVGrid2Input::clickOnValueOpensEditorInEditorMode()
{
    EditFixture f;
    QVERIFY(f.ready);
    int clicks = 0;
    f.grid->OnClick = [&](QObject *) { ++clicks; };
    QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {}, centre(f.grid->cellRect(2, rCount)));
    QCOMPARE(f.grid->row(), int(rCount));
    // Checked before the double click, whose own clicks would otherwise enter the count.
    QCOMPARE(clicks, 1);
    QVERIFY(!f.grid->LineEditor()->isVisible()); // EditorMode is off
    doubleClick(f.grid->viewport(), centre(f.grid->cellRect(2, rCount)));
    QVERIFY(f.grid->EditorMode());
    QVERIFY(f.grid->LineEditor()->isVisible());
    QCOMPARE(f.focus(), f.grid->LineEditor());
}

void TestKXVGrid2Input::scrollingClosesEditors()
{
    EditFixture f;
    QVERIFY(f.ready);
    f.window.resize(420, 90);
    // The window is now too low for the rows, but the scroll bar appears only after the new size
    // has been laid out.
    QTRY_VERIFY(f.grid->verticalScrollBar()->isVisible());
    int scrolled = 0;
    f.grid->OnTopLeftChanged = [&](QObject *sender) {
        QCOMPARE(sender, f.grid);
        ++scrolled;
    };
    f.grid->setRow(rName);
    f.key(Qt::Key_F2);
    QVERIFY(f.grid->LineEditor()->isVisible());
    // Ctrl+Down scrolls by one row without moving the selection: the top row goes from 0 to 1
    // while rName stays current, now above the visible part, and its editor closes.
    f.key(Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(scrolled, 1);
    QCOMPARE(f.grid->topRow(), 1);
    QVERIFY(!f.grid->LineEditor()->isVisible());
    QCOMPARE(f.grid->row(), int(rName));
    // The scroll bar: once per change of the first visible row.
    f.grid->verticalScrollBar()->setValue(2);
    QCOMPARE(scrolled, 2);
    // Setting the value it already has changes no top row, so the count stays at 2.
    f.grid->verticalScrollBar()->setValue(2);
    QCOMPARE(scrolled, 2);
}

// An exception must not travel from a handler through Qt's event delivery. The grid catches it on
// both the key path and the mouse path and shows its text in an error dialog, one per path, so two
// in all.
void TestKXVGrid2Input::errorsFromHandlersAreReported()
{
    EditFixture f;
    QVERIFY(f.ready);
    dialogs::TDialogRecorder boxes;
    f.grid->OnButtonDown = [](QObject *) { throw EDatabaseError(QStringLiteral("handler failed")); };
    f.grid->setRow(rFlag);
    f.key(Qt::Key_Right);
    QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {}, centre(f.grid->cellRect(3, rName)));
    QCOMPARE(int(boxes.calls.size()), 2);
    QCOMPARE(boxes.calls[0].kind, dialogs::TDialogKind::Error);
    QCOMPARE(boxes.calls[0].text, QStringLiteral("handler failed"));
    QCOMPARE(applicationCursor(), int(crDefault));
}

QTEST_MAIN(TestKXVGrid2Input)
#include "tst_kxvgrid2_input.moc"
