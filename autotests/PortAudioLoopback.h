#pragma once

// Records what the program's PortAudio output plays, through the JACK server: a PortAudio input
// stream of the test's process on the JACK host API, a JACK client of its own, with the output's
// ports (the sound helper's client "PortAudio") wired to it by the server's own connect tool. Each recorded block keeps the stream time it was captured at, so a
// test can ask when, after a call, the output changed.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <pa_jack.h>
#include <portaudio.h>

#include <atomic>
#include <cstddef>
#include <vector>

class PortAudioLoopback
{
public:
    struct Block
    {
        std::size_t firstFrame;
        double time; // stream time of the block's first frame
    };

    explicit PortAudioLoopback(double seconds, double sampleRate = 48000.0)
        : m_rate(sampleRate), m_samples(static_cast<std::size_t>(seconds * sampleRate) * 2),
          m_blocks(static_cast<std::size_t>(seconds * sampleRate) + 16)
    {
        // Named apart from the output's client, which the sound helper registers as "PortAudio".
        PaJack_SetClientName(kClientName);
        m_initialized = Pa_Initialize() == paNoError;
    }

    ~PortAudioLoopback()
    {
        stop();
        if (m_initialized)
            Pa_Terminate();
    }

    // Opens the JACK input and wires the given output client's ports to it.
    bool start(QString *problem)
    {
        const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(paJACK);
        if (!m_initialized || api < 0)
            return fail(problem, QStringLiteral("PortAudio has no JACK host API"));
        PaStreamParameters input{};
        input.device = Pa_GetHostApiInfo(api)->defaultInputDevice;
        input.channelCount = 2;
        input.sampleFormat = paFloat32;
        input.suggestedLatency = 0.005;
        if (input.device < 0)
            return fail(problem, QStringLiteral("no JACK input device"));
        if (Pa_OpenStream(&m_stream, &input, nullptr, m_rate, paFramesPerBufferUnspecified, paNoFlag, &callback, this)
                != paNoError
            || Pa_StartStream(m_stream) != paNoError)
            return fail(problem, QStringLiteral("cannot open the JACK input stream"));
        // PortAudio names its JACK client's ports out_N and in_N.
        for (int c = 0; c < 2; ++c) {
            const QString in = QStringLiteral("%1:in_%2").arg(QLatin1String(kClientName)).arg(c);
            QProcess::execute(QStringLiteral("jack_disconnect"), {QStringLiteral("system:capture_%1").arg(c + 1), in});
            if (QProcess::execute(QStringLiteral("jack_connect"), {QStringLiteral("PortAudio:out_%1").arg(c), in}) != 0)
                return fail(problem, QStringLiteral("jack_connect failed"));
        }
        return true;
    }

    void stop()
    {
        if (m_stream) {
            Pa_StopStream(m_stream);
            Pa_CloseStream(m_stream);
            m_stream = nullptr;
        }
    }

    double now() const { return m_stream ? Pa_GetStreamTime(m_stream) : 0.0; }
    void clear() { m_recording.store(false); m_frames.store(0); m_blockCount.store(0); }
    void record() { m_recording.store(true); }
    void pause() { m_recording.store(false); }
    double sampleRate() const { return m_rate; }

    // Copies of what was recorded so far (call while paused).
    std::vector<float> samples() const
    {
        return {m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(2 * m_frames.load())};
    }
    std::vector<Block> blocks() const
    {
        return {m_blocks.begin(), m_blocks.begin() + static_cast<std::ptrdiff_t>(m_blockCount.load())};
    }
    // Frames per callback of the input, which PortAudio leaves to the host: the server's period.
    std::size_t hostPeriodFrames() const
    {
        const std::vector<Block> all = blocks();
        return all.size() >= 2 ? all[1].firstFrame - all[0].firstFrame : 0;
    }

    // Stream time of a recorded frame: each block's frames are counted from the moment its
    // callback ran, the start of the server cycle that produced them.
    double timeOfFrame(std::size_t frame) const
    {
        const std::vector<Block> all = blocks();
        for (std::size_t b = all.size(); b-- > 0;)
            if (all[b].firstFrame <= frame)
                return all[b].time + static_cast<double>(frame - all[b].firstFrame) / m_rate;
        return 0.0;
    }

private:
    static constexpr const char *kClientName = "TonveraLoopback";

    static bool fail(QString *problem, const QString &why)
    {
        if (problem)
            *problem = why;
        return false;
    }

    static int callback(const void *input, void *, unsigned long frames, const PaStreamCallbackTimeInfo *timeInfo,
                        PaStreamCallbackFlags, void *user)
    {
        auto *self = static_cast<PortAudioLoopback *>(user);
        if (!self->m_recording.load(std::memory_order_acquire) || !input)
            return paContinue;
        const std::size_t at = self->m_frames.load(std::memory_order_relaxed);
        const std::size_t blockIndex = self->m_blockCount.load(std::memory_order_relaxed);
        if (2 * (at + frames) > self->m_samples.size() || blockIndex >= self->m_blocks.size())
            return paContinue;
        const auto *in = static_cast<const float *>(input);
        std::copy(in, in + 2 * frames, self->m_samples.begin() + static_cast<std::ptrdiff_t>(2 * at));
        self->m_blocks[blockIndex] = {at, timeInfo->currentTime};
        self->m_blockCount.store(blockIndex + 1, std::memory_order_release);
        self->m_frames.store(at + frames, std::memory_order_release);
        return paContinue;
    }

    double m_rate;
    bool m_initialized = false;
    PaStream *m_stream = nullptr;
    std::atomic<bool> m_recording{false};
    std::vector<float> m_samples;
    std::vector<Block> m_blocks;
    std::atomic<std::size_t> m_frames{0};
    std::atomic<std::size_t> m_blockCount{0};
};
