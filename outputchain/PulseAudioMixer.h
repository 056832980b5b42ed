#pragma once

#include "outputchain/OutputMixer.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

struct pa_context;
struct pa_threaded_mainloop;

// The volume and mute of the PulseAudio sink the program plays into (PipeWire's PulseAudio server
// answers the same way). The sink is the one the program's own stream is connected to, found by
// the stream's process id or its sound helper's program name; without such a stream, the server's default sink, which is where the
// ALSA "pulse" and "default" devices play. Change events come from the server's subscription.
class PulseAudioMixer final : public OutputMixer
{
public:
    // Connects to the server libpulse finds for this process (PULSE_SERVER, or the user's own),
    // never starting one. Null when no server answers.
    static std::unique_ptr<PulseAudioMixer> connect();
    ~PulseAudioMixer() override;
    PulseAudioMixer(const PulseAudioMixer &) = delete;
    PulseAudioMixer &operator=(const PulseAudioMixer &) = delete;

    QString host() const override { return QStringLiteral("PulseAudio"); }
    MixerSetting read() override;
    bool restore(const MixerSetting &setting, QString *error) override;
    void waitForChange(std::chrono::milliseconds timeout) override;

    // Whether a stream of this process plays into the server: then the program's output reaches
    // the earphones through it, whatever the sound library calls the device.
    bool hasOwnStream();

private:
    PulseAudioMixer() = default;
    bool open();
    void close();
    // Under the main loop's lock: waits for an operation, false when it failed or the server went.
    bool finish(struct pa_operation *operation);
    bool contextReady() const;
    // Under the lock: the index of the sink this process's stream plays into, or the default
    // sink's name; empty name and invalid index when neither is known.
    struct SinkChoice
    {
        std::uint32_t index;
        QByteArray name;
    };
    SinkChoice chooseSink();
    // Under the lock: the chosen sink's settings into sinkReply (the reader's reply record);
    // false when the server did not answer or knows no such sink.
    bool readChosenSink(void *sinkReply);

    std::mutex m_callMutex; // one read or restore at a time: a reconnect replaces the context
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;

    std::mutex m_changeMutex;
    std::condition_variable m_changed;
    std::uint64_t m_changes = 0;
    std::uint64_t m_changesSeen = 0;
};
