#include "grid/cursors.h"
#include "grid/gridresources.h"
#include "grid/vclcolors.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <stdexcept>

namespace {

// The LED bitmaps as designed: W white (transparent), K black, C cyan,
// S silver, R red, Y yellow.
const char *const kLedOff[8] = {"WWKKKKWW", "WKCCCCKW", "KCSSSSCK", "KCSSSSCK",
                                "KCSSSSCK", "KCSSSSCK", "WKCCCCKW", "WWKKKKWW"};
const char *const kLedOn[8] = {"WWKKKKWW", "WKRYRRKW", "KRYYRRRK", "KYYYRRRK",
                               "KRRRRRRK", "KRRRRRRK", "WKRRRRKW", "WWKKKKWW"};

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

bool sameVisiblePixel(QRgb actual, QRgb expected)
{
    if (qAlpha(expected) == 0)
        return qAlpha(actual) == 0;
    return qAlpha(actual) == 255 && qRed(actual) == qRed(expected) && qGreen(actual) == qGreen(expected)
        && qBlue(actual) == qBlue(expected);
}

} // namespace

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
            QVERIFY2(sameVisiblePixel(actual, expectedPixel(table[y][x])),
                     qPrintable(QStringLiteral("pixel %1,%2 is %3, table says %4")
                                    .arg(x)
                                    .arg(y)
                                    .arg(actual, 8, 16, QLatin1Char('0'))
                                    .arg(QLatin1Char(table[y][x]))));
        }
    }
}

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
            const char code = kLedOn[y / scale][x / scale];
            QVERIFY2(sameVisiblePixel(actual, expectedPixel(code)),
                     qPrintable(QStringLiteral("device pixel %1,%2").arg(x).arg(y)));
        }
    }
}

void TestGridResources::cursorTable()
{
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
}

void TestGridResources::applicationCursor()
{
    initGridUnit();
    QCOMPARE(::applicationCursor(), int(crDefault));
    QVERIFY(!QGuiApplication::overrideCursor());

    setApplicationCursor(crRowDrag);
    QCOMPARE(::applicationCursor(), int(crRowDrag));
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BitmapCursor);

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
        throw std::runtime_error("table walk failed");
    } catch (const std::runtime_error &) {
    }
    QCOMPARE(::applicationCursor(), int(crRowDrag));
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BitmapCursor);
    {
        TCursorScope outer;
        setApplicationCursor(crDefault);
    }
    QCOMPARE(::applicationCursor(), int(crRowDrag));
    setApplicationCursor(crDefault);
    QVERIFY(!QGuiApplication::overrideCursor());
}

void TestGridResources::colourNames()
{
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

    QCOMPARE(vcl::clNavy(), QColor(0, 0, 0x80));
    QCOMPARE(vcl::clSilver(), QColor(0xc0, 0xc0, 0xc0));
    QCOMPARE(vcl::clGray(), QColor(0x80, 0x80, 0x80));
    QCOMPARE(vcl::clWhite(), QColor(0xff, 0xff, 0xff));
    QCOMPARE(vcl::clBlack(), QColor(0, 0, 0));
}

QTEST_MAIN(TestGridResources)
#include "tst_gridresources.moc"
