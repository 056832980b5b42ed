#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A PipeWire server of the test's own, as a clinic's desktop runs it: pipewire with WirePlumber as
// its session manager and PipeWire's PulseAudio interface (the protocol-pulse module, loaded by a
// configuration of the test's own), one null sink "tonvera_test", no hardware, its own runtime
// folder and session bus. While it lives this process and what it starts (the sound helper, pactl,
// wpctl) reach it, never the user's own server: XDG_RUNTIME_DIR and PULSE_SERVER point into its
// folder, and ALSA's "default" is PipeWire's plug-in through an ALSA configuration of its own
// ($XDG_CONFIG_HOME/alsa/asoundrc, the file ALSA reads last), whatever the machine's configuration says.
class PipeWireServer
{
public:
    static QString sink() { return QStringLiteral("tonvera_test"); }
    // Whether the programs it needs are installed.
    static bool available();

    PipeWireServer();
    ~PipeWireServer();
    PipeWireServer(const PipeWireServer &) = delete;
    PipeWireServer &operator=(const PipeWireServer &) = delete;

    // False when the server did not come up; log() says why.
    bool started() const { return m_started; }
    QString log() const;
    // "unix:…/pulse/native": PipeWire's PulseAudio interface.
    QString pulseServer() const { return m_pulseServer; }

    // Ends PipeWire and WirePlumber (SIGTERM), as when the desktop's sound server goes away, and
    // starts them again in the same folder. start() returns once the sink answers again.
    void stop();
    bool start();

    // Runs wpctl against this server; its standard output. A failing call fails the test.
    QString wpctl(const QStringList &arguments) const;

private:
    QTemporaryDir m_dir;
    QString m_runtime;
    QString m_pulseServer;
    QProcess m_bus;
    QProcess m_pipewire;
    QProcess m_wireplumber;
    bool m_started = false;
    QByteArray m_savedEnvironment[5];
};
