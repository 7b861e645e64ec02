// main() for the browser's tests: the program's own application object, so errors that
// escape a handler go through the same report as in the program.
#pragma once

#include "browser/application.h"
#include "grid/gridresources.h"

#include <QTest>

#define ORV_BROWSER_TEST_MAIN(TestClass)                                                                              \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        TOrvApplication app(argc, argv);                                                                               \
        app.setApplicationName(QStringLiteral("ORVBrow2"));                                                            \
        initGridUnit();                                                                                                \
        TestClass tc;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
