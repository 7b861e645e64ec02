#include "browser/application.h"
#include "browser/startup.h"

int main(int argc, char *argv[])
{
    TOrvApplication app(argc, argv);
    return runProgram(app, QStringLiteral(ORV_BUILD_CATALOG_DIR));
}
