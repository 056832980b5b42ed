#include "listening/EarphoneInputs.h"

#include <cerrno>
#include <cstdio>

namespace listening {

EarphoneInputs::~EarphoneInputs()
{
    close();
}

bool EarphoneInputs::open(const std::string &clientName, const std::array<std::string, 2> &portNames,
                          PeriodHandler onPeriod)
{
    jack_status_t status{};
    m_client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (!m_client) {
        char text[64];
        std::snprintf(text, sizeof text, "no JACK server (status 0x%x)", unsigned(status));
        m_error = text;
        return false;
    }
    for (std::size_t channel = 0; channel < 2; ++channel)
        m_inputs[channel] = jack_port_register(m_client, portNames[channel].c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                               JackPortIsInput, 0);
    if (!m_inputs[0] || !m_inputs[1]) {
        m_error = "cannot register the input ports";
        return false;
    }
    m_onPeriod = std::move(onPeriod);
    jack_set_process_callback(m_client, process, this);
    // Counted for the report: on a loaded machine most overruns leave the audio whole.
    jack_set_xrun_callback(m_client, overrun, this);
    return true;
}

bool EarphoneInputs::activate()
{
    if (!m_client || jack_activate(m_client) != 0) {
        m_error = "cannot activate the client";
        return false;
    }
    return true;
}

void EarphoneInputs::close()
{
    if (m_client) {
        jack_deactivate(m_client);
        jack_client_close(m_client);
        m_client = nullptr;
        m_inputs = {};
    }
}

double EarphoneInputs::sampleRate() const
{
    return m_client ? jack_get_sample_rate(m_client) : 0.0;
}

bool EarphoneInputs::sourcesPresent(const std::string &sourcePrefix) const
{
    for (int channel = 0; channel < 2; ++channel)
        if (!jack_port_by_name(m_client, (sourcePrefix + std::to_string(channel)).c_str()))
            return false;
    return true;
}

bool EarphoneInputs::connectTo(const std::string &sourcePrefix)
{
    bool all = true;
    for (int channel = 0; channel < 2; ++channel) {
        const std::string source = sourcePrefix + std::to_string(channel);
        if (!jack_port_by_name(m_client, source.c_str())) {
            all = false;
            continue;
        }
        if (jack_port_connected_to(m_inputs[channel], source.c_str()))
            continue;
        const int result = jack_connect(m_client, source.c_str(), jack_port_name(m_inputs[channel]));
        all = all && (result == 0 || result == EEXIST);
    }
    return all;
}

bool EarphoneInputs::connectToClient(const std::string &clientPrefix)
{
    if (!m_client)
        return false;
    const std::string pattern = "^" + clientPrefix + "[^:]*:";
    const char **outputs = jack_get_ports(m_client, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    bool all = outputs && outputs[0] && outputs[1];
    for (std::size_t channel = 0; all && channel < 2; ++channel) {
        const int result = jack_connect(m_client, outputs[channel], jack_port_name(m_inputs[channel]));
        all = result == 0 || result == EEXIST;
    }
    jack_free(outputs);
    return all;
}

int EarphoneInputs::process(jack_nframes_t frames, void *self)
{
    auto *inputs = static_cast<EarphoneInputs *>(self);
    const jack_nframes_t cycle = jack_last_frame_time(inputs->m_client);
    const bool continues = !inputs->m_started || inputs->m_nextCycle == cycle;
    inputs->m_started = true;
    inputs->m_nextCycle = cycle + frames;
    const auto *left = static_cast<const float *>(jack_port_get_buffer(inputs->m_inputs[0], frames));
    const auto *right = static_cast<const float *>(jack_port_get_buffer(inputs->m_inputs[1], frames));
    if (inputs->m_onPeriod)
        inputs->m_onPeriod(left, right, frames, continues);
    return 0;
}

int EarphoneInputs::overrun(void *self)
{
    static_cast<EarphoneInputs *>(self)->m_overruns.fetch_add(1);
    return 0;
}

} // namespace listening
