#include "patient/HearingMeasures.h"

#include "tones/ToneCatalogue.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace HearingMeasures {

namespace {

FrequencyIndex indexOfHz(int hz)
{
    const auto &all = ToneCatalogue::kFrequenciesHz;
    return static_cast<FrequencyIndex>(std::find(all.begin(), all.end(), hz) - all.begin());
}

// The mean of the thresholds at the given frequencies in Hz, or none if any is missing.
std::optional<double> meanAt(const EarThresholds &ear, std::initializer_list<int> frequenciesHz)
{
    int sum = 0;
    for (const int hz : frequenciesHz) {
        const std::optional<int> level = ear[static_cast<std::size_t>(indexOfHz(hz))];
        if (!level)
            return std::nullopt;
        sum += *level;
    }
    return static_cast<double>(sum) / static_cast<double>(frequenciesHz.size());
}

bool isLevel(int level)
{
    return level >= 0 && level < kLevelCount;
}

} // namespace

EarThresholds thresholds(const PatientRecord &record, Ear ear)
{
    const bool tested = record.automaticThresholdsMeasured(ear);
    EarThresholds out{};
    for (FrequencyIndex f = 0; f < kFrequencyCount; ++f) {
        const auto entry = static_cast<std::size_t>(PatientRecord::firstEntryOf(ear) + f);
        const std::optional<int> manual = record.manualThresholds[entry];
        if (manual && isLevel(*manual))
            out[static_cast<std::size_t>(f)] = levelToDecibels(*manual);
        else if (tested && isLevel(record.thresholds[entry]))
            out[static_cast<std::size_t>(f)] = levelToDecibels(record.thresholds[entry]);
    }
    return out;
}

std::optional<double> fourFrequencyAverage(const EarThresholds &ear)
{
    return meanAt(ear, {500, 1000, 2000, 4000});
}

std::optional<double> fourFrequencyAverage(const PatientRecord &record, Ear ear)
{
    return fourFrequencyAverage(thresholds(record, ear));
}

HearingGrade gradeOf(double averageDecibels)
{
    // Lower bounds of Mild .. Complete.
    constexpr std::array<double, 6> kLowerBounds{20.0, 35.0, 50.0, 65.0, 80.0, 95.0};
    int grade = 0;
    for (const double bound : kLowerBounds)
        if (averageDecibels >= bound)
            ++grade;
    return static_cast<HearingGrade>(grade);
}

std::optional<HearingGrade> grade(const PatientRecord &record, Ear ear)
{
    const std::optional<double> average = fourFrequencyAverage(record, ear);
    if (!average)
        return std::nullopt;
    return gradeOf(*average);
}

QString gradeName(HearingGrade grade)
{
    switch (grade) {
    case HearingGrade::Normal:
        return QStringLiteral("normální sluch");
    case HearingGrade::Mild:
        return QStringLiteral("mírná");
    case HearingGrade::Moderate:
        return QStringLiteral("střední");
    case HearingGrade::ModeratelySevere:
        return QStringLiteral("středně těžká");
    case HearingGrade::Severe:
        return QStringLiteral("těžká");
    case HearingGrade::Profound:
        return QStringLiteral("velmi těžká");
    case HearingGrade::Complete:
        return QStringLiteral("úplná ztráta sluchu");
    }
    return {};
}

EarShifts shifts(const PatientRecord &earlier, const PatientRecord &current, Ear ear)
{
    const EarThresholds before = thresholds(earlier, ear);
    const EarThresholds now = thresholds(current, ear);
    EarShifts out{};
    for (std::size_t f = 0; f < out.size(); ++f)
        if (before[f] && now[f])
            out[f] = *now[f] - *before[f];
    return out;
}

std::optional<double> highFrequencyAverage(const EarThresholds &ear)
{
    return meanAt(ear, {2000, 3000, 4000});
}

ThresholdShift thresholdShift(const PatientRecord &earlier, const PatientRecord &current, Ear ear)
{
    const EarShifts perFrequency = shifts(earlier, current, ear);
    const std::optional<double> shift = meanAt(perFrequency, {2000, 3000, 4000});
    if (!shift)
        return {};
    // Decided on the sum of the three shifts, whole decibels, so that an average of exactly 10 dB
    // is never lost to rounding.
    int sum = 0;
    for (const int hz : {2000, 3000, 4000})
        sum += *perFrequency[static_cast<std::size_t>(indexOfHz(hz))];
    return {shift, sum >= 3 * kSignificantShiftDecibels};
}

QString formatDecibels(double decibels, bool showPlus)
{
    const double tenths = std::round(decibels * 10.0) / 10.0;
    QString text = tenths == std::round(tenths) ? QString::number(static_cast<long long>(std::round(tenths)))
                                                 : QString::number(tenths, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
    if (showPlus && tenths > 0.0)
        text.prepend(QLatin1Char('+'));
    return text;
}

} // namespace HearingMeasures
