// orvicon SVG OUTDIR: renders the program's icon into OUTDIR/hicolor/<N>x<N>/apps/orvbrow.png
// for every size of the icon theme. Run by the build; not installed.
#include "appicon.h"

#include <QDir>
#include <QGuiApplication>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Painting needs no screen; the build may run where there is none.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: orvicon SVG OUTDIR\n");
        return 2;
    }
    QSvgRenderer renderer(args[1]);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "orvicon: %s is not a readable SVG picture\n", qPrintable(args[1]));
        return 1;
    }
    for (int size : programIconSizes()) {
        const QString dir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(args[2]).arg(size);
        const QString file = dir + QStringLiteral("/orvbrow.png");
        if (!QDir().mkpath(dir) || !renderProgramIcon(renderer, size).save(file, "PNG")) {
            std::fprintf(stderr, "orvicon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
