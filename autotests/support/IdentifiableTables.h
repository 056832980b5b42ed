#pragma once

#include "tones/CalibrationTable.h"

#include <ostream>

// Calibration tables in which every word tells ear, frequency and level apart: 1 + 32 f + l in
// the ear's own channel and 0 in the other. A recorded volume word then says what was presented.
inline CalibrationTables identifiableTables()
{
    CalibrationTables tables;
    for (int f = 0; f < kFrequencyCount; ++f)
        for (int l = 0; l < kLevelCount; ++l) {
            const auto value = static_cast<std::uint16_t>(1 + f * 32 + l);
            tables.left.setWord(f, l, makeVolumeWord(value, 0));
            tables.right.setWord(f, l, makeVolumeWord(0, value));
        }
    return tables;
}

struct Presentation
{
    Ear ear;
    int frequency;
    int level;
    bool operator==(const Presentation &) const = default;
};

inline void PrintTo(const Presentation &p, std::ostream *os)
{
    *os << (p.ear == Ear::Left ? "L" : "R") << p.frequency << "/" << p.level;
}

// What an identifiable word presents.
inline Presentation decode(VolumeWord word)
{
    const bool left = leftChannel(word) != 0;
    const int value = (left ? leftChannel(word) : rightChannel(word)) - 1;
    return {left ? Ear::Left : Ear::Right, value / 32, value % 32};
}
