// The window's small parts without a catalog: the error report, the help file path, the
// lower-case input and the arrow pictures.
#include "testmain.h"

#include "browser/application.h"
#include "browser/besidewindow.h"
#include "browser/speedbutton.h"
#include "browser/textinput.h"
#include "db/dbtypes.h"
#include "grid/dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QPainter>

#include <stdexcept>

namespace {

// An object whose events fail, as a handler bug would.
class TFailingObject : public QObject
{
public:
    // Fails on the User event alone and hands the others to QObject, so the object can otherwise
    // live and be destroyed as usual.
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User)
            throw EDatabaseError(QStringLiteral("Table is busy"));
        return QObject::event(e);
    }
};

// Counts pixels that are more than half opaque and nearly black, in the columns from fromX up to
// but not including toX, over the full height. Columns are the image's own pixels, so at a ratio
// of 2 there are twice as many.
int darkPixels(const QImage &image, int fromX, int toX)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = fromX; x < toX; ++x)
            if (qAlpha(image.pixel(x, y)) > 128 && qGray(image.pixel(x, y)) < 60)
                ++n;
    return n;
}

} // namespace

class TstBrowserParts : public QObject
{
    Q_OBJECT

private slots:
    void exceptionText_data();
    void exceptionText();
    void errorsEscapingHandlersAreReported();
    void helpFileInFolder_data();
    void helpFileInFolder();
    void programHelpFile_data();
    void programHelpFile();
    void lowerCaseInput_data();
    void lowerCaseInput();
    void arrowPictures_data();
    void arrowPictures();
    void placeBeside_data();
    void placeBeside();
};

void TstBrowserParts::exceptionText_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("engine error") << 0 << "Table FILES.DB not found";
    QTest::newRow("standard exception") << 1 << "bad index";
    // Something that is not an exception class, here a thrown int, carries no text, so a fixed
    // sentence is expected.
    QTest::newRow("anything else") << 2 << "An unknown error occurred.";
}

void TstBrowserParts::exceptionText()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    // The function takes an exception_ptr, so each kind is really thrown and then caught to get
    // one.
    std::exception_ptr error;
    try {
        if (kind == 0)
            throw EDatabaseError(text);
        if (kind == 1)
            throw std::out_of_range(text.toStdString());
        throw 42;
    } catch (...) {
        error = std::current_exception();
    }
    // The leading :: is needed: inside the class the plain name means this test method.
    QCOMPARE(::exceptionText(error), text);
}

void TstBrowserParts::errorsEscapingHandlersAreReported()
{
    // Made first, so the reports land in its list, where they can be counted.
    dialogs::TDialogRecorder boxes;
    // Through the application's last line of defence...
    TFailingObject failing;
    QEvent user(QEvent::User);
    // sendEvent delivers at once and by way of the application object, so the throw reaches its
    // handling before this call returns.
    QCoreApplication::sendEvent(&failing, &user);
    // ...and through the guard around handler bodies.
    bool after = false;
    runGuarded([] { throw std::runtime_error("handler failed"); });
    // Shows that a body that failed before does not keep the next one from running.
    runGuarded([&] { after = true; });
    // A cancel is no error: whatever it passes through, it says nothing.
    runGuarded([] { throw EOperationCancelled(); });
    // Checks the types themselves: if the cancel derived from the engine error, the first catch
    // clause would take it, and code that reports engine errors would report cancels too.
    try {
        throw EOperationCancelled();
    } catch (const EDatabaseError &) {
        QFAIL("a cancel was caught as an engine error");
    } catch (const EOperationCancelled &) {
    }
    QVERIFY(after);
    // Two reports for the two real errors; the cancel passed through the guard without adding a
    // third.
    QCOMPARE(int(boxes.calls.size()), 2);
    QCOMPARE(boxes.calls[0].kind, dialogs::TDialogKind::Error);
    QCOMPARE(boxes.calls[0].text, QStringLiteral("Table is busy"));
    QCOMPARE(boxes.calls[1].text, QStringLiteral("handler failed"));
}

void TstBrowserParts::helpFileInFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("file");
    QTest::newRow("folder") << "/opt/orvbrow/bin" << "/opt/orvbrow/bin/orvbrow.hlp";
    // A folder that ends in a slash must not get a second one: "/" gives "/orvbrow.hlp".
    QTest::newRow("root") << "/" << "/orvbrow.hlp";
    QTest::newRow("drive root") << "C:/" << "C:/orvbrow.hlp";
}

void TstBrowserParts::helpFileInFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, file);
    QCOMPARE(::helpFileInFolder(folder), file);
}

void TstBrowserParts::programHelpFile_data()
{
    QTest::addColumn<QStringList>("present");   // help files there, relative to the prefix
    QTest::addColumn<QString>("found");
    QTest::newRow("build tree: beside the program") << QStringList{"bin/orvbrow.hlp"} << "bin/orvbrow.hlp";
    QTest::newRow("installed: in share") << QStringList{"share/orvbrow/orvbrow.hlp"} << "share/orvbrow/orvbrow.hlp";
    QTest::newRow("both: beside wins") << QStringList{"bin/orvbrow.hlp", "share/orvbrow/orvbrow.hlp"}
                                       << "bin/orvbrow.hlp";
    // With no file anywhere the path beside the program is still returned, not an empty one, so
    // there is a path to name as missing.
    QTest::newRow("neither: beside, reported missing") << QStringList{} << "bin/orvbrow.hlp";
    // The slash at the end tells the test to make a folder there. A check that asks only whether
    // the path exists would take it for the help file.
    QTest::newRow("a folder of that name is no file") << QStringList{"share/orvbrow/orvbrow.hlp/"} << "bin/orvbrow.hlp";
}

void TstBrowserParts::programHelpFile()
{
    QFETCH(QStringList, present);
    QFETCH(QString, found);
    QTemporaryDir prefix;
    // The program's folder is made in each case, even when no help file goes into it.
    QVERIFY(QDir().mkpath(prefix.filePath(QStringLiteral("bin"))));
    for (const QString &path : std::as_const(present)) {
        if (path.endsWith(u'/')) {
            QVERIFY(QDir().mkpath(prefix.filePath(path)));
            continue;
        }
        // Opening a file for writing does not create its folder, so that is made first.
        QVERIFY(QDir().mkpath(QFileInfo(prefix.filePath(path)).path()));
        QFile f(prefix.filePath(path));
        // An empty file is enough, as the search is about where the file is and not what it holds.
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QCOMPARE(::programHelpFile(prefix.filePath(QStringLiteral("bin"))), prefix.filePath(found));
}

void TstBrowserParts::lowerCaseInput_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caretAfter");
    QTest::newRow("capitals") << "" << 0 << "RxLib" << "rxlib" << 5;
    // The caret stands between "ab" and "ef". Two letters typed there move it from 2 to 4, whereas
    // replacing the whole text carelessly would throw it to the end at 6.
    QTest::newRow("in the middle, caret kept") << "abef" << 2 << "CD" << "abcdef" << 4;
    QTest::newRow("digits and signs unchanged") << "" << 0 << "Q-2_Z" << "q-2_z" << 5;
}

void TstBrowserParts::lowerCaseInput()
{
    QFETCH(QString, start);
    QFETCH(int, caret);
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(int, caretAfter);
    QLineEdit edit;
    edit.setValidator(new TLowerCaseValidator(&edit));
    edit.setText(start);
    edit.setCursorPosition(caret);
    QStringList changes;
    // Connected after the start text is set, so it records the changes made by typing. Each must
    // already be lower case: listeners should not see a capital that is corrected a moment later.
    connect(&edit, &QLineEdit::textChanged, &edit, [&](const QString &s) { changes << s; });
    QTest::keyClicks(&edit, typed);
    QCOMPARE(edit.text(), text);
    QCOMPARE(edit.cursorPosition(), caretAfter);
    for (const QString &s : changes)
        QCOMPARE(s, s.toLower());
    // Text set from code is turned as well.
    edit.setText(QStringLiteral("ABC"));
    QCOMPARE(edit.text(), QStringLiteral("abc"));
}

void TstBrowserParts::arrowPictures_data()
{
    QTest::addColumn<int>("glyph");
    QTest::addColumn<bool>("pointsRight");
    QTest::addColumn<bool>("bar");
    QTest::newRow("first") << int(TArrowGlyph::agFirst) << false << true;
    QTest::newRow("prior") << int(TArrowGlyph::agPrior) << false << false;
    QTest::newRow("next") << int(TArrowGlyph::agNext) << true << false;
    QTest::newRow("last") << int(TArrowGlyph::agLast) << true << true;
}

void TstBrowserParts::arrowPictures()
{
    QFETCH(int, glyph);
    QFETCH(bool, pointsRight);
    QFETCH(bool, bar);
    const QIcon icon = arrowIcon(TArrowGlyph(glyph));
    for (qreal dpr : {1.0, 2.0}) {
        const QPixmap normal = icon.pixmap(QSize(16, 16), dpr, QIcon::Normal);
        const QPixmap disabled = icon.pixmap(QSize(16, 16), dpr, QIcon::Disabled);
        // Drawn for the device pixels, not scaled up from 16 x 16.
        QCOMPARE(normal.size(), QSize(16, 16) * dpr);
        QCOMPARE(normal.devicePixelRatio(), dpr);
        const QImage n = normal.toImage();
        const QImage d = disabled.toImage();
        const int w = n.width();
        // The limit grows with the area: 10 pixels at a ratio of 1, 40 at 2.
        QVERIFY(darkPixels(n, 0, w) > int(10 * dpr * dpr));
        // The greyed picture has no black but is not empty.
        QCOMPARE(darkPixels(d, 0, w), 0);
        QVERIFY(n != d);
        // A triangle's weight lies towards its base, opposite the way it points: its
        // centre of mass is nearer the base than the middle of its width. The bar stands
        // beyond the tip and is left out of that measure.
        const int barEdge = pointsRight ? w * 10 / 16 : w * 6 / 16;
        const QImage t = bar ? (pointsRight ? n.copy(0, 0, barEdge, n.height())
                                           : n.copy(barEdge, 0, w - barEdge, n.height()))
                             : n;
        double sum = 0;
        // minX and maxX start outside the picture on opposite sides, so the first dark pixel sets
        // both.
        int count = 0, minX = t.width(), maxX = -1;
        for (int y = 0; y < t.height(); ++y)
            for (int x = 0; x < t.width(); ++x)
                if (qAlpha(t.pixel(x, y)) > 128 && qGray(t.pixel(x, y)) < 60) {
                    sum += x;
                    ++count;
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                }
        QVERIFY(count > 0);
        // Columns of 5, 3 and 1 pixels at x = 0, 1, 2 point right: their mean is 5 / 9, less than
        // the middle at 1. Pointing left gives the opposite.
        QCOMPARE(sum / count < (minX + maxX) / 2.0, pointsRight);
        const int beyondTip = pointsRight ? darkPixels(n, barEdge, w) : darkPixels(n, 0, barEdge);
        // The part past the edge must hold a bar's worth of dark pixels, over 6 at a ratio of 1
        // and over 24 at 2, exactly when the glyph has a bar.
        QCOMPARE(beyondTip > int(6 * dpr * dpr), bar);
    }
}

void TstBrowserParts::placeBeside_data()
{
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("placed");
    const QSize box(300, 200);
    // A 1280 x 900 screen; the main window at the program's size, centred, and elsewhere.
    QTest::newRow("right of the main window") << QRect(329, 233, 622, 440) << box << QRect(959, 233, 300, 200);
    // On the right the box would need 1260 + 8 + 300, too much, so it goes left at 700 - 8 - 300 =
    // 392.
    QTest::newRow("left, when the right has no room") << QRect(700, 100, 560, 440) << box << QRect(392, 100, 300, 200);
    // The right would end at 1488 and the left start below 0, so the box goes under the main
    // window at 50 + 500 + 8 = 558.
    QTest::newRow("below, when neither side has") << QRect(100, 50, 1080, 500) << box << QRect(100, 558, 300, 200);
    // There is room on the right at 418, but from y = 800 the box would end at 1000, so it moves
    // up to 900 - 200 = 700.
    QTest::newRow("kept on the screen vertically") << QRect(10, 800, 400, 90) << box << QRect(418, 700, 300, 200);
    // The left has 200 pixels and the right 180, both under the least width of 250. The wider left
    // side wins and the box starts at the screen's edge, over part of the main window.
    QTest::newRow("no room anywhere: the widest side") << QRect(200, 0, 900, 900) << box << QRect(0, 0, 300, 200);
    // From 959 there are 321 pixels left, less than the 660 wanted but more than the least width
    // of 250, so the box is narrowed to fit.
    QTest::newRow("narrower beside rather than over") << QRect(329, 233, 622, 440) << QSize(660, 390)
                                                      << QRect(959, 233, 321, 390);
}

// Where a window a command opens goes: beside the main window, whole on the screen, and only
// where no side has room over the main window's edge.
void TstBrowserParts::placeBeside()
{
    QFETCH(QRect, main);
    QFETCH(QSize, size);
    QFETCH(QRect, placed);
    const QRect room(0, 0, 1280, 900);
    // The last argument is the least size the window may be cut down to.
    const QRect got = ::placeBeside(main, size, room, QSize(250, 150));
    QCOMPARE(got, placed);
    // Holds for each row whatever its expected place: the result lies wholly on the screen.
    QVERIFY(room.contains(got));
}

ORV_BROWSER_TEST_MAIN(TstBrowserParts)
#include "tst_browserparts.moc"
