/*
 * Opens the application's message and confirmation boxes for real, answers them with a key press
 * and checks what they showed and returned. Both calls block until the box closes, so boxes()
 * schedules answerWhenShown() first. That runs inside the box's own event loop, copies the box's
 * properties into a Seen on the test's stack and then sends the key. The comparisons follow once
 * the call has returned.
 */
#include "grid/dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// The real boxes: their title, buttons, default and Esc answers, and text shown as it is.
class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setApplicationName(QStringLiteral("ORVBrow2")); }
    void boxes_data();
    void boxes();
};

namespace {

struct Seen {
    QString title, text, buttons, defaultButton;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int width = 0;
    int titleRoom = 0;   // the bold title and the title bar's icon and three buttons
};

// Reads the box once it is up, then answers it with the key.
void answerWhenShown(Seen *seen, int key)
{
    // The zero timer fires once an event loop runs, which here is the one the modal box starts. If
    // no message box is active yet, the function queues itself again. The lambda holds a plain
    // pointer, so the Seen must outlive the call that shows the box.
    QTimer::singleShot(0, [=] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return answerWhenShown(seen, key);
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->format = box->textFormat();
        seen->icon = box->icon();
        seen->width = box->width();
        QFont bold = box->font();
        bold.setBold(true);
        seen->titleRoom = QFontMetrics(bold).horizontalAdvance(seen->title) + 4 * QFontMetrics(bold).height();
        QStringList names;
        for (QAbstractButton *b : box->buttons())
            names << b->text();
        // Button order depends on the platform's layout; sorting makes "&No|&Yes" and "Cancel|OK"
        // hold for either order.
        names.sort();
        seen->buttons = names.join(u'|');
        seen->defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        // This comes last because the key closes the box, so everything must have been read by
        // then.
        QTest::keyClick(box, Qt::Key(key));
    });
}

} // namespace

void TestDialogs::boxes_data()
{
    QTest::addColumn<int>("kind");   // 0 yes/no, 1 ok/cancel, 2 message
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("text");
    // A catalog value that looks like markup must reach the eye unchanged.
    const QString markup = QStringLiteral("Open: <b>x</b>&amp; https://e.example/?a=1 ?");
    QTest::newRow("Enter takes Yes") << 0 << int(Qt::Key_Return) << true << markup;
    QTest::newRow("Esc answers No") << 0 << int(Qt::Key_Escape) << false << markup;
    QTest::newRow("Enter takes OK") << 1 << int(Qt::Key_Return) << true << markup;
    QTest::newRow("Esc answers Cancel") << 1 << int(Qt::Key_Escape) << false << markup;
    // For kind 2 the answer column is not compared.
    QTest::newRow("a message") << 2 << int(Qt::Key_Return) << true << markup;
    // The text is narrow, so a box sized by its text alone could cut off the title; the width
    // check at the end of boxes() covers that.
    QTest::newRow("a short message keeps room for its title") << 2 << int(Qt::Key_Return) << true << "End of Table";
    QTest::newRow("a short question keeps room for its title") << 0 << int(Qt::Key_Return) << true << "Go?";
}

void TestDialogs::boxes()
{
    QFETCH(int, kind);
    QFETCH(int, key);
    QFETCH(bool, answer);
    QFETCH(QString, text);
    Seen seen;
    answerWhenShown(&seen, key);
    if (kind == 2) {
        dialogs::showMessage(nullptr, text);
        QCOMPARE(seen.title, QStringLiteral("ORVBrow2"));
        QCOMPARE(seen.buttons, QStringLiteral("OK"));
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
    } else {
        const auto buttons = kind == 0 ? dialogs::TConfirmButtons::YesNo : dialogs::TConfirmButtons::OkCancel;
        QCOMPARE(dialogs::confirm(nullptr, text, buttons), answer);
        QCOMPARE(seen.title, QStringLiteral("Confirm"));
        QCOMPARE(seen.icon, QMessageBox::Question);
        QCOMPARE(seen.buttons, kind == 0 ? QStringLiteral("&No|&Yes") : QStringLiteral("Cancel|OK"));
        QCOMPARE(seen.defaultButton, kind == 0 ? QStringLiteral("&Yes") : QStringLiteral("OK"));
    }
    QCOMPARE(seen.text, text);
    QCOMPARE(seen.format, Qt::PlainText);
    QVERIFY2(seen.width >= seen.titleRoom, qPrintable(QStringLiteral("%1 < %2").arg(seen.width).arg(seen.titleRoom)));
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
