/*
 * Checks the grid's pictures, cursor table and colour functions against values written out by
 * hand. The LED tests paint into transparent images and hold the pixels against two 8 x 8 letter
 * tables by way of expectedPixel and sameVisiblePixel; ledAtRatio above 100 % looks at size,
 * sample points and the absence of doubled pixels instead. The cursor tests work on process-wide
 * state, the slot table and the application cursor, which outlives a single test. For that reason
 * cursorTable accepts a drag slot that is already filled, and the tests that change the
 * application cursor or the palette end by putting it back.
 */
#include "grid/cursors.h"
#include "grid/dialogs.h"
#include "grid/gridresources.h"
#include "grid/vclcolors.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTest>

#include <cmath>
#include <stdexcept>

namespace {

// The LED bitmaps as designed: W white (transparent), K black, C cyan,
// S silver, R red, Y yellow.
const char *const kLedOff[8] = {"WWKKKKWW", "WKCCCCKW", "KCSSSSCK", "KCSSSSCK",
                                "KCSSSSCK", "KCSSSSCK", "WKCCCCKW", "WWKKKKWW"};
// The yellow highlight lies in the upper left, so an image that is mirrored or upside down fails
// against this table. The unlit table is symmetric and could not show that.
const char *const kLedOn[8] = {"WWKKKKWW", "WKRYRRKW", "KRYYRRRK", "KYYYRRRK",
                               "KRRRRRRK", "KRRRRRRK", "WKRRRRKW", "WWKKKKWW"};

// A letter without a case, W among them, means fully transparent, so a mistyped letter in a table
// reads as a see-through pixel and not as an error.
QRgb expectedPixel(char code)
{
    switch (code) {
    case 'K': return qRgb(0, 0, 0);
    case 'C': return qRgb(0, 255, 255);
    case 'S': return qRgb(192, 192, 192);
    case 'R': return qRgb(255, 0, 0);
    case 'Y': return qRgb(255, 255, 0);
    default: return qRgba(0, 0, 0, 0);
    }
}

const char *const *ledTable(TLedImage which)
{
    return which == TLedImage::On ? kLedOn : kLedOff;
}

// Where the table says transparent, only alpha counts, because the colour stored under alpha 0 is
// never seen. Elsewhere the pixel must be fully opaque: a half-transparent red fails although its
// red, green and blue agree.
bool sameVisiblePixel(QRgb actual, QRgb expected)
{
    if (qAlpha(expected) == 0)
        return qAlpha(actual) == 0;
    return qAlpha(actual) == 255 && qRed(actual) == qRed(expected) && qGreen(actual) == qGreen(expected)
        && qBlue(actual) == qBlue(expected);
}

} // namespace

// Lets QVariant hold the type, which is how the data columns and QFETCH carry it.
Q_DECLARE_METATYPE(TLedImage)

class TestGridResources : public QObject
{
    Q_OBJECT

private slots:
    void ledPixels_data();
    void ledPixels();
    void missingResourceIsReported();
    void dragCursorImage();

    void crispLed_data();
    void crispLed();
    void ledAtRatio_data();
    void ledAtRatio();
    void questionIconAtRatio();

    void cursorTable();
    void applicationCursor();
    void cursorScopeRestoresOnError();

    void colourNames();
};

void TestGridResources::ledPixels_data()
{
    QTest::addColumn<TLedImage>("which");
    QTest::newRow("VG_LEDOFF") << TLedImage::Off;
    QTest::newRow("VG_LEDON") << TLedImage::On;
}

void TestGridResources::ledPixels()
{
    QFETCH(TLedImage, which);
    const QImage image = ledImage(which);
    QCOMPARE(image.size(), QSize(8, 8));
    const char *const *table = ledTable(which);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const QRgb actual = image.pixel(x, y);
            // The table is indexed row first. A failure prints the pixel as eight hex digits with
            // alpha in front, so opaque red reads ffff0000.
            QVERIFY2(sameVisiblePixel(actual, expectedPixel(table[y][x])),
                     qPrintable(QStringLiteral("pixel %1,%2 is %3, table says %4")
                                    .arg(x)
                                    .arg(y)
                                    .arg(actual, 8, 16, QLatin1Char('0'))
                                    .arg(QLatin1Char(table[y][x]))));
        }
    }
}

// The error must carry the name of the resource asked for, so that a misspelt name can be found
// from the message alone.
void TestGridResources::missingResourceIsReported()
{
    try {
        gridResourceImage(QStringLiteral("VG_NOSUCH"));
        QFAIL("no error for a missing resource");
    } catch (const std::runtime_error &e) {
        QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("VG_NOSUCH")));
    }
}

void TestGridResources::dragCursorImage()
{
    const QImage image = gridResourceImage(QStringLiteral("KX_DRAG"));
    QCOMPARE(image.size(), QSize(32, 32));
    // The hot spot is the arrow's tip, an opaque black pixel; the corner
    // opposite is see-through.
    QCOMPARE(image.pixel(kDragCursorHotSpot), qRgb(0, 0, 0));
    QCOMPARE(qAlpha(image.pixel(31, 0)), 0);
    const QCursor cursor = dragCursor();
    QCOMPARE(cursor.shape(), Qt::BitmapCursor);
    QCOMPARE(cursor.hotSpot(), kDragCursorHotSpot);
    QCOMPARE(cursor.pixmap().size(), QSize(32, 32));
}

void TestGridResources::crispLed_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("1") << 1.0;
    QTest::newRow("1.5") << 1.5;
    QTest::newRow("2") << 2.0;
}

void TestGridResources::crispLed()
{
    QFETCH(qreal, ratio);
    // Pixel art is enlarged by whole factors: 1.5 rounds to 2, so at 150 % the LED is 16 device
    // pixels wide, not 12. The lower bound of 1 keeps a small ratio from giving a factor of 0.
    const int scale = std::max(1, int(std::lround(ratio)));
    QImage target(QSize(30, 30) * ratio, QImage::Format_ARGB32);
    target.setDevicePixelRatio(ratio);
    target.fill(Qt::transparent);
    {
        QPainter painter(&target);
        drawPixelImage(painter, QPoint(10, 10), ledImage(TLedImage::On));
    }
    // The LED covers exactly 8 x 8 blocks of scale x scale device pixels,
    // each block one colour of the table: no blending, no uneven pixels.
    QRect box;
    // Joining a null rectangle with another gives the other, so the box starts at the first pixel
    // drawn and grows to the bounds of all that are not transparent.
    for (int y = 0; y < target.height(); ++y)
        for (int x = 0; x < target.width(); ++x)
            if (qAlpha(target.pixel(x, y)) != 0)
                box |= QRect(x, y, 1, 1);
    QCOMPARE(box.size(), QSize(8 * scale, 8 * scale));
    // centred where the unscaled LED would be: logical 14,14
    QVERIFY(std::abs(box.center().x() + 0.5 - 14 * ratio) <= 1);
    for (int y = 0; y < box.height(); ++y) {
        for (int x = 0; x < box.width(); ++x) {
            const QRgb actual = target.pixel(box.left() + x, box.top() + y);
            // Integer division maps a block back to its letter: at scale 2 the device pixels 0 and
            // 1 both read letter 0, and 15 reads letter 7.
            const char code = kLedOn[y / scale][x / scale];
            QVERIFY2(sameVisiblePixel(actual, expectedPixel(code)),
                     qPrintable(QStringLiteral("device pixel %1,%2").arg(x).arg(y)));
        }
    }
}

namespace {

// True when every 2 x 2 block of image is one colour: a copy doubled pixel by pixel.
bool doubledPixels(const QImage &image)
{
    // Blocks are counted from the top left corner, so the image must be cropped to its drawing
    // first. An odd last row or column is left out.
    for (int y = 0; y + 1 < image.height(); y += 2)
        for (int x = 0; x + 1 < image.width(); x += 2) {
            const QRgb c = image.pixel(x, y);
            if (image.pixel(x + 1, y) != c || image.pixel(x, y + 1) != c || image.pixel(x + 1, y + 1) != c)
                return false;
        }
    // Also the answer for an image too small to hold a single block.
    return true;
}

// Paints one LED and returns just its visible part. If nothing is drawn the box stays null and
// copy returns the whole target, 30 x 30 at ratio 1, which then fails the caller's size check.
QImage drawnLed(TLedImage which, qreal ratio)
{
    QImage target(QSize(30, 30) * ratio, QImage::Format_ARGB32);
    target.setDevicePixelRatio(ratio);
    target.fill(Qt::transparent);
    QPainter painter(&target);
    drawLed(painter, QPoint(10, 10), which);
    painter.end();
    QRect box;
    for (int y = 0; y < target.height(); ++y)
        for (int x = 0; x < target.width(); ++x)
            if (qAlpha(target.pixel(x, y)) != 0)
                box |= QRect(x, y, 1, 1);
    return target.copy(box);
}

} // namespace

void TestGridResources::ledAtRatio_data()
{
    QTest::addColumn<TLedImage>("which");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QRgb>("centre");
    QTest::newRow("off at 100 %") << TLedImage::Off << 1.0 << qRgb(192, 192, 192);
    QTest::newRow("on at 100 %") << TLedImage::On << 1.0 << qRgb(255, 0, 0);
    QTest::newRow("off at 150 %") << TLedImage::Off << 1.5 << qRgb(192, 192, 192);
    QTest::newRow("off at 200 %") << TLedImage::Off << 2.0 << qRgb(192, 192, 192);
    QTest::newRow("on at 200 %") << TLedImage::On << 2.0 << qRgb(255, 0, 0);
    QTest::newRow("on at 300 %") << TLedImage::On << 3.0 << qRgb(255, 0, 0);
}

void TestGridResources::ledAtRatio()
{
    QFETCH(TLedImage, which);
    QFETCH(qreal, ratio);
    QFETCH(QRgb, centre);
    const QImage drawn = drawnLed(which, ratio);
    // Here the size follows the ratio itself, not a whole factor: 8 * 1.5 gives 12 pixels, where
    // crispLed expects 16.
    const int side = int(std::lround(8 * ratio));
    QCOMPARE(drawn.size(), QSize(side, side));
    if (ratio == 1.0) {
        // At 100 % the bitmap itself, pixel for pixel.
        const char *const *table = ledTable(which);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                QVERIFY(sameVisiblePixel(drawn.pixel(x, y), expectedPixel(table[y][x])));
        return;
    }
    // Above, drawn at the screen's own resolution: no doubled pixels, the same colours
    // (the black rim at the edge, the face in the middle) and an opaque face.
    QVERIFY(!doubledPixels(drawn));
    // A point on the lower rim, moved inwards as the LED grows: (6, 11) for a side of 12, (8, 14)
    // for 16, (12, 22) for 24. The limits leave room for smoothed edges.
    const QRgb rim = drawn.pixel(side / 2, side - 1 - side / 16);
    QVERIFY2(qAlpha(rim) > 200 && qGray(rim) < 64, qPrintable(QString::number(rim, 16)));
    // Right of and below the exact middle, (7, 7) for a side of 12 and (10, 10) for 16, which
    // keeps clear of the highlight in the upper left.
    const QRgb middle = drawn.pixel(side * 5 / 8, side * 5 / 8);
    QCOMPARE(qAlpha(middle), 255);
    // Each channel may be off by up to 39, so shading passes: for silver, 192, that is 153 to 231.
    QVERIFY2(std::abs(qRed(middle) - qRed(centre)) < 40 && std::abs(qGreen(middle) - qGreen(centre)) < 40
                 && std::abs(qBlue(middle) - qBlue(centre)) < 40,
             qPrintable(QString::number(middle, 16)));
    QCOMPARE(ledImageAtRatio(which, ratio).size(), QSize(side, side));
}

void TestGridResources::questionIconAtRatio()
{
    // At 100 % the style's own bitmap, unchanged.
    const QPixmap plain = dialogs::questionPixmap(1.0);
    const QPixmap style = QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32);
    QCOMPARE(plain.toImage(), style.toImage());
    // At 200 %: as large on screen, twice the pixels, not doubled ones.
    const QPixmap sharp = dialogs::questionPixmap(2.0);
    QCOMPARE(sharp.deviceIndependentSize().toSize(), QSize(32, 32));
    // The logical size alone would also fit a 32 pixel bitmap stretched by the screen, hence the
    // check of the real pixel count and of doubled blocks.
    QCOMPARE(sharp.size(), QSize(64, 64));
    const QImage image = sharp.toImage();
    QVERIFY(!doubledPixels(image));
    // Something is drawn: the bubble's white and the blue of the question mark.
    bool white = false;
    bool blue = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            white = white || (qAlpha(c) == 255 && c == qRgb(255, 255, 255));
            blue = blue || (qAlpha(c) == 255 && qBlue(c) == 255 && qRed(c) < 60 && qGreen(c) < 60);
        }
    QVERIFY(white && blue);
}

void TestGridResources::cursorTable()
{
    // Another test may already have run initGridUnit, so the slot may be empty or filled; if
    // filled, it must hold the bitmap cursor.
    QVERIFY(!hasCursor(crRowDrag) || cursorFor(crRowDrag).shape() == Qt::BitmapCursor);
    QCOMPARE(cursorFor(crHourGlass).shape(), Qt::WaitCursor);
    QCOMPARE(cursorFor(4711).shape(), Qt::ArrowCursor); // empty slot
    QVERIFY(!hasCursor(4711));

    initGridUnit();
    QVERIFY(hasCursor(crRowDrag));
    const QCursor drag = cursorFor(crRowDrag);
    QCOMPARE(drag.shape(), Qt::BitmapCursor);
    QCOMPARE(drag.pixmap().size(), QSize(32, 32));
    QCOMPARE(drag.hotSpot(), kDragCursorHotSpot);

    installCursor(7, QCursor(Qt::CrossCursor));
    QCOMPARE(cursorFor(7).shape(), Qt::CrossCursor);
    installCursor(7, QCursor(Qt::IBeamCursor)); // replaces what the slot held
    QCOMPARE(cursorFor(7).shape(), Qt::IBeamCursor);

    // A slot made when first shown: made once, and a cursor put in later replaces the maker.
    int made = 0;
    // Installs a function in place of a cursor. The counter shows when it runs: not on installing,
    // not on hasCursor, once on the first cursorFor, and not again on the second.
    installCursor(8, [&made] {
        ++made;
        return QCursor(Qt::CrossCursor);
    });
    QVERIFY(hasCursor(8));
    QCOMPARE(made, 0);
    QCOMPARE(cursorFor(8).shape(), Qt::CrossCursor);
    QCOMPARE(cursorFor(8).shape(), Qt::CrossCursor);
    QCOMPARE(made, 1);
    installCursor(8, [&made] {
        ++made;
        return QCursor(Qt::IBeamCursor);
    });
    // The second maker is replaced before it was ever asked, so the counter stays at 1. It also
    // leaves no function in the slot that refers to the local counter.
    installCursor(8, QCursor(Qt::WaitCursor));
    QCOMPARE(cursorFor(8).shape(), Qt::WaitCursor);
    QCOMPARE(made, 1);
}

void TestGridResources::applicationCursor()
{
    initGridUnit();
    // The leading :: is needed, as the test method of the same name hides the free function.
    QCOMPARE(::applicationCursor(), int(crDefault));
    QVERIFY(!QGuiApplication::overrideCursor());

    setApplicationCursor(crRowDrag);
    QCOMPARE(::applicationCursor(), int(crRowDrag));
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BitmapCursor);

    // Must replace the override shown before, not stack a second one on it; otherwise the single
    // restore below would bring the drag cursor back.
    setApplicationCursor(crHourGlass);
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);

    // One override of ours at a time: restoring once clears it entirely.
    setApplicationCursor(crDefault);
    QCOMPARE(::applicationCursor(), int(crDefault));
    QVERIFY(!QGuiApplication::overrideCursor());
    setApplicationCursor(crDefault); // harmless when nothing is shown
    QVERIFY(!QGuiApplication::overrideCursor());
}

void TestGridResources::cursorScopeRestoresOnError()
{
    setApplicationCursor(crRowDrag);
    try {
        TCursorScope busy;
        QCOMPARE(::applicationCursor(), int(crHourGlass));
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        // Leaves the block by an exception, so only the destructor of the scope can bring the drag
        // cursor back.
        throw std::runtime_error("table walk failed");
    } catch (const std::runtime_error &) {
    }
    QCOMPARE(::applicationCursor(), int(crRowDrag));
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BitmapCursor);
    {
        // The scope returns to the cursor it found when it was made, even if the code inside has
        // set another one meanwhile.
        TCursorScope outer;
        setApplicationCursor(crDefault);
    }
    QCOMPARE(::applicationCursor(), int(crRowDrag));
    setApplicationCursor(crDefault);
    QVERIFY(!QGuiApplication::overrideCursor());
}

void TestGridResources::colourNames()
{
    // Five colours that differ from one another, so a function that reads the wrong palette role
    // cannot pass by chance.
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Button, QColor(1, 2, 3));
    palette.setColor(QPalette::Base, QColor(4, 5, 6));
    palette.setColor(QPalette::Dark, QColor(7, 8, 9));
    palette.setColor(QPalette::Highlight, QColor(10, 11, 12));
    palette.setColor(QPalette::HighlightedText, QColor(13, 14, 15));
    const QPalette saved = QGuiApplication::palette();
    QApplication::setPalette(palette);
    QCOMPARE(vcl::clBtnFace(), QColor(1, 2, 3));
    QCOMPARE(vcl::clWindow(), QColor(4, 5, 6));
    QCOMPARE(vcl::clBtnShadow(), QColor(7, 8, 9));
    QCOMPARE(vcl::clHighlight(), QColor(10, 11, 12));
    QCOMPARE(vcl::clHighlightText(), QColor(13, 14, 15));
    QApplication::setPalette(saved);

    // These are fixed values and must hold under the restored palette, whatever that is.
    QCOMPARE(vcl::clNavy(), QColor(0, 0, 0x80));
    QCOMPARE(vcl::clSilver(), QColor(0xc0, 0xc0, 0xc0));
    QCOMPARE(vcl::clGray(), QColor(0x80, 0x80, 0x80));
    QCOMPARE(vcl::clWhite(), QColor(0xff, 0xff, 0xff));
    QCOMPARE(vcl::clBlack(), QColor(0, 0, 0));
}

QTEST_MAIN(TestGridResources)
#include "tst_gridresources.moc"
