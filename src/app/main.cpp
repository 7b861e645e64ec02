#include "appicon.h"
#include "browser/application.h"
#include "browser/firstrun.h"
#include "browser/startup.h"

int main(int argc, char *argv[])
{
    TOrvApplication app(argc, argv);
    app.setWindowIcon(programIcon());
    // Installed, the sample catalog lies in ../share/orvbrow/catalog; in the build tree it
    // is the one the build generated.
    const QString bundled =
        bundledCatalogDirectory(QCoreApplication::applicationDirPath(), QStringLiteral(ORV_BUILD_CATALOG_DIR));
    setBundledCatalogFolder(bundled);
    const TFirstRun first = prepareCatalog(bundled);
    return runProgram(app, first.catalogDirectory, first.message);
}
