/*
 * Checks the pure arithmetic of a grid: where cells lie, which cell a point hits, how far the view
 * scrolls and how sizes follow changes of counts and row order. The tests build a GridGeometry,
 * set counts, sizes and client area, and compare its answers with pixel values worked out by hand.
 * Most cases come from data tables, and makeGeometry() gives the cell tests a common small grid.
 * Scroll positions are limited by the client size, so that is set before any scrolling.
 */
#include "grid/gridgeometry.h"

#include <QTest>

// Lets a TGridCoord travel through the QVariant-based test data table.
Q_DECLARE_METATYPE(TGridCoord)

namespace {

// Four columns 10, 20, 30, 40 wide and three rows 16, 16, 20 high, column 0
// fixed, no fixed row, shown in a 200 x 100 client area unless a case says
// otherwise.
GridGeometry makeGeometry(int lineWidth, int clientWidth = 200, int clientHeight = 100)
{
    GridGeometry g;
    // Counts go before the fixed counts, because a fixed count is cut down to leave one scrollable
    // cell.
    g.setColCount(4);
    g.setRowCount(3);
    g.setFixedCols(1);
    g.setFixedRows(0);
    const int widths[] = {10, 20, 30, 40};
    for (int c = 0; c < 4; ++c)
        g.setColWidth(c, widths[c]);
    g.setRowHeight(0, 16);
    g.setRowHeight(1, 16);
    g.setRowHeight(2, 20);
    g.setLineWidth(lineWidth);
    g.setClientSize(clientWidth, clientHeight);
    return g;
}

// Takes right and bottom as the first pixel outside, as TRect does, so expected values can be
// written as edges: qrect(11, 0, 31, 16) is 20 wide and 16 high.
QRect qrect(int left, int top, int right, int bottom)
{
    return TRect{left, top, right, bottom}.toQRect();
}

} // namespace

class TestGridGeometry : public QObject
{
    Q_OBJECT

private slots:
    void rectConversion();

    void cellRect_data();
    void cellRect();

    void cellAt_data();
    void cellAt();

    void gapsFollowLineOptions();
    void defaultSizesResetEveryRowAndColumn();
    void countsKeepOneScrollableCell();

    void scrolling_data();
    void scrolling();

    void moveRowCarriesHeight_data();
    void moveRowCarriesHeight();
};

void TestGridGeometry::rectConversion()
{
    const TRect r{3, 4, 13, 24};
    QCOMPARE(r.width(), 10);
    QCOMPARE(r.height(), 20);
    QCOMPARE(r.toQRect(), QRect(3, 4, 10, 20));
    QCOMPARE(r.toQRect().right(), 12); // Qt's right is the last pixel inside
    QCOMPARE(TRect::fromQRect(QRect(3, 4, 10, 20)), r);
    QCOMPARE(r.inflated(-1), (TRect{4, 5, 12, 23}));
    QVERIFY(r.contains(3, 4));
    // Right and bottom edges are outside the rectangle: x 13 and y 24 miss, although left 3 and
    // top 4 hit.
    QVERIFY(!r.contains(13, 10));
    QVERIFY(!r.contains(5, 24));
    QVERIFY(TRect{}.isNull());
    QVERIFY(!r.isNull());
}

void TestGridGeometry::cellRect_data()
{
    QTest::addColumn<int>("lineWidth");
    QTest::addColumn<int>("clientWidth");
    QTest::addColumn<int>("clientHeight");
    QTest::addColumn<int>("topRow");
    QTest::addColumn<int>("leftCol");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::addColumn<QRect>("expected");

    QTest::newRow("fixed cell") << 1 << 200 << 100 << 0 << 1 << 0 << 0 << qrect(0, 0, 10, 16);
    QTest::newRow("line 1, first scrolled column") << 1 << 200 << 100 << 0 << 1 << 1 << 0 << qrect(11, 0, 31, 16);
    // Column 2 starts after 10 + 1 + 20 + 1 = 32 pixels and row 1 after 16 + 1 = 17. The line
    // itself is not part of the cell's rectangle.
    QTest::newRow("line 1, inner cell") << 1 << 200 << 100 << 0 << 1 << 2 << 1 << qrect(32, 17, 62, 33);
    QTest::newRow("line 0 leaves no gap") << 0 << 200 << 100 << 0 << 1 << 2 << 1 << qrect(30, 16, 60, 32);
    QTest::newRow("line -1 leaves no gap") << -1 << 200 << 100 << 0 << 1 << 2 << 1 << qrect(30, 16, 60, 32);
    // Three gaps of 3 lie before column 3, so its left is 10 + 20 + 30 + 9 = 69; two before row 2
    // give the top 16 + 16 + 6 = 38.
    QTest::newRow("line 3") << 3 << 200 << 100 << 0 << 1 << 3 << 2 << qrect(69, 38, 109, 58);
    QTest::newRow("partly visible column keeps its full rect")
        << 1 << 50 << 100 << 0 << 1 << 2 << 0 << qrect(32, 0, 62, 16);
    QTest::newRow("column starting right of the client area") << 1 << 50 << 100 << 0 << 1 << 3 << 0 << QRect();
    // Row 2 would start at 34, past the client height of 30, so it has no rectangle at all, unlike
    // a cell that is only cut off.
    QTest::newRow("row starting below the client area") << 1 << 200 << 30 << 0 << 1 << 1 << 2 << QRect();
    // The client is 30 high here because at 100 all three rows fit and the top row could not leave
    // 0.
    QTest::newRow("row scrolled out above") << 1 << 200 << 30 << 1 << 1 << 1 << 0 << QRect();
    QTest::newRow("top row after scrolling") << 1 << 200 << 30 << 1 << 1 << 1 << 1 << qrect(11, 0, 31, 16);
    QTest::newRow("column scrolled out left") << 1 << 40 << 100 << 0 << 2 << 1 << 0 << QRect();
    QTest::newRow("fixed column stays while scrolled") << 1 << 40 << 100 << 0 << 2 << 0 << 0 << qrect(0, 0, 10, 16);
    QTest::newRow("scrolled column follows the fixed one")
        << 1 << 40 << 100 << 0 << 2 << 2 << 0 << qrect(11, 0, 41, 16);
    QTest::newRow("column out of range") << 1 << 200 << 100 << 0 << 1 << 4 << 0 << QRect();
    QTest::newRow("row out of range") << 1 << 200 << 100 << 0 << 1 << 1 << -1 << QRect();
}

void TestGridGeometry::cellRect()
{
    QFETCH(int, lineWidth);
    QFETCH(int, clientWidth);
    QFETCH(int, clientHeight);
    QFETCH(int, topRow);
    QFETCH(int, leftCol);
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(QRect, expected);

    GridGeometry g = makeGeometry(lineWidth, clientWidth, clientHeight);
    g.setTopRow(topRow);
    g.setLeftCol(leftCol);
    // Makes sure the requested scroll position was not limited, or the rectangle would be checked
    // for another view.
    QCOMPARE(g.topRow(), topRow);
    QCOMPARE(g.leftCol(), leftCol);
    const TRect r = g.cellRect(col, row);
    if (expected.isNull())
        QVERIFY2(r.isNull(), qPrintable(QStringLiteral("got %1,%2,%3,%4").arg(r.left).arg(r.top).arg(r.right).arg(r.bottom)));
    else
        QCOMPARE(r.toQRect(), expected);
}

void TestGridGeometry::cellAt_data()
{
    QTest::addColumn<int>("lineWidth");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<TGridCoord>("expected");

    QTest::newRow("origin") << 1 << 0 << 0 << TGridCoord{0, 0};
    QTest::newRow("last pixel of the fixed cell") << 1 << 9 << 15 << TGridCoord{0, 0};
    QTest::newRow("line after a cell belongs to it") << 1 << 10 << 16 << TGridCoord{0, 0};
    QTest::newRow("first pixel of the next cell") << 1 << 11 << 17 << TGridCoord{1, 1};
    QTest::newRow("without gaps the next cell starts at once") << 0 << 10 << 16 << TGridCoord{1, 1};
    // A negative line width adds no gap: column 2 starts at 10 + 20 = 30 and row 2 at 16 + 16 =
    // 32.
    QTest::newRow("line -1 like 0") << -1 << 30 << 32 << TGridCoord{2, 2};
    // Column 3 covers x 63 to 102 and its line x 103; row 2 covers y 34 to 53 and its line y 54.
    // One pixel further, the next two cases expect the default TGridCoord, which stands for no
    // cell.
    QTest::newRow("last cell, last pixel with its line") << 1 << 103 << 54 << TGridCoord{3, 2};
    QTest::newRow("right of the last column") << 1 << 104 << 5 << TGridCoord{};
    QTest::newRow("below the last row") << 1 << 5 << 55 << TGridCoord{};
    QTest::newRow("left of the grid") << 1 << -1 << 5 << TGridCoord{};
    QTest::newRow("above the grid") << 1 << 5 << -1 << TGridCoord{};
}

void TestGridGeometry::cellAt()
{
    QFETCH(int, lineWidth);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(TGridCoord, expected);

    const GridGeometry g = makeGeometry(lineWidth);
    const TGridCoord hit = g.cellAt(x, y);
    QCOMPARE(hit.col, expected.col);
    QCOMPARE(hit.row, expected.row);
}

void TestGridGeometry::gapsFollowLineOptions()
{
    GridGeometry g = makeGeometry(2);
    QCOMPARE(g.colGap(), 2);
    QCOMPARE(g.rowGap(), 2);
    g.setVertLines(false);
    QCOMPARE(g.colGap(), 0);
    QCOMPARE(g.rowGap(), 2);
    // Without vertical lines only the widths count: 10 + 20 = 30, where the 2-pixel lines would
    // have made it 34.
    QCOMPARE(g.colLeft(2), 30);
    g.setHorzLines(false);
    QCOMPARE(g.rowTop(2), 32);
    // Even with the lines switched on again, a negative width must not pull columns together.
    g.setLineWidth(-1);
    g.setVertLines(true);
    QCOMPARE(g.colGap(), 0);
}

void TestGridGeometry::defaultSizesResetEveryRowAndColumn()
{
    GridGeometry g = makeGeometry(1);
    g.setDefaultRowHeight(18);
    for (int r = 0; r < g.rowCount(); ++r)
        QCOMPARE(g.rowHeight(r), 18);
    g.setDefaultColWidth(25);
    for (int c = 0; c < g.colCount(); ++c)
        QCOMPARE(g.colWidth(c), 25);
    g.setRowCount(5);
    QCOMPARE(g.rowHeight(4), 18); // new rows take the default
    // A negative size is stored as 0.
    g.setColWidth(1, -7);
    QCOMPARE(g.colWidth(1), 0);
}

void TestGridGeometry::countsKeepOneScrollableCell()
{
    GridGeometry g;
    g.setColCount(4);
    g.setFixedCols(1);
    // Shrinking to one column takes the fixed column away, since at least one column has to stay
    // scrollable.
    g.setColCount(1);
    QCOMPARE(g.colCount(), 1);
    QCOMPARE(g.fixedCols(), 0);
    g.setRowCount(0);
    QCOMPARE(g.rowCount(), 1);
    QCOMPARE(g.fixedRows(), 0);
    g.setFixedCols(5);
    QCOMPARE(g.fixedCols(), 0);
}

void TestGridGeometry::scrolling_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("clientHeight");
    QTest::addColumn<int>("showRow");
    QTest::addColumn<int>("maxTop");
    QTest::addColumn<int>("topShowing");
    QTest::addColumn<int>("fullyVisible");
    QTest::addColumn<int>("lastVisible");

    // every row 16 high plus a 1-pixel line: row r starts at 17 * r
    QTest::newRow("everything fits") << 5 << 100 << 4 << 0 << 0 << 5 << 4;
    // Five rows need 5 * 17 = 85 pixels with the last line, 84 without it, and that closing line
    // does not have to fit.
    QTest::newRow("exact fit without the last line") << 5 << 84 << 4 << 0 << 0 << 5 << 4;
    // Row 4 ends at 84, one pixel too low, so only four rows are fully visible. It still starts at
    // 68, so it remains the last visible row, and showing it whole takes a scroll by one.
    QTest::newRow("one pixel short") << 5 << 83 << 4 << 1 << 1 << 4 << 4;
    // Rows 0 to 4 fit, while row 5 starts at 85 and would end at 101, so it is cut off. Five full
    // rows ending with row 30 begin at 26, and the last five of 50 begin at 45.
    QTest::newRow("long list, row far down") << 50 << 100 << 30 << 45 << 26 << 5 << 5;
    QTest::newRow("row already visible keeps the view") << 50 << 100 << 3 << 45 << 0 << 5 << 5;
    QTest::newRow("client smaller than a row") << 10 << 10 << 7 << 9 << 7 << 0 << 0;
}

void TestGridGeometry::scrolling()
{
    QFETCH(int, rows);
    QFETCH(int, clientHeight);
    QFETCH(int, showRow);
    QFETCH(int, maxTop);
    QFETCH(int, topShowing);
    QFETCH(int, fullyVisible);
    QFETCH(int, lastVisible);

    GridGeometry g;
    g.setColCount(2);
    g.setFixedCols(1);
    g.setFixedRows(0);
    g.setRowCount(rows);
    g.setDefaultRowHeight(16);
    g.setClientSize(200, clientHeight);
    QCOMPARE(g.maxTopRow(), maxTop);
    QCOMPARE(g.topRowShowing(showRow), topShowing);
    QCOMPARE(g.visibleRowCount(), fullyVisible);
    QCOMPARE(g.lastVisibleRow(), lastVisible);

    // The view starts at row 0, so setTopRow() reports a change only for another target. The
    // visible counts above hold for the unscrolled view and must be read before this.
    QCOMPARE(g.setTopRow(topShowing), topShowing != 0);
    // A row taller than the client area can never be fully visible, as in the case with a height
    // of 10.
    QVERIFY(g.isRowFullyVisible(showRow) || g.rowHeight(showRow) > clientHeight);
    g.setTopRow(maxTop + 10);
    QCOMPARE(g.topRow(), maxTop);
    g.setTopRow(-3);
    QCOMPARE(g.topRow(), 0);
}

void TestGridGeometry::moveRowCarriesHeight_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QList<int>>("heights");

    // The target is the row's final index: 15 lands at 2, and 12, 13 and 14 each move down one.
    QTest::newRow("up") << 5 << 2 << QList<int>{10, 11, 15, 12, 13, 14};
    QTest::newRow("down") << 1 << 4 << QList<int>{10, 12, 13, 14, 11, 15};
    QTest::newRow("same place") << 3 << 3 << QList<int>{10, 11, 12, 13, 14, 15};
    // Valid rows are 0 to 5, so 6 as the source must leave the order alone.
    QTest::newRow("out of range is ignored") << 6 << 0 << QList<int>{10, 11, 12, 13, 14, 15};
}

void TestGridGeometry::moveRowCarriesHeight()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QList<int>, heights);

    GridGeometry g;
    g.setRowCount(6);
    // Distinct heights act as labels that show where each row went.
    for (int r = 0; r < 6; ++r)
        g.setRowHeight(r, 10 + r);
    g.moveRow(from, to);
    QList<int> actual;
    for (int r = 0; r < 6; ++r)
        actual << g.rowHeight(r);
    QCOMPARE(actual, heights);
}

QTEST_APPLESS_MAIN(TestGridGeometry)
#include "tst_gridgeometry.moc"
