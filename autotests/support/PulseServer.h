#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class PipeWireServer;

#include <gtest/gtest.h>

// A PulseAudio server of the test's own: null sinks only, no hardware, its own runtime folder and
// socket. While it lives this process (libpulse, and the ALSA "pulse"/"default" devices through
// the pulse plug-in) and the pactl and parec it runs reach it through PULSE_SERVER; the user's
// own server, if any, is never touched. ALSA's "default" is named the pulse plug-in by an ALSA
// configuration of its own ($XDG_CONFIG_HOME/alsa/asoundrc), whatever the machine's says (pipewire-alsa makes it
// PipeWire machine-wide). Create it before the sound library is first used: ALSA reads its
// configuration, and with it where "default" plays, once per process.
//
// On a machine without the pulseaudio daemon (one with pipewire-pulse has none), it is PipeWire's
// PulseAudio interface instead (PipeWireServer), which clinics' desktops run.
class PulseServer
{
public:
    static QString sink() { return QStringLiteral("tonvera_test"); }

    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;

    // False when the server did not come up; log() says why.
    bool started() const { return m_started; }
    QString log() const;
    // Whether the server is PipeWire's PulseAudio interface rather than the pulseaudio daemon.
    bool isPipeWire() const { return static_cast<bool>(m_pipewire); }
    // The PipeWire behind it, or null.
    PipeWireServer *pipewire() const { return m_pipewire.get(); }

    // Runs pactl against this server; its standard output. A failing call fails the test.
    QString pactl(const QStringList &arguments) const;
    // As pactl reports them: the sink's volume in percent (its first channel) and its mute.
    int volumePercent(const QString &sink = PulseServer::sink()) const;
    bool muted(const QString &sink = PulseServer::sink()) const;
    void setVolume(const QString &percent, const QString &sink = PulseServer::sink()) const;
    void setMuted(bool muted, const QString &sink = PulseServer::sink()) const;

    // The loudest sample the sink's monitor carries during the next milliseconds: what reaches
    // the earphones, after the sink's volume and mute.
    float monitorPeak(int milliseconds, const QString &sink = PulseServer::sink()) const;
    // The same, per channel: the left and the right earphone's loudest sample.
    std::array<float, 2> monitorChannelPeaks(int milliseconds, const QString &sink = PulseServer::sink()) const;

    // Waits for what reaches the sink, not for a fixed time: a loaded machine may take seconds to
    // carry a tone through the server. Listens to the monitor in stretches of stretchMs of audio
    // until the channel peaks of one stretch satisfy `reached`; the wall-clock milliseconds from
    // the call until that stretch was heard, or nothing when deadlineMs passed first.
    std::optional<qint64> monitorUntil(const std::function<bool(const std::array<float, 2> &)> &reached,
                                       int stretchMs, int deadlineMs,
                                       const QString &sink = PulseServer::sink()) const;
    // A sample louder than `level` in either channel (in the channel given, when one is).
    std::optional<qint64> waitForSound(float level, int deadlineMs = kServerDeadlineMs, int channel = -1) const;
    // holdMs of audio in a row with no sample as loud as `level`.
    std::optional<qint64> waitForSilence(float level, int holdMs, int deadlineMs = kServerDeadlineMs) const;

    // How long a test waits for an event of the server before it gives up: generous, since a
    // test that waits for the event itself is not slowed by it.
    static constexpr int kServerDeadlineMs = 10000;

private:
    QTemporaryDir m_dir;
    QString m_server;
    QProcess m_daemon;
    std::unique_ptr<PipeWireServer> m_pipewire;
    bool m_started = false;
    QByteArray m_savedConfigHome;
};

// A test suite with one such server for all its tests; before each test its sink is back at
// 100 % and not muted. A fixture that adds to SetUp() calls this one first.
class PulseServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_server = new PulseServer; }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(server().started()) << server().log().toStdString();
        server().setVolume(QStringLiteral("100%"));
        server().setMuted(false);
    }
    static PulseServer &server() { return *s_server; }

private:
    static inline PulseServer *s_server = nullptr;
};
