#pragma once

#include "patient/PatientRecord.h"
#include "tones/AudioTypes.h"

#include <QString>

#include <array>
#include <optional>

// What a clinician reads off an audiogram in numbers: the thresholds of each ear in dB HL as the
// audiogram shows them, the four-frequency average with its grade of hearing loss, and how far an
// earlier examination of the same patient lies from the current one.
//
// An ear's thresholds are those the record holds for it, with the manual examination's point in
// place of the automatic threshold where one was put. An ear whose ten automatic thresholds are
// all zero was not tested: that is what a new record, and the missing right ear of an older file,
// hold (a measured 0 dB HL at every frequency cannot be told from it, and is rare). Its manual
// points still count. A frequency with neither a threshold nor a manual point is missing, and a
// measure that needs it is missing too, never taken as 0 dB HL.
namespace HearingMeasures {

// dB HL per frequency (FrequencyIndex order); empty where the ear was not measured there.
using EarThresholds = std::array<std::optional<int>, kFrequencyCount>;

EarThresholds thresholds(const PatientRecord &record, Ear ear);

// The average of 500, 1000, 2000 and 4000 Hz in dB HL; none when any of the four is missing.
std::optional<double> fourFrequencyAverage(const EarThresholds &ear);
std::optional<double> fourFrequencyAverage(const PatientRecord &record, Ear ear);

// The grades of hearing loss of the World Health Organization's World report on hearing (2021),
// Table 1.3, applied to one ear's four-frequency average: normal below 20 dB, mild 20 to below
// 35, moderate 35 to below 50, moderately severe 50 to below 65, severe 65 to below 80, profound
// 80 to below 95, complete from 95 dB on. Each grade includes its lower bound.
enum class HearingGrade { Normal, Mild, Moderate, ModeratelySevere, Severe, Profound, Complete };

HearingGrade gradeOf(double averageDecibels);
std::optional<HearingGrade> grade(const PatientRecord &record, Ear ear);
// The grade as a Czech clinician writes it: "normální sluch", "mírná", "střední",
// "středně těžká", "těžká", "velmi těžká", "úplná ztráta sluchu".
QString gradeName(HearingGrade grade);

// The shift from an earlier examination to the current one per frequency, in dB: current minus
// earlier, so a positive shift is worse hearing. Empty where either examination lacks the
// frequency.
using EarShifts = std::array<std::optional<int>, kFrequencyCount>;
EarShifts shifts(const PatientRecord &earlier, const PatientRecord &current, Ear ear);

// The average of 2000, 3000 and 4000 Hz in dB HL; none when any of the three is missing.
std::optional<double> highFrequencyAverage(const EarThresholds &ear);

// A shift of the 2000-4000 Hz average this large or larger is a significant threshold shift.
inline constexpr int kSignificantShiftDecibels = 10;

struct ThresholdShift
{
    // Current minus earlier average of 2000, 3000 and 4000 Hz; none when either lacks one of them.
    std::optional<double> averageShift;
    bool significant = false;
};

ThresholdShift thresholdShift(const PatientRecord &earlier, const PatientRecord &current, Ear ear);

// A number of decibels as the report prints it: whole numbers as they are, others to one decimal
// with a decimal comma; with showPlus a "+" before a positive number ("+12", "-5", "+11,7").
QString formatDecibels(double decibels, bool showPlus = false);

} // namespace HearingMeasures
