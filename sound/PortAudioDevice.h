#pragma once

#include "tones/AudioTypes.h"
#include "tones/ToneLibrary.h"
#include "sound/ToneMixer.h"

#include <QString>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

// The sound device itself: the ToneMixer behind a PortAudio output stream, float32 stereo, as the
// sound helper process runs it (PortAudioSoundOutput starts the helper and speaks to it). The
// stream runs from open() on and plays silence while no tone plays, so a start costs no device
// set-up; tone files come decoded from the ToneLibrary, so after a file's first use a start costs
// no decoding either.
//
// Buffering: an underrun is a broadband click, which a patient listening for a threshold tone
// answers, while a response only has to fall silent well within a reaction time. So the stream
// asks for about 20 ms of output latency (kTargetLatency) and lets the host choose its period,
// rather than the device's lowest latency with a tiny buffer.
//
// A device that is gone cannot always be closed: PortAudio's JACK host waits ten minutes for a
// server that has shut down to acknowledge the stop. So once fault() has found the stream lost,
// the helper is ended without closing it, and a new helper opens the device afresh.
class PortAudioDevice
{
public:
    // Tone files are made at this rate; a device that runs at it needs no resampling.
    static constexpr double kPreferredSampleRate = 48000.0;
    static constexpr double kTargetLatency = 0.020;
    // A stream that has not asked for audio for this long while a tone should sound is lost. Half
    // a second of silence in a presentation spoils it anyway, and it leaves the loss known well
    // within one second.
    static constexpr int kStallMs = 500;
    // With no tone to sound, a stream silent this long is lost too: a server that went away can
    // leave the stream "active" while PortAudio's ALSA host retries it without pause, and the
    // program would learn of the loss only at the next start. Long enough that a host resting a
    // stream for a moment (a JACK server held up for a second or two) is no loss.
    static constexpr int kIdleStallMs = 3000;

    // How the stream is buffered: the output latency asked of the device (seconds), and frames per
    // callback (0: the host's own period).
    struct Buffering
    {
        double latency = 0.0;
        unsigned long framesPerBuffer = 0;
    };
    // kTargetLatency, but never below the device's low latency (the least it claims to play
    // without underruns) and not above its high latency when that is less; the host's period.
    static Buffering robustBuffering(double deviceLowLatency, double deviceHighLatency)
    {
        double latency = kTargetLatency;
        if (deviceHighLatency > 0)
            latency = std::min(latency, deviceHighLatency);
        return {std::max(latency, deviceLowLatency), paFramesPerBufferUnspecified};
    }
    // The device's lowest latency with 64-frame callbacks: the earlier setting, which underran on
    // ordinary desktop audio stacks. For benchmarks, as a baseline.
    static Buffering lowestLatencyBuffering(double deviceLowLatency, double) { return {deviceLowLatency, 64}; }

    struct Options
    {
        // A PaHostApiTypeId whose default output to try first (tests use JACK), or -1.
        int preferredHostApi = -1;
        bool lowestLatency = false;
        // The device that played before, tried before all others: its PortAudio name and host API.
        QString lastDeviceName;
        int lastHostApiType = -1;
    };

    // What was opened.
    struct Opened
    {
        QString displayName; // "system (JACK Audio Connection Kit)"
        bool systemDefault = false;
        double sampleRate = 0.0;
        unsigned long framesPerBuffer = 0;
        double outputLatency = 0.0;
        QString deviceName; // PortAudio's name of the device
        int hostApiType = -1;
        QString hostApiName; // PortAudio's name of the host API: "ALSA", "JACK Audio Connection Kit"
    };

    explicit PortAudioDevice(Options options) : m_options(std::move(options)) {}
    // A stream still open fades out and closes; PortAudio ends.
    ~PortAudioDevice();
    PortAudioDevice(const PortAudioDevice &) = delete;
    PortAudioDevice &operator=(const PortAudioDevice &) = delete;

    // Starts PortAudio and opens the device that played before, the preferred host API's default
    // output, the system default, then every host API's default output, whichever opens first.
    bool open(Opened *opened, QString *problem);

    // Waits, up to `limit`, until the stream asks for audio steadily: callbacks without a gap
    // longer than kSteadyGapMs for kSteadyRunMs. Some hosts call back a few times at the start
    // and then not for a second or two while their server sets the stream up (ALSA's PulseAudio
    // plug-in: about two seconds); a tone started then would not sound, and the watchdog would
    // take the pause for a lost device. False when the stream never ran steadily.
    bool waitUntilSteady(std::chrono::milliseconds limit);
    static constexpr int kSteadyGapMs = 100;
    static constexpr int kSteadyRunMs = 150;

    // From one thread at a time (the helper's command reader).
    void play(const QString &toneFilePath);
    void stop();
    void setVolume(VolumeWord word);
    void prepare(const QString &toneFilePath);

    // The watchdog, called every few tens of milliseconds: why the stream can no longer be
    // trusted, or empty. PortAudio ending it (the finished callback, a stream no longer active: a
    // JACK server that shut down, an ALSA device that failed), or a stream that has stopped
    // asking for audio: for kStallMs while a tone should sound (a tone's start restarts the
    // count), for kIdleStallMs otherwise.
    QString fault();

    // When the audio callback last ran, callbacks run, and callbacks told of an output underflow.
    std::chrono::steady_clock::time_point lastCallback() const;
    std::uint64_t callbackCount() const { return m_callbacks.load(std::memory_order_relaxed); }
    std::uint64_t underflowCount() const { return m_underflows.load(std::memory_order_relaxed); }
    // PortAudio's estimate of the callback's share of real time (0..1).
    double callbackCpuLoad() const;

private:
    static int callback(const void *input, void *output, unsigned long frames,
                        const PaStreamCallbackTimeInfo *timeInfo, PaStreamCallbackFlags statusFlags, void *user);
    static void streamFinished(void *user);
    bool tryOpen(int device, Opened *opened);

    const Options m_options;
    mutable std::mutex m_paMutex; // PortAudio calls of the watchdog and the command reader
    bool m_initialized = false;
    PaStream *m_stream = nullptr;
    std::unique_ptr<ToneMixer> m_mixer;
    std::unique_ptr<ToneLibrary> m_library;

    // Times on the steady clock, in nanoseconds.
    std::atomic<bool> m_toneWanted{false};
    std::atomic<std::int64_t> m_toneSinceNs{0};
    std::atomic<std::int64_t> m_lastCallbackNs{0};
    std::atomic<bool> m_streamFinished{false};
    std::atomic<std::uint64_t> m_callbacks{0};
    std::atomic<std::uint64_t> m_underflows{0};
};
