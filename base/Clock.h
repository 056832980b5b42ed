#pragma once

#include <cstdint>
#include <stop_token>

// Time as the test workers see it: a 32-bit millisecond tick and interruptible waits. The
// program uses SteadyClock; the unit tests use a virtual clock whose waits take no real time.
class Clock
{
public:
    virtual ~Clock() = default;

    virtual std::uint32_t tickMs() = 0;
    // Waits the given time. Returns false at once when a stop is requested, before or during the
    // wait, so closing the program never waits out a step.
    virtual bool waitMs(std::uint32_t milliseconds, std::stop_token stop) = 0;
};
