#include "listening/BurstCheck.h"
#include "listening/EarphoneCalibration.h"
#include "listening/Levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

using namespace listening;

namespace {

constexpr double kRate = 48000.0;

// A channel value per level, about 5 dB a step, with the right ear 1000 units (about 1.8 dB)
// below the left, so that reading one ear's word as the other's decodes no level at all.
std::uint32_t channelValue(int ear, int level)
{
    return std::uint32_t(65535 - (kLevelCount - 1 - level) * 2731 - ear * 1000);
}

std::array<TableWords, 2> tables()
{
    std::array<TableWords, 2> words{};
    for (int f = 0; f < kFrequencyCount; ++f)
        for (int level = 0; level < kLevelCount; ++level) {
            words[0][std::size_t(f * kLevelCount + level)] = channelValue(0, level);
            words[1][std::size_t(f * kLevelCount + level)] = channelValue(1, level) << 16;
        }
    return words;
}

// Every tone file a sine: peak at full scale, RMS 3 dB below.
constexpr double kToneRmsDb = -3.0103;
std::array<ToneFileLevel, kFrequencyCount> sineTones()
{
    std::array<ToneFileLevel, kFrequencyCount> tones{};
    tones.fill({kToneRmsDb, 0.0});
    return tones;
}

EarphoneCalibration calibration()
{
    EarphoneCalibration loaded;
    std::string error;
    EXPECT_TRUE(loaded.load(tables(), sineTones(), error)) << error;
    return loaded;
}

double rmsDb(int ear, int level)
{
    return kToneRmsDb + channelDb(channelValue(ear, level));
}

double peakAmplitude(int ear, int level, double aboveDb = 0)
{
    return std::pow(10.0, (channelDb(channelValue(ear, level)) + aboveDb) / 20.0);
}

std::vector<float> sine(double hz, std::size_t frames, double phase = 0)
{
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = float(0.5 * std::sin(2 * std::numbers::pi * hz * double(i) / kRate + phase));
    return samples;
}

} // namespace

TEST(EarphoneCalibration, DecodesEachEarFromItsOwnHalfOfTheWord)
{
    const EarphoneCalibration heard = calibration();
    for (int ear = 0; ear < 2; ++ear)
        for (int level : {0, 7, 20}) {
            EXPECT_EQ(heard.levelIndex(ear, 3, rmsDb(ear, level)), level) << "ear " << ear;
            EXPECT_EQ(heard.levelIndex(1 - ear, 3, rmsDb(ear, level)), std::nullopt) << "ear " << ear;
            EXPECT_NEAR(heard.peakDb(ear, 3, level), channelDb(channelValue(ear, level)), 1e-9);
        }
    EXPECT_NEAR(heard.loudestPeakDb(), 0.0, 1e-9);
    // Between two calibrated levels is none of them.
    EXPECT_EQ(heard.levelIndex(0, 3, rmsDb(0, 10) + 0.1), std::nullopt);
}

TEST(EarphoneCalibration, LeavesSilentWordsUndecodedAndRefusesAWordForTheOtherEar)
{
    auto words = tables();
    words[0][3 * kLevelCount + 4] = 0;
    EarphoneCalibration heard;
    std::string error;
    ASSERT_TRUE(heard.load(words, sineTones(), error));
    // Silence in the table is no level, whatever the signal reads.
    EXPECT_EQ(heard.levelIndex(0, 3, kToneRmsDb + channelDb(0)), std::nullopt);

    words[1][2 * kLevelCount + 5] |= 0x10u;
    EXPECT_FALSE(heard.load(words, sineTones(), error));
    EXPECT_EQ(error, "table word of ear 1, 500 Hz, level 5 drives the other ear");
}

TEST(EarphoneCalibration, NamesTheTestFrequencyWithinTwoPercent)
{
    const EarphoneCalibration heard = calibration();
    const std::vector<std::pair<double, std::optional<int>>> cases{
        {125.0, 0}, {1019.0, 3}, {981.0, 3}, {1021.0, std::nullopt}, {8100.0, 9}, {7000.0, std::nullopt}, {0.0, std::nullopt}};
    for (const auto &[hz, index] : cases)
        EXPECT_EQ(heard.frequencyIndex(hz), index) << hz << " Hz";
}

TEST(CrossingFrequency, ReadsATonesFrequencyThroughASeamAndNothingFromSilence)
{
    for (const double hz : {125.0, 1000.0, 8000.0})
        EXPECT_NEAR(crossingFrequency(sine(hz, 1920), kRate), hz, hz * 1e-3) << hz << " Hz";

    // A late cycle breaks the phase once: the median period still holds.
    std::vector<float> seamed = sine(1000.0, 960);
    const std::vector<float> after = sine(1000.0, 960, 2.0);
    seamed.insert(seamed.end(), after.begin(), after.end());
    EXPECT_NEAR(crossingFrequency(seamed, kRate), 1000.0, 1.0);

    EXPECT_EQ(crossingFrequency(std::vector<float>(1920, 0.0f), kRate), 0.0);
}

// Steps through one ear's check: each step a peak (as an amplitude) or a settled level.
struct Step
{
    double peak = 0;
    std::optional<int> settledLevel = std::nullopt;
    bool judged = true;
};

struct BurstCase
{
    const char *name;
    std::vector<Step> steps;
    std::optional<double> burstLimitDb; // the limit the last step is reported against, if at all
};

TEST(BurstCheck, JudgesEverySampleAgainstTheLevelInForce)
{
    constexpr int kQuietSteps = 8;
    const EarphoneCalibration heard = calibration();
    const int ear = 1;
    const auto peak = [&](int level, double aboveDb = 0) { return Step{peakAmplitude(ear, level, aboveDb)}; };
    const auto settle = [](int level) { return Step{0, level}; };
    const std::vector<Step> silence(kQuietSteps, Step{0});
    const auto then = [](std::vector<Step> first, const std::vector<Step> &more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    };
    const double ownLimit = heard.peakDb(ear, 3, 10);
    const double stepAbove = heard.peakDb(ear, 3, 11);

    const std::vector<BurstCase> cases{
        {"an onset louder than the level it settles at", {peak(10, 1.0), settle(10)}, ownLimit},
        {"an onset within its level", {peak(10, 0.4), peak(10), settle(10)}, std::nullopt},
        {"a climb of one step while holding a level", {peak(10), settle(10), peak(11, 0.4)}, std::nullopt},
        {"a climb past one step while holding a level", {peak(10), settle(10), peak(11, 1.0)}, stepAbove},
        {"the top level may not climb", {peak(20), settle(20), peak(20, 1.0)}, heard.peakDb(ear, 3, 20)},
        {"a loud step around a lost cycle", {peak(10), settle(10), {peakAmplitude(ear, 15), std::nullopt, false}},
         std::nullopt},
        // Silence ends the level in force: the next tone's onset waits for its own level.
        {"a louder tone after silence", then({peak(5), settle(5)}, then(silence, {peak(15)})), std::nullopt},
        {"a louder tone after silence, settled lower", then({peak(5), settle(5)}, then(silence, {peak(15), settle(14)})),
         heard.peakDb(ear, 3, 14)},
        // A short gap is no silence.
        {"a louder tone after a short gap",
         then({peak(5), settle(5)}, then(std::vector<Step>(kQuietSteps - 1, Step{0}), {peak(15)})),
         heard.peakDb(ear, 3, 6)},
    };
    for (const BurstCase &testCase : cases) {
        BurstCheck check(heard, ear, kQuietSteps);
        std::optional<Burst> last;
        for (std::size_t i = 0; i < testCase.steps.size(); ++i) {
            const Step &step = testCase.steps[i];
            last = step.settledLevel ? check.settled(3, *step.settledLevel) : check.take(step.peak, step.judged);
            if (i + 1 < testCase.steps.size()) {
                ASSERT_FALSE(last) << testCase.name << ": step " << i;
            }
        }
        ASSERT_EQ(last.has_value(), testCase.burstLimitDb.has_value()) << testCase.name;
        if (last) {
            EXPECT_NEAR(last->limitDb, *testCase.burstLimitDb, 1e-9) << testCase.name;
        }
    }
}
