#pragma once

#include "base/Clock.h"

#include <condition_variable>
#include <mutex>

// Virtual time that moves only as far as a test lets it: each wait blocks until the test has
// released it, or returns false at once when a stop is requested. A test can thus hold a worker
// inside a given wait and act while the run is really going (close a window, end the program).
class GatedClock final : public Clock
{
public:
    std::uint32_t tickMs() override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }

    bool waitMs(std::uint32_t milliseconds, std::stop_token stop) override
    {
        std::unique_lock lock(m_mutex);
        const int number = ++m_entered;
        m_changed.notify_all();
        if (!m_changed.wait(lock, stop, [&] { return m_released >= number; }))
            return false;
        m_now += milliseconds;
        return !stop.stop_requested();
    }

    // Lets the waits through up to and including the given one, counted from 1.
    void releaseThrough(int wait)
    {
        std::lock_guard lock(m_mutex);
        m_released = wait;
        m_changed.notify_all();
    }

    // Blocks the calling thread until a worker has entered the given wait.
    void awaitWait(int wait)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_entered >= wait; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::uint32_t m_now = 0;
    int m_entered = 0;
    int m_released = 0;
};
