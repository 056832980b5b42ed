#include "app/Program.h"
#include "app/TonveraApplication.h"
#include "autotests/support/ScriptedExaminer.h"

#include "app/MainWindow.h"
#include "registerwindows/RegisterSession.h"

// The program as the examiner starts it, with the scripted examiner attached (tests only).
int main(int argc, char **argv)
{
    TonveraApplication application(argc, argv);
    return runProgram(application, {}, {}, [](MainWindow &mainWindow, RegisterSession &session) {
        new ScriptedExaminer(mainWindow, session);
    });
}
