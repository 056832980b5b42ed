#pragma once

#include "tones/AudioTypes.h"

#include <cmath>
#include <cstdint>

// The volume-word gain law: a 16-bit channel value is linear in decibels, from -120 dB just above
// 0 up to full scale at 0xFFFF, and 0 is true silence. Linear in dB is what makes the fractions
// of a table step that the SISI and LU tests compute exact in dB (a fifth of a 5 dB step is 1 dB).
namespace GainLaw {

inline constexpr double kRangeDb = 120.0;
inline constexpr double kFullScaleValue = 65535.0;

inline double channelDecibels(std::uint16_t value)
{
    return -kRangeDb * (1.0 - static_cast<double>(value) / kFullScaleValue);
}

inline double channelGain(std::uint16_t value)
{
    if (value == 0)
        return 0.0;
    if (value == 0xFFFFu)
        return 1.0; // exactly, not 10^(-0/20) rounded
    return std::pow(10.0, channelDecibels(value) / 20.0);
}

inline double leftGain(VolumeWord word) { return channelGain(leftChannel(word)); }
inline double rightGain(VolumeWord word) { return channelGain(rightChannel(word)); }

} // namespace GainLaw
