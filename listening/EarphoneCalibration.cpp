/*
 * Builds per-ear, per-frequency, per-level calibration from two tables of 32-bit words and one WAV
 * tone file per frequency, then answers lookups against it. The file-based load reads every tone
 * file and then both tables, and only then hands the arrays to the in-memory load, which resets
 * the object, checks that each word drives only its own ear and stores the channel values. A
 * level's dB is the tone file's dB plus channelDb of the word's half. frequencyIndex and
 * levelIndex map measured values back to indices, and peakDb gives the peak of any index.
 */
#include "listening/EarphoneCalibration.h"

#include "listening/Levels.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

namespace listening {

namespace {
// The test's table words lie at least 0.1 dB apart.
constexpr double kMatchDb = 0.03;

// snprintf cuts text longer than the 255 characters that fit in the buffer.
std::string printed(const char *format, auto... arguments)
{
    char text[256];
    std::snprintf(text, sizeof text, format, arguments...);
    return text;
}
} // namespace

// Maps a 16-bit channel value linearly onto −120 to 0 dB: 65535 gives 0, 0 gives −120, and 32768
// gives about −60.
double channelDb(std::uint32_t value)
{
    return -120.0 * (1.0 - static_cast<double>(value) / 65535.0);
}

// Reads kFrequencyCount·kLevelCount little-endian words from the start of the file, ordered
// frequency first, so word f·kLevelCount+level belongs to that pair. A shorter file fails the read
// and gives nullopt, and bytes beyond the table are ignored.
std::optional<TableWords> readTable(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::array<unsigned char, kFrequencyCount * kLevelCount * 4> bytes{};
    if (!file.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return std::nullopt;
    TableWords words{};
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = std::uint32_t(bytes[4 * i]) | std::uint32_t(bytes[4 * i + 1]) << 8
                   | std::uint32_t(bytes[4 * i + 2]) << 16 | std::uint32_t(bytes[4 * i + 3]) << 24;
    return words;
}

// Measures the RMS and peak of the first channel only. Gives nullopt when the file cannot be
// opened, when fewer frames are read than it reports, or when it holds no frames.
std::optional<ToneFileLevel> readToneFileLevel(const std::string &path)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return std::nullopt;
    std::vector<double> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_double(file, frames.data(), info.frames);
    sf_close(file);
    if (read != info.frames || read == 0)
        return std::nullopt;
    double squares = 0, peak = 0;
    for (sf_count_t i = 0; i < read; ++i) {
        // Frames are interleaved, so index i·channels is channel 0 of frame i.
        const double x = frames[static_cast<std::size_t>(i * info.channels)];
        squares += x * x;
        peak = std::max(peak, std::abs(x));
    }
    return ToneFileLevel{toDb(std::sqrt(squares / static_cast<double>(read))), toDb(peak)};
}

double crossingFrequency(std::span<const float> window, double sampleRate)
{
    std::vector<double> periods;
    double previous = -1;
    for (std::size_t i = 1; i < window.size(); ++i) {
        const double a = window[i - 1];
        const double b = window[i];
        if (a < 0 && b >= 0) {
            const double at = double(i - 1) + a / (a - b);
            if (previous >= 0)
                periods.push_back(at - previous);
            previous = at;
        }
    }
    if (periods.empty())
        return 0.0;
    std::nth_element(periods.begin(), periods.begin() + std::ptrdiff_t(periods.size() / 2), periods.end());
    return sampleRate / periods[periods.size() / 2];
}

// Tone files are named by their frequency in Hz plus ".wav" inside the directory. The first
// failure returns with a message before the in-memory load runs, so the object keeps its earlier
// state.
bool EarphoneCalibration::load(const std::string &leftTable, const std::string &rightTable,
                               const std::string &toneDirectory, std::string &error)
{
    std::array<ToneFileLevel, kFrequencyCount> tones{};
    for (int f = 0; f < kFrequencyCount; ++f) {
        const auto level = readToneFileLevel(toneDirectory + "/" + std::to_string(kFrequenciesHz[f]) + ".wav");
        if (!level) {
            error = printed("cannot read the tone file of %d Hz in %s", kFrequenciesHz[f], toneDirectory.c_str());
            return false;
        }
        tones[f] = *level;
    }
    std::array<TableWords, 2> tables{};
    const std::array<std::string, 2> paths{leftTable, rightTable};
    for (int ear = 0; ear < 2; ++ear) {
        const auto table = readTable(paths[ear]);
        if (!table) {
            error = "cannot read " + paths[ear];
            return false;
        }
        tables[ear] = *table;
    }
    return load(tables, tones, error);
}

// Starts from a default object, so nothing from an earlier load survives.
bool EarphoneCalibration::load(const std::array<TableWords, 2> &tables,
                               const std::array<ToneFileLevel, kFrequencyCount> &tones, std::string &error)
{
    *this = EarphoneCalibration{};
    m_tones = tones;
    for (int ear = 0; ear < 2; ++ear)
        for (int f = 0; f < kFrequencyCount; ++f)
            for (int level = 0; level < kLevelCount; ++level) {
                const std::uint32_t word = tables[ear][std::size_t(f * kLevelCount + level)];
                // The left ear's channel is the low half of a word, the right ear's the high half.
                const std::uint32_t own = ear == 0 ? word & 0xFFFFu : word >> 16;
                const std::uint32_t other = ear == 0 ? word >> 16 : word & 0xFFFFu;
                // A left-ear word such as 0x00010000 has other = 1 and is rejected.
                if (other != 0) {
                    error = printed("table word of ear %d, %d Hz, level %d drives the other ear", ear,
                                    kFrequenciesHz[f], level);
                    return false;
                }
                m_channelValue[ear][f][level] = own;
                // A zero channel value marks a level as uncalibrated. Its m_levelDb stays empty,
                // so levelIndex never matches it, and it does not count towards the loudest peak.
                if (own != 0) {
                    m_levelDb[ear][f][level] = tones[f].rmsDb + channelDb(own);
                    m_loudestPeakDb = std::max(m_loudestPeakDb, tones[f].peakDb + channelDb(own));
                }
            }
    return true;
}

// Matches within 2 % of a nominal frequency, returning the first such frequency in table order.
// For 1000 Hz, anything strictly between 980 and 1020 Hz matches.
std::optional<int> EarphoneCalibration::frequencyIndex(double hz) const
{
    for (int f = 0; f < kFrequencyCount; ++f)
        if (std::abs(hz - kFrequenciesHz[f]) < 0.02 * kFrequenciesHz[f])
            return f;
    return std::nullopt;
}

// Returns the first calibrated level within kMatchDb of the measured dB; uncalibrated levels are
// skipped.
std::optional<int> EarphoneCalibration::levelIndex(int ear, int frequency, double db) const
{
    for (int level = 0; level < kLevelCount; ++level) {
        const std::optional<double> &calibrated = m_levelDb[ear][frequency][level];
        if (calibrated && std::abs(*calibrated - db) < kMatchDb)
            return level;
    }
    return std::nullopt;
}

// An uncalibrated level still gives a value here: the tone file's peak minus 120 dB.
double EarphoneCalibration::peakDb(int ear, int frequency, int level) const
{
    return m_tones[frequency].peakDb + channelDb(m_channelValue[ear][frequency][level]);
}

} // namespace listening
