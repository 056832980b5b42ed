#include "autotests/support/PulseServer.h"

#include "autotests/support/PipeWireServer.h"
#include "autotests/support/ToolRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtEndian>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

PulseServer::PulseServer()
{
    // PipeWire's interface where the test run asks for it, or where there is no pulseaudio daemon.
    const bool pipewireWanted = qgetenv("TONVERA_TEST_PULSE_SERVER") == "pipewire"
                                || QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty();
    if (pipewireWanted && PipeWireServer::available()) {
        m_pipewire = std::make_unique<PipeWireServer>();
        m_server = m_pipewire->pulseServer();
        m_started = m_pipewire->started();
        return;
    }
    const QString runtime = m_dir.filePath(QStringLiteral("run"));
    const QString home = m_dir.filePath(QStringLiteral("home"));
    QDir().mkpath(runtime);
    QDir().mkpath(home);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString socket = m_dir.filePath(QStringLiteral("run/native"));
    m_server = QStringLiteral("unix:") + socket;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.remove(QStringLiteral("PULSE_SERVER"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_daemon.setProcessEnvironment(environment);
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    // No configuration file (-n): only the modules named here. As root (CI) the server warns but
    // runs as a per-user one; anonymous access, so that no cookie has to be shared.
    m_daemon.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("--daemonize=no"), QStringLiteral("--system=no"), QStringLiteral("-n"),
                    QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
                    QStringLiteral("--use-pid-file=no"), QStringLiteral("--realtime=no"),
                    QStringLiteral("--high-priority=no"), QStringLiteral("--disable-shm=yes"),
                    QStringLiteral("--log-target=stderr"),
                    QStringLiteral("--load=module-null-sink sink_name=%1").arg(sink()),
                    QStringLiteral("--load=module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket)});
    if (!m_daemon.waitForStarted(5000))
        return;
    qputenv("PULSE_SERVER", m_server.toUtf8());
    // ALSA reads $XDG_CONFIG_HOME/alsa/asoundrc last, after the machine's own files (which make
    // "default" PipeWire's where its ALSA plug-in is installed): this file has the last word.
    QDir().mkpath(m_dir.filePath(QStringLiteral("config/alsa")));
    QFile alsa(m_dir.filePath(QStringLiteral("config/alsa/asoundrc")));
    if (alsa.open(QIODevice::WriteOnly))
        alsa.write("pcm.!default { type pulse }\nctl.!default { type pulse }\n");
    alsa.close();
    m_savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000 && m_daemon.state() == QProcess::Running) {
        QProcess info;
        info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
        if (info.waitForFinished(2000) && info.exitStatus() == QProcess::NormalExit && info.exitCode() == 0) {
            m_started = true;
            return;
        }
        QThread::msleep(50);
    }
}

PulseServer::~PulseServer()
{
    if (m_pipewire)
        return; // it puts back what it set
    qunsetenv("PULSE_SERVER");
    if (m_savedConfigHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", m_savedConfigHome);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
}

QString PulseServer::log() const
{
    if (m_pipewire)
        return m_pipewire->log();
    return QString::fromUtf8(const_cast<QProcess &>(m_daemon).readAll());
}

QString PulseServer::pactl(const QStringList &arguments) const
{
    return runServerTool(QStringLiteral("pactl"), arguments);
}

int PulseServer::volumePercent(const QString &sink) const
{
    // "Volume: front-left: 48497 /  74% / -7.85 dB,   front-right: ..."
    static const QRegularExpression percent(QStringLiteral("(\\d+)%"));
    const QRegularExpressionMatch match = percent.match(pactl({QStringLiteral("get-sink-volume"), sink}));
    EXPECT_TRUE(match.hasMatch());
    return match.captured(1).toInt();
}

bool PulseServer::muted(const QString &sink) const
{
    return pactl({QStringLiteral("get-sink-mute"), sink}).contains(QStringLiteral("yes"));
}

void PulseServer::setVolume(const QString &percent, const QString &sink) const
{
    pactl({QStringLiteral("set-sink-volume"), sink, percent});
}

void PulseServer::setMuted(bool muted, const QString &sink) const
{
    pactl({QStringLiteral("set-sink-mute"), sink, muted ? QStringLiteral("1") : QStringLiteral("0")});
}

float PulseServer::monitorPeak(int milliseconds, const QString &sink) const
{
    const std::array<float, 2> peaks = monitorChannelPeaks(milliseconds, sink);
    return std::max(peaks[0], peaks[1]);
}

namespace {
constexpr int kMonitorRate = 48000;
constexpr int kMonitorFrameBytes = 2 * 4;

qsizetype monitorBytes(int milliseconds)
{
    return qsizetype(milliseconds) * kMonitorRate / 1000 * kMonitorFrameBytes;
}

// Records the sink's monitor as two channels of 32-bit floats.
void startMonitor(QProcess &recorder, const QString &sink)
{
    recorder.start(QStringLiteral("parec"),
                   {QStringLiteral("--device=%1.monitor").arg(sink), QStringLiteral("--raw"),
                    QStringLiteral("--format=float32le"), QStringLiteral("--channels=2"),
                    // PipeWire's interface otherwise hands the recording over in fragments of seconds.
                    QStringLiteral("--latency-msec=20"),
                    QStringLiteral("--rate=%1").arg(kMonitorRate)});
    EXPECT_TRUE(recorder.waitForStarted(5000)) << "parec did not start";
}

void endMonitor(QProcess &recorder)
{
    recorder.kill();
    recorder.waitForFinished(5000);
}

// The loudest sample of each channel among the first bytes of samples.
std::array<float, 2> channelPeaks(const QByteArray &samples, qsizetype bytes)
{
    std::array<float, 2> peaks{0.0f, 0.0f};
    for (qsizetype i = 0; i + 4 <= std::min(samples.size(), bytes); i += 4) {
        const float value = qFromLittleEndian<float>(samples.constData() + i);
        float &peak = peaks[(i / 4) % 2];
        peak = std::max(peak, std::fabs(value));
    }
    return peaks;
}
} // namespace

std::array<float, 2> PulseServer::monitorChannelPeaks(int milliseconds, const QString &sink) const
{
    // The monitor delivers in blocks of the sink's own pace, not evenly: the recording ends when
    // it holds the asked span of audio from its start, not after that much wall-clock time.
    const qsizetype wanted = monitorBytes(milliseconds);
    QProcess recorder;
    startMonitor(recorder, sink);
    QByteArray samples;
    QElapsedTimer elapsed;
    elapsed.start();
    while (samples.size() < wanted && elapsed.elapsed() < milliseconds + 5000) {
        recorder.waitForReadyRead(50);
        samples += recorder.readAllStandardOutput();
    }
    endMonitor(recorder);
    EXPECT_GE(samples.size(), wanted) << "the monitor delivered too little";
    return channelPeaks(samples, wanted);
}

std::optional<qint64> PulseServer::monitorUntil(const std::function<bool(const std::array<float, 2> &)> &reached,
                                                int stretchMs, int deadlineMs, const QString &sink) const
{
    QElapsedTimer elapsed;
    elapsed.start();
    const qsizetype stretch = monitorBytes(stretchMs);
    QProcess recorder;
    startMonitor(recorder, sink);
    QByteArray samples;
    std::optional<qint64> heard;
    while (!heard && elapsed.elapsed() < deadlineMs && recorder.state() == QProcess::Running) {
        recorder.waitForReadyRead(20);
        samples += recorder.readAllStandardOutput();
        while (!heard && samples.size() >= stretch) {
            if (reached(channelPeaks(samples, stretch)))
                heard = elapsed.elapsed();
            samples.remove(0, stretch);
        }
    }
    endMonitor(recorder);
    return heard;
}

std::optional<qint64> PulseServer::waitForSound(float level, int deadlineMs, int channel) const
{
    // Short stretches: the first of them that carries the tone ends the wait.
    return monitorUntil(
        [level, channel](const std::array<float, 2> &peaks) {
            return channel < 0 ? std::max(peaks[0], peaks[1]) > level : peaks[static_cast<std::size_t>(channel)] > level;
        },
        50, deadlineMs);
}

std::optional<qint64> PulseServer::waitForSilence(float level, int holdMs, int deadlineMs) const
{
    return monitorUntil([level](const std::array<float, 2> &peaks) { return std::max(peaks[0], peaks[1]) < level; },
                        holdMs, deadlineMs);
}
