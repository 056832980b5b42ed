#include "base/SteadyClock.h"

#include <condition_variable>
#include <mutex>

SteadyClock::SteadyClock() : m_origin(std::chrono::steady_clock::now()) {}

std::uint32_t SteadyClock::tickMs()
{
    const auto elapsed = std::chrono::steady_clock::now() - m_origin;
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

bool SteadyClock::waitMs(std::uint32_t milliseconds, std::stop_token stop)
{
    // A waiter of its own: the condition variable is woken only by the stop request.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    wake.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}
