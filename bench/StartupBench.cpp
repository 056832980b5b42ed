// Start-up benchmark subject. "tonvera" starts the program exactly as its entry point does,
// prints "shown" as soon as the main window is on screen and "ready" once the sound device has
// been opened (or found missing), then quits; "bare" shows a QMainWindow with one label the same
// way and prints "shown", the baseline: any window with text pays for the fonts. The timing and
// the peak memory are taken from outside by bench/measure_startup.py.
#include "app/Program.h"
#include "app/TonveraApplication.h"

#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {
void report(const char *what)
{
    std::puts(what);
    std::fflush(stdout);
}

void reportShown()
{
    report("shown");
    QCoreApplication::quit();
}
} // namespace

int main(int argc, char **argv)
{
    const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
    TonveraApplication application(argc, argv);
    if (bare) {
        QMainWindow window;
        window.setCentralWidget(new QLabel(QStringLiteral("Tonvera")));
        window.resize(1043, 800);
        window.show();
        QTimer::singleShot(0, &window, reportShown);
        return application.exec();
    }
    return runProgram(application, [] { report("shown"); }, [](bool) {
        report("ready");
        QCoreApplication::quit();
    });
}
