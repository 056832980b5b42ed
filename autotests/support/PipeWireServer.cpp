#include "autotests/support/PipeWireServer.h"
#include "autotests/support/ToolRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

namespace {
const char *const kVariables[] = {"XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR", "PULSE_SERVER", "XDG_CONFIG_HOME",
                                  "DBUS_SESSION_BUS_ADDRESS"};

// Only what a desktop's server has for playback: the native protocol, the session manager's
// factories, a driver that paces the null sink as a sound card would, and the PulseAudio interface.
const char kConfiguration[] = R"(
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = 48000
    mem.allow-mlock = false
    support.dbus = false
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-access }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-device-factory }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
    { name = libpipewire-module-protocol-pulse args = { server.address = [ "unix:native" ] } }
]
context.objects = [
    { factory = spa-node-factory
        args = { factory.name = support.node.driver node.name = Dummy-Driver node.group = pipewire.dummy
                 priority.driver = 20000 } }
    { factory = adapter
        args = { factory.name = support.null-audio-sink node.name = "tonvera_test"
                 node.description = "Tonvera test sink" media.class = Audio/Sink
                 audio.position = [ FL FR ] monitor.channel-volumes = true } }
]
)";

// ALSA's own configuration, then "default" as PipeWire's plug-in: the route a desktop with
// pipewire-alsa has, named here so that the machine's configuration does not decide it.
const char kAlsaConfiguration[] = R"(
pcm.!default { type pipewire playback_node "-1" capture_node "-1" }
ctl.!default { type pipewire }
)";

bool runs(QProcess &process) { return process.state() == QProcess::Running; }

void end(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
} // namespace

bool PipeWireServer::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pipewire")).isEmpty()
           && !QStandardPaths::findExecutable(QStringLiteral("wireplumber")).isEmpty()
           && !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()
           && !QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty();
}

PipeWireServer::PipeWireServer()
{
    for (int i = 0; i < 5; ++i)
        m_savedEnvironment[i] = qgetenv(kVariables[i]);
    m_runtime = m_dir.filePath(QStringLiteral("run"));
    const QString home = m_dir.filePath(QStringLiteral("home"));
    QDir().mkpath(m_runtime);
    QDir().mkpath(home);
    QFile::setPermissions(m_runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile configuration(m_dir.filePath(QStringLiteral("pipewire.conf")));
    // ALSA reads $XDG_CONFIG_HOME/alsa/asoundrc last, after the machine's own files (which on a
    // PulseAudio desktop make "default" PulseAudio's): this file has the last word.
    QDir().mkpath(m_dir.filePath(QStringLiteral("config/alsa")));
    QFile alsa(m_dir.filePath(QStringLiteral("config/alsa/asoundrc")));
    if (!configuration.open(QIODevice::WriteOnly) || configuration.write(kConfiguration) < 0 || !alsa.open(QIODevice::WriteOnly)
        || alsa.write(kAlsaConfiguration) < 0)
        return;
    configuration.close();
    alsa.close();
    m_pulseServer = QStringLiteral("unix:") + m_runtime + QStringLiteral("/pulse/native");
    const QString bus = QStringLiteral("unix:path=") + m_runtime + QStringLiteral("/bus");

    qputenv("XDG_RUNTIME_DIR", m_runtime.toUtf8());
    qputenv("PIPEWIRE_RUNTIME_DIR", m_runtime.toUtf8());
    qputenv("PULSE_SERVER", m_pulseServer.toUtf8());
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.toUtf8());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    environment.remove(QStringLiteral("DISPLAY"));
    for (QProcess *process : {&m_bus, &m_pipewire, &m_wireplumber}) {
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
    }
    // WirePlumber wants a session bus; a private one, so that nothing of the user's is touched.
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                               QStringLiteral("--address=%1").arg(bus)});
    if (!m_bus.waitForStarted(5000))
        return;
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(m_runtime + QStringLiteral("/bus")) && waited.elapsed() < 5000)
        QThread::msleep(20);
    start();
}

PipeWireServer::~PipeWireServer()
{
    end(m_wireplumber);
    end(m_pipewire);
    end(m_bus);
    for (int i = 0; i < 5; ++i) {
        if (m_savedEnvironment[i].isNull())
            qunsetenv(kVariables[i]);
        else
            qputenv(kVariables[i], m_savedEnvironment[i]);
    }
}

bool PipeWireServer::start()
{
    m_started = false;
    m_pipewire.start(QStringLiteral("pipewire"), {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("pipewire.conf"))});
    if (!m_pipewire.waitForStarted(5000))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(m_runtime + QStringLiteral("/pipewire-0")) && waited.elapsed() < 5000 && runs(m_pipewire))
        QThread::msleep(20);
    m_wireplumber.start(QStringLiteral("wireplumber"), {});
    if (!m_wireplumber.waitForStarted(5000))
        return false;
    // Up once the PulseAudio interface answers and WirePlumber has made the null sink the default.
    while (waited.elapsed() < 15000 && runs(m_pipewire) && runs(m_wireplumber)) {
        QProcess info;
        info.start(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")});
        if (info.waitForFinished(2000) && info.exitCode() == 0
            && QString::fromUtf8(info.readAllStandardOutput()).trimmed() == sink()) {
            m_started = true;
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

void PipeWireServer::stop()
{
    // The server first, as when the desktop's sound server ends; its session manager follows.
    end(m_pipewire);
    end(m_wireplumber);
    m_started = false;
}

QString PipeWireServer::log() const
{
    return QStringLiteral("pipewire: ") + QString::fromUtf8(const_cast<QProcess &>(m_pipewire).readAll())
           + QStringLiteral("\nwireplumber: ") + QString::fromUtf8(const_cast<QProcess &>(m_wireplumber).readAll())
           + QStringLiteral("\ndbus: ") + QString::fromUtf8(const_cast<QProcess &>(m_bus).readAll());
}

QString PipeWireServer::wpctl(const QStringList &arguments) const
{
    return runServerTool(QStringLiteral("wpctl"), arguments);
}
