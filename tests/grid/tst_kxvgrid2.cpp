/*
 * Drives the record grid through its own calls and compares its state, layout, texts and pixels
 * with values worked out here. Most tests bind a small OneTable, whose fields become rows: column
 * 0 holds the number, 1 the label, 2 the value, 3 the button. Painting tests render the viewport
 * into an image and read it at cellRect positions, or compare a cell with one drawn by
 * rightTextImage. Several tests change a label without telling the grid; the label column's width
 * then shows whether a layout ran. initTestCase comes first, since texts depend on the locale it
 * sets.
 */
#include "grid/kxvgrid2.h"

#include "db/field.h"
#include "grid/gridresources.h"
#include "grid/valueformat.h"
#include "grid/vclcolors.h"
#include "recordgridfixture.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QPainter>
#include <QStyle>
#include <QTest>

#include <functional>
#include <stdexcept>

namespace {

// Exposes the base grid's row move, which a drag ends in.
class Grid : public TKXVGrid2
{
public:
    using TKXVGrid2::TKXVGrid2;
    using TCustomGrid::moveRow;
};

// Makes one string field per letter, named by position; a letter other than V makes it hidden.
// "VHV" gives F0 and F2 visible and F1 hidden.
QList<FieldSpec> namedFields(const QString &visibility)
{
    QList<FieldSpec> specs;
    for (int i = 0; i < visibility.size(); ++i)
        specs.append({QStringLiteral("F%1").arg(i), TFieldType::ftString, 10, visibility[i] == u'V'});
    return specs;
}

// The record to go with namedFields: field F3 holds "v3", so a value still tells which field it
// came from after fields have moved.
QVariantList namedRow(int count)
{
    QVariantList row;
    for (int i = 0; i < count; ++i)
        row << QStringLiteral("v%1").arg(i);
    return row;
}

// Lists the fields by their present place in the dataset, hidden ones included, so a move made by
// the grid can be read from the result.
QString fieldOrder(TDataSet *ds)
{
    QStringList names;
    for (int i = 0; i < ds->fieldCount(); ++i)
        names << ds->field(i)->fieldName();
    return names.join(u' ');
}

// Paints the viewport at ratio 1, so image pixels and cellRect coordinates are the same. The
// magenta fill marks what the grid leaves unpainted, as no test expects that colour.
QImage render(TKXVGrid2 &grid)
{
    QImage image(grid.viewport()->size(), QImage::Format_ARGB32);
    image.setDevicePixelRatio(1.0);
    image.fill(QColor(255, 0, 255));
    grid.viewport()->render(&image);
    return image;
}

QColor pixel(const QImage &image, int x, int y)
{
    return QColor::fromRgb(image.pixel(x, y));
}

// QColor's comparison also looks at the colour model and at 16-bit channels. Passing the expected
// colour through 8-bit RGB, as pixel does with the painted one, leaves just the visible colour to
// compare.
QColor rgb(const QColor &c)
{
    return QColor::fromRgb(c.rgb());
}

// What a right-aligned text looks like in a cell: the cell filled with bg,
// the text's top at the padding, its end padding + 1 pixels from the right.
QImage rightTextImage(const TRect &cell, const QString &text, const QFont &font, const QColor &fg, const QColor &bg,
                      int padding)
{
    QImage image(cell.width(), cell.height(), QImage::Format_ARGB32);
    image.fill(bg);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(fg);
    const QFontMetrics fm(font);
    // With text wider than the cell the start becomes negative, so the beginning is cut off and
    // the end stays visible: a cell of 100, a text of 130 and padding 2 start at -33. The y given
    // is the baseline, hence the ascent.
    p.drawText(QPoint(cell.width() - fm.horizontalAdvance(text) - padding - 1, padding + fm.ascent()), text);
    return image;
}

bool hasColour(const QImage &image, const TRect &r, const QColor &colour)
{
    // Right and bottom are exclusive. The match is exact, so smoothed edges of a letter do not
    // count, just pixels fully in the colour.
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (pixel(image, x, y) == rgb(colour))
                return true;
    return false;
}

QByteArray pngOf(int w, int h, const QColor &colour, bool paradoxHeader)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes = encodePicture(image);
    if (paradoxHeader) {
        // The length is given because the bytes contain zeros, at which a plain string would end.
        QByteArray header("\x01\x00\x00\x01", 4);
        // Taken before the header goes in front, so it counts the picture alone. With these four
        // bytes the picture starts at offset 8.
        const quint32 size = quint32(bytes.size());
        header.append(reinterpret_cast<const char *>(&size), 4);
        bytes.prepend(header);
    }
    return bytes;
}

// Without smoothing a text pixel is either the text colour or the background, which allows whole
// cells to be compared exactly. The size in pixels keeps the text independent of the screen's
// resolution.
QFont crispFont()
{
    QFont font = QApplication::font();
    font.setPixelSize(13);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

} // namespace

class TestKXVGrid2 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // model
    void construction_data();
    void construction();
    void rows_data();
    void rows();
    void closingKeepsCheckBits();
    void checkBitRange_data();
    void checkBitRange();
    void manyFieldsGrowTheBits();
    void cellKindOfType_data();
    void cellKindOfType();
    void cellKindOfRows();
    void setMemoLines_data();
    void setMemoLines();
    void setMemoLinesInDesignMode();
    void showLedsWithout3D_data();
    void showLedsWithout3D();
    void cellStyleColour_data();
    void cellStyleColour();
    void rangesOfPaddingAndSpacing_data();
    void rangesOfPaddingAndSpacing();
    void draggingRowFiveToTwo();
    void dataChangeRepaintsWithoutLayout();

    // layout
    void layout_data();
    void layout();
    void noButtonNoButtonColumn();
    void numberedToggle();
    void memoAndPictureRows();
    void noDatasetKeepsWidths();
    void everySizeLaysOutAndEnds();

    // texts
    void valueText_data();
    void valueText();
    void cellTexts();

    // painting
    void noDatasetPaintsBackgroundOnly();
    void ledsCentred_data();
    void ledsCentred();
    void cellStyleFrames_data();
    void cellStyleFrames();
    void rightTextLosesItsBeginning();
    void numberColours_data();
    void numberColours();
    void memoAndPictureNeverSelected();
    void pictureBox();
    void emptyPicture();
    void hiddenFirstFieldPaintsEmpty();
    void memoInDesignMode();
    void crispAtDoubleScale();
};

void TestKXVGrid2::initTestCase()
{
    // The expected texts further down, such as "$1,234.50" and "Monday 5 March 01", rest on this
    // locale and not on that of the machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    initGridUnit();
}

// ---- model -------------------------------------------------------------------

namespace {

// What a new grid shows of itself, property by property.
struct Default {
    const char *name;
    // Takes the property as a plain value: enumerations as int, pointers and LED images as a yes
    // or no, so that both sides hold the same type and compare by value.
    std::function<QVariant(const TKXVGrid2 &)> read;
    std::function<QVariant()> expected; // read when the test runs: colours follow the palette
};

QVariant colour(const QColor &c)
{
    return QVariant(c);
}

const std::vector<Default> &defaults()
{
    using G = const TKXVGrid2 &;
    // Built once and then shared: construction_data passes the position in this table, and
    // construction looks the entry up again by it.
    static const std::vector<Default> table = {
        {"ShowLeds", [](G g) { return QVariant(g.ShowLeds()); }, [] { return QVariant(true); }},
        {"EditorMode", [](G g) { return QVariant(g.EditorMode()); }, [] { return QVariant(false); }},
        {"LinkActive", [](G g) { return QVariant(g.LinkActive()); }, [] { return QVariant(false); }},
        {"LinkDataSet", [](G g) { return QVariant(g.LinkDataSet() == nullptr); }, [] { return QVariant(true); }},
        {"CheckBitCount", [](G g) { return QVariant(g.CheckBitCount()); }, [] { return QVariant(1024); }},
        {"colCount", [](G g) { return QVariant(g.colCount()); }, [] { return QVariant(4); }},
        {"rowCount", [](G g) { return QVariant(g.rowCount()); }, [] { return QVariant(1); }},
        {"fixedCols", [](G g) { return QVariant(g.fixedCols()); }, [] { return QVariant(1); }},
        {"fixedRows", [](G g) { return QVariant(g.fixedRows()); }, [] { return QVariant(0); }},
        {"defaultRowHeight", [](G g) { return QVariant(g.defaultRowHeight()); }, [] { return QVariant(16); }},
        {"defaultColWidth", [](G g) { return QVariant(g.defaultColWidth()); }, [] { return QVariant(10); }},
        {"gridLineWidth", [](G g) { return QVariant(g.gridLineWidth()); }, [] { return QVariant(1); }},
        {"CellPadding", [](G g) { return QVariant(g.CellPadding()); }, [] { return QVariant(1); }},
        {"CellStyle", [](G g) { return QVariant(int(g.CellStyle())); }, [] { return QVariant(int(Tcellstyle::csNone)); }},
        {"color", [](G g) { return colour(g.color()); }, [] { return colour(vcl::clBtnFace()); }},
        {"InpBGColor", [](G g) { return colour(g.InpBGColor()); }, [] { return colour(vcl::clBtnFace()); }},
        {"InpDefColor", [](G g) { return colour(g.InpDefColor()); }, [] { return colour(vcl::clBlack()); }},
        {"InpNegColor", [](G g) { return colour(g.InpNegColor()); }, [] { return colour(vcl::clBlack()); }},
        {"InpPosColor", [](G g) { return colour(g.InpPosColor()); }, [] { return colour(vcl::clBlack()); }},
        {"MemoLines", [](G g) { return QVariant(g.MemoLines()); }, [] { return QVariant(4); }},
        {"PictureRowHeight", [](G g) { return QVariant(g.PictureRowHeight()); }, [] { return QVariant(16); }},
        {"EnterStep", [](G g) { return QVariant(g.EnterStep()); }, [] { return QVariant(1); }},
        {"SelFontColor", [](G g) { return colour(g.SelFontColor()); }, [] { return colour(vcl::clHighlightText()); }},
        {"SelBrushColor", [](G g) { return colour(g.SelBrushColor()); }, [] { return colour(vcl::clHighlight()); }},
        {"SelFontStyle", [](G g) { return QVariant(int(g.SelFontStyle())); }, [] { return QVariant(0); }},
        {"LineEditor", [](G g) { return QVariant(g.LineEditor() != nullptr); }, [] { return QVariant(true); }},
        {"MemoEditor", [](G g) { return QVariant(g.MemoEditor() != nullptr); }, [] { return QVariant(false); }},
        {"PictureEditor", [](G g) { return QVariant(g.PictureEditor() != nullptr); }, [] { return QVariant(false); }},
        {"LookupEditor", [](G g) { return QVariant(g.LookupEditor() != nullptr); }, [] { return QVariant(false); }},
        {"DataSource", [](G g) { return QVariant(g.DataSource() != nullptr); }, [] { return QVariant(false); }},
        {"row moving", [](G g) { return QVariant(g.options().testFlag(goRowMoving)); }, [] { return QVariant(true); }},
        {"tabs", [](G g) { return QVariant(g.options().testFlag(goTabs)); }, [] { return QVariant(true); }},
        {"designMode", [](G g) { return QVariant(g.designMode()); }, [] { return QVariant(false); }},
        {"SelectedFieldIndex", [](G g) { return QVariant(g.SelectedFieldIndex()); }, [] { return QVariant(-1); }},
        {"SelectedField", [](G g) { return QVariant(g.SelectedField() != nullptr); }, [] { return QVariant(false); }},
        {"LED off", [](G g) { return QVariant(g.LedImage(0) == ledImage(TLedImage::Off)); }, [] { return QVariant(true); }},
        {"LED on", [](G g) { return QVariant(g.LedImage(1) == ledImage(TLedImage::On)); }, [] { return QVariant(true); }},
    };
    return table;
}

} // namespace

void TestKXVGrid2::construction_data()
{
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < defaults().size(); ++i)
        QTest::newRow(defaults()[i].name) << int(i);
}

void TestKXVGrid2::construction()
{
    QFETCH(int, index);
    const Default &d = defaults()[size_t(index)];
    // A new grid for each row, so that reading one property cannot disturb the next.
    TKXVGrid2 grid;
    QCOMPARE(d.read(grid), d.expected());
}

// Hidden fields go behind the visible ones, the last hidden one first: in "VHVHV" F1 and F3 move
// to the end as F3 F1, leaving three rows. The first field stays where it is even when hidden, and
// then counts as a row, so "HVVV" has four rows and "HHH" still has one.
void TestKXVGrid2::rows_data()
{
    QTest::addColumn<QString>("visibility"); // V visible, H hidden, per field F0, F1, ...
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("order");
    QTest::newRow("all visible") << "VVVV" << 4 << "F0 F1 F2 F3";
    QTest::newRow("hidden in the middle") << "VHVHV" << 3 << "F0 F2 F4 F3 F1";
    QTest::newRow("hidden last") << "VVH" << 2 << "F0 F1 F2";
    QTest::newRow("hidden first keeps row 0") << "HVVV" << 4 << "F0 F1 F2 F3";
    QTest::newRow("only the first visible") << "VHHH" << 1 << "F0 F3 F2 F1";
    QTest::newRow("nothing visible") << "HHH" << 1 << "F0 F2 F1";
    QTest::newRow("one field") << "V" << 1 << "F0";
}

void TestKXVGrid2::rows()
{
    QFETCH(QString, visibility);
    QFETCH(int, rows);
    QFETCH(QString, order);
    // Declared before the grid, so the grid is destroyed first, while its data source still
    // exists. The other tests keep the same order.
    OneTable t(namedFields(visibility), {namedRow(int(visibility.size()))});
    TKXVGrid2 grid;
    grid.resize(300, 200);
    grid.SetDataSource(&t.source);
    QVERIFY(grid.LinkActive());
    QCOMPARE(grid.LinkDataSet(), t.table.get());
    QCOMPARE(grid.rowCount(), rows);
    QCOMPARE(fieldOrder(t.table.get()), order);
    // Binding puts the current cell in the value column of the first row.
    QCOMPARE(grid.col(), 2);
    QCOMPARE(grid.SelectedFieldIndex(), 0);
    QCOMPARE(grid.SelectedField(), t.table->field(0));
}

void TestKXVGrid2::closingKeepsCheckBits()
{
    QList<FieldSpec> specs = namedFields(QStringLiteral("VVVV"));
    // A tag of -1 is what gives a field its button.
    specs[2].tag = -1;
    OneTable t(specs, {namedRow(4)});
    TKXVGrid2 grid;
    grid.resize(300, 200);
    grid.SetDataSource(&t.source);
    QVERIFY(grid.HasButton(2));
    QVERIFY(!grid.HasButton(1));
    grid.SetChecked(2, true);
    // Far beyond the four rows and the initial 1024 bits: setting a bit enlarges the store,
    // whether or not there is such a row.
    grid.SetChecked(1500, true);

    t.table->close();
    QVERIFY(!grid.LinkActive());
    // Without an open dataset one empty row remains; it selects no field, has no button and cannot
    // be selected.
    QCOMPARE(grid.rowCount(), 1);
    QCOMPARE(grid.SelectedFieldIndex(), -1);
    QCOMPARE(grid.SelectedField(), nullptr);
    for (int r = 0; r < 4; ++r) {
        QVERIFY(!grid.HasButton(r));
        QCOMPARE(grid.CellKindOf(r), TCellKind::ckText);
        QVERIFY(!grid.IsSelectable(2, r));
    }
    // The bits belong to the grid and not to the dataset, so closing must leave them, and opening
    // the table again must not reset them.
    QVERIFY(grid.GetChecked(2));

    t.table->open();
    QVERIFY(grid.LinkActive());
    QCOMPARE(grid.rowCount(), 4);
    QVERIFY(grid.GetChecked(2));
    QVERIFY(grid.GetChecked(1500));
    QVERIFY(!grid.GetChecked(1));
}

void TestKXVGrid2::checkBitRange_data()
{
    QTest::addColumn<int>("grow");  // SetChecked(grow, true) first, -1 for none
    QTest::addColumn<int>("read");
    QTest::addColumn<bool>("throws");
    QTest::addColumn<int>("size");
    QTest::newRow("first") << -1 << 0 << false << 1024;
    QTest::newRow("last of 1024") << -1 << 1023 << false << 1024;
    QTest::newRow("beyond 1024") << -1 << 1024 << true << 1024;
    QTest::newRow("negative") << -1 << -1 << true << 1024;
    // Growth is exact: setting bit 2000 gives 2001 bits, so 2001 is again the first index to
    // throw.
    QTest::newRow("grown by a set") << 2000 << 2000 << false << 2001;
    QTest::newRow("beyond the grown size") << 2000 << 2001 << true << 2001;
}

void TestKXVGrid2::checkBitRange()
{
    QFETCH(int, grow);
    QFETCH(int, read);
    QFETCH(bool, throws);
    QFETCH(int, size);
    TKXVGrid2 grid;
    if (grow >= 0)
        grid.SetChecked(grow, true);
    QCOMPARE(grid.CheckBitCount(), size);
    if (throws) {
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, grid.GetChecked(read));
    } else {
        // True just for the bit that was set. In the rows without growth, grow is -1 and the bit
        // read must be clear.
        QCOMPARE(grid.GetChecked(read), read == grow);
    }
    // Writing past the end enlarges the store, but a negative index is refused for writing as for
    // reading.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, grid.SetChecked(-1, true));
}

void TestKXVGrid2::manyFieldsGrowTheBits()
{
    // Six more than the 1024 bits a new grid starts with. The last field alone has a button, so
    // painting it needs the bit at index 1029.
    const int count = 1030;
    QList<FieldSpec> specs;
    QVariantList row;
    for (int i = 0; i < count; ++i) {
        specs.append({QStringLiteral("F%1").arg(i), TFieldType::ftInteger, 0, true, i == count - 1 ? -1 : 0});
        row << i;
    }
    OneTable t(specs, {row});
    TKXVGrid2 grid;
    grid.resize(300, 200);
    grid.SetDataSource(&t.source);
    QCOMPARE(grid.rowCount(), count);
    // Binding the dataset has already made room, one bit per row, before any bit was set.
    QCOMPARE(grid.CheckBitCount(), count);
    QCOMPARE(grid.GetChecked(count - 1), false);
    // Scrolls the last row into view; without this its button cell would not be painted, and its
    // bit not read.
    grid.setTopRow(count - 1);
    render(grid); // paints the last rows' button cells
}

void TestKXVGrid2::cellKindOfType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<TCellKind>("kind");
    using K = TCellKind;
    using F = TFieldType;
    // The text kinds include the unknown and the byte types; blobs and OLE types count as
    // pictures, both memo types as memo.
    const std::pair<F, K> table[] = {
        {F::ftUnknown, K::ckText},       {F::ftString, K::ckText},        {F::ftSmallint, K::ckInteger},
        {F::ftInteger, K::ckInteger},    {F::ftWord, K::ckInteger},       {F::ftBoolean, K::ckBoolean},
        {F::ftFloat, K::ckFloat},        {F::ftCurrency, K::ckFloat},     {F::ftBCD, K::ckFloat},
        {F::ftDate, K::ckDateTime},      {F::ftTime, K::ckDateTime},      {F::ftDateTime, K::ckDateTime},
        {F::ftBytes, K::ckText},         {F::ftVarBytes, K::ckText},      {F::ftAutoInc, K::ckInteger},
        {F::ftBlob, K::ckPicture},       {F::ftMemo, K::ckMemo},          {F::ftGraphic, K::ckPicture},
        {F::ftFmtMemo, K::ckMemo},       {F::ftParadoxOle, K::ckPicture}, {F::ftDBaseOle, K::ckPicture},
        {F::ftTypedBinary, K::ckPicture},
    };
    // Every member of the field type enumeration has exactly one row.
    std::vector<int> seen(kFieldTypeCount, 0);
    for (const auto &[type, kind] : table) {
        ++seen[size_t(type)];
        QTest::newRow(qPrintable(fieldTypeName(type))) << int(type) << kind;
    }
    // Guards the table itself: a field type added to the enumeration without a row here, or
    // entered twice, fails by number.
    for (int t = 0; t < kFieldTypeCount; ++t)
        QVERIFY2(seen[size_t(t)] == 1, qPrintable(QStringLiteral("field type %1 has %2 rows").arg(t).arg(seen[size_t(t)])));
}

void TestKXVGrid2::cellKindOfType()
{
    QFETCH(int, type);
    QFETCH(TCellKind, kind);
    // The leading :: reaches the free function, which the test method of the same name hides.
    QCOMPARE(::cellKindOfType(TFieldType(type)), kind);
}

void TestKXVGrid2::cellKindOfRows()
{
    GridStore db;
    // The store holds the category number alone in T; the name comes from CAT through the lookup
    // field added when T is opened.
    db.addTable(QStringLiteral("CAT"), {{QStringLiteral("ID"), TFieldType::ftInteger, 0}, {QStringLiteral("Name"), TFieldType::ftString, 20}},
                {{1, QStringLiteral("one")}});
    db.addTable(QStringLiteral("T"),
                {{QStringLiteral("Amount"), TFieldType::ftBCD, 0}, {QStringLiteral("CatID"), TFieldType::ftInteger, 0}},
                {{QVariant(1.5), 1}});
    auto cat = db.open(QStringLiteral("CAT"), {});
    // The lookup field points at this table. It is opened before the other one and so destroyed
    // after it.
    TTable *catTable = cat.get();
    // The third field has no column in the store. For the record here it follows CatID 1 to ID 1
    // and shows the Name "one".
    auto table = db.open(QStringLiteral("T"),
                         {{QStringLiteral("Amount"), TFieldType::ftBCD},
                          {QStringLiteral("CatID"), TFieldType::ftInteger},
                          {QStringLiteral("Cat"), TFieldType::ftString, -1, true, 0, [catTable](TField *f) {
                               f->setLookup(catTable, QStringLiteral("CatID"), QStringLiteral("ID"), QStringLiteral("Name"));
                           }}});
    TDataSource source(table.get());
    TKXVGrid2 grid;
    grid.resize(300, 200);
    QCOMPARE(grid.CellKindOf(0), TCellKind::ckText); // no dataset
    grid.SetDataSource(&source);
    QCOMPARE(grid.CellKindOf(0), TCellKind::ckFloat);
    QCOMPARE(grid.CellKindOf(1), TCellKind::ckInteger);
    // A lookup field goes by its own type, text, and not by the integer key it follows.
    QCOMPARE(grid.CellKindOf(2), TCellKind::ckText);
    QCOMPARE(grid.CellText(2, 2), QStringLiteral("one"));
    // Taking the source away must bring row 0 back from float to text, as in a grid never bound.
    grid.SetDataSource(nullptr);
    QCOMPARE(grid.CellKindOf(0), TCellKind::ckText);
}

// 1 to 32 are accepted. A value outside is dropped and not moved to the nearest limit: 33 leaves
// the 4 lines of a new grid.
void TestKXVGrid2::setMemoLines_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("expected");
    QTest::newRow("0 ignored") << 0 << 4;
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("12") << 12 << 12;
    QTest::newRow("32") << 32 << 32;
    QTest::newRow("33 ignored") << 33 << 4;
    QTest::newRow("-1 ignored") << -1 << 4;
}

void TestKXVGrid2::setMemoLines()
{
    QFETCH(int, lines);
    QFETCH(int, expected);
    OneTable t({{QStringLiteral("Name"), TFieldType::ftString, 10}, {QStringLiteral("Notes"), TFieldType::ftMemo, 1}},
               {{QStringLiteral("a"), QStringLiteral("memo")}});
    TKXVGrid2 grid;
    grid.resize(300, 200);
    grid.SetDataSource(&t.source);
    // A label change the grid is not told of shows whether a layout ran.
    t.table->field(0)->setDisplayLabel(QStringLiteral("A much longer label than before"));
    const int labelWidthBefore = grid.colWidth(1);
    grid.SetMemoLines(lines);
    QCOMPARE(grid.MemoLines(), expected);
    // The memo row is a whole number of default rows, so an ignored value still leaves it four
    // rows high.
    QCOMPARE(grid.rowHeight(1), grid.defaultRowHeight() * expected);
    // The wider label shows that a layout ran. It must do so for the ignored values too.
    QVERIFY(grid.colWidth(1) > labelWidthBefore);
}

void TestKXVGrid2::setMemoLinesInDesignMode()
{
    OneTable t({{QStringLiteral("Name"), TFieldType::ftString, 10}}, {{QStringLiteral("a")}});
    TKXVGrid2 grid;
    grid.resize(300, 200);
    grid.SetDataSource(&t.source);
    grid.setDesignMode(true);
    t.table->field(0)->setDisplayLabel(QStringLiteral("A much longer label than before"));
    const int labelWidthBefore = grid.colWidth(1);
    grid.SetMemoLines(8);
    // In design mode 8 is refused although it is within the range, and the unchanged label width
    // shows that no layout ran either.
    QCOMPARE(grid.MemoLines(), 4);
    QCOMPARE(grid.colWidth(1), labelWidthBefore);
}

// With the flat look LEDs cannot be switched off, just on.
void TestKXVGrid2::showLedsWithout3D_data()
{
    QTest::addColumn<bool>("ctl3D");
    QTest::addColumn<bool>("set");
    QTest::addColumn<bool>("expected");
    QTest::newRow("3D, off") << true << false << false;
    QTest::newRow("3D, on") << true << true << true;
    QTest::newRow("flat, off stays on") << false << false << true;
    QTest::newRow("flat, on") << false << true << true;
}

void TestKXVGrid2::showLedsWithout3D()
{
    QFETCH(bool, ctl3D);
    QFETCH(bool, set);
    QFETCH(bool, expected);
    TKXVGrid2 grid;
    // The look comes first, since it decides what SetShowLeds accepts. In the other order the flat
    // row that stays on would have been switched off already.
    grid.setCtl3D(ctl3D);
    grid.SetShowLeds(set);
    QCOMPARE(grid.ShowLeds(), expected);
    // A later change of the 3D look leaves the setting alone.
    grid.setCtl3D(!ctl3D);
    QCOMPARE(grid.ShowLeds(), expected);
}

void TestKXVGrid2::cellStyleColour_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<Tcellstyle>("style");
    QTest::addColumn<QColor>("expected");
    // White gives way to the button face under a raised or lowered style. Without a style white
    // stays, and another colour such as navy stays under a raised style too.
    QTest::newRow("white, raised") << vcl::clWhite() << Tcellstyle::csRaised << vcl::clBtnFace();
    QTest::newRow("white, lowered") << vcl::clWhite() << Tcellstyle::csLowered << vcl::clBtnFace();
    QTest::newRow("white, none") << vcl::clWhite() << Tcellstyle::csNone << vcl::clWhite();
    QTest::newRow("navy, raised") << vcl::clNavy() << Tcellstyle::csRaised << vcl::clNavy();
}

void TestKXVGrid2::cellStyleColour()
{
    QFETCH(QColor, colour);
    QFETCH(Tcellstyle, style);
    QFETCH(QColor, expected);
    TKXVGrid2 grid;
    // The colour goes in before the style; this order is the one covered here.
    grid.setColor(colour);
    grid.SetCellStyle(style);
    QCOMPARE(grid.CellStyle(), style);
    QCOMPARE(grid.color(), expected);
}

void TestKXVGrid2::rangesOfPaddingAndSpacing_data()
{
    QTest::addColumn<int>("padding");
    QTest::addColumn<int>("expectedPadding");
    QTest::addColumn<int>("spacing");
    QTest::addColumn<int>("expectedSpacing");
    // The ranges differ: padding runs from 0 to 32, spacing from -1 to 32. Values outside leave
    // the 1 that a new grid has.
    QTest::newRow("lowest") << 0 << 0 << -1 << -1;
    QTest::newRow("highest") << 32 << 32 << 32 << 32;
    QTest::newRow("below") << -1 << 1 << -2 << 1;
    QTest::newRow("above") << 33 << 1 << 33 << 1;
}

void TestKXVGrid2::rangesOfPaddingAndSpacing()
{
    QFETCH(int, padding);
    QFETCH(int, expectedPadding);
    QFETCH(int, spacing);
    QFETCH(int, expectedSpacing);
    OneTable t(namedFields(QStringLiteral("VV")), {namedRow(2)});
    TKXVGrid2 grid;
    grid.resize(300, 200);
    grid.SetDataSource(&t.source);
    t.table->field(0)->setDisplayLabel(QStringLiteral("A much longer label than before"));
    int before = grid.colWidth(1);
    grid.SetCellPadding(padding);
    QCOMPARE(grid.CellPadding(), expectedPadding);
    QVERIFY(grid.colWidth(1) != before); // laid out again, also when ignored
    t.table->field(0)->setDisplayLabel(QStringLiteral("x"));
    // Read after the new label but before the call, so a change of width can come from the call
    // alone. The short label makes the column narrower this time, since the first half has already
    // widened it.
    before = grid.colWidth(1);
    grid.SetCellSpacing(spacing);
    QCOMPARE(grid.CellSpacing(), expectedSpacing);
    QVERIFY(grid.colWidth(1) != before);
}

void TestKXVGrid2::draggingRowFiveToTwo()
{
    OneTable t(namedFields(QStringLiteral("VVVVVVV")), {namedRow(7)});
    TKXVGrid2 grid;
    grid.resize(300, 300);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    grid.SetDataSource(&t.source);
    // The bits are chosen to tell an exchange from a shift. If the bits moved along with the rows,
    // row 4 would end up set and row 5 clear; the checks below expect the reverse.
    grid.SetChecked(2, true);
    grid.SetChecked(3, true);
    grid.SetChecked(5, false);
    grid.SetChecked(6, true);

    // The drag starts in column 0, and the press alone puts the grid into the row-moving state.
    const TRect from = grid.cellRect(0, 5);
    const TRect to = grid.cellRect(0, 2);
    QTest::mousePress(grid.viewport(), Qt::LeftButton, {}, QPoint(from.left + 2, from.top + 2));
    QCOMPARE(grid.gridState(), TGridState::gsRowMoving);
    // The target is the row under the release; no move event is sent in between.
    QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, QPoint(to.left + 2, to.top + 2));

    // F5 is taken out and put in front of F2, and F2 to F4 move down by one. The dataset's own
    // field order changes, not just the display.
    QCOMPARE(fieldOrder(t.table.get()), QStringLiteral("F0 F1 F5 F2 F3 F4 F6"));
    QCOMPARE(grid.GetChecked(2), false); // exchanged with row 5
    QCOMPARE(grid.GetChecked(5), true);
    QCOMPARE(grid.GetChecked(3), true);  // rows between keep their bits
    QCOMPARE(grid.GetChecked(4), false);
    QCOMPARE(grid.GetChecked(6), true);
    QCOMPARE(grid.CellText(1, 2), QStringLiteral("F5"));
    QCOMPARE(grid.EditorMode(), false);
}

void TestKXVGrid2::dataChangeRepaintsWithoutLayout()
{
    OneTable t(namedFields(QStringLiteral("VV")), {namedRow(2), {QStringLiteral("w0"), QStringLiteral("w1")}});
    TKXVGrid2 grid;
    grid.resize(300, 200);
    grid.SetDataSource(&t.source);
    t.table->field(0)->setDisplayLabel(QStringLiteral("A much longer label than before"));
    const int labelWidth = grid.colWidth(1);
    // Going to the second record must bring new values into the cells while the old label width
    // stays, the sign that rows and columns were not laid out again.
    t.table->next();
    QCOMPARE(grid.CellText(2, 0), QStringLiteral("w0"));
    QCOMPARE(grid.colWidth(1), labelWidth);
}

// ---- layout ------------------------------------------------------------------

void TestKXVGrid2::layout_data()
{
    QTest::addColumn<int>("spacing");
    QTest::addColumn<int>("padding");
    QTest::addColumn<bool>("numbered");
    // All 18 combinations. A spacing of -1 is included because it makes the gaps between the
    // columns give width back.
    for (int spacing = -1; spacing <= 1; ++spacing)
        for (int padding = 0; padding <= 2; ++padding)
            for (bool numbered : {false, true})
                QTest::addRow("spacing %d padding %d%s", spacing, padding, numbered ? " numbered" : "")
                    << spacing << padding << numbered;
}

void TestKXVGrid2::layout()
{
    QFETCH(int, spacing);
    QFETCH(int, padding);
    QFETCH(bool, numbered);
    QList<FieldSpec> specs = {{QStringLiteral("Name"), TFieldType::ftString, 10},
                              {QStringLiteral("Flag"), TFieldType::ftBoolean, 0, true, -1},
                              {QStringLiteral("Size"), TFieldType::ftInteger}};
    // Longer than the other two labels, so it decides the width of the label column.
    specs[2].tweak = [](TField *f) { f->setDisplayLabel(QStringLiteral("The widest label")); };
    OneTable t(specs, {{QStringLiteral("a"), true, 3}});
    TKXVGrid2 grid;
    // Without a border the client width is that of the widget, less a scroll bar if one shows.
    grid.setBorderStyle(TBorderStyle::bsNone);
    grid.resize(400, 300);
    grid.SetDataSource(&t.source);
    grid.SetCellSpacing(spacing);
    grid.SetCellPadding(padding);
    grid.SetNumbered(numbered);

    const QFontMetrics fm(grid.font());
    // One pixel more than the text with its padding above and below: a font 15 high and padding 2
    // give 20.
    const int rowHeight = fm.height() + 2 * padding + 1;
    // Numbers get room for three digits whatever the number of rows; without them the column is as
    // wide as a scroll bar.
    const int col0 = numbered ? fm.horizontalAdvance(QStringLiteral("888")) + 2 * padding : grid.scrollBarWidth();
    const int col1 = 2 * padding + fm.horizontalAdvance(QStringLiteral("The widest label")) + 4;
    const int width = grid.clientWidth();
    QCOMPARE(grid.defaultRowHeight(), rowHeight);
    for (int r = 0; r < 3; ++r)
        QCOMPARE(grid.rowHeight(r), rowHeight);
    QCOMPARE(grid.colWidth(0), col0);
    QCOMPARE(grid.colWidth(1), col1);
    QCOMPARE(grid.colWidth(3), rowHeight); // square buttons
    // The value column takes what is left. With a client width of 400, columns of 14, 104 and 20,
    // and spacing 1, that is 400 - 14 - 104 - 20 - 3 - 3 = 256; with spacing -1 it is 262. The
    // last 3 is taken off at every spacing.
    QCOMPARE(grid.colWidth(2), width - col0 - col1 - rowHeight - 3 * spacing - 3);
    QCOMPARE(grid.col(), 2);
}

void TestKXVGrid2::noButtonNoButtonColumn()
{
    OneTable t(namedFields(QStringLiteral("VV")), {namedRow(2)});
    TKXVGrid2 grid;
    grid.resize(300, 200);
    grid.SetDataSource(&t.source);
    // Without a field that has a button the column shrinks to nothing, yet the line beside it
    // still counts in the sum below.
    QCOMPARE(grid.colWidth(3), 0);
    QCOMPARE(grid.colWidth(0) + grid.colWidth(1) + grid.colWidth(2) + grid.colWidth(3),
             grid.clientWidth() - 3 * grid.gridLineWidth() - 3);
}

void TestKXVGrid2::numberedToggle()
{
    OneTable t(namedFields(QStringLiteral("VVV")), {namedRow(3)});
    TKXVGrid2 grid;
    grid.resize(300, 200);
    grid.SetDataSource(&t.source);
    const int plain0 = grid.colWidth(0);
    const int plain2 = grid.colWidth(2);
    QCOMPARE(plain0, grid.scrollBarWidth());
    QCOMPARE(grid.CellText(0, 1), QString());
    grid.SetNumbered(true);
    const int numbered0 = QFontMetrics(grid.font()).horizontalAdvance(QStringLiteral("888")) + 2 * grid.CellPadding();
    QCOMPARE(grid.colWidth(0), numbered0);
    // What column 0 gains the value column loses: from 16 and 200, a number column of 26 leaves
    // 190.
    QCOMPARE(grid.colWidth(2), plain2 + plain0 - numbered0);
    // Numbering starts at 0, as the row index does.
    QCOMPARE(grid.CellText(0, 0), QStringLiteral("0"));
    QCOMPARE(grid.CellText(0, 1), QStringLiteral("1"));
    grid.SetNumbered(false);
    QCOMPARE(grid.colWidth(0), plain0);
    // Switching back must restore both widths exactly, with no pixel lost on the way.
    QCOMPARE(grid.colWidth(2), plain2);
}

void TestKXVGrid2::memoAndPictureRows()
{
    OneTable t({{QStringLiteral("Name"), TFieldType::ftString, 10},
                {QStringLiteral("Notes"), TFieldType::ftMemo, 1},
                {QStringLiteral("Pic"), TFieldType::ftGraphic, 0}},
               {{QStringLiteral("a"), QStringLiteral("memo"), QVariant()}});
    TKXVGrid2 grid;
    QFont big = grid.font();
    // Makes a default row clearly higher than 16, so a picture row that followed the font could
    // not pass as 16.
    big.setPixelSize(30);
    grid.setFont(big);
    grid.resize(300, 400);
    grid.SetDataSource(&t.source);
    const int rowHeight = QFontMetrics(big).height() + 2 * grid.CellPadding() + 1;
    QCOMPARE(grid.rowHeight(0), rowHeight);
    QCOMPARE(grid.rowHeight(1), rowHeight * 4);
    QCOMPARE(grid.rowHeight(2), 16); // whatever the font
    grid.setDesignMode(true);
    // Called directly so that the heights read next are those of design mode, where memo and
    // picture rows are as high as the others.
    grid.UpdateLayout(grid.clientWidth());
    QCOMPARE(grid.rowHeight(1), rowHeight);
    QCOMPARE(grid.rowHeight(2), rowHeight);
}

void TestKXVGrid2::noDatasetKeepsWidths()
{
    TKXVGrid2 grid;
    // Widths that no layout would come to, 270 in all.
    const int widths[4] = {14, 64, 174, 18};
    for (int c = 0; c < 4; ++c)
        grid.setColWidth(c, widths[c]);
    grid.resize(500, 300);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    // Narrower than the columns together. With no dataset neither a resize nor the setters after
    // it may touch the widths.
    grid.resize(200, 100);
    grid.SetCellPadding(3);
    grid.SetNumbered(true);
    for (int c = 0; c < 4; ++c)
        QCOMPARE(grid.colWidth(c), widths[c]);
}

void TestKXVGrid2::everySizeLaysOutAndEnds()
{
    // Rows of every height kind and long labels, so that at many sizes one scroll bar
    // brings or takes the other, and the width the layout was made for changes under it.
    QList<FieldSpec> specs;
    QVariantList row;
    for (int i = 0; i < 14; ++i) {
        // Rows 1, 5, 9 and 13 are memos, four lines high each. The labels grow from 3 to 29
        // letters, so the label column alone is wider than many of the windows tried.
        const bool memo = i % 4 == 1;
        specs.append({QStringLiteral("F%1").arg(i), memo ? TFieldType::ftMemo : TFieldType::ftString, memo ? 1 : 20,
                      true, 0, [i](TField *f) { f->setDisplayLabel(QString(3 + 2 * i, QLatin1Char('W'))); }});
        row << (memo ? QStringLiteral("line\nline\nline") : QStringLiteral("v%1").arg(i));
    }
    OneTable t(specs, {row});
    TKXVGrid2 grid;
    grid.SetDataSource(&t.source);
    grid.resize(300, 200);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    // A nested layout for a width the scroll bars changed would recurse without end at
    // some of these sizes.
    const auto settles = [&grid](int w, int h) {
        grid.resize(w, h);
        // Lets queued resize and scroll bar events arrive, so that the widths are read after
        // everything has settled.
        QCoreApplication::processEvents();
        // Laid out for the width it has now, whatever the bars did meanwhile.
        const int used = grid.colWidth(0) + grid.colWidth(1) + grid.colWidth(2) + grid.colWidth(3);
        // When the window is too narrow for the other three columns, they may stick out, but the
        // value column may then add no more than one pixel.
        return used <= std::max(grid.clientWidth(), grid.colWidth(0) + grid.colWidth(1) + grid.colWidth(3) + 1);
    };
    // Each width up to 120 is tried, where the columns do not fit, and every third one beyond. The
    // second pair of loops does the same along the height, where the vertical bar comes and goes.
    for (int h : {1, 2, 17, 40, 95, 160, 281, 420})
        for (int w = 1; w <= 640; w += (w < 120 ? 1 : 3))
            QVERIFY2(settles(w, h), qPrintable(QStringLiteral("%1 × %2").arg(w).arg(h)));
    for (int w : {1, 9, 80, 150, 300, 567})
        for (int h = 1; h <= 500; h += (h < 100 ? 1 : 4))
            QVERIFY2(settles(w, h), qPrintable(QStringLiteral("%1 × %2").arg(w).arg(h)));
    // Back to a roomy size, the value column takes what the others leave.
    grid.resize(567, 281);
    // After all those narrow sizes the value column must not be stuck at its smallest width.
    QVERIFY(grid.colWidth(2) > 100);
}

// ---- texts -------------------------------------------------------------------

void TestKXVGrid2::valueText_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("currency");
    QTest::addColumn<QString>("expected");
    const int F = int(TFieldType::ftFloat);
    QTest::newRow("float general") << F << QVariant(1234.5) << "" << false << "1234.5";
    QTest::newRow("float pattern") << F << QVariant(1234.5) << "#,##0.00" << false << "1,234.50";
    // Rounds to the places of the pattern: -2.26 becomes -2.3.
    QTest::newRow("float negative") << F << QVariant(-2.26) << "0.0" << false << "-2.3";
    // The sections stand for positive, negative and zero. The negative one brings its own marks,
    // so -3 shows its brackets and no minus sign.
    QTest::newRow("float sections") << F << QVariant(-3.0) << "0.00;(0.00);zero" << false << "(3.00)";
    QTest::newRow("float zero section") << F << QVariant(0.0) << "0.00;(0.00);zero" << false << "zero";
    // The # drops a zero that is not needed, in front of the point as well, so 0.5 shows as ".5".
    QTest::newRow("float optional digits") << F << QVariant(0.5) << "#.##" << false << ".5";
    QTest::newRow("float quoted text") << F << QVariant(7.0) << "0 'kg'" << false << "7 kg";
    // An empty float is formatted as 0, whereas an empty integer, further down, shows no text.
    QTest::newRow("float empty is zero") << F << QVariant() << "0.00" << false << "0.00";
    QTest::newRow("currency") << F << QVariant(1234.5) << "" << true << "$1,234.50";
    QTest::newRow("currency negative") << F << QVariant(-2.0) << "" << true << "($2.00)";
    QTest::newRow("integer ignores format") << int(TFieldType::ftInteger) << QVariant(1234) << "0.00" << false << "1234";
    QTest::newRow("integer empty") << int(TFieldType::ftInteger) << QVariant() << "" << false << "";
    // Minutes are nn, since mm is the month: 5 March reads 05/03 and seven past reads 07.
    QTest::newRow("date-time pattern") << int(TFieldType::ftDateTime)
                                       << QVariant(QDateTime(QDate(2001, 3, 5), QTime(14, 7, 9)))
                                       << "dd/mm/yyyy hh:nn:ss" << false << "05/03/2001 14:07:09";
    QTest::newRow("date names") << int(TFieldType::ftDate) << QVariant(QDate(2001, 3, 5)) << "dddd d mmmm yy"
                                << false << "Monday 5 March 01";
    // With no pattern the expected text comes from formatDateTimeC itself, so this row checks that
    // the grid takes that route, not how the text looks.
    QTest::newRow("date-time c") << int(TFieldType::ftDateTime)
                                 << QVariant(QDateTime(QDate(2001, 3, 5), QTime(14, 7, 9))) << "" << false
                                 << formatDateTimeC(QDateTime(QDate(2001, 3, 5), QTime(14, 7, 9)));
    QTest::newRow("date at midnight") << int(TFieldType::ftDate) << QVariant(QDate(2001, 3, 5)) << "" << false
                                      << formatDateTimeC(QDateTime(QDate(2001, 3, 5), QTime(0, 0)));
    // An empty date counts as day zero, 30 December 1899, and is shown as such, not left blank.
    QTest::newRow("empty date is the base date") << int(TFieldType::ftDate) << QVariant() << "" << false
                                                 << formatDateTimeC(QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    QTest::newRow("boolean true") << int(TFieldType::ftBoolean) << QVariant(true) << "" << false << "Yes";
    QTest::newRow("boolean false") << int(TFieldType::ftBoolean) << QVariant(false) << "" << false << "No";
    QTest::newRow("memo whole text") << int(TFieldType::ftMemo) << QVariant("line one\nline two") << "" << false
                                     << "line one\nline two";
    QTest::newRow("picture") << int(TFieldType::ftGraphic) << QVariant(pngOf(4, 4, Qt::red, false)) << "" << false << "";
    QTest::newRow("string") << int(TFieldType::ftString) << QVariant("text") << "" << false << "text";
}

void TestKXVGrid2::valueText()
{
    QFETCH(int, type);
    QFETCH(QVariant, value);
    QFETCH(QString, format);
    QFETCH(bool, currency);
    QFETCH(QString, expected);
    const TFieldType t = TFieldType(type);
    // Strings get 20 characters and memos a size of 1; the remaining types take none.
    FieldSpec def{QStringLiteral("V"), t, t == TFieldType::ftString ? 20 : (t == TFieldType::ftMemo ? 1 : 0)};
    // All three settings are made for every type, so the rows also show which types ignore them:
    // an integer its format, a number the Yes and No texts.
    def.tweak = [&](TField *f) {
        f->setDisplayFormat(format);
        f->setCurrency(currency);
        f->setDisplayValues(QStringLiteral("Yes;No"));
    };
    OneTable table({def}, {{value}});
    TKXVGrid2 grid;
    grid.SetDataSource(&table.source);
    QCOMPARE(grid.ValueText(0), expected);
    // The value column must show the same text that ValueText gives for the row.
    QCOMPARE(grid.CellText(2, 0), expected);
}

void TestKXVGrid2::cellTexts()
{
    QList<FieldSpec> specs = namedFields(QStringLiteral("VV"));
    specs[1].tweak = [](TField *f) { f->setDisplayLabel(QStringLiteral("Second")); };
    OneTable t(specs, {namedRow(2)});
    TKXVGrid2 grid;
    QCOMPARE(grid.CellText(1, 0), QString()); // no dataset
    grid.SetDataSource(&t.source);
    QCOMPARE(grid.CellText(0, 0), QString());
    // A field without a display label shows its own name.
    QCOMPARE(grid.CellText(1, 0), QStringLiteral("F0"));
    QCOMPARE(grid.CellText(1, 1), QStringLiteral("Second"));
    QCOMPARE(grid.CellText(2, 1), QStringLiteral("v1"));
    // The button column exists as a cell but has no text.
    QCOMPARE(grid.CellText(3, 1), QString());
    QCOMPARE(grid.CellText(1, 7), QString()); // no such row
}

// ---- painting ----------------------------------------------------------------

void TestKXVGrid2::noDatasetPaintsBackgroundOnly()
{
    TKXVGrid2 grid;
    grid.setBorderStyle(TBorderStyle::bsNone);
    // Differs from the button face a new grid has, so the pixels show that the colour set is the
    // one painted.
    grid.setColor(vcl::clWhite());
    grid.resize(200, 100);
    const QImage image = render(grid);
    const TRect cell = grid.cellRect(2, 0); // (1, 0) is the current cell, highlighted
    for (int y = cell.top; y < cell.bottom; ++y)
        for (int x = cell.left; x < cell.right; ++x)
            QCOMPARE(pixel(image, x, y), rgb(vcl::clWhite()));
}

void TestKXVGrid2::ledsCentred_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("ctl3D");
    QTest::addColumn<bool>("leds");
    QTest::newRow("unchecked") << false << true << true;
    QTest::newRow("checked") << true << true << true;
    QTest::newRow("checked, no LEDs") << true << true << false;
    QTest::newRow("unchecked, no LEDs") << false << true << false;
    QTest::newRow("flat, checked") << true << false << true;
    QTest::newRow("flat, unchecked") << false << false << true;
}

void TestKXVGrid2::ledsCentred()
{
    QFETCH(bool, checked);
    QFETCH(bool, ctl3D);
    QFETCH(bool, leds);
    QList<FieldSpec> specs = namedFields(QStringLiteral("VVV"));
    // One button, in the middle row, leaves row 0 for comparison at the end.
    specs[1].tag = -1;
    OneTable t(specs, {namedRow(3)});
    TKXVGrid2 grid;
    grid.setBorderStyle(TBorderStyle::bsNone);
    grid.setCtl3D(ctl3D);
    grid.resize(300, 200);
    grid.SetDataSource(&t.source);
    grid.SetShowLeds(leds);
    grid.SetChecked(1, checked);
    const QImage image = render(grid);

    const TRect cell = grid.cellRect(3, 1);
    const QImage led = ledImage(checked ? TLedImage::On : TLedImage::Off);
    // The LED's left edge when centred: in a cell from 270 to 286 the 8 pixels start at (270 + 286
    // - 8) / 2 = 274, with 4 free on either side.
    const int x0 = (cell.left + cell.right - led.width()) / 2;
    const int y0 = (cell.top + cell.bottom - led.height()) / 2;
    for (int y = 0; y < led.height(); ++y) {
        for (int x = 0; x < led.width(); ++x) {
            const QColor src = led.pixelColor(x, y);
            // The transparent corners show whatever lies beneath them and say nothing about the
            // LED.
            if (src.alpha() == 0)
                continue;
            // With LEDs off, each place the LED would cover must show the plain background, so a
            // leftover pixel fails.
            if (leds)
                QCOMPARE(pixel(image, x0 + x, y0 + y), rgb(src));
            else
                QCOMPARE(pixel(image, x0 + x, y0 + y), rgb(grid.color()));
        }
    }
    // The button frame one pixel inside the cell: lowered when checked.
    const TRect frame = TKXVGrid2::InflatedRect(cell, -1);
    // Named after an unchecked button: light is the top and left edge, dark the bottom and right.
    // A checked button looks pressed, so the two colours change places.
    const QColor light = checked ? vcl::clBtnShadow() : vcl::clWindow();
    const QColor dark = checked ? vcl::clWindow() : vcl::clBtnShadow();
    const QColor topLeft = pixel(image, frame.left, frame.top + 1);
    // The frame is one pixel smaller than the cell on each side, so its bottom and right lines
    // fall on the last pixels inside the cell.
    const QColor bottom = pixel(image, frame.left + 2, frame.bottom);
    if (ctl3D) {
        QCOMPARE(topLeft, rgb(light));
        QCOMPARE(bottom, rgb(dark));
        QCOMPARE(pixel(image, frame.right, frame.top + 1), rgb(dark));
    } else {
        // The flat look draws no frame, so the same point shows the background.
        QCOMPARE(topLeft, rgb(grid.color()));
    }
    // A row without a button keeps the background.
    const TRect plain = grid.cellRect(3, 0);
    QCOMPARE(pixel(image, (plain.left + plain.right) / 2, (plain.top + plain.bottom) / 2), rgb(grid.color()));
}

void TestKXVGrid2::cellStyleFrames_data()
{
    QTest::addColumn<Tcellstyle>("style");
    QTest::addColumn<int>("col");
    QTest::newRow("raised label") << Tcellstyle::csRaised << 1;
    QTest::newRow("lowered value") << Tcellstyle::csLowered << 2;
    QTest::newRow("raised, no button") << Tcellstyle::csRaised << 3;
}

void TestKXVGrid2::cellStyleFrames()
{
    QFETCH(Tcellstyle, style);
    QFETCH(int, col);
    QList<FieldSpec> specs = namedFields(QStringLiteral("VVV"));
    specs[2].tag = -1; // a button column exists; row 1 has no button
    OneTable t(specs, {namedRow(3)});
    TKXVGrid2 grid;
    grid.setBorderStyle(TBorderStyle::bsNone);
    grid.resize(300, 200);
    grid.SetDataSource(&t.source);
    grid.SetCellStyle(style);
    // Moves the current cell off row 1, so that no selection colour covers the edges measured
    // there.
    grid.setRow(2);
    const QImage image = render(grid);
    const TRect r = grid.cellRect(col, 1);
    const bool raised = style == Tcellstyle::csRaised;
    // A raised cell is light at the top and left and dark at the bottom and right; a lowered one
    // the other way round.
    const QColor light = raised ? vcl::clWindow() : vcl::clBtnShadow();
    const QColor dark = raised ? vcl::clBtnShadow() : vcl::clWindow();
    QCOMPARE(pixel(image, r.left, r.top), rgb(light));
    QCOMPARE(pixel(image, r.left, r.top + 3), rgb(light));
    QCOMPARE(pixel(image, r.right - 1, r.top), rgb(light));
    // Right and bottom are exclusive in a cell's rectangle, so these two lines lie one pixel
    // outside it, on the grid lines.
    QCOMPARE(pixel(image, r.left, r.bottom), rgb(dark));       // the polyline's start ends dark
    QCOMPARE(pixel(image, r.left + 3, r.bottom), rgb(dark));
    QCOMPARE(pixel(image, r.right, r.top + 1), rgb(dark));
    QCOMPARE(pixel(image, r.right, r.top), rgb(grid.gridLineColor())); // last point not painted

    // Column 0 never gets the frame; with the 3D look off no cell does.
    const TRect fixed = grid.cellRect(0, 1);
    QVERIFY(pixel(image, fixed.left + 3, fixed.top) != rgb(light) || light == vcl::clBtnHighlight());
    grid.setCtl3D(false);
    const QImage flat = render(grid);
    // Where the frame was, the cell's own background must show: the input colour in the value
    // column, the grid's colour in the others.
    QCOMPARE(pixel(flat, r.left, r.top + 3), rgb(col == 2 ? grid.InpBGColor() : grid.color()));
}

void TestKXVGrid2::rightTextLosesItsBeginning()
{
    const QString text = QStringLiteral("A value far too long for the narrow value column of this grid - END");
    OneTable t({{QStringLiteral("Name"), TFieldType::ftString, 100}}, {{text}});
    TKXVGrid2 grid;
    grid.setBorderStyle(TBorderStyle::bsNone);
    grid.setFont(crispFont());
    grid.resize(220, 100);
    grid.SetDataSource(&t.source);
    grid.SetCellPadding(2);
    grid.SetInpDefColor(vcl::clNavy());
    const QImage image = render(grid);
    const TRect cell = grid.cellRect(2, 0);
    // A precondition: if the text fitted, cutting it at the beginning could not be told from
    // cutting it at the end.
    QVERIFY(QFontMetrics(grid.font()).horizontalAdvance(text) > cell.width());
    const QImage expected = rightTextImage(cell, text, grid.font(), vcl::clNavy(), grid.InpBGColor(), 2);
    // Compares the whole cell, so background, padding and colour are checked along with the place
    // of the text.
    QCOMPARE(image.copy(cell.toQRect()), expected);
}

void TestKXVGrid2::numberColours_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("background");
    QTest::newRow("negative") << -5 << false << vcl::clRed() << vcl::clYellow();
    // Zero takes the colour of positive numbers.
    QTest::newRow("zero") << 0 << false << QColor(Qt::blue) << vcl::clYellow();
    QTest::newRow("positive") << 7 << false << QColor(Qt::blue) << vcl::clYellow();
    // Selection wins over the sign: a negative number in the focused cell takes the selection
    // colours, not red on yellow.
    QTest::newRow("selected with focus") << -5 << true << QColor(Qt::green) << vcl::clNavy();
}

void TestKXVGrid2::numberColours()
{
    QFETCH(int, value);
    QFETCH(bool, focused);
    QFETCH(QColor, text);
    QFETCH(QColor, background);
    OneTable t({{QStringLiteral("N"), TFieldType::ftInteger}}, {{value}});
    // The grid sits in a window that owns and deletes it, as it needs one to gain or lose the
    // focus. The table is declared earlier and outlives both.
    QWidget window;
    auto *grid = new TKXVGrid2(&window);
    grid->setBorderStyle(TBorderStyle::bsNone);
    grid->setFont(crispFont());
    grid->resize(220, 100);
    grid->SetDataSource(&t.source);
    grid->SetInpBGColor(vcl::clYellow());
    grid->SetInpNegColor(vcl::clRed());
    grid->SetInpPosColor(QColor(Qt::blue));
    grid->SetSelFontColor(QColor(Qt::green));
    grid->SetSelBrushColor(vcl::clNavy());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (focused)
        grid->setFocus();
    else
        grid->clearFocus();
    // Makes sure the focus is as the row wants it; otherwise the colours below would be checked
    // for the wrong case.
    QCOMPARE(grid->isActiveControl(), focused);
    const QImage image = render(*grid);
    const TRect cell = grid->cellRect(2, 0);
    const QImage expected = rightTextImage(cell, grid->ValueText(0), grid->font(), text, background, 1);
    // The focus rectangle sits on the cell's outermost pixels: compare inside it.
    const QRect inner = cell.toQRect().adjusted(1, 1, -1, -1);
    // The expected image starts at the cell's corner, the rendered one at the viewport's, so the
    // inner rectangle is shifted back by the cell's position.
    QCOMPARE(image.copy(inner), expected.copy(inner.translated(-cell.left, -cell.top)));
}

void TestKXVGrid2::memoAndPictureNeverSelected()
{
    OneTable t({{QStringLiteral("Notes"), TFieldType::ftMemo, 1}, {QStringLiteral("Pic"), TFieldType::ftGraphic, 0}},
               {{QStringLiteral("memo text"), QVariant()}});
    QWidget window;
    auto *grid = new TKXVGrid2(&window);
    grid->setBorderStyle(TBorderStyle::bsNone);
    grid->resize(300, 200);
    grid->SetDataSource(&t.source);
    grid->SetInpBGColor(vcl::clYellow());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    grid->setFocus();
    for (int row : {0, 1}) {
        grid->setRow(row);
        // The row does become the current one. Only its painting differs from that of other kinds:
        // no selection colour fills the cell.
        QCOMPARE(grid->row(), row);
        const QImage image = render(*grid);
        const TRect cell = grid->cellRect(2, row);
        // A point near the upper right corner, where the plain input background must show.
        QCOMPARE(pixel(image, cell.right - 2, cell.top + 1), rgb(vcl::clYellow()));
        // The outermost pixels are left out and the rest of the cell is searched for the selection
        // colour.
        QVERIFY(!hasColour(image, cell.inflated(-1), grid->SelBrushColor()));
    }
}

void TestKXVGrid2::pictureBox()
{
    OneTable t({{QStringLiteral("Name"), TFieldType::ftString, 10}, {QStringLiteral("Pic"), TFieldType::ftGraphic, 0}},
               {{QStringLiteral("a"), pngOf(200, 100, Qt::green, true)}});
    TKXVGrid2 grid;
    grid.setBorderStyle(TBorderStyle::bsNone);
    grid.resize(300, 200);
    grid.SetDataSource(&t.source);
    const QImage image = render(grid);
    const TRect c = grid.cellRect(2, 1);
    // The distances below are worked out for this height: a picture row is 16, and less 2 at the
    // top and bottom the box is 12 high.
    QCOMPARE(c.height(), 16);
    const int rt = c.right;
    // R is 12 pixels high, so the box is 24 wide: frame x = Rt-23 .. Rt-3.
    QCOMPARE(pixel(image, rt - 23, c.top + 3), rgb(vcl::clBtnShadow()));  // lowered: dark top-left
    QCOMPARE(pixel(image, rt - 23, c.bottom - 3), rgb(vcl::clWindow()));  // ... ends light
    QCOMPARE(pixel(image, rt - 4, c.top + 3), rgb(vcl::clBtnShadow()));
    QCOMPARE(pixel(image, rt - 3, c.top + 4), rgb(vcl::clWindow()));
    QCOMPARE(pixel(image, rt - 24, c.top + 8), rgb(grid.InpBGColor()));   // left of the box
    // The picture fills (Rt-22, T+4, Rt-4, B-4).
    QCOMPARE(pixel(image, rt - 22, c.top + 4), rgb(Qt::green));
    // The last pixel of the picture, which is 18 wide and 8 high here. Green also shows that the
    // eight header bytes in front of the data were skipped, since the picture was stored with
    // them.
    QCOMPARE(pixel(image, rt - 5, c.bottom - 5), rgb(Qt::green));
    QCOMPARE(pixel(image, rt - 22, c.top + 3), rgb(vcl::clBtnShadow()));
    // One pixel further right the picture must have ended, as its right edge is exclusive.
    QVERIFY(pixel(image, rt - 4, c.bottom - 5) != rgb(Qt::green));
}

void TestKXVGrid2::emptyPicture()
{
    OneTable t({{QStringLiteral("Name"), TFieldType::ftString, 10}, {QStringLiteral("Pic"), TFieldType::ftGraphic, 0}},
               {{QStringLiteral("a"), QVariant()}});
    TKXVGrid2 grid;
    grid.setBorderStyle(TBorderStyle::bsNone);
    grid.setFont(crispFont());
    grid.resize(300, 200);
    grid.SetDataSource(&t.source);
    grid.setCtl3D(false);
    const QImage image = render(grid);
    const TRect c = grid.cellRect(2, 1);
    QImage expected = rightTextImage(c, QStringLiteral("(Empty)"), grid.font(), grid.InpDefColor(), grid.InpBGColor(), 1);
    // Flat look: an outline two pixels inside, drawn over the text in the pen's colour.
    {
        QPainter p(&expected);
        const QColor pen = vcl::clWindowText();
        // Two pixels free on each side: for a cell 16 high the outline runs from row 2 to row 13.
        // QRect's right and bottom are the last pixels inside it, so the four lines need no
        // correction.
        const QRect frame(2, 2, c.width() - 4, c.height() - 4);
        p.fillRect(QRect(frame.left(), frame.top(), frame.width(), 1), pen);
        p.fillRect(QRect(frame.left(), frame.bottom(), frame.width(), 1), pen);
        p.fillRect(QRect(frame.left(), frame.top(), 1, frame.height()), pen);
        p.fillRect(QRect(frame.right(), frame.top(), 1, frame.height()), pen);
    }
    QCOMPARE(image.copy(c.toQRect()), expected);
}

void TestKXVGrid2::hiddenFirstFieldPaintsEmpty()
{
    OneTable t(namedFields(QStringLiteral("HV")), {namedRow(2)});
    TKXVGrid2 grid;
    grid.setBorderStyle(TBorderStyle::bsNone);
    grid.resize(300, 200);
    grid.SetDataSource(&t.source);
    grid.SetInpBGColor(vcl::clYellow());
    // The hidden first field keeps its row, but neither its name nor its value may appear in it.
    QCOMPARE(grid.CellText(1, 0), QString());
    QCOMPARE(grid.CellText(2, 0), QString());
    const QImage image = render(grid);
    const TRect value = grid.cellRect(2, 0);
    for (int y = value.top; y < value.bottom; ++y)
        for (int x = value.left; x < value.right; ++x)
            QCOMPARE(pixel(image, x, y), rgb(vcl::clYellow()));
    const TRect label = grid.cellRect(1, 0);
    QVERIFY(!hasColour(image, label, vcl::clWindowText()));
    // The counter-check: the visible row below does have text, so the empty label above is not due
    // to a rendering that drew none.
    QVERIFY(hasColour(image, grid.cellRect(1, 1), grid.fontColor()));
}

void TestKXVGrid2::memoInDesignMode()
{
    OneTable t({{QStringLiteral("Notes"), TFieldType::ftMemo, 1}}, {{QStringLiteral("some words to wrap")}});
    TKXVGrid2 grid;
    grid.setBorderStyle(TBorderStyle::bsNone);
    grid.setFont(crispFont());
    grid.resize(300, 200);
    grid.setDesignMode(true);
    grid.SetDataSource(&t.source);
    const QImage image = render(grid); // lays out at the widget's size first
    const TRect c = grid.cellRect(2, 0);
    // In design mode a memo row is one line high, and a placeholder stands in it for the text.
    QCOMPARE(c.height(), grid.defaultRowHeight());
    QCOMPARE(image.copy(c.toQRect()),
             rightTextImage(c, QStringLiteral("(Memo)"), grid.font(), grid.InpDefColor(), grid.InpBGColor(), 1));
}

// At 200 % every frame line covers whole 2 x 2 device pixels; the LED is drawn at the
// screen's resolution, not doubled, in the same place.
void TestKXVGrid2::crispAtDoubleScale()
{
    QList<FieldSpec> specs = namedFields(QStringLiteral("VV"));
    specs[1].tag = -1;
    OneTable t(specs, {namedRow(2)});
    TKXVGrid2 grid;
    grid.setBorderStyle(TBorderStyle::bsNone);
    grid.resize(300, 200);
    grid.SetDataSource(&t.source);
    grid.SetCellStyle(Tcellstyle::csRaised);
    grid.SetChecked(1, true);
    // A first pass at ratio 1, so the cell positions read later already belong to the final
    // layout.
    render(grid); // lays out at the widget's size
    // Twice the pixels at ratio 2, so a logical position x lies at 2x and 2x + 1 in this image.
    QImage image(grid.viewport()->size() * 2, QImage::Format_ARGB32);
    image.setDevicePixelRatio(2.0);
    image.fill(QColor(255, 0, 255));
    grid.viewport()->render(&image);

    const TRect label = grid.cellRect(1, 0);
    for (int dx = 0; dx < 2; ++dx)
        for (int dy = 0; dy < 2; ++dy) {
            // The two offsets visit all four device pixels of one logical pixel; a line drawn one
            // device pixel thin, or half a pixel off, misses some of them.
            QCOMPARE(pixel(image, 2 * label.left + dx, 2 * (label.top + 3) + dy), rgb(vcl::clWindow()));
            QCOMPARE(pixel(image, 2 * (label.left + 3) + dx, 2 * label.bottom + dy), rgb(vcl::clBtnShadow()));
        }
    // The line must also stop after those two pixels and not spread into the next.
    QVERIFY(pixel(image, 2 * label.left + 2, 2 * (label.top + 3)) != rgb(vcl::clWindow()));

    const TRect button = grid.cellRect(3, 1);
    const QImage led = ledImageAtRatio(TLedImage::On, 2.0);
    QCOMPARE(led.size(), QSize(16, 16));
    // Centred in logical pixels first and doubled afterwards, as the grid places it. For a cell
    // from 270 to 287 that gives 2 * 274 = 548; centring the 16 device pixels directly would give
    // 549.
    const int x0 = 2 * ((button.left + button.right - 8) / 2);
    const int y0 = 2 * ((button.top + button.bottom - 8) / 2);
    bool doubled = true;
    for (int y = 0; y < led.height(); ++y)
        for (int x = 0; x < led.width(); ++x) {
            // Smoothed edge pixels mix with the button behind them, so just the opaque ones can be
            // compared.
            if (led.pixelColor(x, y).alpha() != 255)
                continue;
            QCOMPARE(pixel(image, x0 + x, y0 + y), rgb(led.pixelColor(x, y)));
            // Clearing the lowest bit leads to the top left pixel of the 2 x 2 block: (5, 3) is
            // compared with (4, 2). One opaque pixel that differs is enough to show real detail.
            doubled = doubled && led.pixel(x, y) == led.pixel(x & ~1, y & ~1);
        }
    QVERIFY(!doubled);
}

QTEST_MAIN(TestKXVGrid2)
#include "tst_kxvgrid2.moc"
