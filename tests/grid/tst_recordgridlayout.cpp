// The record grid's layout without a window: row heights by kind, the four column widths,
// and where frames, the LED, memo text and the editors go inside a cell.
#include "grid/recordgridlayout.h"

#include <QTest>

// The test tables carry values as QVariant, so addColumn() and QFETCH need these types registered.
Q_DECLARE_METATYPE(TCellKind)
Q_DECLARE_METATYPE(TRect)

namespace {

// The base figures from which the expected numbers below are worked out; with padding 1 the
// default row is 13 + 2 + 1 = 16. A change here shifts those tables too.
TRecordGridLayout::Settings settings(int padding = 1)
{
    TRecordGridLayout::Settings s;
    s.fontHeight = 13;
    s.numberWidth = 21;
    s.cellPadding = padding;
    s.memoLines = 4;
    s.pictureRowHeight = 40;
    s.gridLineWidth = 1;
    s.scrollBarWidth = 15;
    return s;
}

} // namespace

class TestRecordGridLayout : public QObject
{
    Q_OBJECT

private slots:
    void rowHeights_data();
    void rowHeights();
    void columns_data();
    void columns();
    void cellParts_data();
    void cellParts();
    void pictureBox_data();
    void pictureBox();
};

void TestRecordGridLayout::rowHeights_data()
{
    // A height of -1 means that the kind has no height of its own and the row takes the default
    // one.
    QTest::addColumn<int>("padding");
    QTest::addColumn<int>("memoLines");
    QTest::addColumn<TCellKind>("kind");
    QTest::addColumn<int>("height");
    // default row: font 13 + 2 x padding + 1
    QTest::newRow("text keeps the default") << 1 << 4 << TCellKind::ckText << -1;
    QTest::newRow("boolean keeps the default") << 1 << 4 << TCellKind::ckBoolean << -1;
    // Memo rows are whole default rows, so padding and line are counted once per text line: 4 x 16
    // = 64, and 32 x 14 = 448 without padding.
    QTest::newRow("memo: four default rows") << 1 << 4 << TCellKind::ckMemo << 4 * 16;
    QTest::newRow("memo: one row, padding 2") << 2 << 1 << TCellKind::ckMemo << 18;
    QTest::newRow("memo: 32 rows") << 0 << 32 << TCellKind::ckMemo << 32 * 14;
    QTest::newRow("picture: its own height") << 1 << 4 << TCellKind::ckPicture << 40;
}

void TestRecordGridLayout::rowHeights()
{
    QFETCH(int, padding);
    QFETCH(int, memoLines);
    QFETCH(TCellKind, kind);
    QFETCH(int, height);
    TRecordGridLayout::Settings s = settings(padding);
    s.memoLines = memoLines;
    const TRecordGridLayout layout(s);
    QCOMPARE(layout.defaultRowHeight(), 13 + 2 * padding + 1);
    QCOMPARE(layout.rowHeight(kind), height);
}

void TestRecordGridLayout::columns_data()
{
    QTest::addColumn<bool>("numbered");
    QTest::addColumn<QList<int>>("labels");     // label widths, negative: with a button
    QTest::addColumn<QList<int>>("expected");   // number, label, value, button
    // client 300; value = 300 - the others - 3 grid lines - 3; the button column is a
    // default row (16) wide
    QTest::newRow("no rows") << false << QList<int>{} << QList<int>{15, 2 + 0, 300 - 15 - 2 - 6, 0};
    // The label column is the widest label plus 4, plus 2, wherever that label stands: 50 gives
    // 56, which leaves 223 for the value. Without rows the 4 is not added, which gives 2 and 277.
    QTest::newRow("widest label wins") << false << QList<int>{30, 50, 10}
                                       << QList<int>{15, 2 + 54, 300 - 15 - 56 - 6, 0};
    // One row with a button is enough to add the column, even if its label is not the widest. Its
    // 16 pixels come out of the value column: 300 - 15 - 36 - 16 - 6 = 227.
    QTest::newRow("a button row adds the button column") << false << QList<int>{30, -20}
                                                         << QList<int>{15, 2 + 34, 300 - 15 - 36 - 16 - 6, 16};
    // Numbering widens the first column from 15 to 23 at the expense of the value, which gets 235.
    QTest::newRow("numbered rows") << true << QList<int>{30} << QList<int>{21 + 2, 36, 300 - 23 - 36 - 6, 0};
}

void TestRecordGridLayout::columns()
{
    QFETCH(bool, numbered);
    QFETCH(QList<int>, labels);
    QFETCH(QList<int>, expected);
    TRecordGridLayout::Settings s = settings();
    s.numbered = numbered;
    std::vector<TRecordGridLayout::Row> rows;
    // The sign is taken apart again here: -20 becomes a label 20 wide in a row with a button. A
    // label of width 0 cannot be given a button this way.
    for (int w : labels)
        rows.push_back({TCellKind::ckText, std::abs(w), w < 0});
    const TRecordGridLayout::Columns c = TRecordGridLayout(s).columns(300, rows);
    QCOMPARE((QList<int>{c.number, c.label, c.value, c.button}), expected);
}

void TestRecordGridLayout::cellParts_data()
{
    QTest::addColumn<int>("padding");
    QTest::addColumn<QString>("part");
    QTest::addColumn<TRect>("rect");
    // The cell: left 40, top 20, right 140, bottom 36.
    QTest::newRow("line editor covers the cell at padding 1") << 1 << "line" << TRect{40, 20, 140, 36};
    // The line editor is the cell grown by 1 - padding on each side, so padding 2 shrinks it by 1
    // and padding 0 lets it reach 1 pixel over the cell's edge.
    QTest::newRow("line editor 1 inside at padding 2") << 2 << "line" << TRect{41, 21, 139, 35};
    QTest::newRow("line editor 1 outside at padding 0") << 0 << "line" << TRect{39, 19, 141, 37};
    QTest::newRow("picture editor") << 1 << "picture" << TRect{41, 21, 139, 35};
    QTest::newRow("memo editor") << 1 << "memo" << TRect{40, 20, 140, 36};
    // The list does not keep to its cell: it is 6 x 15 = 90 high and ends at 110, far below the
    // cell's bottom at 36.
    QTest::newRow("lookup list: six entries of 13 + 2") << 1 << "lookup" << TRect{40, 20, 140, 20 + 6 * 15};
    // One pixel is taken off on each side for the frame, then the scroll bar's 15 on the right:
    // 139 - 15 = 124.
    QTest::newRow("memo text clear of the scroll bar") << 1 << "memo text" << TRect{41, 21, 139 - 15, 35};
    QTest::newRow("button") << 1 << "button" << TRect{41, 21, 139, 35};
    // An 8 x 8 square around the cell's centre (90, 28).
    QTest::newRow("LED centred") << 1 << "led" << TRect{86, 24, 94, 32};
    // Two results packed into one rectangle: the left edge 140 - 30 - 3 - 1 = 106 and the text top
    // 20 + 3 = 23. The zeros are fillers.
    QTest::newRow("right text of width 30") << 3 << "right text" << TRect{140 - 30 - 3 - 1, 23, 0, 0};
}

void TestRecordGridLayout::cellParts()
{
    QFETCH(int, padding);
    QFETCH(QString, part);
    QFETCH(TRect, rect);
    const TRecordGridLayout layout(settings(padding));
    const TRect cell{40, 20, 140, 36};
    // A part name without a branch of its own ends in the last one, so a new part in the table
    // needs a new branch here.
    TRect actual;
    if (part == QLatin1String("line"))
        actual = layout.lineEditorRect(cell);
    else if (part == QLatin1String("picture"))
        actual = layout.pictureEditorRect(cell);
    else if (part == QLatin1String("memo"))
        actual = layout.memoEditorRect(cell);
    else if (part == QLatin1String("lookup"))
        actual = layout.lookupEditorRect(cell, 13);
    else if (part == QLatin1String("memo text"))
        actual = layout.memoTextRect(cell);
    else if (part == QLatin1String("button"))
        actual = layout.buttonRect(cell);
    else if (part == QLatin1String("led"))
        actual = layout.ledRect(cell);
    else
        actual = {layout.rightTextLeft(cell, 30), layout.textTop(cell), 0, 0};
    QCOMPARE(actual, rect);
}

void TestRecordGridLayout::pictureBox_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<TRect>("box");
    // The cell: 100 x 40 at (0, 0); the box keeps 2 pixels clear above and below.
    QTest::newRow("wide picture, scaled to the height") << QSize(20, 18) << TRect{100 - 40, 2, 98, 38};
    // The picture is scaled to the height of 36, so 10 x 10 becomes 36 wide. The left edge is
    // counted from the cell's right edge at 100, while the box itself ends at 98.
    QTest::newRow("square picture, flush right") << QSize(10, 10) << TRect{100 - 36, 2, 98, 38};
    // Scaled to the height it would be 1000 x 36 / 10 = 3600 wide, so the left edge is held at 0.
    QTest::newRow("very wide: no wider than the cell") << QSize(1000, 10) << TRect{0, 2, 98, 38};
    // An invalid size has no proportions to scale by.
    QTest::newRow("no picture: the inner frame") << QSize() << TRect{2, 2, 98, 38};
}

void TestRecordGridLayout::pictureBox()
{
    QFETCH(QSize, picture);
    QFETCH(TRect, box);
    QCOMPARE(TRecordGridLayout(settings()).pictureBox({0, 0, 100, 40}, picture), box);
}

// No application object is created: the layout is arithmetic on numbers and rectangles.
QTEST_APPLESS_MAIN(TestRecordGridLayout)
#include "tst_recordgridlayout.moc"
