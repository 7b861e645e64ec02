#include "appicon.h"
#include "browser/application.h"
#include "browser/firstrun.h"
#include "browser/startup.h"

#include "orvversion.h"

#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// The manual page orvbrow(1) holds the same options (a test compares them).
void printHelp()
{
    // The text is itself the format string of printf, so a percent sign added to it has to be
    // written twice.
    std::printf("orvbrow: browse the Orvalis catalog of software components.\n"
                "\n"
                "usage:\n"
                "  orvbrow [Qt options]\n"
                "  orvbrow --help\n"
                "  orvbrow --version\n"
                "\n"
                "Options:\n"
                "  -h, --help\n"
                "      print this help and exit\n"
                "  --version\n"
                "      print the version and exit\n"
                "\n"
                "Environment:\n"
                "  ORVBROW_ALIAS_ORVALIS\n"
                "      the catalog folder for this run, instead of the one named in\n"
                "      aliases.ini\n"
                "  ORVBROW_EXIT_AFTER_SHOW\n"
                "      when 1, answer every message box with its second button, print the\n"
                "      window's title once it is shown, and exit\n"
                "  XDG_CONFIG_HOME\n"
                "      the folder of orvbrow/aliases.ini and orvbrow/orvbrow.ini (default\n"
                "      ~/.config)\n"
                "  XDG_DATA_HOME\n"
                "      the folder of orvbrow/catalog, where the first start copies the sample\n"
                "      catalog (default ~/.local/share)\n"
                "  XDG_CACHE_HOME\n"
                "      the folder of orvbrow/stores/, where the store of a read-only catalog\n"
                "      folder is kept (default ~/.cache)\n"
                "  https_proxy, http_proxy, no_proxy\n"
                "      the proxy File, Update Catalog Now downloads through\n"
                "\n"
                "Exit status:\n"
                "  0\n"
                "      the window was closed, or the loading of a catalog was cancelled\n"
                "  1\n"
                "      the catalog could not be loaded or opened; a message box said why\n"
                "  3\n"
                "      with ORVBROW_EXIT_AFTER_SHOW=1: the window was not shown within 20\n"
                "      seconds\n"
                "\n"
                "See orvbrow(1) for more.\n");
}

// Answered before any window system is needed, so they work on a terminal without a display.
// Every other argument is Qt's (-platform, -style, ...).
bool answerWithoutWindow(int argc, char *argv[], int *status)
{
    // Starts at 1 to pass over the program's name. Arguments are compared whole and the first
    // match wins: "--version --help" prints only the version, while "-platform offscreen -h"
    // passes over two arguments and still prints the help.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("orvbrow %s\n", ORV_VERSION);
            *status = 0;
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printHelp();
            *status = 0;
            return true;
        }
    }
    // Here status has not been written, so a caller may rely on it only after a true result.
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    if (int status = 0; answerWithoutWindow(argc, argv, &status))
        return status;
    TOrvApplication app(argc, argv);
    app.setApplicationVersion(QStringLiteral(ORV_VERSION));
    // Drawn once the first window has been drawn: not on the way to it (the window manager
    // takes a window's icon whenever it comes).
    QTimer::singleShot(250, &app, [] { QGuiApplication::setWindowIcon(programIcon()); });
    // Installed, the sample catalog lies in ../share/orvbrow/catalog; in the build tree it
    // is the one the build generated.
    const QString bundled =
        bundledCatalogDirectory(QCoreApplication::applicationDirPath(), QStringLiteral(ORV_BUILD_CATALOG_DIR));
    setBundledCatalogFolder(bundled);
    const TFirstRun first = prepareCatalog(bundled);
    return runProgram(app, first.catalogDirectory, first.message);
}
