#include "outputchain/AlsaMixer.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <vector>

namespace {
struct Channel
{
    snd_mixer_selem_channel_id_t id;
    const char *position;
};

// The channels a stereo stream plays on; a mono control has only its one.
std::vector<Channel> usedChannels(snd_mixer_elem_t *element)
{
    if (snd_mixer_selem_is_playback_mono(element))
        return {{SND_MIXER_SCHN_MONO, "mono"}};
    std::vector<Channel> channels;
    for (const Channel channel : {Channel{SND_MIXER_SCHN_FRONT_LEFT, "front-left"},
                                  Channel{SND_MIXER_SCHN_FRONT_RIGHT, "front-right"}}) {
        if (snd_mixer_selem_has_playback_channel(element, channel.id))
            channels.push_back(channel);
    }
    return channels;
}

bool isPlaybackControl(snd_mixer_elem_t *element)
{
    return snd_mixer_selem_is_active(element)
           && (snd_mixer_selem_has_playback_volume(element) || snd_mixer_selem_has_playback_switch(element));
}

// "Master", or "PCM,1" for the second control of that name, as amixer names them.
QString controlName(snd_mixer_elem_t *element)
{
    const QString name = QString::fromUtf8(snd_mixer_selem_get_name(element));
    const unsigned index = snd_mixer_selem_get_index(element);
    return index == 0 ? name : QStringLiteral("%1,%2").arg(name).arg(index);
}

MixerControl readControl(snd_mixer_elem_t *element)
{
    MixerControl control;
    control.name = controlName(element);
    long minimum = 0, maximum = 0;
    const bool hasVolume = snd_mixer_selem_has_playback_volume(element);
    if (hasVolume)
        snd_mixer_selem_get_playback_volume_range(element, &minimum, &maximum);
    bool muted = false;
    for (const Channel &channel : usedChannels(element)) {
        if (hasVolume) {
            long value = 0;
            snd_mixer_selem_get_playback_volume(element, channel.id, &value);
            const double percent = maximum > minimum ? 100.0 * double(value - minimum) / double(maximum - minimum) : 0.0;
            control.channels.append({QString::fromLatin1(channel.position), value, percent});
        }
        if (snd_mixer_selem_has_playback_switch(element)) {
            int on = 1;
            snd_mixer_selem_get_playback_switch(element, channel.id, &on);
            muted = muted || on == 0;
        }
    }
    if (snd_mixer_selem_has_playback_switch(element))
        control.muted = muted;
    return control;
}
} // namespace

std::unique_ptr<AlsaMixer> AlsaMixer::open(const QString &device)
{
    std::unique_ptr<AlsaMixer> mixer(new AlsaMixer(device));
    if (snd_mixer_open(&mixer->m_mixer, 0) < 0) {
        mixer->m_mixer = nullptr;
        return nullptr;
    }
    if (snd_mixer_attach(mixer->m_mixer, device.toUtf8().constData()) < 0
        || snd_mixer_selem_register(mixer->m_mixer, nullptr, nullptr) < 0 || snd_mixer_load(mixer->m_mixer) < 0)
        return nullptr;
    const MixerSetting setting = mixer->read();
    if (setting.controls.isEmpty())
        return nullptr;
    return mixer;
}

AlsaMixer::~AlsaMixer()
{
    if (m_mixer)
        snd_mixer_close(m_mixer);
}

MixerSetting AlsaMixer::read()
{
    std::lock_guard lock(m_mutex);
    MixerSetting setting;
    setting.host = host();
    setting.output = m_device;
    // Takes in what changed since the last read; the elements' values are kept by alsa-lib.
    if (snd_mixer_handle_events(m_mixer) < 0) {
        setting.readable = false;
        return setting;
    }
    for (snd_mixer_elem_t *element = snd_mixer_first_elem(m_mixer); element; element = snd_mixer_elem_next(element)) {
        if (isPlaybackControl(element))
            setting.controls.append(readControl(element));
    }
    return setting;
}

bool AlsaMixer::restore(const MixerSetting &setting, QString *error)
{
    auto failed = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (setting.host != host() || setting.output != m_device)
        return failed(QStringLiteral("program nyní hraje do jiného výstupu než při kalibraci"));
    std::lock_guard lock(m_mutex);
    snd_mixer_handle_events(m_mixer);
    for (const MixerControl &control : setting.controls) {
        snd_mixer_elem_t *found = nullptr;
        for (snd_mixer_elem_t *element = snd_mixer_first_elem(m_mixer); element && !found;
             element = snd_mixer_elem_next(element)) {
            if (isPlaybackControl(element) && controlName(element) == control.name)
                found = element;
        }
        if (!found)
            return failed(QStringLiteral("ovladač mixéru „%1“ chybí").arg(control.name));
        for (const Channel &channel : usedChannels(found)) {
            for (const MixerChannel &stored : control.channels) {
                if (stored.position == QLatin1String(channel.position)
                    && snd_mixer_selem_set_playback_volume(found, channel.id, static_cast<long>(stored.value)) < 0)
                    return failed(QStringLiteral("hlasitost ovladače „%1“ nelze nastavit").arg(control.name));
            }
        }
        if (control.muted && snd_mixer_selem_has_playback_switch(found)
            && snd_mixer_selem_set_playback_switch_all(found, *control.muted ? 0 : 1) < 0)
            return failed(QStringLiteral("ztlumení ovladače „%1“ nelze nastavit").arg(control.name));
    }
    return true;
}

void AlsaMixer::waitForChange(std::chrono::milliseconds timeout)
{
    std::vector<pollfd> descriptors;
    {
        std::lock_guard lock(m_mutex);
        const int count = snd_mixer_poll_descriptors_count(m_mixer);
        if (count > 0) {
            descriptors.resize(static_cast<std::size_t>(count));
            snd_mixer_poll_descriptors(m_mixer, descriptors.data(), static_cast<unsigned>(count));
        }
    }
    // The events themselves are taken in by the next read(); an event pending since the last one
    // makes poll() return at once.
    poll(descriptors.data(), descriptors.size(), static_cast<int>(timeout.count()));
}
