#pragma once

#include "tones/AudioTypes.h"

#include <array>

class AudiogramChartModel;

// A copy of ThresholdArray as LevelIndex values: entries 0..9 the left ear, 10..19 the right,
// each in FrequencyIndex order. The form takes it entry by entry from the test's atomics, so a
// "Graf" pressed during a test draws each entry as it stands at that moment.
using ThresholdSnapshot = std::array<int, 20>;

// Chart X of a test frequency: 100 x (f + 1), so the ten frequencies lie evenly spaced.
inline constexpr double audiogramPosition(FrequencyIndex frequency)
{
    return 100.0 * (frequency + 1);
}

// What "Graf" and the two curve boxes of the results group do to the audiogram chart.
class AudiogramCurves
{
public:
    static constexpr int kCurvePointCount = 8;

    explicit AudiogramCurves(AudiogramChartModel &chart) : m_chart(chart) {}

    // "Graf" (TlacitkoGraf): ten points on Series2 from the left ear and ten on Series1
    // from the right ear, at LevelIndex x 5 dB; where the manual examination has put a point
    // (the chart model's manual thresholds), that point stands in place of the threshold, as
    // "Ulož do grafu" put it. A right ear that the opened file does not hold, and that nobody
    // has measured since, is left out (only its manual points are drawn). Nothing is removed
    // first, so a second press puts a second point behind the first at every frequency.
    void drawAudiogram(const ThresholdSnapshot &thresholds);

    // "Křivka vpravo" (CheckBox1) with the box's new state. Ticked: eight points on Series2
    // from entries 0..7 (125..4000 Hz of the left ear). Cleared: the whole chart is emptied.
    void rightCurveBoxChanged(bool ticked, const ThresholdSnapshot &thresholds);
    // "Křivka vlevo" (CheckBox2). Ticked: eight points on Series1 from entries 10..17.
    // Cleared: the whole chart is emptied.
    void leftCurveBoxChanged(bool ticked, const ThresholdSnapshot &thresholds);

private:
    void addCurve(int seriesNumber, const ThresholdSnapshot &thresholds, int firstEntry);

    AudiogramChartModel &m_chart;
};
