// The floor of a start: the least a Qt Widgets program does to show a window of the main
// window's size with a 20-row list where the file list is, timed by orvxwatch like the
// program itself.
//
//   orvfloor WIDTH,HEIGHT X,Y,W,H
//
// WIDTH,HEIGHT: the window's client size; X,Y,W,H: the list's rows, in the window's own
// coordinates (what `orvbench geometry` prints).
#include <QApplication>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>

#include <cstdio>

namespace {

QList<int> numbers(const char *text)
{
    QList<int> out;
    for (const QByteArray &part : QByteArray(text).split(','))
        out << part.toInt();
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: orvfloor WIDTH,HEIGHT X,Y,W,H\n");
        return 2;
    }
    const QList<int> size = numbers(argv[1]), list = numbers(argv[2]);
    if (size.size() != 2 || list.size() != 4)
        return 2;
    QApplication app(argc, argv);
    QMainWindow window;
    // A menu bar of the same height as the program's, above the client area.
    window.menuBar()->addMenu(QStringLiteral("&File"));
    auto *client = new QWidget(&window);
    window.setCentralWidget(client);
    auto *rows = new QListWidget(client);
    rows->setFrameShape(QFrame::NoFrame);
    for (int i = 0; i < 20; ++i)
        rows->addItem(QStringLiteral("component%1.zip").arg(i + 1));
    window.resize(size[0], size[1]);
    if (QScreen *s = window.screen()) {
        QRect r(QPoint(0, 0), window.size());
        r.moveCenter(s->availableGeometry().center());
        window.move(r.topLeft());
    }
    // The list's rows where the file list's are in the window (menu bar included).
    rows->setGeometry(list[0], list[1] - window.menuBar()->sizeHint().height(), list[2], list[3]);
    window.show();
    return app.exec();
}
