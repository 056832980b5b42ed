#pragma once

#include "audio/SoundOutput.h"
#include "audio/ToneLibrary.h"
#include "audio/ToneMixer.h"

#include <QString>
#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <memory>

// The program's sound device: the ToneMixer behind a PortAudio output stream, float32 stereo.
// The stream runs from construction to destruction and plays silence while no tone plays, so a
// start costs no device set-up; tone files come decoded from the ToneLibrary, so after a file's
// first use a start costs no decoding either.
//
// Buffering: an underrun is a broadband click, which a patient listening for a threshold tone
// answers, while a response only has to fall silent well within a reaction time. So the stream
// asks for about 20 ms of output latency (kTargetLatency) and lets the host choose its period,
// rather than the device's lowest latency with a tiny buffer.
//
// When no output can be opened the object stays usable: every call is accepted, nothing sounds,
// and deviceProblem() says so in Czech for the start-up notice.
class PortAudioSoundOutput final : public SoundOutput
{
public:
    // Tone files are made at this rate; a device that runs at it needs no resampling.
    static constexpr double kPreferredSampleRate = 48000.0;
    static constexpr double kTargetLatency = 0.020;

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
    explicit PortAudioSoundOutput(int preferredHostApi = -1, BufferingChoice buffering = &robustBuffering);
    ~PortAudioSoundOutput() override;
    PortAudioSoundOutput(const PortAudioSoundOutput &) = delete;
    PortAudioSoundOutput &operator=(const PortAudioSoundOutput &) = delete;

    // A file's first use decodes it on the caller's thread; later starts take it from the library.
    void playLooped(const QString &toneFilePath) override;
    void stop() override;
    void setVolume(VolumeWord word) override;
    // Decodes the file now, if this is its first use, so that its first start costs no decoding.
    void prepare(const QString &toneFilePath);

    bool deviceAvailable() const { return m_stream != nullptr; }
    // Empty when the device is open; otherwise one Czech sentence on what is wrong.
    QString deviceProblem() const { return m_problem; }
    QString deviceName() const { return m_deviceName; }
    // The device's own name and its host API's, apart, as the calibration's output chain keeps them.
    QString outputName() const { return m_outputName; }
    QString hostApiName() const { return m_hostApiName; }
    // Whether the open output is the system's default one; the calibration holds only for the
    // output it was made on.
    bool isSystemDefaultOutput() const { return m_systemDefault; }
    double sampleRate() const;
    // Frames per callback as opened (0 when the host chooses), and output latency in s.
    unsigned long framesPerBuffer() const { return m_framesPerBuffer; }
    double outputLatency() const;

    // For benchmarks: PortAudio's estimate of the callback's share of real time (0..1), callbacks
    // run, and callbacks told of an output underflow.
    double callbackCpuLoad() const;
    std::uint64_t callbackCount() const { return m_callbacks.load(std::memory_order_relaxed); }
    std::uint64_t underflowCount() const { return m_underflows.load(std::memory_order_relaxed); }

private:
    static int callback(const void *input, void *output, unsigned long frames,
                        const PaStreamCallbackTimeInfo *timeInfo, PaStreamCallbackFlags statusFlags, void *user);
    bool tryOpen(int device, BufferingChoice buffering);

    bool m_initialized = false;
    PaStream *m_stream = nullptr;
    std::unique_ptr<ToneMixer> m_mixer;
    std::unique_ptr<ToneLibrary> m_library;
    QString m_problem;
    QString m_deviceName;
    QString m_outputName;
    QString m_hostApiName;
    bool m_systemDefault = false;
    unsigned long m_framesPerBuffer = 0;
    std::atomic<std::uint64_t> m_callbacks{0};
    std::atomic<std::uint64_t> m_underflows{0};
};
