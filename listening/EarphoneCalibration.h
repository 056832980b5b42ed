#pragma once

// What the program's calibration tables and tone files say a tone at the earphone must be: for
// each ear, test frequency and LevelIndex, its level in dBFS. Read from the files themselves, with
// the gain law written out here, so that a fault in the program's own reading shows.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace listening {

inline constexpr int kFrequencyCount = 10;
inline constexpr int kLevelCount = 21;
inline constexpr std::array<int, kFrequencyCount> kFrequenciesHz{125, 250, 500, 1000, 1500, 2000, 3000, 4000, 6000, 8000};

// The volume-word gain law: a 16-bit channel value is linear in decibels from -120 dB to full
// scale, 0 is silence.
double channelDb(std::uint32_t value);

using TableWords = std::array<std::uint32_t, kFrequencyCount * kLevelCount>;
// A table file: one little-endian 32-bit word per frequency and level, frequency major.
std::optional<TableWords> readTable(const std::string &path);

struct ToneFileLevel
{
    double rmsDb = 0;
    double peakDb = 0;
};
// A tone file's first channel.
std::optional<ToneFileLevel> readToneFileLevel(const std::string &path);

// The frequency of a tone over a window, from its rising zero crossings interpolated between
// samples; the median period, so that one seam where a late cycle broke the phase does not move
// the reading. 0 when the window holds fewer than two crossings.
double crossingFrequency(std::span<const float> window, double sampleRate);

class EarphoneCalibration
{
public:
    // Ear 0 is the left ear (channel 0), 1 the right. A word of one ear's table that drives the
    // other ear is refused: the tables are the tester's own, one channel each.
    bool load(const std::string &leftTable, const std::string &rightTable, const std::string &toneDirectory,
              std::string &error);
    // Words as the tables hold them, for a test that has no files.
    bool load(const std::array<TableWords, 2> &tables, const std::array<ToneFileLevel, kFrequencyCount> &tones,
              std::string &error);

    // The test frequency within 2 % of hz.
    std::optional<int> frequencyIndex(double hz) const;
    // The LevelIndex whose calibrated RMS level in that ear and frequency is db.
    std::optional<int> levelIndex(int ear, int frequency, double db) const;
    // The peak of a tone at a calibrated level, in dBFS.
    double peakDb(int ear, int frequency, int level) const;
    // The peak of the loudest calibrated level of any ear and frequency.
    double loudestPeakDb() const { return m_loudestPeakDb; }

private:
    // [ear][frequency][level]; nothing where the word leaves that ear silent.
    std::array<std::array<std::array<std::optional<double>, kLevelCount>, kFrequencyCount>, 2> m_levelDb{};
    std::array<std::array<std::array<std::uint32_t, kLevelCount>, kFrequencyCount>, 2> m_channelValue{};
    std::array<ToneFileLevel, kFrequencyCount> m_tones{};
    double m_loudestPeakDb = -400;
};

} // namespace listening
