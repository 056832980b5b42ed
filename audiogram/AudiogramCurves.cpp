#include "audiogram/AudiogramCurves.h"

#include "audiogram/AudiogramChartModel.h"
#include "tones/ToneCatalogue.h"

#include <algorithm>

namespace {
constexpr int kRightEarSeries = 1;
constexpr int kLeftEarSeries = 2;
constexpr int kRightEarFirstEntry = 10;
} // namespace

void AudiogramCurves::drawAudiogram(const ThresholdSnapshot &thresholds)
{
    ChartSeries &left = m_chart.series(kLeftEarSeries);
    ChartSeries &right = m_chart.series(kRightEarSeries);
    const auto rightFirst = thresholds.begin() + kRightEarFirstEntry;
    const bool rightMeasured = !m_chart.rightEarAbsent()
                               || std::any_of(rightFirst, thresholds.end(), [](int level) { return level != 0; });
    const AudiogramChartModel::ManualThresholds &manual = m_chart.manualThresholds();
    for (FrequencyIndex f = 0; f < kFrequencyCount; ++f) {
        const double x = audiogramPosition(f);
        const QString label = ToneCatalogue::frequencyLabel(f);
        const auto leftEntry = static_cast<std::size_t>(f);
        const auto rightEntry = static_cast<std::size_t>(kRightEarFirstEntry + f);
        left.add(x, levelToDecibels(manual[leftEntry].value_or(thresholds[leftEntry])), label);
        if (manual[rightEntry] || rightMeasured)
            right.add(x, levelToDecibels(manual[rightEntry].value_or(thresholds[rightEntry])), label);
    }
}

void AudiogramCurves::rightCurveBoxChanged(bool ticked, const ThresholdSnapshot &thresholds)
{
    if (ticked)
        addCurve(kLeftEarSeries, thresholds, 0);
    else
        m_chart.clearAll();
}

void AudiogramCurves::leftCurveBoxChanged(bool ticked, const ThresholdSnapshot &thresholds)
{
    if (ticked)
        addCurve(kRightEarSeries, thresholds, kRightEarFirstEntry);
    else
        m_chart.clearAll();
}

void AudiogramCurves::addCurve(int seriesNumber, const ThresholdSnapshot &thresholds, int firstEntry)
{
    // A curve point is a threshold like any other: its own frequency's position and label, and
    // the hearing level in dB (LevelIndex x 5), so it lies on the audiogram point it repeats.
    ChartSeries &series = m_chart.series(seriesNumber);
    for (int i = 0; i < kCurvePointCount; ++i)
        series.add(audiogramPosition(i),
                   levelToDecibels(thresholds[static_cast<std::size_t>(firstEntry + i)]),
                   ToneCatalogue::frequencyLabel(i));
}
