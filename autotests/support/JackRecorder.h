#pragma once

#include <QString>
#include <jack/jack.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <vector>

// Records what a JACK client of this process or another plays, as a client of its own on the
// server named in JACK_DEFAULT_SERVER: independent of PortAudio, so it can judge a PortAudio
// output that was lost and opened again. A server that goes away ends the recording; record on
// the restarted server with a new recorder.
class JackRecorder
{
public:
    explicit JackRecorder(double seconds = 10.0) : m_samples(static_cast<std::size_t>(seconds * 48000.0) * 2) {}

    ~JackRecorder()
    {
        if (m_client)
            jack_client_close(m_client);
    }

    JackRecorder(const JackRecorder &) = delete;
    JackRecorder &operator=(const JackRecorder &) = delete;

    // Wires the first two output ports of the client whose name begins with `source` to the
    // recorder; false when the server or the ports are not there.
    bool start(const char *source)
    {
        jack_status_t status{};
        m_client = jack_client_open("loss-recorder", JackNoStartServer, &status);
        if (!m_client)
            return false;
        const char *names[2] = {"left", "right"};
        for (int c = 0; c < 2; ++c)
            m_ports[c] = jack_port_register(m_client, names[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(m_client, &JackRecorder::process, this);
        if (!m_ports[0] || !m_ports[1] || jack_activate(m_client) != 0)
            return false;
        const std::string pattern = std::string("^") + source + "[^:]*:";
        const char **outputs = jack_get_ports(m_client, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        bool wired = outputs && outputs[0] && outputs[1];
        for (int c = 0; wired && c < 2; ++c)
            wired = jack_connect(m_client, outputs[c], jack_port_name(m_ports[c])) == 0;
        jack_free(outputs);
        return wired;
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
    static int process(jack_nframes_t frames, void *user)
    {
        auto *self = static_cast<JackRecorder *>(user);
        const std::size_t at = self->m_frames.load(std::memory_order_relaxed);
        if (2 * (at + frames) > self->m_samples.size())
            return 0;
        for (int c = 0; c < 2; ++c) {
            const auto *in = static_cast<const float *>(jack_port_get_buffer(self->m_ports[c], frames));
            for (jack_nframes_t i = 0; i < frames; ++i)
                self->m_samples[2 * (at + i) + static_cast<std::size_t>(c)] = in[i];
        }
        self->m_frames.store(at + frames, std::memory_order_release);
        return 0;
    }

    jack_client_t *m_client = nullptr;
    jack_port_t *m_ports[2] = {nullptr, nullptr};
    std::vector<float> m_samples;
    std::atomic<std::size_t> m_frames{0};
};
