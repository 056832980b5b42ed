// Saves the whole X screen, as PNG or PPM by the file's suffix: the picture of what the examiner saw
// when the whole-examination test failed, and the pixels the test reads to find a menu bar item.
// Runs against the test's own X server (DISPLAY), never inside the program's process.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png|OUTPUT.ppm\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen || !screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot take a screenshot into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
