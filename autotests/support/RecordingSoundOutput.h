#pragma once

#include "sound/SoundOutput.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

class Clock;

// A sound output that plays nothing and records every call with the (virtual) time it came at.
class RecordingSoundOutput final : public SoundOutput
{
public:
    struct Event
    {
        enum class Kind { Play, Stop, Volume };
        Kind kind;
        QString path;        // Play
        VolumeWord word = 0; // Volume
        std::uint32_t atMs = 0;
        // When it sounds in a rendering: atMs with a clock; without one, 100 ms after the call
        // before, so that each call's effect is heard before the next.
        std::uint32_t renderMs = 0;
    };

    explicit RecordingSoundOutput(Clock *clock = nullptr) : m_clock(clock) {}

    void playLooped(const QString &toneFilePath) override;
    void stop() override;
    void setVolume(VolumeWord word) override;

    std::vector<Event> events() const;
    void clear();
    VolumeWord volume() const;
    QString playingTone() const; // empty when stopped

    // On the samples (the calls rendered through the real mixer): from the call at index `from`
    // on, neither ear sounds louder than in the 500 ms before that call, and once the last fade
    // has run both earphones are exactly silent. For every way out of a window or a run.
    testing::AssertionResult fallsSilentFrom(std::size_t from) const;

    // Called after each recorded call, on the caller's thread, outside the recorder's lock.
    void setListener(std::function<void(const Event &)> listener);

private:
    void record(Event event);

    Clock *m_clock;
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
    VolumeWord m_volume = kVolumeFull;
    QString m_playing;
    std::function<void(const Event &)> m_listener;
};
