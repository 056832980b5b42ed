#pragma once

#include "audio/SoundOutput.h"
#include "audio/ToneLibrary.h"
#include "audio/ToneMixer.h"

#include <QString>
#include <QStringList>
#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// The program's sound device: the ToneMixer behind a PortAudio output stream, float32 stereo.
// The stream runs while the device is open and plays silence while no tone plays, so a start
// costs no device set-up; tone files come decoded from the ToneLibrary, so after a file's first
// use a start costs no decoding either.
//
// Buffering: an underrun is a broadband click, which a patient listening for a threshold tone
// answers, while a response only has to fall silent well within a reaction time. So the stream
// asks for about 20 ms of output latency (kTargetLatency) and lets the host choose its period,
// rather than the device's lowest latency with a tiny buffer.
//
// The device lives on a thread of its own, which is the only one to call PortAudio (apart from
// the audio callback and the benchmark figures): opening it probes every ALSA device and the JACK
// server, which on a desktop with many devices takes up to seconds, so the constructor returns at
// once and the main window does not wait for it. The same thread watches the stream: PortAudio
// ending it (the finished callback, a stream no longer active: a JACK server that shut down, an
// ALSA device that failed), or a stream that stops asking for audio while a tone should sound.
// Either is a loss (reportLost). While the device is missing the thread tries to open it again,
// the same device first, every kRetryMs and at every retry().
//
// Every call is accepted in any state; while no device plays, nothing sounds and calls are
// dropped. A device opened again starts silent, with no tone: nothing resumes by itself.
class PortAudioSoundOutput final : public SoundOutput
{
public:
    // Tone files are made at this rate; a device that runs at it needs no resampling.
    static constexpr double kPreferredSampleRate = 48000.0;
    static constexpr double kTargetLatency = 0.020;
    // A stream that has not asked for audio for this long while a tone should sound is lost. Half
    // a second of silence in a presentation spoils it anyway, and with the watchdog's period a
    // loss is known well within one second.
    static constexpr int kStallMs = 500;
    static constexpr int kWatchMs = 50;
    static constexpr int kRetryMs = 3000;
    static constexpr int kMinRetryMs = 1000;

    // How the stream is buffered: the output latency asked of the device (seconds), and frames per
    // callback (0: the host's own period).
    struct Buffering
    {
        double latency = 0.0;
        unsigned long framesPerBuffer = 0;
    };
    // kTargetLatency, but never below the device's low latency (the least it claims to play
    // without underruns) and not above its high latency when that is less; the host's period.
    static Buffering robustBuffering(double deviceLowLatency, double deviceHighLatency);
    // The device's lowest latency with 64-frame callbacks: the earlier setting, which underran on
    // ordinary desktop audio stacks. For benchmarks, as a baseline.
    static Buffering lowestLatencyBuffering(double deviceLowLatency, double deviceHighLatency);
    using BufferingChoice = Buffering (*)(double deviceLowLatency, double deviceHighLatency);

    // preferredHostApi: a PaHostApiTypeId to try first (tests use JACK), or -1 for the system's
    // default output. When that fails the default outputs of the other host APIs are tried.
    // Returns at once: the device opens on the device thread.
    explicit PortAudioSoundOutput(int preferredHostApi = -1, BufferingChoice buffering = &robustBuffering);
    // The tone fades out, the stream closes and PortAudio ends, on the device thread.
    ~PortAudioSoundOutput() override;
    PortAudioSoundOutput(const PortAudioSoundOutput &) = delete;
    PortAudioSoundOutput &operator=(const PortAudioSoundOutput &) = delete;

    // A file's first use decodes it on the caller's thread; later starts take it from the library.
    void playLooped(const QString &toneFilePath) override;
    void stop() override;
    void setVolume(VolumeWord word) override;
    void retry() override;
    // Files to decode on the device thread as soon as a device is open, so that no tone start,
    // not even a frequency's first, waits on decoding.
    void prepareTones(const QStringList &toneFilePaths);
    // Decodes the file now, on the caller's thread, if a device plays and this is its first use.
    void prepare(const QString &toneFilePath);

    // Blocks until the first opening has ended; whether a device plays. For tests, benchmarks and
    // tools: the program never waits for the device.
    bool waitUntilOpened(std::chrono::milliseconds limit = std::chrono::seconds(20));

    bool deviceAvailable() const { return isPlaying(); }
    // Empty when the device is open; otherwise one Czech sentence on what is wrong.
    QString deviceProblem() const;
    // The output that plays, empty when none does.
    QString deviceName() const;
    // Whether the open output is the system's default one; the calibration holds only for the
    // output it was made on.
    bool isSystemDefaultOutput() const;
    double sampleRate() const;
    // Frames per callback as opened (0 when the host chooses), and output latency in s.
    unsigned long framesPerBuffer() const;
    double outputLatency() const;

    // For benchmarks: PortAudio's estimate of the callback's share of real time (0..1), callbacks
    // run, and callbacks told of an output underflow.
    double callbackCpuLoad() const;
    std::uint64_t callbackCount() const { return m_callbacks.load(std::memory_order_relaxed); }
    std::uint64_t underflowCount() const { return m_underflows.load(std::memory_order_relaxed); }

protected:
    std::optional<std::uint64_t> progress() const override { return callbackCount(); }

private:
    static int callback(const void *input, void *output, unsigned long frames,
                        const PaStreamCallbackTimeInfo *timeInfo, PaStreamCallbackFlags statusFlags, void *user);
    static void streamFinished(void *user);

    // Device thread only.
    void runDevice(std::stop_token stop);
    bool openDevice(QString *problem);
    bool tryOpen(int device);
    // Why the open stream can no longer be trusted, or empty.
    QString streamFault();
    void closeStream(bool fadeOut);
    void decodePreparedTones();

    const int m_preferredHostApi;
    const BufferingChoice m_buffering;

    // Device thread only (and the PortAudio figures under m_paMutex).
    mutable std::mutex m_paMutex;
    bool m_initialized = false;
    PaStream *m_stream = nullptr;
    std::shared_ptr<ToneMixer> m_streamMixer;
    // What the callback renders through; set before the stream opens, stable while it runs.
    ToneMixer *m_callbackMixer = nullptr;
    // The device last opened, to be opened again first after a loss: its name and host API.
    QString m_lastDeviceName;
    int m_lastHostApiType = -1;

    // Where the control calls go; null while no device plays. Held only to hand the pointers out.
    mutable std::mutex m_controlMutex;
    std::shared_ptr<ToneMixer> m_mixer;
    std::shared_ptr<ToneLibrary> m_library;
    double m_libraryRate = 0.0;
    std::atomic<bool> m_toneWanted{false};

    mutable std::mutex m_statusMutex; // the fields below, and the device thread's wake-ups
    std::condition_variable_any m_wake;
    std::condition_variable m_opened;
    bool m_firstOpeningDone = false;
    bool m_retryRequested = false;
    QStringList m_preparedTones;
    QString m_problem;
    bool m_systemDefault = false;
    unsigned long m_framesPerBuffer = 0;

    std::atomic<bool> m_streamFinished{false};
    std::atomic<std::uint64_t> m_callbacks{0};
    std::atomic<std::uint64_t> m_underflows{0};

    std::jthread m_deviceThread; // last: it uses everything above
};
