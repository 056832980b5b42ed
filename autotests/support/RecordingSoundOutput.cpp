#include "autotests/support/RecordingSoundOutput.h"

#include "sound/ToneMixer.h"
#include "autotests/support/RenderedSound.h"
#include "base/Clock.h"

void RecordingSoundOutput::playLooped(const QString &toneFilePath)
{
    record({Event::Kind::Play, toneFilePath, 0, 0});
}

void RecordingSoundOutput::stop()
{
    record({Event::Kind::Stop, {}, 0, 0});
}

void RecordingSoundOutput::setVolume(VolumeWord word)
{
    record({Event::Kind::Volume, {}, word, 0});
}

void RecordingSoundOutput::record(Event event)
{
    event.atMs = m_clock ? m_clock->tickMs() : 0;
    std::function<void(const Event &)> listener;
    {
        std::lock_guard lock(m_mutex);
        event.renderMs = m_clock ? event.atMs : (m_events.empty() ? 0 : m_events.back().renderMs + 100);
        switch (event.kind) {
        case Event::Kind::Play: m_playing = event.path; break;
        case Event::Kind::Stop: m_playing.clear(); break;
        case Event::Kind::Volume: m_volume = event.word; break;
        }
        m_events.push_back(event);
        listener = m_listener;
    }
    if (listener)
        listener(event);
}

std::vector<RecordingSoundOutput::Event> RecordingSoundOutput::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

void RecordingSoundOutput::clear()
{
    std::lock_guard lock(m_mutex);
    m_events.clear();
}

VolumeWord RecordingSoundOutput::volume() const
{
    std::lock_guard lock(m_mutex);
    return m_volume;
}

QString RecordingSoundOutput::playingTone() const
{
    std::lock_guard lock(m_mutex);
    return m_playing;
}

void RecordingSoundOutput::setListener(std::function<void(const Event &)> listener)
{
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

testing::AssertionResult RecordingSoundOutput::fallsSilentFrom(std::size_t from) const
{
    const std::vector<Event> recorded = events();
    const RenderedSound sound(recorded);
    const double fromMs = from < recorded.size() ? recorded[from].renderMs : sound.msOf(sound.frames());
    const double lastMs = recorded.empty() ? 0.0 : recorded.back().renderMs;
    for (Ear ear : {Ear::Left, Ear::Right}) {
        const char *name = ear == Ear::Left ? "left" : "right";
        const float before = sound.peak(ear, fromMs - 500.0, fromMs);
        const float after = sound.peak(ear, fromMs, 1e12);
        if (after > before)
            return testing::AssertionFailure() << "the " << name << " earphone sounds louder (" << after
                                               << ") after the call at " << fromMs << " ms than before it (" << before << ")";
        if (sound.lastSoundMs(ear) > lastMs + ToneMixer::kRampSeconds * 1000.0 + 1.0)
            return testing::AssertionFailure() << "the " << name << " earphone still sounds at "
                                               << sound.lastSoundMs(ear) << " ms, after the last call at " << lastMs
                                               << " ms and its fade";
    }
    return testing::AssertionSuccess();
}
