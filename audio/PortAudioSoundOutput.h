#pragma once

#include "audio/SoundOutput.h"
#include "audio/ToneMixer.h"

#include <QString>
#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <memory>

// The program's sound device: the ToneMixer behind a PortAudio output stream, float32 stereo
// with a small buffer. The stream runs from construction to destruction and plays silence while
// no tone plays, so a start costs no device set-up.
//
// When no output can be opened the object stays usable: every call is accepted, nothing sounds,
// and deviceProblem() says so in Czech for the start-up notice.
class PortAudioSoundOutput final : public SoundOutput
{
public:
    // Tone files are made at this rate; a device that runs at it needs no resampling.
    static constexpr double kPreferredSampleRate = 48000.0;

    // preferredHostApi: a PaHostApiTypeId to try first (tests use JACK), or -1 for the system's
    // default output. When that fails the default outputs of the other host APIs are tried.
    explicit PortAudioSoundOutput(int preferredHostApi = -1);
    ~PortAudioSoundOutput() override;
    PortAudioSoundOutput(const PortAudioSoundOutput &) = delete;
    PortAudioSoundOutput &operator=(const PortAudioSoundOutput &) = delete;

    void playLooped(const QString &toneFilePath) override;
    void stop() override;
    void setVolume(VolumeWord word) override;

    bool deviceAvailable() const { return m_stream != nullptr; }
    // Empty when the device is open; otherwise one Czech sentence on what is wrong.
    QString deviceProblem() const { return m_problem; }
    QString deviceName() const { return m_deviceName; }
    // Whether the open output is the system's default one; the calibration holds only for the
    // output it was made on.
    bool isSystemDefaultOutput() const { return m_systemDefault; }
    double sampleRate() const;
    // Frames per callback as opened (0 when the host chooses per call), and output latency in s.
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
    bool tryOpen(int device);

    bool m_initialized = false;
    PaStream *m_stream = nullptr;
    std::unique_ptr<ToneMixer> m_mixer;
    QString m_problem;
    QString m_deviceName;
    bool m_systemDefault = false;
    unsigned long m_framesPerBuffer = 0;
    std::atomic<std::uint64_t> m_callbacks{0};
    std::atomic<std::uint64_t> m_underflows{0};
};
