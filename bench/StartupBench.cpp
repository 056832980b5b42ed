// Start-up benchmark subject. "tonvera" starts the program exactly as its entry point does and
// quits as soon as the main window is on screen; "bare" shows one empty QMainWindow the same
// way, the baseline. Each prints "shown" when its window is up; the timing and the peak memory
// are taken from outside by bench/measure_startup.py.
#include "app/Program.h"
#include "app/TonveraApplication.h"

#include <QMainWindow>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {
void reportShown()
{
    std::puts("shown");
    std::fflush(stdout);
    QCoreApplication::quit();
}
} // namespace

int main(int argc, char **argv)
{
    const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
    TonveraApplication application(argc, argv);
    if (bare) {
        QMainWindow window;
        window.resize(1043, 800);
        window.show();
        QTimer::singleShot(0, &window, reportShown);
        return application.exec();
    }
    return runProgram(application, reportShown);
}
