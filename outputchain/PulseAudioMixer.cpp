#include "outputchain/PulseAudioMixer.h"

#include <QCoreApplication>

#include <pulse/pulseaudio.h>

namespace {
// Where a stereo stream lands on the sink; a sink without them (mono) is taken whole.
bool isUsedPosition(const pa_channel_map &map, int channel)
{
    bool hasFront = false;
    for (int c = 0; c < map.channels; ++c)
        hasFront = hasFront || map.map[c] == PA_CHANNEL_POSITION_FRONT_LEFT || map.map[c] == PA_CHANNEL_POSITION_FRONT_RIGHT;
    if (!hasFront)
        return true;
    return map.map[channel] == PA_CHANNEL_POSITION_FRONT_LEFT || map.map[channel] == PA_CHANNEL_POSITION_FRONT_RIGHT;
}

struct SinkReply
{
    explicit SinkReply(pa_threaded_mainloop *mainLoop) : loop(mainLoop) {}
    pa_threaded_mainloop *loop;
    bool found = false;
    MixerSetting setting;
    pa_channel_map map{};
    pa_cvolume volume{};
};

void sinkInfo(pa_context *, const pa_sink_info *info, int eol, void *userdata)
{
    auto *reply = static_cast<SinkReply *>(userdata);
    if (eol != 0 || !info) {
        pa_threaded_mainloop_signal(reply->loop, 0);
        return;
    }
    reply->found = true;
    reply->map = info->channel_map;
    reply->volume = info->volume;
    MixerSetting &setting = reply->setting;
    setting.output = QString::fromUtf8(info->name);
    setting.outputDescription = QString::fromUtf8(info->description ? info->description : "");
    if (info->active_port) {
        setting.port = QString::fromUtf8(info->active_port->name);
        setting.portDescription = QString::fromUtf8(info->active_port->description ? info->active_port->description : "");
    }
    MixerControl control;
    for (int c = 0; c < info->channel_map.channels; ++c) {
        if (!isUsedPosition(info->channel_map, c))
            continue;
        const pa_volume_t value = info->volume.values[c];
        control.channels.append({QString::fromLatin1(pa_channel_position_to_string(info->channel_map.map[c])),
                                 static_cast<qint64>(value), 100.0 * value / PA_VOLUME_NORM});
    }
    control.muted = info->mute != 0;
    setting.controls = {control};
}

struct ServerReply
{
    pa_threaded_mainloop *loop;
    QByteArray defaultSink;
};

void serverInfo(pa_context *, const pa_server_info *info, void *userdata)
{
    auto *reply = static_cast<ServerReply *>(userdata);
    if (info && info->default_sink_name)
        reply->defaultSink = info->default_sink_name;
    pa_threaded_mainloop_signal(reply->loop, 0);
}

struct StreamReply
{
    pa_threaded_mainloop *loop;
    QByteArray processId;
    std::uint32_t sink = PA_INVALID_INDEX;
};

void sinkInputInfo(pa_context *, const pa_sink_input_info *info, int eol, void *userdata)
{
    auto *reply = static_cast<StreamReply *>(userdata);
    if (eol != 0 || !info) {
        pa_threaded_mainloop_signal(reply->loop, 0);
        return;
    }
    // The program's own stream: played by this process, or by its sound helper, which owns the
    // device (and is started afresh after a loss, under a new process id).
    const char *process = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    const char *binary = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    // PipeWire's ALSA plug-in names neither; its streams carry the program's name in theirs.
    const char *name = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME);
    const bool ours = (process && reply->processId == process) || (binary && qstrcmp(binary, "tonvera-sound") == 0)
                      || (name && QByteArray(name).endsWith("[tonvera-sound]"));
    if (reply->sink == PA_INVALID_INDEX && ours)
        reply->sink = info->sink;
}

struct SuccessReply
{
    explicit SuccessReply(pa_threaded_mainloop *mainLoop) : loop(mainLoop) {}
    pa_threaded_mainloop *loop;
    bool ok = false;
};

void success(pa_context *, int ok, void *userdata)
{
    auto *reply = static_cast<SuccessReply *>(userdata);
    reply->ok = ok != 0;
    pa_threaded_mainloop_signal(reply->loop, 0);
}
} // namespace

std::unique_ptr<PulseAudioMixer> PulseAudioMixer::connect()
{
    std::unique_ptr<PulseAudioMixer> mixer(new PulseAudioMixer);
    if (!mixer->open())
        return nullptr;
    return mixer;
}

PulseAudioMixer::~PulseAudioMixer()
{
    close();
}

bool PulseAudioMixer::open()
{
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return false;
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
        return false;
    }
    pa_threaded_mainloop_lock(m_loop);
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Tonvera");
    bool ready = false;
    if (m_context) {
        pa_context_set_state_callback(
            m_context, [](pa_context *, void *loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0); },
            m_loop);
        pa_context_set_subscribe_callback(
            m_context,
            [](pa_context *, pa_subscription_event_type_t, std::uint32_t, void *self) {
                auto *mixer = static_cast<PulseAudioMixer *>(self);
                {
                    std::lock_guard lock(mixer->m_changeMutex);
                    ++mixer->m_changes;
                }
                mixer->m_changed.notify_all();
            },
            this);
        // A server that is not running is not started: the program only looks at the mixer.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            for (;;) {
                const pa_context_state_t state = pa_context_get_state(m_context);
                if (state == PA_CONTEXT_READY) {
                    ready = true;
                    break;
                }
                if (!PA_CONTEXT_IS_GOOD(state))
                    break;
                pa_threaded_mainloop_wait(m_loop);
            }
        }
    }
    if (ready) {
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT
                                                              | PA_SUBSCRIPTION_MASK_SERVER);
        SuccessReply subscribed(m_loop);
        ready = finish(pa_context_subscribe(m_context, mask, &success, &subscribed)) && subscribed.ok;
    }
    pa_threaded_mainloop_unlock(m_loop);
    if (!ready)
        close();
    return ready;
}

void PulseAudioMixer::close()
{
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
}

bool PulseAudioMixer::contextReady() const
{
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

// Every operation's callback signals the main loop, or this would wait for ever.
bool PulseAudioMixer::finish(pa_operation *operation)
{
    if (!operation)
        return false;
    // A server that goes away cancels the operation and changes the context's state; both wake us.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && contextReady())
        pa_threaded_mainloop_wait(m_loop);
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (!done)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

bool PulseAudioMixer::readChosenSink(void *sinkReply)
{
    auto *sink = static_cast<SinkReply *>(sinkReply);
    if (!contextReady())
        return false;
    const SinkChoice choice = chooseSink();
    pa_operation *operation = nullptr;
    if (choice.index != PA_INVALID_INDEX)
        operation = pa_context_get_sink_info_by_index(m_context, choice.index, &sinkInfo, sink);
    else if (!choice.name.isEmpty())
        operation = pa_context_get_sink_info_by_name(m_context, choice.name.constData(), &sinkInfo, sink);
    return finish(operation) && sink->found;
}

PulseAudioMixer::SinkChoice PulseAudioMixer::chooseSink()
{
    StreamReply stream{m_loop, QByteArray::number(QCoreApplication::applicationPid()), PA_INVALID_INDEX};
    if (finish(pa_context_get_sink_input_info_list(m_context, &sinkInputInfo, &stream)) && stream.sink != PA_INVALID_INDEX)
        return {stream.sink, {}};
    ServerReply server{m_loop, {}};
    finish(pa_context_get_server_info(m_context, &serverInfo, &server));
    return {PA_INVALID_INDEX, server.defaultSink};
}

bool PulseAudioMixer::hasOwnStream()
{
    std::lock_guard call(m_callMutex);
    if (!m_loop)
        return false;
    pa_threaded_mainloop_lock(m_loop);
    bool own = false;
    if (contextReady())
        own = chooseSink().index != PA_INVALID_INDEX;
    pa_threaded_mainloop_unlock(m_loop);
    return own;
}

MixerSetting PulseAudioMixer::read()
{
    std::lock_guard call(m_callMutex);
    MixerSetting unreadable;
    unreadable.host = host();
    unreadable.readable = false;
    // A server that went away and came back (a restarted session) is reached again.
    if (m_loop) {
        pa_threaded_mainloop_lock(m_loop);
        const bool ready = contextReady();
        pa_threaded_mainloop_unlock(m_loop);
        if (!ready)
            close();
    }
    if (!m_loop && !open())
        return unreadable;

    pa_threaded_mainloop_lock(m_loop);
    SinkReply sink{m_loop};
    const bool answered = readChosenSink(&sink);
    pa_threaded_mainloop_unlock(m_loop);
    if (!answered)
        return unreadable;
    sink.setting.host = host();
    return sink.setting;
}

bool PulseAudioMixer::restore(const MixerSetting &setting, QString *error)
{
    auto failed = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (setting.host != host() || setting.controls.size() != 1)
        return failed(QStringLiteral("záznam kalibrace nepopisuje výstup PulseAudio"));
    std::lock_guard call(m_callMutex);
    if (!m_loop)
        return failed(QStringLiteral("zvukový server PulseAudio nereaguje"));

    pa_threaded_mainloop_lock(m_loop);
    SinkReply sink{m_loop};
    bool ok = readChosenSink(&sink);
    QString reason = QStringLiteral("zvukový server PulseAudio nereaguje");
    if (ok && sink.setting.output != setting.output) {
        // Only the calibrated sink's own controls are put back, never another sink's.
        ok = false;
        reason = QStringLiteral("program nyní hraje do jiného výstupu než při kalibraci");
    }
    if (ok) {
        const MixerControl &control = setting.controls.front();
        pa_cvolume volume = sink.volume;
        for (int c = 0; c < sink.map.channels; ++c) {
            const QString position = QString::fromLatin1(pa_channel_position_to_string(sink.map.map[c]));
            for (const MixerChannel &channel : control.channels) {
                if (channel.position == position)
                    volume.values[c] = static_cast<pa_volume_t>(channel.value);
            }
        }
        const QByteArray name = setting.output.toUtf8();
        SuccessReply volumeSet{m_loop};
        ok = finish(pa_context_set_sink_volume_by_name(m_context, name.constData(), &volume, &success, &volumeSet))
             && volumeSet.ok;
        if (ok && control.muted) {
            SuccessReply muteSet{m_loop};
            ok = finish(pa_context_set_sink_mute_by_name(m_context, name.constData(), *control.muted ? 1 : 0, &success,
                                                         &muteSet))
                 && muteSet.ok;
        }
        if (!ok)
            reason = QStringLiteral("zvukový server PulseAudio změnu odmítl");
    }
    pa_threaded_mainloop_unlock(m_loop);
    return ok || failed(reason);
}

void PulseAudioMixer::waitForChange(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_changeMutex);
    // A change reported since the last wait returned counts too: none is lost between two reads.
    m_changed.wait_for(lock, timeout, [this] { return m_changes != m_changesSeen; });
    m_changesSeen = m_changes;
}
