#pragma once

#include <cstdint>

// The vocabulary every tone-playing part of the program shares.

// Index of a test frequency, 0 (125 Hz) .. 9 (8000 Hz), in the order of every frequency list.
using FrequencyIndex = int;

// Hearing level in 5 dB steps: 0 (0 dB HL) .. 20 (100 dB HL).
using LevelIndex = int;

// Stereo output volume: bits 0..15 the left channel, bits 16..31 the right channel,
// each 0 (silence) .. 0xFFFF (full scale).
using VolumeWord = std::uint32_t;

inline constexpr int kFrequencyCount = 10;
inline constexpr int kLevelCount = 21;
inline constexpr int kCalibrationEntryCount = kFrequencyCount * kLevelCount; // 210

inline constexpr VolumeWord kVolumeSilent = 0;
inline constexpr VolumeWord kVolumeFull = 0xFFFFFFFFu;

inline constexpr std::uint16_t leftChannel(VolumeWord word) { return static_cast<std::uint16_t>(word & 0xFFFFu); }
inline constexpr std::uint16_t rightChannel(VolumeWord word) { return static_cast<std::uint16_t>(word >> 16); }
inline constexpr VolumeWord makeVolumeWord(std::uint16_t left, std::uint16_t right)
{
    return static_cast<VolumeWord>(left) | (static_cast<VolumeWord>(right) << 16);
}

inline constexpr int levelToDecibels(LevelIndex level) { return level * 5; }

enum class Ear { Left, Right };
