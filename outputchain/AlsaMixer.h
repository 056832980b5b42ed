#pragma once

#include "outputchain/OutputMixer.h"

#include <memory>
#include <mutex>

struct _snd_mixer;

// The playback controls of an ALSA card's mixer ("Master", "PCM", "Headphone", ...), each with its
// volume and mute switch for the front channels. All playback controls are kept, not a guess at
// which ones lie on the way to the earphones: a control that does not is merely compared too.
// Change events come from the mixer's poll descriptors.
class AlsaMixer final : public OutputMixer
{
public:
    // Opens the mixer of a control device ("hw:0", "default"). Null when it cannot be opened or
    // has no playback control.
    static std::unique_ptr<AlsaMixer> open(const QString &device);
    ~AlsaMixer() override;
    AlsaMixer(const AlsaMixer &) = delete;
    AlsaMixer &operator=(const AlsaMixer &) = delete;

    QString host() const override { return QStringLiteral("ALSA"); }
    MixerSetting read() override;
    bool restore(const MixerSetting &setting, QString *error) override;
    void waitForChange(std::chrono::milliseconds timeout) override;

private:
    explicit AlsaMixer(QString device) : m_device(std::move(device)) {}

    QString m_device;
    std::mutex m_mutex;
    _snd_mixer *m_mixer = nullptr;
};
