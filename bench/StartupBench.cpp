// Start-up benchmark subject. "tonvera" starts the program exactly as its entry point does,
// prints "shown" as soon as the main window is on screen and "ready" once the sound device has
// been opened (or found missing), then its memory, then quits; "bare" shows a QMainWindow with one
// label the same way and prints "shown", the baseline: any window with text pays for the fonts.
// The timing and the bare program's peak memory are taken from outside by
// bench/measure_startup.py.
//
// The memory line, in KiB: "memory PEAK HELPER_OWN HELPER_SERVER" - the program's own peak
// resident set, and its sound helper's proportional share apart from what it maps of the sound
// server (a JACK client maps the server's shared memory, about 100 MiB here, which belongs to the
// server and is counted once by every client), and that share of the server's memory.
#include "app/Program.h"
#include "app/TonveraApplication.h"

#include <QDir>
#include <QFile>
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

// A field in KiB of a /proc file of "Name:   value kB" lines; 0 when absent.
long long kib(const QString &path, const QByteArray &name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

void reportMemory()
{
    QList<QByteArray> children;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (file.open(QIODevice::ReadOnly))
            children += file.readAll().simplified().split(' ');
    }
    long long helperOwn = 0;
    long long helperServer = 0;
    for (const QByteArray &child : children) {
        if (child.isEmpty())
            continue;
        const QString rollup = QStringLiteral("/proc/%1/smaps_rollup").arg(QString::fromLatin1(child));
        helperOwn += kib(rollup, "Pss_Anon") + kib(rollup, "Pss_File");
        helperServer += kib(rollup, "Pss_Shmem");
    }
    std::printf("memory %lld %lld %lld\n", kib(QStringLiteral("/proc/self/status"), "VmHWM"), helperOwn, helperServer);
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
        reportMemory();
        QCoreApplication::quit();
    });
}
