/*
 * Tests the editors that a record grid opens over its value cells for text, memos, pictures and
 * lookups. The usual path is to select a row, press F2, work in the editor that now has the focus,
 * and then check the field, the dataset's state, the row and the focus. Typing puts the record
 * into edit mode at once, while posting is a separate step, and the recorder's log tells them
 * apart: "edit" for the first, "browse" and "change" for the second. The line editor is hidden and
 * shown again; the others are released on closing and die when deferred deletions run.
 */
#include "editfixture.h"
#include "grid/dialogs.h"
#include "grid/vclcolors.h"

#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>

namespace {

QRect boundsOf(const QWidget *w)
{
    return w->geometry();
}

// QRect gets sizes rather than the right and bottom edges, which it would count as part of the
// rectangle. An empty cell shrunk by 1 on each side would be -2 wide, so sizes stop at 0.
QRect qrect(const TRect &r)
{
    return QRect(r.left, r.top, std::max(0, r.width()), std::max(0, r.height()));
}

// Finds the action by the number in its data, not by position or caption: 0 is copy, 1 cut and 2
// paste. An action without data would also read as 0. With no match the result is null, which the
// callers pass straight on, so the tag has to exist.
QAction *menuItem(tvgimage *editor, int tag)
{
    for (QAction *a : editor->PopupMenu()->actions())
        if (a->data().toInt() == tag)
            return a;
    return nullptr;
}

} // namespace

// Each slot builds its own fixture, so the three records are unchanged and the grid stands on the
// first one whenever a test begins.
class TestVGEditors : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void enterCommits_data();
    void enterCommits();
    void enterMovesOnAndReopens();
    void commitErrorsAreDropped();
    void upDownCloseWithoutCommitting_data();
    void upDownCloseWithoutCommitting();
    void rightKeys();
    void memoEnterAndCtrlEnter();
    void keysOutsideTheTableStayWithTheEditor_data();
    void keysOutsideTheTableStayWithTheEditor();
    void escCancelsPendingChanges_data();
    void escCancelsPendingChanges();
    void readOnlyGridRefusesEdits();
    void pictureMenuCutAndPaste();
    void f2Placement_data();
    void f2Placement();
    void lookupList();
    void lookupKeyedOnSeveralFields();
    void f2ScrolledOut();
    void pictureEditorKeys();
    void undecodablePictureIsReported();
    void editorFollowsRecord();
    void plainTabLeavesTheEditor();
    void lineEditorDoubleClickCloses();
    void gridDestroyedWithEditorsOpen();
};

void TestVGEditors::initTestCase()
{
    // Set before any grid exists, so that values which are shown, typed and compared as text do
    // not depend on the machine's regional settings.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    initGridUnit();
}

void TestVGEditors::cleanup()
{
    // Deferred releases of editors run here, between tests.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestVGEditors::enterCommits_data()
{
    // Typing: each entry replaces the editor's text ("=...") or is added at its end
    // ("+..."); then Enter.
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("typing");
    QTest::addColumn<QString>("value");     // the field afterwards
    QTest::addColumn<QStringList>("log");   // what the dataset told its links
    QTest::addColumn<int>("next");          // the row Enter moved to
    // "edit" comes from typing, "browse" and "change" from the post that Enter makes. Several
    // keystrokes still give a single "edit".
    QTest::newRow("a change is written and posted")
        << int(rCount) << QStringList{"=12"} << "12" << QStringList{"edit", "browse", "change"} << int(rNotes);
    QTest::newRow("no change posts nothing") << int(rName) << QStringList{} << "alpha" << QStringList{} << int(rCount);
    // The modified flag is set, but the texts are equal: nothing written or posted.
    QTest::newRow("the same text again posts nothing")
        << int(rCount) << QStringList{"=11", "=10"} << "10" << QStringList{"edit"} << int(rNotes);
    // The letters never get into the text, so the record does not even enter edit mode and the log
    // stays empty.
    QTest::newRow("letters in an integer are refused as typed")
        << int(rCount) << QStringList{"+abc"} << "10" << QStringList{} << int(rNotes);
}

void TestVGEditors::enterCommits()
{
    QFETCH(int, row);
    QFETCH(QStringList, typing);
    QFETCH(QString, value);
    QFETCH(QStringList, log);
    QFETCH(int, next);
    EditFixture f;
    QVERIFY(f.ready);
    f.grid->setRow(row);
    f.key(Qt::Key_F2);
    tvgedit *edit = f.grid->LineEditor();
    QVERIFY(edit->isVisible());
    QCOMPARE(f.focus(), edit);
    // The editor starts with the field's own text, so Enter without typing finds no difference and
    // writes nothing.
    QCOMPARE(edit->text(), f.field(Row(row))->asString());
    // After selectAll() the typed text replaces the old one; end(false) puts the caret at the end
    // without a selection, so the text is added. The first character is only the mark and is cut
    // off: "=12" types 12.
    for (const QString &t : typing) {
        if (t.startsWith(u'='))
            edit->selectAll();
        else
            edit->end(false);
        f.type(t.mid(1));
    }
    f.key(Qt::Key_Return);
    QCOMPARE(f.field(Row(row))->asString(), value);
    QCOMPARE(f.recorder.log, log);
    QCOMPARE(f.grid->row(), next);
    // Enter leaves EditorMode on even when the next row cannot use the line editor, so a later
    // text row opens it again.
    QVERIFY(f.grid->EditorMode());
}

// Follows EditorMode across rows that the line editor does not serve: it is visible on rCount,
// hidden on rNotes and rPic, and back on rCatID. The same editor object is used throughout, so the
// pointer taken at the start stays valid.
void TestVGEditors::enterMovesOnAndReopens()
{
    EditFixture f;
    QVERIFY(f.ready);
    f.grid->setRow(rCount);
    f.key(Qt::Key_F2);
    tvgedit *edit = f.grid->LineEditor();
    f.key(Qt::Key_Return);
    // On to the memo row, which the line editor does not serve.
    QCOMPARE(f.grid->row(), int(rNotes));
    QVERIFY(!edit->isVisible());
    QCOMPARE(f.focus(), f.grid);
    // Enter on the grid moves on and opens the line editor where it can.
    f.key(Qt::Key_Return);
    QCOMPARE(f.grid->row(), int(rPic));
    QVERIFY(!edit->isVisible());
    f.key(Qt::Key_Return);
    QCOMPARE(f.grid->row(), int(rCatID));
    QVERIFY(edit->isVisible());
    QCOMPARE(edit->text(), QStringLiteral("1"));
    // On a text row, Enter without a change posts nothing and moves on.
    f.key(Qt::Key_Return);
    QCOMPARE(f.grid->row(), int(rCat));
    QCOMPARE(f.recorder.log, QStringList());
}

// A value that the field does not accept must not raise a dialog from a commit, since the user may
// already be moving on to another row; the error goes to the log.
void TestVGEditors::commitErrorsAreDropped()
{
    EditFixture f;
    QVERIFY(f.ready);
    dialogs::TDialogRecorder boxes;
    // Not shown, but logged.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("commit of row 1 dropped: .+")));
    // The commit first puts the record into edit mode and then fails on letters in an integer
    // field. The test also fails if the message announced above is never logged.
    f.grid->CommitValue(rCount, QStringLiteral("abc"));
    QCOMPARE(f.field(rCount)->asInteger(), 10);
    QVERIFY(boxes.calls.empty());
    // The record stays as the failing step left it: in edit mode.
    QCOMPARE(f.table->state(), TDataSetState::dsEdit);
    // Back to browse state, so that the next two checks can show that their commits did not start
    // an edit.
    f.table->cancel();
    f.grid->CommitValue(rCount, QStringLiteral("10")); // equal text: nothing at all
    QCOMPARE(f.table->state(), TDataSetState::dsBrowse);
    f.grid->CommitValue(99, QStringLiteral("x"));      // no such field
    QCOMPARE(f.table->state(), TDataSetState::dsBrowse);
}

// The first two rows have a neighbour to move to; the last two stand at an edge, where the row
// stays the same and start equals end. Up and Down do not wrap, unlike Enter and Tab on the grid.
void TestVGEditors::upDownCloseWithoutCommitting_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("end");
    QTest::newRow("down") << int(rCount) << int(Qt::Key_Down) << int(rNotes);
    QTest::newRow("up onto a text row") << int(rCount) << int(Qt::Key_Up) << int(rName);
    QTest::newRow("up on the first row") << int(rName) << int(Qt::Key_Up) << int(rName);
    QTest::newRow("down on the last row") << int(rPrice) << int(Qt::Key_Down) << int(rPrice);
}

// Up and Down leave the editor without posting, but they do not take the typing back: the text has
// already reached the record and waits there.
void TestVGEditors::upDownCloseWithoutCommitting()
{
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(int, end);
    EditFixture f;
    QVERIFY(f.ready);
    f.grid->setRow(start);
    f.key(Qt::Key_F2);
    tvgedit *edit = f.grid->LineEditor();
    QVERIFY(edit->isVisible());
    edit->end(false);
    // A digit suits the integer field as well as the text field, and at the end of the text it is
    // a change whatever the value was.
    f.type(QStringLiteral("5"));
    f.key(key);
    QCOMPARE(f.grid->row(), end);
    QCOMPARE(f.grid->EditorMode(), false);
    QVERIFY(!f.recorder.log.contains(QStringLiteral("browse"))); // nothing posted
    if (start == end) {
        // No row change: the editor stays although EditorMode is off.
        QVERIFY(edit->isVisible());
    } else {
        // A row change reopens only what EditorMode asks for: nothing.
        QVERIFY(!edit->isVisible());
        QCOMPARE(f.table->state(), TDataSetState::dsEdit); // the change is pending in the record
    }
}

// Inside the editor plain Right belongs to the caret, so the row's button needs Ctrl+Right. On the
// grid itself Right alone raises it.
void TestVGEditors::rightKeys()
{
    EditFixture f;
    QVERIFY(f.ready);
    int raised = 0;
    f.grid->OnButtonDown = [&](QObject *sender) {
        QCOMPARE(sender, f.grid);
        ++raised;
    };
    f.grid->setRow(rName); // has a button
    f.key(Qt::Key_F2);
    tvgedit *edit = f.grid->LineEditor();
    // Puts the caret at 0 without a selection; with text selected, Right would drop the selection
    // instead of moving from 0 to 1.
    edit->home(false);
    f.key(Qt::Key_Right);
    QCOMPARE(raised, 0);
    QCOMPARE(edit->cursorPosition(), 1); // the editor moved its caret
    f.key(Qt::Key_Right, Qt::ControlModifier);
    QCOMPARE(raised, 1);
}

// In a memo, Enter is part of the text and Ctrl+Enter commits: it writes the field, posts, moves
// to the next row and closes the memo.
void TestVGEditors::memoEnterAndCtrlEnter()
{
    EditFixture f;
    QVERIFY(f.ready);
    f.grid->setRow(rNotes);
    f.key(Qt::Key_F2);
    QVERIFY(f.grid->MemoEditor());
    // A QPointer turns null when its object is destroyed. This lets the test see that the memo is
    // closed but still alive after Ctrl+Enter, and gone later; a plain pointer would dangle.
    QPointer<tvgmemo> memo = f.grid->MemoEditor();
    QVERIFY(!f.grid->LineEditor()->isVisible());
    QCOMPARE(f.focus(), memo.data());
    QCOMPARE(memo->toPlainText(), QStringLiteral("memo a"));
    // The caret goes to the end first, so that Enter adds a line instead of splitting or replacing
    // the text.
    memo->moveCursor(QTextCursor::End);
    f.key(Qt::Key_Return);
    f.type(QStringLiteral("more"));
    QVERIFY(memo && memo->isVisible());
    QCOMPARE(memo->toPlainText(), QStringLiteral("memo a\nmore"));
    QCOMPARE(f.grid->row(), int(rNotes));
    f.key(Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(f.field(rNotes)->asString(), QStringLiteral("memo a\nmore"));
    QCOMPARE(f.table->state(), TDataSetState::dsBrowse);
    QCOMPARE(f.grid->row(), int(rPic));
    QCOMPARE(f.grid->MemoEditor(), nullptr);
    // Released once its own key handler has returned.
    QVERIFY(memo);
    QVERIFY(!memo->isVisible());
    // Deferred deletions wait for an event loop, which the test does not return to here, so they
    // are carried out by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!memo);
}

void TestVGEditors::keysOutsideTheTableStayWithTheEditor_data()
{
    // Keys the editor's table does not hand to the grid, pressed in an open editor on the
    // second of three records: the record, the row and the editor stay.
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    const Qt::KeyboardModifiers none;
    QTest::newRow("line: PgDn") << int(rCount) << false << int(Qt::Key_PageDown) << none;
    QTest::newRow("line: PgUp") << int(rCount) << false << int(Qt::Key_PageUp) << none;
    QTest::newRow("line: Ctrl+End") << int(rCount) << false << int(Qt::Key_End) << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("line: Shift+Home") << int(rCount) << false << int(Qt::Key_Home) << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("read-only line: PgDn") << int(rName) << true << int(Qt::Key_PageDown) << none;
    QTest::newRow("read-only line: Left") << int(rName) << true << int(Qt::Key_Left) << none;
    QTest::newRow("read-only memo: Enter") << int(rNotes) << true << int(Qt::Key_Return) << none;
    QTest::newRow("read-only memo: keypad Enter") << int(rNotes) << true << int(Qt::Key_Enter) << none;
    QTest::newRow("read-only memo: PgDn") << int(rNotes) << true << int(Qt::Key_PageDown) << none;
    QTest::newRow("read-only memo: Ctrl+Home") << int(rNotes) << true << int(Qt::Key_Home) << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("memo: PgUp") << int(rNotes) << false << int(Qt::Key_PageUp) << none;
    QTest::newRow("lookup list: PgDn") << int(rCat) << false << int(Qt::Key_PageDown) << none;
}

void TestVGEditors::keysOutsideTheTableStayWithTheEditor()
{
    QFETCH(int, row);
    QFETCH(bool, readOnly);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    EditFixture f;
    QVERIFY(f.ready);
    // On the middle record both directions have somewhere to go, so a key that wrongly moved the
    // record would show as a name other than beta.
    f.table->next();
    f.grid->SetReadOnly(readOnly);
    f.grid->setRow(row);
    f.key(Qt::Key_F2);
    // Takes whatever editor F2 gave the focus to, so that one test serves the line, memo and
    // lookup editors. The ancestor check makes sure that it belongs to the grid.
    QWidget *editor = f.focus();
    QVERIFY(editor && editor != f.grid && f.grid->isAncestorOf(editor));
    f.key(key, modifiers);
    QCOMPARE(f.field(rName)->asString(), QStringLiteral("beta"));
    QCOMPARE(f.grid->row(), row);
    QCOMPARE(f.focus(), editor);
    QVERIFY(editor->isVisible());
    QVERIFY(f.grid->EditorMode());
}

void TestVGEditors::escCancelsPendingChanges_data()
{
    QTest::addColumn<int>("row");
    QTest::newRow("line editor") << int(rCount);
    QTest::newRow("memo editor") << int(rNotes);
}

// When a change is pending, Esc cancels the record and not just the editor: the field has its old
// text again, the state is browse and the focus returns to the grid.
void TestVGEditors::escCancelsPendingChanges()
{
    QFETCH(int, row);
    EditFixture f;
    QVERIFY(f.ready);
    f.grid->setRow(row);
    f.key(Qt::Key_F2);
    const QString before = f.field(Row(row))->asString();
    f.type(QStringLiteral("99"));
    // This has to hold before Esc is pressed; with the record still in browse state Esc would only
    // close the editor.
    QCOMPARE(f.table->state(), TDataSetState::dsEdit);
    f.key(Qt::Key_Escape);
    QCOMPARE(f.table->state(), TDataSetState::dsBrowse);
    QCOMPARE(f.field(Row(row))->asString(), before);
    QVERIFY(!f.grid->LineEditor()->isVisible());
    QCOMPARE(f.grid->MemoEditor(), nullptr);
    QCOMPARE(f.focus(), f.grid);
    QCOMPARE(f.grid->EditorMode(), false);
}

// A read-only grid still opens its editors, so that values can be read and copied, but each editor
// refuses changes. The line, memo and picture editors are tried one after another on the same
// record.
void TestVGEditors::readOnlyGridRefusesEdits()
{
    EditFixture f;
    QVERIFY(f.ready);
    f.grid->SetReadOnly(true);
    f.grid->setRow(rCount);
    f.key(Qt::Key_F2);
    tvgedit *edit = f.grid->LineEditor();
    QVERIFY(edit->isVisible());
    QVERIFY(edit->EditorReadOnly());
    edit->end(false);
    f.type(QStringLiteral("7"));
    QCOMPARE(edit->text(), QStringLiteral("10"));

    // Closes the current editor before the next row is tried, and so leaves the focus on the grid,
    // where F2 is expected.
    f.key(Qt::Key_Escape);
    f.grid->setRow(rNotes);
    f.key(Qt::Key_F2);
    tvgmemo *memo = f.grid->MemoEditor();
    QVERIFY(memo && memo->EditorReadOnly());
    f.type(QStringLiteral("x"));
    QCOMPARE(memo->toPlainText(), QStringLiteral("memo a"));

    f.key(Qt::Key_Escape);
    f.grid->setRow(rPic);
    f.key(Qt::Key_F2);
    tvgimage *picture = f.grid->PictureEditor();
    QVERIFY(picture && picture->EditorReadOnly());
    // Emptied first, so that the image found afterwards can only come from the copy command.
    QGuiApplication::clipboard()->clear();
    picture->ImageMenuClick(menuItem(picture, 0)); // "&Copy" works
    QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(6, 4));
    picture->ImageMenuClick(menuItem(picture, 1)); // "Cu&t" does nothing
    QVERIFY(!picture->Picture().isNull());
    // The size differs from the record's 6 x 4 picture, so a paste that went through would show in
    // the size check.
    QImage other(3, 3, QImage::Format_RGB32);
    other.fill(Qt::blue);
    QGuiApplication::clipboard()->setImage(other);
    picture->ImageMenuClick(menuItem(picture, 2)); // "&Paste" does nothing
    QCOMPARE(picture->Picture().size(), QSize(6, 4));
    QCOMPARE(f.table->state(), TDataSetState::dsBrowse);
    // The log covers the whole test: none of the three editors has started an edit.
    QCOMPARE(f.recorder.log, QStringList());
}

// Cut and paste write to the field at once, without waiting for Enter, and leave the change
// unposted. Cut also fills the clipboard, which paste then reads.
void TestVGEditors::pictureMenuCutAndPaste()
{
    EditFixture f;
    QVERIFY(f.ready);
    f.grid->setRow(rPic);
    f.key(Qt::Key_F2);
    tvgimage *picture = f.grid->PictureEditor();
    QVERIFY(picture);
    const QStringList captions = {picture->PopupMenu()->actions()[0]->text(), picture->PopupMenu()->actions()[1]->text(),
                                  picture->PopupMenu()->actions()[2]->text()};
    QCOMPARE(captions, QStringList({"&Copy", "Cu&t", "&Paste"}));
    picture->ImageMenuClick(menuItem(picture, 1));
    QVERIFY(picture->Picture().isNull());
    QVERIFY(f.field(rPic)->isNull());
    QCOMPARE(f.table->state(), TDataSetState::dsEdit);
    QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(6, 4));
    picture->ImageMenuClick(menuItem(picture, 2));
    QCOMPARE(picture->Picture().size(), QSize(6, 4));
    QImage stored;
    // The field is decoded again to show that paste stored a real picture in the record and did
    // not just display one in the editor.
    QCOMPARE(decodePicture(f.field(rPic)->asBytes(), &stored), TPictureState::Valid);
    QCOMPARE(stored.size(), QSize(6, 4));
}

void TestVGEditors::f2Placement_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("padding");
    // The names follow the order in which the test below collects them. A lookup row opens two
    // editors: the list lies over the line editor and has the focus.
    QTest::addColumn<QString>("shown"); // the editors shown, the focused one last
    QTest::newRow("text, padding 0") << int(rName) << 0 << "line";
    QTest::newRow("text, padding 1") << int(rName) << 1 << "line";
    QTest::newRow("text, padding 2") << int(rName) << 2 << "line";
    QTest::newRow("boolean") << int(rFlag) << 2 << "line";
    QTest::newRow("picture") << int(rPic) << 2 << "picture";
    QTest::newRow("memo") << int(rNotes) << 2 << "memo";
    QTest::newRow("lookup") << int(rCat) << 2 << "line list";
}

void TestVGEditors::f2Placement()
{
    QFETCH(int, row);
    QFETCH(int, padding);
    QFETCH(QString, shown);
    EditFixture f;
    QVERIFY(f.ready);
    // The padding is set before F2 so that the editor is placed with it.
    f.grid->SetCellPadding(padding);
    f.grid->setRow(row);
    f.key(Qt::Key_F2);
    const TRect cell = f.grid->cellRect(2, row);
    QStringList open;
    if (f.grid->LineEditor()->isVisible()) {
        open << QStringLiteral("line");
        // The offset 1 - padding gives +1, 0 and -1 for paddings 0, 1 and 2, so the editor reaches
        // over the cell at 0 and stays inside it at 2.
        QCOMPARE(boundsOf(f.grid->LineEditor()), qrect(cell.inflated(1 - padding)));
    }
    if (f.grid->PictureEditor()) {
        open << QStringLiteral("picture");
        QCOMPARE(boundsOf(f.grid->PictureEditor()), qrect(cell.inflated(-1)));
        QCOMPARE(f.focus(), f.grid->PictureEditor());
    }
    if (f.grid->MemoEditor()) {
        open << QStringLiteral("memo");
        QCOMPARE(boundsOf(f.grid->MemoEditor()), qrect(cell));
        QCOMPARE(f.focus(), f.grid->MemoEditor());
    }
    if (f.grid->LookupEditor()) {
        open << QStringLiteral("list");
        // Measured from the list's own font, because text heights differ between machines. The
        // list has room for six entries even though the lookup table has just three.
        const int h = QFontMetrics(f.grid->LookupEditor()->font()).height();
        QCOMPARE(boundsOf(f.grid->LookupEditor()), QRect(cell.left, cell.top, cell.width(), 6 * (h + 2)));
        QCOMPARE(f.focus(), f.grid->LookupEditor());
    }
    // Checked only when the line editor stands alone; next to a list it is visible without having
    // the focus.
    if (shown == QLatin1String("line"))
        QCOMPARE(f.focus(), f.grid->LineEditor());
    QCOMPARE(open.join(u' '), shown);
    QVERIFY(f.grid->EditorMode());
}

// Choosing an entry writes its key to rCatID, and the text in rCat follows from it. Both happen at
// once and stay pending in the record.
void TestVGEditors::lookupList()
{
    EditFixture f;
    QVERIFY(f.ready);
    f.grid->setRow(rCat);
    f.key(Qt::Key_F2);
    tvglist *list = f.grid->LookupEditor();
    QVERIFY(list);
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->item(0)->text(), QStringLiteral("one"));
    QCOMPARE(list->currentRow(), 0); // CatID 1
    // The row of the field that receives the key, which is not the row the list is opened on.
    QCOMPARE(list->KeyFieldIndex(), int(rCatID));
    int clicks = 0;
    list->OnClick = [&](QObject *) { ++clicks; };
    // Moving through the list with the keyboard counts as a choice: it raises OnClick and changes
    // the key from 1 to 2, with no Enter needed.
    f.key(Qt::Key_Down);
    QCOMPARE(list->currentRow(), 1);
    QCOMPARE(clicks, 1);
    QCOMPARE(f.field(rCatID)->asInteger(), 2);
    QCOMPARE(f.field(rCat)->asString(), QStringLiteral("two"));
    // The grid shows the new key in the other row although the record has not been posted.
    QCOMPARE(f.grid->CellText(2, rCatID), QStringLiteral("2"));
    QCOMPARE(f.table->state(), TDataSetState::dsEdit);
    // Ctrl+Tab goes to the grid as a plain Tab: the next row.
    f.key(Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(f.grid->row(), int(rFlag));
    QCOMPARE(f.grid->LookupEditor(), nullptr);
}

// With two key fields, CatID and Count, no single row holds the key, so KeyFieldIndex() is -1. The
// list must still open.
void TestVGEditors::lookupKeyedOnSeveralFields()
{
    EditFixture f([](TTable *t) {
        TField *cat = t->findField(QStringLiteral("Cat"));
        cat->setLookup(cat->lookupDataSet(), QStringLiteral("CatID;Count"), QStringLiteral("ID"), QStringLiteral("CatName"));
    });
    QVERIFY(f.ready);
    f.grid->setRow(rCat);
    f.key(Qt::Key_F2);
    QVERIFY(f.grid->LookupEditor());
    QCOMPARE(f.grid->LookupEditor()->KeyFieldIndex(), -1);
}

// F2 works on a current row that is out of sight. Its cell rectangle is empty, so the editor is
// visible with size 0 x 0 and has the focus all the same.
void TestVGEditors::f2ScrolledOut()
{
    EditFixture f;
    QVERIFY(f.ready);
    f.window.resize(420, 60);
    // The resize must have reached the grid before the rows are scrolled, or the last row might
    // still fit.
    QTRY_VERIFY(f.grid->clientHeight() < 70);
    f.grid->setRow(rPrice);
    // Comes after setRow(), which could otherwise bring the row back into view.
    f.grid->setTopRow(rName);
    QVERIFY(!f.grid->gridGeometry().isRowVisible(rPrice));
    QCOMPARE(f.grid->cellRect(2, rPrice), TRect());
    f.grid->setFocus();
    f.key(Qt::Key_F2);
    tvgedit *edit = f.grid->LineEditor();
    QVERIFY(edit->isVisible());
    QCOMPARE(edit->width(), 0);
    QCOMPARE(edit->height(), 0);
    QCOMPARE(f.focus(), edit);
}

// Enter in the picture editor behaves as in the line editor: it posts the pending change and goes
// to the next row, where the line editor opens because EditorMode is still on.
void TestVGEditors::pictureEditorKeys()
{
    EditFixture f;
    QVERIFY(f.ready);
    f.grid->setRow(rPic);
    f.key(Qt::Key_F2);
    tvgimage *picture = f.grid->PictureEditor();
    QVERIFY(picture);
    picture->ImageMenuClick(menuItem(picture, 1)); // cut: pending change
    QCOMPARE(f.table->state(), TDataSetState::dsEdit);
    f.key(Qt::Key_Return);
    QCOMPARE(f.table->state(), TDataSetState::dsBrowse); // posted
    QVERIFY(f.field(rPic)->isNull());
    QCOMPARE(f.grid->row(), int(rCatID));
    QCOMPARE(f.grid->PictureEditor(), nullptr);
    QVERIFY(f.grid->LineEditor()->isVisible());
}

void TestVGEditors::undecodablePictureIsReported()
{
    EditFixture f;
    QVERIFY(f.ready);
    f.table->edit();
    // The bytes are posted first, so that opening the editor finds them as the stored value of the
    // record and not as a pending change.
    f.field(rPic)->setValue(QByteArray("not a picture at all"));
    f.table->post();
    // Set up after the post, so that the one dialog counted below belongs to the opening of the
    // editor.
    dialogs::TDialogRecorder boxes;
    f.grid->setRow(rPic);
    f.key(Qt::Key_F2);
    QVERIFY(f.grid->PictureEditor());
    QVERIFY(f.grid->PictureEditor()->Picture().isNull());
    // The dialog may come only after the key press has been handled, so the test waits for it. It
    // is a plain message and not an error, and it names the field.
    QTRY_COMPARE(boxes.calls.size(), size_t(1));
    QCOMPARE(boxes.calls[0].kind, dialogs::TDialogKind::Message);
    QVERIFY(boxes.calls[0].text.contains(QStringLiteral("Pic")));
}

// An open editor is tied to the current record. When the dataset moves on, the editor loads the
// new record's text and stays open on the same row.
void TestVGEditors::editorFollowsRecord()
{
    EditFixture f;
    QVERIFY(f.ready);
    f.grid->setRow(rNotes);
    f.key(Qt::Key_F2);
    QCOMPARE(f.grid->MemoEditor()->toPlainText(), QStringLiteral("memo a"));
    f.table->next();
    QCOMPARE(f.grid->MemoEditor()->toPlainText(), QStringLiteral("memo b"));
    QVERIFY(f.grid->MemoEditor()->isVisible()); // a record change hides nothing
}

// Plain Tab in an editor leaves the grid's row alone, while on the grid itself Tab goes to the
// next row, and so does Ctrl+Tab from an editor.
void TestVGEditors::plainTabLeavesTheEditor()
{
    EditFixture f;
    QVERIFY(f.ready);
    f.grid->setRow(rCount);
    f.key(Qt::Key_F2);
    tvgedit *edit = f.grid->LineEditor();
    edit->selectAll();
    f.type(QStringLiteral("44"));
    f.key(Qt::Key_Tab);
    // The window moves the focus on; the change reaches the record, unposted.
    QVERIFY(f.focus() != edit);
    QCOMPARE(f.grid->row(), int(rCount));
    QCOMPARE(f.field(rCount)->asInteger(), 44);
    QCOMPARE(f.table->state(), TDataSetState::dsEdit);
}

// A double click in the line editor is the counterpart of the one that opens it: it closes the
// editor, ends EditorMode and gives the focus back to the grid. It is reported by the editor and
// by the grid, once each.
void TestVGEditors::lineEditorDoubleClickCloses()
{
    EditFixture f;
    QVERIFY(f.ready);
    f.grid->setRow(rName);
    f.key(Qt::Key_F2);
    tvgedit *edit = f.grid->LineEditor();
    int own = 0;
    int grids = 0;
    edit->OnDblClick = [&](QObject *) { ++own; };
    f.grid->OnDblClick = [&](QObject *) { ++grids; };
    // The leading click belongs to the double click sequence and raises neither of the two
    // handlers, so both counts end at 1.
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseDClick(edit, Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseRelease(edit, Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(own, 1);
    QCOMPARE(grids, 1);
    QCOMPARE(f.grid->EditorMode(), false);
    QVERIFY(!edit->isVisible());
    QCOMPARE(f.focus(), f.grid);
}

// The grid goes while one editor is closed but still waiting for its deletion and another one is
// open. Neither may be used or released again afterwards.
void TestVGEditors::gridDestroyedWithEditorsOpen()
{
    EditFixture f;
    QVERIFY(f.ready);
    f.grid->setRow(rCat);
    f.key(Qt::Key_F2);
    QVERIFY(f.grid->LookupEditor());
    f.key(Qt::Key_Escape); // released later
    f.grid->setRow(rNotes);
    f.key(Qt::Key_F2);
    QVERIFY(f.grid->MemoEditor());
    delete f.grid;
    // The grid is destroyed, so the fixture must not keep a pointer to it.
    f.grid = nullptr;
    f.table->next(); // no editor hears the dataset any more
    // Runs whatever deletions are still queued, so that a second release of an editor would
    // surface inside this test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Widgets need an application object, which this macro creates before it runs the tests.
QTEST_MAIN(TestVGEditors)
#include "tst_vgeditors.moc"
