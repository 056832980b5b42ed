#include "app/TonveraApplication.h"

#include <gtest/gtest.h>

// One application object for every test of an executable, the program's own (with its general
// error handler), headless unless told otherwise.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    TonveraApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
