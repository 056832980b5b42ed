#pragma once

#include "base/Clock.h"

#include <chrono>

class SteadyClock final : public Clock
{
public:
    SteadyClock();

    std::uint32_t tickMs() override;
    bool waitMs(std::uint32_t milliseconds, std::stop_token stop) override;

private:
    std::chrono::steady_clock::time_point m_origin;
};
