#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("ORVBrow2"));
    QLabel placeholder(QStringLiteral("Orvalis DataBase Browser"));
    placeholder.resize(630, 461);
    placeholder.show();
    return app.exec();
}
