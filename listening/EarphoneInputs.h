#pragma once

// A JACK client with two inputs, the left and the right earphone, for wiring to the program's two
// output ports. The one JACK client of the listening tools and of the tests that record the
// program's output.

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace listening {

class EarphoneInputs
{
public:
    // Runs on the server's process thread for every period, so it must not block. continues is
    // false when a cycle went by since the last period without reaching this client: the audio
    // has a seam there.
    using PeriodHandler =
        std::function<void(const float *left, const float *right, std::size_t frames, bool continues)>;

    EarphoneInputs() = default;
    ~EarphoneInputs();
    EarphoneInputs(const EarphoneInputs &) = delete;
    EarphoneInputs &operator=(const EarphoneInputs &) = delete;

    // Opens the client on a running server (never starts one) and registers its two input ports;
    // the handler sees the periods once activated. On failure error() says why.
    bool open(const std::string &clientName, const std::array<std::string, 2> &portNames, PeriodHandler onPeriod);
    bool activate();
    void close();

    double sampleRate() const;

    // Whether the ports SOURCE0 and SOURCE1 ("PortAudio:out_" names the program's) exist.
    bool sourcesPresent(const std::string &sourcePrefix) const;
    // Connects SOURCE0 to the left input and SOURCE1 to the right, leaving a connection that is
    // already there; true when both are connected.
    bool connectTo(const std::string &sourcePrefix);
    // Connects the first two output ports of the client whose name begins with clientPrefix
    // ("PortAudio" is also "PortAudio-01", the name the server gives a second client of that name)
    // to the left and the right input; true when both are connected.
    bool connectToClient(const std::string &clientPrefix);

    // Overruns anywhere in the graph since the client opened.
    std::size_t overruns() const { return m_overruns.load(); }
    const std::string &error() const { return m_error; }

private:
    static int process(jack_nframes_t frames, void *self);
    static int overrun(void *self);

    jack_client_t *m_client = nullptr;
    std::array<jack_port_t *, 2> m_inputs{};
    PeriodHandler m_onPeriod;
    bool m_started = false;           // process thread only
    jack_nframes_t m_nextCycle = 0;   // process thread only
    std::atomic<std::size_t> m_overruns{0};
    std::string m_error;
};

} // namespace listening
