#include "app/TonveraApplication.h"

#include <gtest/gtest.h>

// One application object for every test of an executable, the program's own (with its general
// error handler and Qt's Czech texts), headless unless told otherwise. The system language is
// English (the C locale) whatever the machine's: Czech texts must not depend on it.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LANG", "C");
    for (const char *overriding : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        qunsetenv(overriding);
    testing::InitGoogleTest(&argc, argv);
    TonveraApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
