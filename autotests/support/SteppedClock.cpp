#include "autotests/support/SteppedClock.h"

#include <chrono>

std::uint32_t SteppedClock::tickMs()
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

bool SteppedClock::waitMs(std::uint32_t milliseconds, std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    if (stop.stop_requested())
        return false;
    m_pending = milliseconds;
    m_release = false;
    m_changed.notify_all();
    const bool released = m_changed.wait(lock, stop, [this] { return m_release; });
    m_pending.reset();
    m_release = false;
    if (released)
        m_now += milliseconds;
    ++m_waitsEnded;
    m_changed.notify_all();
    return released && !stop.stop_requested();
}

std::optional<std::uint32_t> SteppedClock::nextWait()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_pending.has_value() && !m_release; });
    return m_release ? std::nullopt : m_pending;
}

void SteppedClock::finishWait()
{
    std::unique_lock lock(m_mutex);
    if (!m_pending)
        return;
    const std::uint64_t ended = m_waitsEnded;
    m_release = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this, ended] { return m_waitsEnded != ended; });
}

bool SteppedClock::finishWaits(int count)
{
    for (int i = 0; i < count; ++i) {
        if (!nextWait())
            return false;
        finishWait();
    }
    return true;
}
