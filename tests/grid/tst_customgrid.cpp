/*
 * Checks a custom-drawn grid widget from the outside: its setters, its key and mouse handling, its
 * scroll bars and the pixels it paints. A subclass overrides the grid's virtual hooks to write
 * calls into a text log and to keep the arguments of cell paints, so that tests compare call
 * sequences as well as the final state. Before a test function, or one data row of it, a fresh
 * eight-row grid is shown and its records are emptied; afterwards it is deleted. Tests commonly
 * place the current cell, clear the log so that the setup leaves no entries, act, and compare.
 * Painting tests render the viewport into an image and read single pixels at positions taken from
 * the grid's own cell rectangles.
 */
#include "grid/customgrid.h"
#include "grid/vclcolors.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

namespace {

// A grid that writes every hook call into a log, compared as a whole
// sequence, and remembers what drawCell() was given.
class RecordingGrid : public TCustomGrid
{
public:
    // The brush and pen colours are those the painter carried on entry to drawCell(): the cell's
    // background and its text colour. The highlight tests read them to see what the grid prepared,
    // apart from what ends up on screen.
    struct Drawn {
        int col;
        int row;
        TRect rect;
        TGridDrawState state;
        QColor brush;
        QColor pen;
    };

    explicit RecordingGrid(QWidget *parent = nullptr)
        : TCustomGrid(parent)
    {
    }

    // Order matters, as tests compare the whole list. Clear it after any setup that moves the
    // current cell or scrolls, or those calls show up in the comparison.
    QStringList log;
    QList<Drawn> drawn;
    // Stands in for the may-select rule; left empty, it lets every cell be selected.
    std::function<bool(int, int)> selectable;
    // Runs inside drawCell(), so what the grid draws after that hook lies on top of it.
    std::function<void(QPainter &, const TRect &)> paintInCell;
    // Gets the key by reference; setting it to 0 swallows the key before the base class sees it.
    std::function<void(int &)> consumeKey;

    using TCustomGrid::focusCell;
    using TCustomGrid::moveRow;

protected:
    // The answer comes from selectable alone, the base class is not asked. Logging the answer too
    // makes a refused attempt visible, for example "select 3,3 no".
    bool selectCell(int col, int row) override
    {
        const bool ok = selectable ? selectable(col, row) : true;
        log << QStringLiteral("select %1,%2 %3").arg(col).arg(row).arg(ok ? "yes" : "no");
        return ok;
    }
    void drawCell(QPainter &painter, int col, int row, const TRect &rect, TGridDrawState state) override
    {
        // Taken down before paintInCell runs, because that function may change the painter's brush
        // and pen.
        drawn << Drawn{col, row, rect, state, painter.brush().color(), painter.pen().color()};
        if (paintInCell)
            paintInCell(painter, rect);
    }
    void click() override
    {
        log << QStringLiteral("click");
        TCustomGrid::click();
    }
    void dblClick() override
    {
        log << QStringLiteral("dblClick");
        TCustomGrid::dblClick();
    }
    void keyDown(int &key, Qt::KeyboardModifiers shift) override
    {
        // QTest::keyClick() with a modifier also sends a press of the modifier key itself. Without
        // this branch the log of Ctrl+Down would start with an extra entry for Ctrl.
        if (key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt) {
            TCustomGrid::keyDown(key, shift); // the modifier keys themselves: not logged
            return;
        }
        // Logged before consumeKey can change the key, so the entry shows the key as it arrived.
        // Tab is spelled out, other keys appear as their decimal Qt::Key value: Key_Down,
        // 0x01000015, reads 16777237.
        log << QStringLiteral("key %1%2").arg(key == Qt::Key_Tab ? QStringLiteral("Tab") : QString::number(key),
                                             shift.testFlag(Qt::ShiftModifier) ? QStringLiteral("+Shift") : QString());
        if (consumeKey)
            consumeKey(key);
        // Called even when the key was set to 0, so the base class and its OnKeyDown event still
        // run, with the changed key.
        TCustomGrid::keyDown(key, shift);
    }
    void mouseMoveHook(Qt::KeyboardModifiers shift, int x, int y) override
    {
        // In the normal state a move is logged only after something else has been. A pointer
        // resting over the test window therefore cannot put a stray entry at the head of a log.
        if (gridState() != TGridState::gsNormal || !log.isEmpty()) // skip idle hover noise
            log << QStringLiteral("mouseMove");
        TCustomGrid::mouseMoveHook(shift, x, y);
    }
    void topLeftChanged() override
    {
        // Reads the position back from the grid, so an entry such as "topLeft 1,14" shows that the
        // new values are already in place when the notification comes.
        log << QStringLiteral("topLeft %1,%2").arg(leftCol()).arg(topRow());
        TCustomGrid::topLeftChanged();
    }
    void rowMoved(int from, int to) override
    {
        log << QStringLiteral("rowMoved %1,%2").arg(from).arg(to);
        TCustomGrid::rowMoved(from, to);
    }
};

// The record grid's shape: 4 columns (a fixed one and three others), rows 16
// high, one-pixel lines, no border, all in a 200 x 120 client area.
void shape(TCustomGrid &grid, int rows)
{
    grid.setBorderStyle(TBorderStyle::bsNone);
    grid.setDefaultColWidth(40);
    // Setting the default height overwrites the heights of single rows, so a test that wants an
    // odd row must call setRowHeight() after shape().
    grid.setDefaultRowHeight(16);
    grid.setColCount(4);
    grid.setRowCount(rows);
    grid.setFixedCols(1);
    grid.setFixedRows(0);
    // goRowMoving lets a press in the fixed column start a row drag, and goTabs keeps Tab inside
    // the grid; the drag and Tab tests depend on them.
    grid.setOptions(TGridOptions(goVertLine) | goHorzLine | goRowMoving | goTabs);
    grid.setGridLineWidth(1);
    // Rows start 17 pixels apart, so seven rows take 7 * 16 + 6 = 118 pixels and fit. An eighth
    // starts at 119 and shows a single pixel row, which makes it visible but not whole; several
    // tests use this.
    grid.resize(200, 120);
}

// Paints the viewport alone, without scroll bars or frame, into an image of ratio times its size.
// Positions passed to pixel() are device pixels, so they match cell rectangles directly only at
// ratio 1. An empty region stands for the whole viewport.
QImage renderClient(TCustomGrid &grid, qreal ratio = 1.0, const QRegion &region = QRegion())
{
    QImage image(grid.viewport()->size() * ratio, QImage::Format_ARGB32);
    image.setDevicePixelRatio(ratio);
    // Magenta is none of the colours the tests expect, so a spot the grid failed to paint shows up
    // as a wrong colour.
    image.fill(QColor(255, 0, 255));
    grid.viewport()->render(&image, QPoint(), region);
    return image;
}

// Colours compared by their RGB value alone, whatever colour model they were made in.
QColor pixel(const QImage &image, int x, int y)
{
    return QColor::fromRgb(image.pixel(x, y));
}

// Brings an expected colour into the same form that pixel() returns. QColor's comparison also
// looks at the colour model, so equal shades could otherwise compare as different.
QColor rgb(const QColor &color)
{
    return QColor::fromRgb(color.rgb());
}

// The right and bottom of a TRect lie just outside the cell, so the halves land inside it.
QPoint centreOf(const TRect &r)
{
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data fills
// the table for the slot of the same name, which then runs once per row, with init() and cleanup()
// around each run.
class TestCustomGrid : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // structure
    void defaults();
    void defaultRowHeightResetsRows();
    void gridLineWidthRange_data();
    void gridLineWidthRange();

    // current cell
    void rowSetter_data();
    void rowSetter();
    void colSetterAsksMaySelect();
    void topLeftNotification();

    // keys
    void keys_data();
    void keys();
    void hookConsumesKey();
    void tabReachesTheGrid();

    // mouse
    void pressSelectsOnlySelectableCells_data();
    void pressSelectsOnlySelectableCells();
    void doublePressRunsDblClick();
    void rowDrag_data();
    void rowDrag();
    void rowDragScrollsAboveTheRows();

    // scroll bars
    void scrollBarsOnlyWhenNeeded_data();
    void scrollBarsOnlyWhenNeeded();
    void scrollBarMovesTopRow();

    // painting
    void fixedCellLook_data();
    void fixedCellLook();
    void currentCellHighlightWithoutFocus();
    void focusRectangleWithFocus();
    void gridLineColour_data();
    void gridLineColour();
    void paintsOnlyTheDirtyCells();
    void invalidate_data();
    void invalidate();
    void crispAtEveryRatio_data();
    void crispAtEveryRatio();
    void manualLook();

private:
    // Owned by the test: created in init() without a parent and deleted in cleanup(), so no state
    // passes from one run to the next.
    RecordingGrid *m_grid = nullptr;
};

// Shown, because a scroll area lays out its viewport only once it is.
void TestCustomGrid::init()
{
    m_grid = new RecordingGrid;
    shape(*m_grid, 8);
    m_grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_grid));
    // A newly shown window may be given the focus, and the focus changes how the current cell is
    // painted. Tests that want it call setFocus() themselves.
    m_grid->clearFocus();
    // Emptied last, since showing the grid already paints its cells and may log calls.
    m_grid->drawn.clear();
    m_grid->log.clear();
}

void TestCustomGrid::cleanup()
{
    delete m_grid;
    m_grid = nullptr;
}

void TestCustomGrid::defaults()
{
    // A grid of its own, as the one from init() has already been through shape() and no longer
    // holds the defaults.
    RecordingGrid grid;
    QCOMPARE(grid.color(), vcl::clWindow());
    QVERIFY(grid.ctl3D());
    QCOMPARE(grid.borderStyle(), TBorderStyle::bsSingle);
    QVERIFY(!grid.designMode());
    QCOMPARE(grid.col(), grid.fixedCols());
    QCOMPARE(grid.row(), grid.fixedRows());
    QCOMPARE(grid.gridState(), TGridState::gsNormal);
    QCOMPARE(grid.rowMoveTarget(), -1);

    // The record grid's construction order ends on one row with no fixed row.
    grid.setDefaultColWidth(10);
    grid.setDefaultRowHeight(16);
    grid.setColCount(4);
    grid.setRowCount(1);
    // The fixed column goes from the count of four, which leaves column 1 as the first free one.
    // That is why leftCol() is 1 and the current cell is (1, 0) below.
    grid.setFixedCols(1);
    grid.setFixedRows(0);
    grid.setGridLineWidth(1);
    QCOMPARE(grid.rowCount(), 1);
    QCOMPARE(grid.fixedRows(), 0);
    QCOMPARE(grid.topRow(), 0);
    QCOMPARE(grid.leftCol(), 1);
    QCOMPARE(grid.currentCell(), (TGridCoord{1, 0}));
    QCOMPARE(grid.colWidth(3), 10);
}

void TestCustomGrid::defaultRowHeightResetsRows()
{
    m_grid->setRowHeight(2, 50);
    m_grid->setRowHeight(5, 3);
    QCOMPARE(m_grid->rowHeight(2), 50);
    m_grid->setDefaultRowHeight(20);
    for (int r = 0; r < m_grid->rowCount(); ++r)
        QCOMPARE(m_grid->rowHeight(r), 20);
    // Two rows of 20 and two lines of 1 lie above row 2: 2 * 21 = 42. The old height of 50 for row
    // 2 itself would not show here, hence the loop before.
    QCOMPARE(m_grid->cellRect(1, 2).top, 42);
}

void TestCustomGrid::gridLineWidthRange_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("col2Left");

    // column 0 and 1 are 40 wide; column 2 starts after two gaps
    QTest::newRow("-2 ignored") << -2 << 1 << 82;
    // The value is stored as given but takes no room: column 2 starts at 80, just as with width 0.
    QTest::newRow("-1 accepted, no gap") << -1 << -1 << 80;
    QTest::newRow("0 no gap") << 0 << 0 << 80;
    // Two columns of 40 and two gaps of 32 make 80 + 64 = 144.
    QTest::newRow("32 accepted") << 32 << 32 << 144;
    QTest::newRow("33 ignored") << 33 << 1 << 82;
}

void TestCustomGrid::gridLineWidthRange()
{
    QFETCH(int, width);
    QFETCH(int, stored);
    QFETCH(int, col2Left);
    m_grid->setGridLineWidth(width);
    QCOMPARE(m_grid->gridLineWidth(), stored);
    QCOMPARE(m_grid->cellRect(2, 0).left, col2Left);
}

void TestCustomGrid::rowSetter_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<int>("rowAfter");
    QTest::addColumn<QStringList>("log");

    QTest::newRow("current row: nothing at all") << 3 << true << 3 << QStringList{};
    // The order is part of the check: the cell is asked for first, and the click follows the move.
    QTest::newRow("selectable row moves, then click") << 5 << true << 5 << QStringList{"select 2,5 yes", "click"};
    QTest::newRow("refused row stays, click all the same")
        << 5 << false << 3 << QStringList{"select 2,5 no", "click"};
    QTest::newRow("row out of range: click only") << 99 << true << 3 << QStringList{"click"};
}

void TestCustomGrid::rowSetter()
{
    QFETCH(int, target);
    QFETCH(bool, allowed);
    QFETCH(int, rowAfter);
    QFETCH(QStringList, log);

    m_grid->focusCell(2, 3);
    // focusCell() is only setup here; what it logs must not count.
    m_grid->log.clear();
    m_grid->selectable = [allowed](int, int) { return allowed; };
    m_grid->setRow(target);
    QCOMPARE(m_grid->row(), rowAfter);
    QCOMPARE(m_grid->col(), 2);
    // QCOMPARE reports only the first difference between two lists, so the whole log is printed to
    // show the sequence that came out.
    if (m_grid->log != log)
        qWarning() << m_grid->log;
    QCOMPARE(m_grid->log, log);
}

void TestCustomGrid::colSetterAsksMaySelect()
{
    m_grid->selectable = [](int col, int) { return col == 2; };
    m_grid->setCol(2);
    QCOMPARE(m_grid->col(), 2);
    m_grid->log.clear();
    m_grid->setCol(3);
    QCOMPARE(m_grid->col(), 2);
    // The click comes although the move was refused, as in rowSetter(). The row is read from the
    // grid, since only the column matters here.
    QCOMPARE(m_grid->log, (QStringList{QStringLiteral("select 3,%1 no").arg(m_grid->row()), "click"}));
    m_grid->log.clear();
    m_grid->setCol(0); // fixed: refused without asking
    QCOMPARE(m_grid->col(), 2);
    QCOMPARE(m_grid->log, QStringList{"click"});
}

void TestCustomGrid::topLeftNotification()
{
    shape(*m_grid, 30); // rows at 17-pixel steps: 7 whole rows in 120 pixels
    m_grid->log.clear();

    m_grid->setRow(20);
    // Row 20 becomes the last of the seven whole rows, so the top row is 20 - 6 = 14.
    QCOMPARE(m_grid->topRow(), 14);
    QCOMPARE(m_grid->log, (QStringList{"select 1,20 yes", "topLeft 1,14", "click"}));

    m_grid->log.clear();
    // Rows 14 to 20 are whole on screen, so row 18 needs no scrolling. Setting the top row to the
    // value it already has must not notify either, which leaves only the select and the click.
    m_grid->setRow(18); // visible: no scrolling
    m_grid->setTopRow(14);
    QCOMPARE(m_grid->log, (QStringList{"select 1,18 yes", "click"}));

    m_grid->log.clear();
    m_grid->setTopRow(100); // clamped to the last full page
    // The last full page of 30 rows starts at 30 - 7 = 23.
    QCOMPARE(m_grid->topRow(), 23);
    QCOMPARE(m_grid->log, QStringList{"topLeft 1,23"});

    // Growing the grid so that everything fits scrolls back to the top.
    m_grid->log.clear();
    // All 30 rows take 30 * 17 - 1 = 509 pixels, less than 600, so the only valid top row is 0. It
    // must be announced exactly once, however many layout steps the resize takes.
    m_grid->resize(200, 600);
    QCOMPARE(m_grid->topRow(), 0);
    QVERIFY(m_grid->log.contains("topLeft 1,0"));
    QCOMPARE(m_grid->log.count("topLeft 1,0"), 1);
}

void TestCustomGrid::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("mods");
    QTest::addColumn<int>("startRow");
    QTest::addColumn<int>("rowAfter");
    QTest::addColumn<int>("colAfter");
    QTest::addColumn<int>("topAfter");
    QTest::addColumn<QStringList>("log");

    const Qt::KeyboardModifiers none;
    QTest::newRow("Down") << int(Qt::Key_Down) << none << 3 << 4 << 2 << 0
                          << QStringList{"key 16777237", "select 2,4 yes", "click"};
    // The top row is 1 here because placing the current cell on row 7 has already scrolled the
    // grid; the key itself adds nothing but its own entry.
    QTest::newRow("Down on the last row: no wrap, no click")
        << int(Qt::Key_Down) << none << 7 << 7 << 2 << 1 << QStringList{"key 16777237"};
    QTest::newRow("Up") << int(Qt::Key_Up) << none << 3 << 2 << 2 << 0
                        << QStringList{"key 16777235", "select 2,2 yes", "click"};
    QTest::newRow("Up on the first row: no wrap, no click")
        << int(Qt::Key_Up) << none << 0 << 0 << 2 << 0 << QStringList{"key 16777235"};
    // Scrolling goes from top row 0 to 1, the highest there is with eight rows and seven whole
    // ones. Row 3 stays in view and no cell is asked for.
    QTest::newRow("Ctrl+Down scrolls, keeps the row")
        << int(Qt::Key_Down) << Qt::KeyboardModifiers(Qt::ControlModifier) << 3 << 3 << 2 << 1
        << QStringList{"key 16777237", "topLeft 1,1"};
    QTest::newRow("Ctrl+Up at the top: nothing")
        << int(Qt::Key_Up) << Qt::KeyboardModifiers(Qt::ControlModifier) << 3 << 3 << 2 << 0
        << QStringList{"key 16777235"};
    QTest::newRow("Right refused by the may-select query, click all the same")
        << int(Qt::Key_Right) << none << 3 << 3 << 2 << 0
        << QStringList{"key 16777236", "select 3,3 no", "click"};
    QTest::newRow("Left onto a refused column")
        << int(Qt::Key_Left) << none << 3 << 3 << 2 << 0 << QStringList{"key 16777234", "select 1,3 no", "click"};
    // A page is the seven whole rows, so row 0 goes to row 7 and the top row to 1. Unlike
    // setRow(), the scrolling is logged before the select query.
    QTest::newRow("PgDn one page") << int(Qt::Key_PageDown) << none << 0 << 7 << 2 << 1
                                   << QStringList{"key 16777239", "topLeft 1,1", "select 2,7 yes", "click"};
    // The target is a single cell, (3, 7). Its column is refused, so the row does not move either
    // and nothing scrolls.
    QTest::newRow("Ctrl+End: last row, last column refused")
        << int(Qt::Key_End) << Qt::KeyboardModifiers(Qt::ControlModifier) << 3 << 3 << 2 << 0
        << QStringList{"key 16777233", "select 3,7 no", "click"};
    QTest::newRow("letter: nothing") << int(Qt::Key_A) << none << 3 << 3 << 2 << 0 << QStringList{"key 65"};
}

void TestCustomGrid::keys()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, mods);
    QFETCH(int, startRow);
    QFETCH(int, rowAfter);
    QFETCH(int, colAfter);
    QFETCH(int, topAfter);
    QFETCH(QStringList, log);

    // The expected rows and top rows in the table hold only for this page size, so it is checked
    // first.
    QCOMPARE(m_grid->visibleRowCount(), 7); // 8 rows, 7 of them whole
    // Only column 2 can be selected, which is why Left, Right and Ctrl+End are refused in the
    // table.
    m_grid->selectable = [](int col, int) { return col == 2; };
    m_grid->focusCell(2, startRow);
    QCOMPARE(m_grid->row(), startRow);
    m_grid->log.clear();
    QTest::keyClick(m_grid, Qt::Key(key), mods);
    QCOMPARE(m_grid->row(), rowAfter);
    QCOMPARE(m_grid->col(), colAfter);
    QCOMPARE(m_grid->topRow(), topAfter);
    if (m_grid->log != log)
        qWarning() << m_grid->log;
    QCOMPARE(m_grid->log, log);
}

void TestCustomGrid::hookConsumesKey()
{
    m_grid->focusCell(2, 3);
    // Swallows Down alone, so that the Up key further on shows the grid still reacts to other
    // keys.
    m_grid->consumeKey = [](int &key) {
        if (key == Qt::Key_Down)
            key = 0;
    };
    int seenByEvent = -1;
    m_grid->OnKeyDown = [&seenByEvent](QObject *, int &key, Qt::KeyboardModifiers) { seenByEvent = key; };
    m_grid->log.clear();
    QTest::keyClick(m_grid, Qt::Key_Down);
    QCOMPARE(m_grid->row(), 3);
    // The event is still raised for a swallowed key, with 0 in its place.
    QCOMPARE(seenByEvent, 0); // OnKeyDown sees the key as the hook left it
    QTest::keyClick(m_grid, Qt::Key_Up);
    QCOMPARE(seenByEvent, int(Qt::Key_Up));
    QCOMPARE(m_grid->row(), 2);
}

void TestCustomGrid::tabReachesTheGrid()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    // The layout hands both widgets to the window as children, and the window deletes them with
    // itself.
    auto *grid = new RecordingGrid;
    shape(*grid, 4);
    auto *other = new QLineEdit;
    layout->addWidget(grid);
    layout->addWidget(other);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    grid->setFocus();
    grid->focusCell(2, 1);
    grid->log.clear();

    QTest::keyClick(grid, Qt::Key_Tab);
    // Qt reports Shift+Tab as Key_Backtab. The expected log has "key Tab+Shift", so the hook gets
    // it as Tab with the Shift modifier.
    QTest::keyClick(grid, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(window.focusWidget(), grid);
    QCOMPARE(grid->log,
             (QStringList{"key Tab", "select 3,1 yes", "click", "key Tab+Shift", "select 2,1 yes", "click"}));

    // Without the option Tab moves the focus on, as everywhere else.
    grid->setOptions(grid->options() & ~TGridOptions(goTabs));
    grid->log.clear();
    QTest::keyClick(grid, Qt::Key_Tab);
    QCOMPARE(window.focusWidget(), other);
    // With goTabs off the key is not passed to keyDown() at all, so there is not even a key entry.
    QVERIFY(grid->log.isEmpty());
}

void TestCustomGrid::pressSelectsOnlySelectableCells_data()
{
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("rowAfter");
    QTest::addColumn<QStringList>("log");

    // No move is sent by the test, yet one is expected between the select query and the click.
    QTest::newRow("value cell")
        << 2 << 4 << 4 << QStringList{"select 2,4 yes", "mouseMove", "click"};
    // A refused press leaves the row at its starting value 0, but the click is still raised.
    QTest::newRow("label cell refused") << 1 << 4 << 0 << QStringList{"select 1,4 no", "mouseMove", "click"};
    QTest::newRow("button cell refused") << 3 << 5 << 0 << QStringList{"select 3,5 no", "mouseMove", "click"};
}

void TestCustomGrid::pressSelectsOnlySelectableCells()
{
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(int, rowAfter);
    QFETCH(QStringList, log);

    m_grid->selectable = [](int c, int) { return c == 2; };
    m_grid->focusCell(2, 0);
    m_grid->log.clear();
    const QPoint at = centreOf(m_grid->cellRect(col, row));
    QTest::mousePress(m_grid->viewport(), Qt::LeftButton, {}, at);
    // Holds for refused cells as well: the press starts selecting whatever the query answered.
    QCOMPARE(m_grid->gridState(), TGridState::gsSelecting);
    QVERIFY(m_grid->isActiveControl()); // a press takes the focus
    QTest::mouseRelease(m_grid->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(m_grid->gridState(), TGridState::gsNormal);
    QCOMPARE(m_grid->row(), rowAfter);
    if (m_grid->log != log)
        qWarning() << m_grid->log;
    QCOMPARE(m_grid->log, log);
}

void TestCustomGrid::doublePressRunsDblClick()
{
    int raised = 0;
    m_grid->OnDblClick = [&raised](QObject *sender) {
        // A failing QVERIFY leaves only this lambda. The counter then stays behind, so the
        // comparison at the end fails too.
        QVERIFY(sender);
        ++raised;
    };
    const QPoint at = centreOf(m_grid->cellRect(2, 2));
    QTest::mouseDClick(m_grid->viewport(), Qt::LeftButton, {}, at);
    QVERIFY(m_grid->log.contains("dblClick"));
    QCOMPARE(raised, 1);
}

void TestCustomGrid::rowDrag_data()
{
    QTest::addColumn<int>("currentBefore");
    QTest::addColumn<int>("currentAfter");

    // Row 5 is dropped on row 2, so the old rows 2, 3 and 4 move down by one. The current cell
    // follows its row: 5 becomes 2, 3 becomes 4, and 6 lies outside the moved range.
    QTest::newRow("current row is the dragged one") << 5 << 2;
    QTest::newRow("current row between shifts down") << 3 << 4;
    QTest::newRow("current row outside stays") << 6 << 6;
}

void TestCustomGrid::rowDrag()
{
    QFETCH(int, currentBefore);
    QFETCH(int, currentAfter);

    // Tall enough for all eight rows, 7 * 16 + 30 + 7 = 149 pixels, so no scrolling mixes with the
    // drag.
    m_grid->resize(200, 300);
    // The odd height marks row 5. Finding 30 at row 2 after the drop shows that a row takes its
    // height along.
    m_grid->setRowHeight(5, 30);
    m_grid->focusCell(2, currentBefore);
    m_grid->log.clear();

    // Column 0 is the fixed one; a press there takes hold of the row instead of selecting a cell.
    QTest::mousePress(m_grid->viewport(), Qt::LeftButton, {}, centreOf(m_grid->cellRect(0, 5)));
    QCOMPARE(m_grid->gridState(), TGridState::gsRowMoving);
    QCOMPARE(m_grid->rowMoveSource(), 5);
    const QPoint dropAt = centreOf(m_grid->cellRect(0, 2));
    QTest::mouseMove(m_grid->viewport(), dropAt);
    QTRY_COMPARE_WITH_TIMEOUT(m_grid->rowMoveTarget(), 2, 1000); // followed by the timer

    // The drop marker lies on the top edge of row 2, across the grid.
    const QImage during = renderClient(*m_grid);
    const int edge = m_grid->cellRect(1, 2).top;
    // At x = 60 the probe is in column 1, outside the column being dragged. Row 2 starts at y =
    // 34, so the marker covers its first pixel row and the line at 33 above it.
    QCOMPARE(pixel(during, 60, edge), rgb(vcl::clBlack()));
    QCOMPARE(pixel(during, 60, edge - 1), rgb(vcl::clBlack()));

    QTest::mouseRelease(m_grid->viewport(), Qt::LeftButton, {}, dropAt);
    QCOMPARE(m_grid->gridState(), TGridState::gsNormal);
    QCOMPARE(m_grid->rowHeight(2), 30);
    for (int r : {3, 4, 5})
        QCOMPARE(m_grid->rowHeight(r), 16);
    QCOMPARE(m_grid->row(), currentAfter);
    QCOMPARE(m_grid->log.filter("rowMoved"), QStringList{"rowMoved 5,2"});
    QVERIFY(!m_grid->log.contains("click")); // a drag is no selection
}

void TestCustomGrid::rowDragScrollsAboveTheRows()
{
    shape(*m_grid, 30);
    m_grid->setTopRow(10);
    QTest::mousePress(m_grid->viewport(), Qt::LeftButton, {}, centreOf(m_grid->cellRect(0, 12)));
    // There is no fixed row, so a negative y is above the first visible row. This is the only move
    // sent; all further scrolling has to come from the grid while the pointer rests.
    QTest::mouseMove(m_grid->viewport(), QPoint(5, -20));
    // From 10 down to 8 takes more than a single one-row step, so the scrolling must repeat.
    QTRY_VERIFY_WITH_TIMEOUT(m_grid->topRow() <= 8, 2000);
    QCOMPARE(m_grid->rowMoveTarget(), m_grid->topRow());
    QTest::mouseRelease(m_grid->viewport(), Qt::LeftButton, {}, QPoint(5, -20));
    QCOMPARE(m_grid->gridState(), TGridState::gsNormal);
    // How far the grid has scrolled by the release depends on timing, so only the source row is
    // compared.
    QVERIFY(!m_grid->log.filter("rowMoved 12,").isEmpty());
}

void TestCustomGrid::scrollBarsOnlyWhenNeeded_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<bool>("horizontal");

    // 4 columns of 40 plus lines need 163 pixels; 7 rows need 118 of the 120
    QTest::newRow("all fits") << 7 << 200 << false << false;
    QTest::newRow("last row only partly visible") << 8 << 200 << true << false;
    QTest::newRow("too many rows") << 20 << 200 << true << false;
    // The columns need 163 pixels and get 150, so a horizontal bar appears. It takes height away,
    // the 118 pixels of the rows no longer fit, and the vertical bar has to follow.
    QTest::newRow("horizontal bar pushes rows out") << 7 << 150 << true << true;
    QTest::newRow("too narrow") << 4 << 150 << false << true;
    QTest::newRow("both") << 20 << 150 << true << true;
}

void TestCustomGrid::scrollBarsOnlyWhenNeeded()
{
    QFETCH(int, rows);
    QFETCH(int, width);
    QFETCH(bool, vertical);
    QFETCH(bool, horizontal);

    shape(*m_grid, rows);
    m_grid->resize(width, 120);
    QCOMPARE(m_grid->verticalScrollBar()->isVisible(), vertical);
    QCOMPARE(m_grid->horizontalScrollBar()->isVisible(), horizontal);
    QCOMPARE(m_grid->clientWidth(), m_grid->viewport()->width());
    QCOMPARE(m_grid->clientHeight(), m_grid->viewport()->height());
    if (vertical)
        QCOMPARE(m_grid->verticalScrollBar()->maximum(), m_grid->gridGeometry().maxTopRow());

    // Taking rows away removes the bar again.
    shape(*m_grid, 2);
    // shape() sets the width back to 200, so the tested width is applied again. Two rows fit even
    // above a horizontal bar.
    m_grid->resize(width, 120);
    QCOMPARE(m_grid->verticalScrollBar()->isVisible(), false);
}

void TestCustomGrid::scrollBarMovesTopRow()
{
    shape(*m_grid, 30);
    m_grid->log.clear();
    m_grid->verticalScrollBar()->setValue(4);
    QCOMPARE(m_grid->topRow(), 4);
    // A single entry: bringing the bar and the top row into line does not notify a second time.
    QCOMPARE(m_grid->log, QStringList{"topLeft 1,4"});
    QTest::keyClick(m_grid, Qt::Key_Down, Qt::ControlModifier);
    // The other direction: scrolling by key has to move the bar along.
    QCOMPARE(m_grid->verticalScrollBar()->value(), 5);
}

void TestCustomGrid::fixedCellLook_data()
{
    QTest::addColumn<bool>("ctl3D");
    QTest::newRow("3D") << true;
    QTest::newRow("flat") << false;
}

void TestCustomGrid::fixedCellLook()
{
    QFETCH(bool, ctl3D);
    m_grid->setCtl3D(ctl3D);
    // The hook paints a red pixel into each corner of every cell; what the
    // base draws afterwards (the fixed edge) covers it.
    m_grid->paintInCell = [](QPainter &painter, const TRect &r) {
        painter.fillRect(QRect(r.left, r.top, 1, 1), Qt::red);
        painter.fillRect(QRect(r.right - 1, r.bottom - 1, 1, 1), Qt::red);
        // This pixel lies inside the edge, so it must survive in both looks.
        painter.fillRect(QRect(r.left + 5, r.top + 5, 1, 1), Qt::red);
    };
    const QImage image = renderClient(*m_grid);
    const TRect r = m_grid->cellRect(0, 2);
    QCOMPARE(pixel(image, r.left + 10, r.top + 8), rgb(vcl::clBtnFace()));
    QCOMPARE(pixel(image, r.left + 5, r.top + 5), rgb(QColor(Qt::red))); // the hook's work stays
    if (ctl3D) {
        QCOMPARE(pixel(image, r.left, r.top), rgb(vcl::clBtnHighlight()));
        QCOMPARE(pixel(image, r.left, r.top + 8), rgb(vcl::clBtnHighlight()));
        QCOMPARE(pixel(image, r.right - 1, r.bottom - 1), rgb(vcl::clBtnShadow()));
        QCOMPARE(pixel(image, r.left + 10, r.bottom - 1), rgb(vcl::clBtnShadow()));
    } else {
        // Without the 3D look no edge is drawn, so the red corner pixel of the hook stays visible.
        QCOMPARE(pixel(image, r.left, r.top), rgb(QColor(Qt::red)));
        QCOMPARE(pixel(image, r.left, r.top + 8), rgb(vcl::clBtnFace()));
    }
    // The hook saw the fixed state and the fixed colour as its brush.
    bool seen = false;
    for (const auto &d : m_grid->drawn) {
        if (d.col == 0 && d.row == 2) {
            seen = true;
            QVERIFY(d.state.fixed);
            QVERIFY(!d.state.selected);
            QCOMPARE(d.brush, vcl::clBtnFace());
            QCOMPARE(d.rect, r);
        }
    }
    QVERIFY(seen);
}

void TestCustomGrid::currentCellHighlightWithoutFocus()
{
    // Differs from the default window colour, so the check of the other cell shows that the grid's
    // own Color is used.
    m_grid->setColor(vcl::clBtnFace());
    m_grid->focusCell(2, 3);
    QVERIFY(!m_grid->isActiveControl());
    const QImage image = renderClient(*m_grid);
    const TRect current = m_grid->cellRect(2, 3);
    const TRect other = m_grid->cellRect(2, 4);
    QCOMPARE(pixel(image, current.left + 3, current.top + 3), rgb(vcl::clHighlight()));
    // A focus rectangle would invert this corner pixel, see focusRectangleWithFocus().
    QCOMPARE(pixel(image, current.left, current.top), rgb(vcl::clHighlight())); // no focus rectangle
    QCOMPARE(pixel(image, other.left + 3, other.top + 3), rgb(vcl::clBtnFace()));
    for (const auto &d : m_grid->drawn) {
        if (d.col == 2 && d.row == 3) {
            QVERIFY(d.state.selected);
            QVERIFY(!d.state.focused);
            QCOMPARE(d.brush, vcl::clHighlight());
            QCOMPARE(d.pen, vcl::clHighlightText());
        } else if (d.col == 2 && d.row == 4) {
            QVERIFY(!d.state.selected);
            QCOMPARE(d.pen, m_grid->fontColor());
        }
    }
}

void TestCustomGrid::focusRectangleWithFocus()
{
    const QColor fill(10, 200, 30);
    // Fills the whole cell with a known colour, so the dots can be computed: (10, 200, 30)
    // inverted is (245, 55, 225).
    m_grid->paintInCell = [fill](QPainter &painter, const TRect &r) { painter.fillRect(r.toQRect(), fill); };
    m_grid->setFocus();
    QVERIFY(m_grid->isActiveControl());
    m_grid->focusCell(2, 3);
    m_grid->drawn.clear();
    const QImage image = renderClient(*m_grid);
    const TRect r = m_grid->cellRect(2, 3);
    const QColor inverted(255 - fill.red(), 255 - fill.green(), 255 - fill.blue());
    // Dots on every other pixel of the outermost ring, drawn over the hook.
    QCOMPARE(pixel(image, r.left, r.top), rgb(inverted));
    QCOMPARE(pixel(image, r.left + 1, r.top), rgb(fill));
    QCOMPARE(pixel(image, r.left + 2, r.top), rgb(inverted));
    QCOMPARE(pixel(image, r.left, r.top + 1), rgb(fill));
    QCOMPARE(pixel(image, r.left, r.top + 2), rgb(inverted));
    // Dots lie where the x and y offsets from the top left corner add up to an even number. The
    // right edge has x offset 39, so the first dot on it is at y offset 39 % 2 = 1.
    QCOMPARE(pixel(image, r.right - 1, r.top + (r.width() - 1) % 2), rgb(inverted));
    QCOMPARE(pixel(image, r.left + 3, r.top + 3), rgb(fill));
    // Not highlighted while focused: the background is the grid's Color.
    for (const auto &d : m_grid->drawn) {
        if (d.col == 2 && d.row == 3) {
            QVERIFY(d.state.selected && d.state.focused);
            QCOMPARE(d.brush, m_grid->color());
        }
    }
}

void TestCustomGrid::gridLineColour_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QColor>("line");
    QTest::newRow("window") << vcl::clWindow() << vcl::clSilver();
    QTest::newRow("silver grid gets gray lines") << vcl::clSilver() << vcl::clGray();
}

void TestCustomGrid::gridLineColour()
{
    QFETCH(QColor, color);
    QFETCH(QColor, line);
    m_grid->setColor(color);
    m_grid->focusCell(3, 6); // away from the cells looked at
    const QImage image = renderClient(*m_grid);
    const TRect c1 = m_grid->cellRect(1, 1);
    const TRect c2 = m_grid->cellRect(2, 1);
    // The right of a cell is its first pixel outside, which is where the one-pixel line runs; the
    // same goes for its bottom.
    QCOMPARE(pixel(image, c1.right, c1.top + 5), rgb(line));     // between columns 1 and 2
    QCOMPARE(pixel(image, c2.left + 5, c2.bottom), rgb(line));   // below a cell
    QCOMPARE(pixel(image, c2.right, c2.bottom), rgb(line));      // crossing
    const TRect fixedCell = m_grid->cellRect(0, 1);
    QCOMPARE(pixel(image, fixedCell.right, fixedCell.top + 5), rgb(vcl::clBtnFace())); // no line beside fixed cells
    QCOMPARE(pixel(image, c2.left + 5, c2.top + 5), rgb(color));
    // Right of the last column: the grid's Color.
    QCOMPARE(pixel(image, m_grid->clientWidth() - 1, 50), rgb(color));
}

void TestCustomGrid::paintsOnlyTheDirtyCells()
{
    const TRect r = m_grid->cellRect(2, 3);
    renderClient(*m_grid, 1.0, QRegion(r.toQRect()));
    QSet<QString> cells;
    for (const auto &d : m_grid->drawn)
        cells << QStringLiteral("%1,%2").arg(d.col).arg(d.row);
    // One cell of 32 was in the region, so no neighbour may reach drawCell().
    QCOMPARE(cells, QSet<QString>{"2,3"});

    m_grid->drawn.clear();
    renderClient(*m_grid);
    QCOMPARE(m_grid->drawn.size(), 4 * 8); // all cells of the 8 rows, the last one partly shown
}

void TestCustomGrid::invalidate_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QStringList>("cells");

    QTest::newRow("cell") << "cell" << QStringList{"2,3"};
    QTest::newRow("column") << "col" << QStringList{"2,0", "2,1", "2,2", "2,3", "2,4", "2,5", "2,6", "2,7"};
    QTest::newRow("row") << "row" << QStringList{"0,3", "1,3", "2,3", "3,3"};
    QTest::newRow("cell scrolled out") << "hidden" << QStringList{};
}

void TestCustomGrid::invalidate()
{
    QFETCH(QString, what);
    QFETCH(QStringList, cells);

    // A paint of a marker cell takes whatever the shown grid still had to paint along.
    m_grid->invalidateCell(0, 0);
    // Painting happens later, from the event loop, so the test waits for it before it clears the
    // record.
    QTRY_VERIFY(!m_grid->drawn.isEmpty());
    m_grid->drawn.clear();
    if (what == "cell") {
        m_grid->invalidateCell(2, 3);
    } else if (what == "col") {
        m_grid->invalidateCol(2);
    } else if (what == "row") {
        m_grid->invalidateRow(3);
    } else {
        // Nothing to paint: the marker's paint shows the update has run.
        m_grid->invalidateCell(2, 40);
        m_grid->invalidateCell(0, 0);
        cells = QStringList{"0,0"};
    }
    QTRY_VERIFY(!m_grid->drawn.isEmpty());
    QStringList painted;
    for (const auto &d : m_grid->drawn)
        painted << QStringLiteral("%1,%2").arg(d.col).arg(d.row);
    // The order of painting does not matter, but a list keeps duplicates, so a cell painted twice
    // still fails.
    painted.sort();
    QCOMPARE(painted, cells);
}

void TestCustomGrid::crispAtEveryRatio_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("1") << 1.0;
    QTest::newRow("1.5") << 1.5;
    QTest::newRow("2") << 2.0;
}

void TestCustomGrid::crispAtEveryRatio()
{
    QFETCH(qreal, ratio);
    // The grid is without focus, so the current cell is a plain highlight fill and adds no
    // inverted dots to the colours allowed.
    m_grid->focusCell(2, 2);
    const QImage image = renderClient(*m_grid, ratio);
    QCOMPARE(image.size(), m_grid->viewport()->size() * ratio);
    // Nothing but the grid's own colours: any blended pixel would be a new one.
    const QSet<QRgb> allowed{vcl::clWindow().rgb(),      vcl::clBtnFace().rgb(),   vcl::clBtnHighlight().rgb(),
                             vcl::clBtnShadow().rgb(),   vcl::clSilver().rgb(),    vcl::clHighlight().rgb()};
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            QVERIFY2(allowed.contains(image.pixel(x, y)),
                     qPrintable(QStringLiteral("device pixel %1,%2 is %3").arg(x).arg(y).arg(image.pixel(x, y), 8, 16)));
    // A one-pixel line is a whole number of device pixels wide, the same everywhere.
    const TRect cell = m_grid->cellRect(1, 1);
    const int y = int((cell.top + 5) * ratio);
    int lineWidth = 0;
    // Scans a few pixels on both sides of the line right of column 1 and counts those in the line
    // colour. At ratio 2 the line at x = 81 covers device pixels 162 and 163, so the count is 2.
    for (int x = int((cell.right - 3) * ratio); x < int((cell.right + 4) * ratio); ++x)
        if (image.pixel(x, y) == vcl::clSilver().rgb())
            ++lineWidth;
    // One logical pixel is one and a half device pixels here, so whole pixels give a width of
    // either 1 or 2.
    if (ratio == 1.5)
        QVERIFY(lineWidth == 1 || lineWidth == 2);
    else
        QCOMPARE(lineWidth, int(ratio));
}

// Not a check: writes what the grid looks like, for a person to look at.
void TestCustomGrid::manualLook()
{
    const QString path = qEnvironmentVariable("ORV_GRID_LOOK_PNG");
    if (path.isEmpty())
        QSKIP("set ORV_GRID_LOOK_PNG to write the picture");
    RecordingGrid grid;
    shape(grid, 6);
    grid.setColor(vcl::clBtnFace());
    grid.setColWidth(1, 60);
    grid.setColWidth(2, 100);
    grid.setColWidth(3, 16);
    grid.resize(200, 80);
    grid.paintInCell = [&grid](QPainter &painter, const TRect &r) {
        // paintInCell is handed only the rectangle, so the cell is found again from its top left
        // corner.
        const TGridCoord cell = grid.mouseCoord(r.left, r.top);
        QString text;
        if (cell.col == 0)
            text = QString::number(cell.row);
        else if (cell.col == 1)
            text = QStringLiteral("Field %1").arg(cell.row);
        else if (cell.col == 2)
            text = QStringLiteral("value %1").arg(cell.row * 17);
        painter.drawText(r.toQRect().adjusted(2, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    };
    grid.setBorderStyle(TBorderStyle::bsSingle);
    grid.focusCell(2, 2);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    // Focused above, not focused below, at device pixel ratio 2.
    QImage image(QSize(grid.width(), grid.height() * 2 + 4) * 2, QImage::Format_ARGB32);
    image.setDevicePixelRatio(2);
    image.fill(Qt::white);
    grid.setFocus();
    grid.render(&image);
    grid.clearFocus();
    grid.render(&image, QPoint(0, grid.height() + 4));
    QVERIFY(image.save(path));
}

// Supplies main() with a QApplication, which widgets need.
QTEST_MAIN(TestCustomGrid)
#include "tst_customgrid.moc"
