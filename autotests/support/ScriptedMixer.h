#pragma once

#include "outputchain/OutputMixer.h"

#include <condition_variable>
#include <mutex>

// A host mixer whose setting the test sets: one sink-like control with two channels and a mute.
// A change wakes waitForChange as a host's change event would; restore puts a setting back
// unless told to fail.
class ScriptedMixer final : public OutputMixer
{
public:
    // A PulseAudio-like sink at the given volume (percent of full) and mute.
    static MixerSetting sinkAt(double percent, bool muted = false, const QString &output = QStringLiteral("sink"))
    {
        MixerSetting setting;
        setting.host = QStringLiteral("PulseAudio");
        setting.output = output;
        const auto value = static_cast<qint64>(percent * 655.36 + 0.5);
        setting.controls = {MixerControl{QString(),
                                         {{QStringLiteral("front-left"), value, percent},
                                          {QStringLiteral("front-right"), value, percent}},
                                         muted}};
        return setting;
    }

    explicit ScriptedMixer(MixerSetting setting) : m_setting(std::move(setting)) {}

    QString host() const override { return m_setting.host; }
    MixerSetting read() override
    {
        std::lock_guard lock(m_mutex);
        return m_setting;
    }
    bool restore(const MixerSetting &setting, QString *error) override
    {
        std::lock_guard lock(m_mutex);
        ++m_restores;
        if (m_restoreFails) {
            if (error)
                *error = QStringLiteral("server odmítl");
            return false;
        }
        m_setting = setting;
        return true;
    }
    void waitForChange(std::chrono::milliseconds timeout) override
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [this] { return m_changes != m_seen; });
        m_seen = m_changes;
    }

    // As a volume key or another program would change it.
    void set(MixerSetting setting)
    {
        {
            std::lock_guard lock(m_mutex);
            m_setting = std::move(setting);
            ++m_changes;
        }
        m_changed.notify_all();
    }
    void setRestoreFails(bool fails)
    {
        std::lock_guard lock(m_mutex);
        m_restoreFails = fails;
    }
    int restores() const
    {
        std::lock_guard lock(m_mutex);
        return m_restores;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    MixerSetting m_setting;
    int m_changes = 0;
    int m_seen = 0;
    int m_restores = 0;
    bool m_restoreFails = false;
};
