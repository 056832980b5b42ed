#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <signal.h>
#include <sys/prctl.h>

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
    // clients are simply no longer asked for audio.
    void freeze() { send(SIGSTOP); }
    void thaw() { send(SIGCONT); }

private:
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
