#pragma once

#include "autotests/support/RecordingSoundOutput.h"

#include <chrono>
#include <optional>

// A sound output whose device can stop playing on command, some time before the output finds out
// (reportLost()): the stretch in which a run can still be storing without knowing. Records every
// call like RecordingSoundOutput, which it wraps.
class StallingSoundOutput final : public SoundOutput
{
public:
    explicit StallingSoundOutput(Clock *clock = nullptr) : m_recording(clock) {}

    void playLooped(const QString &toneFilePath) override { m_recording.playLooped(toneFilePath); }
    void stop() override { m_recording.stop(); }
    void setVolume(VolumeWord word) override { m_recording.setVolume(word); }

    RecordingSoundOutput &recording() { return m_recording; }

    // From now on the device asks for no more audio.
    void stall()
    {
        std::lock_guard lock(m_mutex);
        m_stalledAt = std::chrono::steady_clock::now();
    }

protected:
    std::optional<std::chrono::steady_clock::time_point> lastPlayed() const override
    {
        std::lock_guard lock(m_mutex);
        // Until it stalls, the device has always just asked for audio: a moment ahead of any
        // look at the clock.
        return m_stalledAt ? *m_stalledAt : std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    }

private:
    RecordingSoundOutput m_recording;
    mutable std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_stalledAt;
};
