#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

// A JACK server with its dummy back end under a name of its own, for the tests that end, crash or
// freeze it: that must not reach the server the other audio tests play into. The process's JACK
// clients (PortAudio among them) find it through JACK_DEFAULT_SERVER, which this sets; so create
// it before anything in the process starts PortAudio.
//
// The name is the shared server's with "-loss" added, the same for every test of a run: JACK keeps
// a few server slots per user, and the slot of a server that crashed is taken back only by the
// next server of the same name. One test at a time uses it (the audio tests' lock); the server
// ends cleanly with the test, and dies with the test's process if that is killed.
class PrivateJackServer
{
public:
    PrivateJackServer()
        : m_name(qEnvironmentVariable("JACK_DEFAULT_SERVER", QStringLiteral("tonvera")) + QStringLiteral("-loss"))
    {
        qputenv("JACK_DEFAULT_SERVER", m_name.toUtf8());
        qputenv("JACK_NO_AUDIO_RESERVATION", "1");
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }

    ~PrivateJackServer()
    {
        thaw();
        end();
    }

    PrivateJackServer(const PrivateJackServer &) = delete;
    PrivateJackServer &operator=(const PrivateJackServer &) = delete;

    const QString &name() const { return m_name; }

    // Starts the server (again) and waits until clients can reach it.
    bool start()
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("jackd"), {QStringLiteral("--no-realtime"), QStringLiteral("-n"), m_name,
                                                  QStringLiteral("-d"), QStringLiteral("dummy"), QStringLiteral("-r"),
                                                  QStringLiteral("48000"), QStringLiteral("-p"), QStringLiteral("128")});
        if (!m_process.waitForStarted(10000))
            return false;
        return QProcess::execute(QStringLiteral("jack_wait"), {QStringLiteral("-s"), m_name, QStringLiteral("-w"),
                                                                QStringLiteral("-t"), QStringLiteral("10")})
               == 0;
    }

    // The server shuts down as when it is told to: its clients are told.
    void end() { signalAndWait(SIGTERM); }
    // The server dies at once, as in a crash: its clients find out by themselves.
    void crash() { signalAndWait(SIGKILL); }
    // The server stops running without going away, as a hung server or a stalled card does: its
    // clients are simply no longer asked for audio. Returns once every thread of the server has
    // stopped (the signal itself arrives later than kill() returns) and a cycle it had already
    // handed to a client has had time to end, so that nothing plays after this.
    void freeze()
    {
        send(SIGSTOP);
        const QString tasks = QStringLiteral("/proc/%1/task").arg(m_process.processId());
        for (int waited = 0; waited < 2000 && !allStopped(tasks); waited += 2)
            ::usleep(2000);
        ::usleep(20000);
    }
    void thaw() { send(SIGCONT); }

private:
    // Whether every thread under /proc/PID/task is in the stopped state.
    static bool allStopped(const QString &tasks)
    {
        const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (threads.isEmpty())
            return false;
        for (const QString &thread : threads) {
            QFile stat(tasks + QLatin1Char('/') + thread + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            // "pid (name) S ...": the state follows the last parenthesis.
            const QByteArray line = stat.readAll();
            const qsizetype close = line.lastIndexOf(')');
            if (close < 0 || close + 2 >= line.size() || line.at(close + 2) != 'T')
                return false;
        }
        return true;
    }

    void send(int signal)
    {
        if (m_process.state() != QProcess::NotRunning)
            ::kill(static_cast<pid_t>(m_process.processId()), signal);
    }

    void signalAndWait(int signal)
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(m_process.processId()), signal);
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QString m_name;
    QProcess m_process;
};
