#pragma once

#include "sound/OutputDeviceIdentity.h"
#include "sound/PortAudioDevice.h"
#include "sound/SoundOutput.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

class QObject;
class QProcess;

// The program's sound output. The device itself (PortAudioDevice: the ToneMixer behind a PortAudio
// stream) runs in the sound helper process, "tonvera-sound", found beside the program or in
// ../libexec/tonvera from its folder. Calls go to the helper in the order they were made; its
// reports come back: the device opened, when it last played, the device lost.
//
// Why a process of its own: a lost device must be given up whole and opened afresh, and
// PortAudio cannot do that in one process: its JACK host waits ten minutes for a server that has
// shut down to acknowledge the stop, and PortAudio sees a restarted server only after a fresh
// start. Opening the device (PortAudio's start probes every ALSA device and the JACK server; on a
// desktop with many devices that takes up to seconds) happens there too, so the constructor
// returns at once and the main window does not wait for it.
//
// A loss (the helper reports it, ends, or stops reporting) is told through reportLost(); the
// helper is then ended, and a new one is started every kRetryMs and at every retry() until one
// opens a device, the one lost first. A device opened again starts silent, with no tone: nothing
// resumes by itself. While no device plays, calls are accepted and dropped.
class PortAudioSoundOutput final : public SoundOutput
{
public:
    static constexpr double kPreferredSampleRate = PortAudioDevice::kPreferredSampleRate;
    static constexpr double kTargetLatency = PortAudioDevice::kTargetLatency;
    static constexpr int kRetryMs = 3000;
    // Presses that ask for an attempt at once are not followed more often than this.
    static constexpr int kMinRetryMs = 1000;
    // A helper reports every few tens of milliseconds; silence this long means it hangs.
    static constexpr int kSilentHelperMs = 1000;
    // A helper still opening after this long (a sound server that does not answer) is ended.
    static constexpr int kOpeningLimitMs = 20000;

    using Buffering = PortAudioDevice::Buffering;
    static Buffering robustBuffering(double deviceLowLatency, double deviceHighLatency)
    {
        return PortAudioDevice::robustBuffering(deviceLowLatency, deviceHighLatency);
    }
    static Buffering lowestLatencyBuffering(double deviceLowLatency, double deviceHighLatency)
    {
        return PortAudioDevice::lowestLatencyBuffering(deviceLowLatency, deviceHighLatency);
    }
    using BufferingChoice = Buffering (*)(double deviceLowLatency, double deviceHighLatency);

    // preferredHostApi: a PaHostApiTypeId to try first (tests use JACK), or -1 for the system's
    // default output. buffering: robustBuffering, or lowestLatencyBuffering for benchmarks.
    // Returns at once: the helper opens the device meanwhile.
    explicit PortAudioSoundOutput(int preferredHostApi = -1, BufferingChoice buffering = &robustBuffering);
    // The helper lets the tone fade out, closes the device and ends.
    ~PortAudioSoundOutput() override;
    PortAudioSoundOutput(const PortAudioSoundOutput &) = delete;
    PortAudioSoundOutput &operator=(const PortAudioSoundOutput &) = delete;

    // A file's first use decodes it in the helper; tones prepared beforehand start at once.
    void playLooped(const QString &toneFilePath) override;
    void stop() override;
    void setVolume(VolumeWord word) override;
    void retry() override;
    // Files for every helper to decode as soon as its device is open, so that no tone start, not
    // even a frequency's first, waits on decoding.
    void prepareTones(const QStringList &toneFilePaths);

    // For tests, benchmarks and tools; the program never waits for the device.
    // Decodes the file in the helper now and returns when it is done.
    void prepare(const QString &toneFilePath);
    // Blocks until the first opening has ended; whether a device plays.
    bool waitUntilOpened(std::chrono::milliseconds limit = std::chrono::seconds(20));

    bool deviceAvailable() const { return isPlaying(); }
    // Empty when a device plays; otherwise one Czech sentence on what is wrong.
    QString deviceProblem() const;
    // The output that plays, empty when none does.
    QString deviceName() const;
    // The device's own name and its host API's, apart, as the calibration's output chain keeps
    // them; empty until a device has opened.
    QString portAudioDeviceName() const;
    QString hostApiName() const;
    // The three together, as one opening reported them: what the output chain follows. Empty
    // while no device plays: a lost device's chain is gone with it (its host's mixer may be
    // gone too, as when a sound server ends), and the chain of the device that comes back,
    // even the same one, is read afresh.
    OutputDeviceIdentity deviceIdentity() const;
    // Whether the open output is the system's default one; the calibration holds only for the
    // output it was made on.
    bool isSystemDefaultOutput() const;
    double sampleRate() const;
    // Frames per callback as opened (0 when the host chooses), and output latency in s.
    unsigned long framesPerBuffer() const;
    double outputLatency() const;

    // For benchmarks: PortAudio's estimate of the callback's share of real time (0..1), asked of
    // the helper; callbacks run, and callbacks told of an output underflow, as last reported.
    double callbackCpuLoad() const;
    std::uint64_t callbackCount() const { return m_callbacks.load(); }
    std::uint64_t underflowCount() const { return m_underflows.load(); }

protected:
    std::optional<std::chrono::steady_clock::time_point> lastPlayed() const override;

private:
    using Time = std::chrono::steady_clock::time_point;

    // Hands a line to the helper, unless no device plays.
    void send(const QByteArray &line) const;
    // Sends a command with a number of its own and waits for the answer's fields.
    std::optional<QList<QByteArray>> ask(const QByteArray &command) const;

    // On the link thread.
    void startHelper();
    void readReports(QProcess *helper);
    void report(const QList<QByteArray> &fields);
    void helperEnded(QProcess *helper);
    void endHelper();
    void firstOpeningFailed(const QString &problem);
    void watch();

    const int m_preferredHostApi;
    const bool m_lowestLatency;
    QThread m_linkThread;
    QObject *m_link = nullptr; // lives in m_linkThread; parent of the helper and the timer

    // Link thread only.
    QProcess *m_helper = nullptr;
    bool m_helperOpen = false;
    Time m_startedAt{};
    Time m_lastReportAt{};
    Time m_lastAttemptAt{};
    std::optional<Time> m_nextAttemptAt;
    QString m_lastDeviceName;
    int m_lastHostApiType = -1;

    std::atomic<bool> m_open{false};
    std::atomic<std::int64_t> m_lastPlayedNs{0};
    std::atomic<std::uint64_t> m_callbacks{0};
    std::atomic<std::uint64_t> m_underflows{0};

    mutable std::mutex m_statusMutex; // the fields below
    mutable std::condition_variable m_statusChanged;
    bool m_firstOpeningDone = false;
    QString m_problem;
    bool m_systemDefault = false;
    double m_sampleRate = 0.0;
    unsigned long m_framesPerBuffer = 0;
    double m_outputLatency = 0.0;
    QString m_portAudioDeviceName;
    QString m_hostApiName;
    QStringList m_preparedTones;
    mutable std::uint64_t m_lastQuestion = 0;
    mutable std::map<std::uint64_t, QList<QByteArray>> m_answers;
};
