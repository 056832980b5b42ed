#pragma once

#include "audio/SoundOutput.h"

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
    };

    explicit RecordingSoundOutput(Clock *clock = nullptr) : m_clock(clock) {}

    void playLooped(const QString &toneFilePath) override;
    void stop() override;
    void setVolume(VolumeWord word) override;

    std::vector<Event> events() const;
    void clear();
    VolumeWord volume() const;
    QString playingTone() const; // empty when stopped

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
