// The sound helper never outlives the program: the real program, on a PipeWire of the test's
// own, ended by SIGTERM or SIGKILL while PipeWire is gone, after it is back, and the moment it has
// gone again before the output could notice. Its helpers are found by an environment marker of
// this test, so that helpers of anything else running on the machine do not count.
#include "autotests/support/PipeWireServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <set>

namespace {
enum class Moment { DuringLoss, AfterReturn, JustGone };
struct Ending
{
    const char *name;
    int signal;
    Moment moment;
};

// Live tonvera-sound processes whose environment carries the marker.
std::set<int> helpersMarked(const QByteArray &marker)
{
    std::set<int> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "tonvera-sound")
            continue;
        QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
        // A zombie waits only for its parent to reap it: it runs no more.
        if (status.open(QIODevice::ReadOnly) && status.readAll().contains(") Z "))
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(marker))
            found.insert(pid);
    }
    return found;
}

bool waitFor(const std::function<bool()> &condition, int milliseconds)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > milliseconds)
            return false;
        QThread::msleep(20);
    }
    return true;
}

class SoundHelperLifetimeAudioTest : public ::testing::TestWithParam<Ending>
{
};

TEST_P(SoundHelperLifetimeAudioTest, NoHelperIsLeftOnceTheProgramHasEnded)
{
    if (!PipeWireServer::available())
        GTEST_SKIP() << "PipeWire is not installed";
    PipeWireServer server;
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    QTemporaryDir folder;
    const QByteArray marker = "XDG_STATE_HOME=" + folder.filePath(QStringLiteral("state")).toUtf8();

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), folder.filePath(QStringLiteral("state")));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(folder.path());
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(folder.filePath(QStringLiteral("terminal")));
    program.start(QStringLiteral(TONVERA_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    // Its helper plays: the log gets the libraries' noise, the program's terminal none of it.
    ASSERT_TRUE(waitFor([&] { return !helpersMarked(marker).empty(); }, 15000));
    QThread::msleep(2000);
    QFile log(folder.filePath(QStringLiteral("state/tonvera/tonvera-sound.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("ALSA lib"));
    QFile terminal(folder.filePath(QStringLiteral("terminal")));
    ASSERT_TRUE(terminal.open(QIODevice::ReadOnly));
    const QByteArray said = terminal.readAll();
    EXPECT_FALSE(said.contains("ALSA lib") || said.contains("jack server")) << said.toStdString();

    const auto playing = helpersMarked(marker);
    server.stop();
    if (GetParam().moment == Moment::DuringLoss) {
        QThread::msleep(1500);
    } else if (GetParam().moment == Moment::AfterReturn) {
        QThread::msleep(1500);
        ASSERT_TRUE(server.start()) << server.log().toStdString();
        // A new helper for the returning server, not the one that played before: waited for,
        // however long a loaded machine takes to notice the loss and start it.
        EXPECT_TRUE(waitFor(
            [&] {
                for (const auto pid : helpersMarked(marker))
                    if (!playing.contains(pid))
                        return true;
                return false;
            },
            20000))
            << "no new helper after PipeWire's return";
    }
    // JustGone: the program ends before its output has noticed the server's end.

    ::kill(static_cast<pid_t>(program.processId()), GetParam().signal);
    ASSERT_TRUE(program.waitForFinished(5000));
    // Gone at once with the program (its end reaches the helper), not after a close that a
    // server gone away can hold up.
    EXPECT_TRUE(waitFor([&] { return helpersMarked(marker).empty(); }, 500))
        << helpersMarked(marker).size() << " helper(s) left";
}

INSTANTIATE_TEST_SUITE_P(Endings, SoundHelperLifetimeAudioTest,
                         ::testing::Values(Ending{"TermDuringLoss", SIGTERM, Moment::DuringLoss},
                                           Ending{"KillDuringLoss", SIGKILL, Moment::DuringLoss},
                                           Ending{"TermAfterReturn", SIGTERM, Moment::AfterReturn},
                                           Ending{"KillAfterReturn", SIGKILL, Moment::AfterReturn},
                                           Ending{"KillJustGone", SIGKILL, Moment::JustGone}),
                         [](const ::testing::TestParamInfo<Ending> &info) { return std::string(info.param.name); });
} // namespace
