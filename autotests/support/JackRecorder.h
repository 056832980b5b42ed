#pragma once

#include "listening/EarphoneInputs.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <vector>

// Records what a JACK client of this process or another plays, through the listening tools' own
// client (listening::EarphoneInputs) on the server named in JACK_DEFAULT_SERVER: independent of
// PortAudio, so it can judge a PortAudio output that was lost and opened again. A server that
// goes away ends the recording; record on the restarted server with a new recorder.
class JackRecorder
{
public:
    explicit JackRecorder(double seconds = 10.0) : m_samples(static_cast<std::size_t>(seconds * 48000.0) * 2) {}

    JackRecorder(const JackRecorder &) = delete;
    JackRecorder &operator=(const JackRecorder &) = delete;

    // Wires the first two output ports of the client whose name begins with `source` to the
    // recorder; false when the server or the ports are not there.
    bool start(const char *source)
    {
        const auto record = [this](const float *left, const float *right, std::size_t frames, bool) {
            const std::size_t at = m_frames.load(std::memory_order_relaxed);
            if (2 * (at + frames) > m_samples.size())
                return;
            for (std::size_t i = 0; i < frames; ++i) {
                m_samples[2 * (at + i)] = left[i];
                m_samples[2 * (at + i) + 1] = right[i];
            }
            m_frames.store(at + frames, std::memory_order_release);
        };
        return m_inputs.open("loss-recorder", {"left", "right"}, record) && m_inputs.activate()
               && m_inputs.connectToClient(source);
    }

    void clear() { m_frames.store(0); }

    // Root mean square of one channel (0 left, 1 right) over what was recorded since clear().
    double rms(int channel) const
    {
        const std::size_t frames = m_frames.load();
        if (frames == 0)
            return 0.0;
        double sum = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            const double v = m_samples[2 * i + static_cast<std::size_t>(channel)];
            sum += v * v;
        }
        return std::sqrt(sum / static_cast<double>(frames));
    }

    std::size_t frames() const { return m_frames.load(); }

private:
    std::vector<float> m_samples;
    std::atomic<std::size_t> m_frames{0};
    // Last: closed before the samples it writes into go.
    listening::EarphoneInputs m_inputs;
};
