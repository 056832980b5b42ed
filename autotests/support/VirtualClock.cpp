#include "autotests/support/VirtualClock.h"

std::uint32_t VirtualClock::tickMs()
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

std::uint32_t VirtualClock::now()
{
    return tickMs();
}

int VirtualClock::waitCount()
{
    std::lock_guard lock(m_mutex);
    return m_waits;
}

void VirtualClock::advance(std::uint32_t milliseconds)
{
    std::lock_guard lock(m_mutex);
    m_now += milliseconds;
}

void VirtualClock::scheduleAt(std::uint32_t atMs, std::function<void()> fn)
{
    std::lock_guard lock(m_mutex);
    m_events.emplace(std::make_pair(atMs, m_sequence++), std::move(fn));
}

void VirtualClock::scheduleAfter(std::uint32_t delayMs, std::function<void()> fn)
{
    std::lock_guard lock(m_mutex);
    m_events.emplace(std::make_pair(m_now + delayMs, m_sequence++), std::move(fn));
}

bool VirtualClock::waitMs(std::uint32_t milliseconds, std::stop_token stop)
{
    if (stop.stop_requested())
        return false;
    std::unique_lock lock(m_mutex);
    ++m_waits;
    const std::uint32_t target = m_now + milliseconds;
    while (!m_events.empty() && m_events.begin()->first.first <= target) {
        auto node = m_events.extract(m_events.begin());
        m_now = std::max(m_now, node.key().first);
        lock.unlock();
        node.mapped()();
        lock.lock();
        if (stop.stop_requested())
            return false;
    }
    m_now = target;
    return !stop.stop_requested();
}
