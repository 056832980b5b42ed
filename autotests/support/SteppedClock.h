#pragma once

#include "base/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

// Virtual time that the test thread moves on, one wait at a time: a worker's wait blocks until the
// test lets it end (time then moves to its end) or a stop is requested. It shows a run half-way
// through to the user-interface thread: a press, a close or "Konec" in the middle of a step.
class SteppedClock final : public Clock
{
public:
    std::uint32_t tickMs() override;
    bool waitMs(std::uint32_t milliseconds, std::stop_token stop) override;

    // Blocks until a worker is inside a wait and returns its length; nothing after five seconds.
    std::optional<std::uint32_t> nextWait();
    // Ends the wait under way (after nextWait()) and returns once time has moved to its end.
    void finishWait();
    // nextWait() and finishWait() for `count` waits; false when a wait never came.
    bool finishWaits(int count);

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::uint32_t m_now = 0;
    std::optional<std::uint32_t> m_pending;
    bool m_release = false;
    std::uint64_t m_waitsEnded = 0;
};
