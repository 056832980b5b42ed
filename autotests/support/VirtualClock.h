#pragma once

#include "base/Clock.h"

#include <functional>
#include <map>
#include <mutex>

// Virtual time for the engine tests: a wait advances time at once and, on its way, fires the
// events scheduled inside it (a scripted patient pressing "Slyším" 300 ms into a step), on the
// waiting thread. A 36-second frequency thus runs in microseconds with exact timing.
class VirtualClock final : public Clock
{
public:
    std::uint32_t tickMs() override;
    bool waitMs(std::uint32_t milliseconds, std::stop_token stop) override;

    // Fires fn when virtual time reaches atMs (within a later wait); events at the same time
    // fire in the order they were scheduled.
    void scheduleAt(std::uint32_t atMs, std::function<void()> fn);
    void scheduleAfter(std::uint32_t delayMs, std::function<void()> fn);

    // Time passing outside a wait: work that takes time (a slow device call, a stalled machine).
    void advance(std::uint32_t milliseconds);

    // Total virtual time spent in waits, and their number.
    std::uint32_t now();
    int waitCount();

private:
    std::mutex m_mutex;
    std::uint32_t m_now = 0;
    int m_waits = 0;
    std::uint64_t m_sequence = 0;
    std::multimap<std::pair<std::uint32_t, std::uint64_t>, std::function<void()>> m_events;
};
