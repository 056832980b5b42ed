#pragma once

// Levels read off the earphone signal.

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace listening {

// -120 dBFS: far below the quietest calibrated level, far above the exact zeros of silence.
inline constexpr double kSilentPeak = 1e-6;
// Exact silence in dBFS: a floor rather than minus infinity, so that differences stay finite.
inline constexpr double kSilenceDb = -400;

double toDb(double amplitude);

double rms(std::span<const float> samples);

// The peak of each channel (0 left, 1 right) over one stretch of samples: a period, or a step of
// the analysis.
struct ChannelPeaks
{
    std::array<double, 2> amplitude{};

    void take(int channel, float sample)
    {
        amplitude[channel] = std::max(amplitude[channel], static_cast<double>(std::abs(sample)));
    }
    void take(int channel, std::span<const float> samples)
    {
        for (const float sample : samples)
            take(channel, sample);
    }
    bool sounds(int channel) const { return amplitude[channel] > kSilentPeak; }
    bool anySounds() const { return sounds(0) || sounds(1); }
    double db(int channel) const { return toDb(amplitude[channel]); }
};

} // namespace listening
