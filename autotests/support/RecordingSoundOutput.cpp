#include "autotests/support/RecordingSoundOutput.h"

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
