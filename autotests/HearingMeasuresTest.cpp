#include "patient/HearingMeasures.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

using namespace HearingMeasures;

namespace {

constexpr FrequencyIndex k500 = 2, k1000 = 3, k2000 = 5, k3000 = 6, k4000 = 7;

int entry(Ear ear, FrequencyIndex f)
{
    return (ear == Ear::Right ? kFrequencyCount : 0) + f;
}

// A record whose ear has the given dB HL at 500, 1000, 2000 and 4000 Hz and 10 dB elsewhere.
PatientRecord recordWithFour(Ear ear, int at500, int at1000, int at2000, int at4000)
{
    PatientRecord record;
    for (FrequencyIndex f = 0; f < kFrequencyCount; ++f)
        record.thresholds[std::size_t(entry(ear, f))] = 2;
    record.thresholds[std::size_t(entry(ear, k500))] = at500 / 5;
    record.thresholds[std::size_t(entry(ear, k1000))] = at1000 / 5;
    record.thresholds[std::size_t(entry(ear, k2000))] = at2000 / 5;
    record.thresholds[std::size_t(entry(ear, k4000))] = at4000 / 5;
    return record;
}

struct GradeCase
{
    const char *name;
    std::array<int, 4> decibels; // 500, 1000, 2000, 4000 Hz
    double average;
    HearingGrade grade;
    const char *czech;
};

void PrintTo(const GradeCase &c, std::ostream *os) { *os << c.name; }

class GradeBoundaries : public ::testing::TestWithParam<GradeCase> {};

// Every grade at its lower bound and just below it, with averages a 5 dB audiogram can give.
TEST_P(GradeBoundaries, AverageAndGradeOfEachEar)
{
    const GradeCase &c = GetParam();
    for (const Ear ear : {Ear::Left, Ear::Right}) {
        const PatientRecord record = recordWithFour(ear, c.decibels[0], c.decibels[1], c.decibels[2], c.decibels[3]);
        ASSERT_EQ(fourFrequencyAverage(record, ear), c.average);
        ASSERT_EQ(grade(record, ear), c.grade);
        EXPECT_EQ(gradeName(*grade(record, ear)), QString::fromUtf8(c.czech));
        // The other ear of the record was never tested.
        EXPECT_EQ(grade(record, ear == Ear::Left ? Ear::Right : Ear::Left), std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Who2021, GradeBoundaries,
    ::testing::Values(GradeCase{"Normal0", {0, 0, 0, 0}, 0.0, HearingGrade::Normal, "normální sluch"},
                      GradeCase{"Normal18_75", {15, 20, 20, 20}, 18.75, HearingGrade::Normal, "normální sluch"},
                      GradeCase{"Mild20", {20, 20, 20, 20}, 20.0, HearingGrade::Mild, "mírná"},
                      GradeCase{"Mild33_75", {30, 35, 35, 35}, 33.75, HearingGrade::Mild, "mírná"},
                      GradeCase{"Moderate35", {35, 35, 35, 35}, 35.0, HearingGrade::Moderate, "střední"},
                      GradeCase{"Moderate48_75", {45, 50, 50, 50}, 48.75, HearingGrade::Moderate, "střední"},
                      GradeCase{"ModeratelySevere50", {40, 50, 50, 60}, 50.0, HearingGrade::ModeratelySevere,
                                "středně těžká"},
                      GradeCase{"ModeratelySevere63_75", {60, 65, 65, 65}, 63.75, HearingGrade::ModeratelySevere,
                                "středně těžká"},
                      GradeCase{"Severe65", {65, 65, 65, 65}, 65.0, HearingGrade::Severe, "těžká"},
                      GradeCase{"Severe78_75", {75, 80, 80, 80}, 78.75, HearingGrade::Severe, "těžká"},
                      GradeCase{"Profound80", {80, 80, 80, 80}, 80.0, HearingGrade::Profound, "velmi těžká"},
                      GradeCase{"Profound93_75", {90, 95, 95, 95}, 93.75, HearingGrade::Profound, "velmi těžká"},
                      GradeCase{"Complete95", {95, 95, 95, 95}, 95.0, HearingGrade::Complete, "úplná ztráta sluchu"},
                      GradeCase{"Complete100", {100, 100, 100, 100}, 100.0, HearingGrade::Complete,
                                "úplná ztráta sluchu"}),
    [](const ::testing::TestParamInfo<GradeCase> &info) { return std::string(info.param.name); });

TEST(HearingMeasures, ManualPointStandsInPlaceOfTheAutomaticThreshold)
{
    PatientRecord record = recordWithFour(Ear::Right, 20, 20, 20, 20);
    record.manualThresholds[std::size_t(entry(Ear::Right, k4000))] = 12; // 60 dB HL
    const EarThresholds right = thresholds(record, Ear::Right);
    EXPECT_EQ(right[k4000], 60);
    EXPECT_EQ(right[k2000], 20);
    EXPECT_EQ(fourFrequencyAverage(record, Ear::Right), 30.0);
    // A manual point in an ear whose automatic test never ran stands alone.
    record.manualThresholds[std::size_t(entry(Ear::Left, k1000))] = 7;
    const EarThresholds left = thresholds(record, Ear::Left);
    EXPECT_EQ(left[k1000], 35);
    EXPECT_EQ(left[k500], std::nullopt);
    EXPECT_EQ(fourFrequencyAverage(left), std::nullopt);
}

TEST(HearingMeasures, MissingFrequencyLeavesNoAverageAndNoGrade)
{
    // The older file holds no right ear: its zeros are not thresholds.
    PatientRecord older = recordWithFour(Ear::Left, 30, 30, 30, 30);
    older.hasRightEar = false;
    EXPECT_EQ(thresholds(older, Ear::Right), EarThresholds{});
    EXPECT_EQ(grade(older, Ear::Right), std::nullopt);
    EXPECT_EQ(grade(older, Ear::Left), HearingGrade::Mild);

    // Three of the four frequencies only put in by hand, the fourth nowhere.
    PatientRecord manualOnly;
    for (const FrequencyIndex f : {k500, k1000, k2000})
        manualOnly.manualThresholds[std::size_t(entry(Ear::Left, f))] = 4;
    EXPECT_EQ(fourFrequencyAverage(manualOnly, Ear::Left), std::nullopt);
    manualOnly.manualThresholds[std::size_t(entry(Ear::Left, k4000))] = 4;
    EXPECT_EQ(fourFrequencyAverage(manualOnly, Ear::Left), 20.0);
}

TEST(HearingMeasures, ShiftIsCurrentMinusEarlierAndOnlyWhereBothHold)
{
    PatientRecord earlier = recordWithFour(Ear::Right, 20, 20, 20, 20);
    PatientRecord current = recordWithFour(Ear::Right, 15, 20, 35, 50);
    const EarShifts right = shifts(earlier, current, Ear::Right);
    EXPECT_EQ(right[k500], -5);
    EXPECT_EQ(right[k1000], 0);
    EXPECT_EQ(right[k2000], 15);
    EXPECT_EQ(right[k4000], 30);
    EXPECT_EQ(shifts(earlier, current, Ear::Left), EarShifts{});
}

struct ShiftCase
{
    const char *name;
    std::array<int, 3> earlier; // 2000, 3000, 4000 Hz in dB HL
    std::array<int, 3> current;
    std::optional<double> averageShift;
    bool significant;
};

void PrintTo(const ShiftCase &c, std::ostream *os) { *os << c.name; }

class SignificantShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(SignificantShift, AverageOfTwoToFourKilohertz)
{
    const ShiftCase &c = GetParam();
    for (const Ear ear : {Ear::Left, Ear::Right}) {
        PatientRecord earlier, current;
        for (FrequencyIndex f = 0; f < kFrequencyCount; ++f) {
            earlier.thresholds[std::size_t(entry(ear, f))] = 4;
            current.thresholds[std::size_t(entry(ear, f))] = 4;
        }
        const FrequencyIndex at[] = {k2000, k3000, k4000};
        for (int i = 0; i < 3; ++i) {
            earlier.thresholds[std::size_t(entry(ear, at[i]))] = c.earlier[std::size_t(i)] / 5;
            current.thresholds[std::size_t(entry(ear, at[i]))] = c.current[std::size_t(i)] / 5;
        }
        const ThresholdShift shift = thresholdShift(earlier, current, ear);
        ASSERT_EQ(shift.averageShift.has_value(), c.averageShift.has_value());
        if (c.averageShift) {
            EXPECT_NEAR(*shift.averageShift, *c.averageShift, 1e-9);
        }
        EXPECT_EQ(shift.significant, c.significant);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignificantShift,
    ::testing::Values(ShiftCase{"ExactlyTen", {20, 20, 20}, {30, 30, 30}, 10.0, true},
                      ShiftCase{"TenFromUnevenSteps", {20, 20, 20}, {25, 30, 35}, 10.0, true},
                      ShiftCase{"JustBelowTen", {20, 20, 20}, {25, 30, 30}, 25.0 / 3.0, false},
                      ShiftCase{"ElevenPointSeven", {20, 20, 20}, {35, 25, 35}, 35.0 / 3.0, true},
                      ShiftCase{"BetterIsNotSignificant", {40, 40, 40}, {25, 25, 25}, -15.0, false},
                      ShiftCase{"NoChange", {30, 30, 30}, {30, 30, 30}, 0.0, false}),
    [](const ::testing::TestParamInfo<ShiftCase> &info) { return std::string(info.param.name); });

TEST(HearingMeasures, NoThresholdShiftWithoutAllThreeFrequencies)
{
    PatientRecord earlier = recordWithFour(Ear::Left, 20, 20, 20, 20);
    PatientRecord current = recordWithFour(Ear::Left, 20, 20, 60, 60);
    // The earlier examination holds only two manual points, at 2000 and 4000 Hz: no 3000 Hz.
    PatientRecord earlierManual;
    earlierManual.manualThresholds[std::size_t(entry(Ear::Left, k2000))] = 4;
    earlierManual.manualThresholds[std::size_t(entry(Ear::Left, k4000))] = 4;
    EXPECT_FALSE(thresholdShift(earlierManual, current, Ear::Left).averageShift);
    EXPECT_FALSE(thresholdShift(earlierManual, current, Ear::Left).significant);
    EXPECT_TRUE(thresholdShift(earlier, current, Ear::Left).significant);
}

TEST(HearingMeasures, DecibelsAsPrinted)
{
    EXPECT_EQ(formatDecibels(12.0, true), QStringLiteral("+12"));
    EXPECT_EQ(formatDecibels(35.0 / 3.0, true), QStringLiteral("+11,7"));
    EXPECT_EQ(formatDecibels(-5.0, true), QStringLiteral("-5"));
    EXPECT_EQ(formatDecibels(0.0, true), QStringLiteral("0"));
    EXPECT_EQ(formatDecibels(18.75), QStringLiteral("18,8"));
}

} // namespace
