#pragma once

#include "audiogram/ChartSeries.h"
#include "audiogram/EarlierExamination.h"

#include <QObject>
#include <QString>

#include "tones/AudioTypes.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

// The audiogram chart without a widget: its title and its twelve line series, created once and
// kept for the life of the main window. Series1 (red, circles) and Series2 (blue, diagonal
// crosses) carry the ear curves; Series3..Series12 (black lines) carry the Fowler ladder.
// Everything here runs on the user-interface thread.
class AudiogramChartModel : public QObject
{
    Q_OBJECT

public:
    static constexpr int kSeriesCount = 12;

    explicit AudiogramChartModel(QObject *parent = nullptr);
    ~AudiogramChartModel() override;

    QString title() const { return QStringLiteral("Audiogram"); }

    // number 1..12 (Series1..Series12); std::out_of_range otherwise.
    ChartSeries &series(int number);
    const ChartSeries &series(int number) const;
    int seriesCount() const { return kSeriesCount; }

    // Empties every series, Series12 back to Series1; the series keep their settings and stay
    // ready for "Graf", the curve boxes, the manual examination and the Fowler test.
    void clearAll();

    // Total number of points over all series.
    int pointCount() const;

    // The points the manual examination put on the ear curves, indexed as ThresholdArray (0..9
    // left ear, 10..19 right), each a LevelIndex. They belong to the patient's record, not to
    // the picture: emptying the series keeps them, "Graf" draws them in place of the automatic
    // thresholds, and the patient file keeps them. setManualThresholds() (a new or an opened
    // record) takes them away, and a newer automatic threshold takes its own entry's away.
    using ManualThresholds = std::array<std::optional<int>, 20>;
    void setManualThreshold(Ear ear, FrequencyIndex frequency, LevelIndex level);
    // The automatic test has stored ThresholdArray[index] (0..19): the newer measurement wins,
    // so a manual point put there earlier no longer stands in its place. A point saved after
    // this one wins again.
    void automaticThresholdStored(int index);
    void setManualThresholds(const ManualThresholds &levels) { m_manual = levels; }
    const ManualThresholds &manualThresholds() const { return m_manual; }

    // The record was opened from a file that holds no right ear: its right-ear thresholds are
    // zeros that nobody measured, and "Graf" leaves them out until one of them is measured.
    void setRightEarAbsent(bool absent) { m_rightEarAbsent = absent; }
    bool rightEarAbsent() const { return m_rightEarAbsent; }

    // An earlier examination of the patient, drawn dashed over the current curves in each ear's
    // colour with its date in a legend; none by default. It is no series: emptying the series
    // leaves it, and only setting another or none takes it away.
    void setEarlierExamination(std::optional<EarlierExamination> earlier);
    const std::optional<EarlierExamination> &earlierExamination() const { return m_earlier; }

signals:
    // Any point added, deleted or cleared.
    void changed();

private:
    std::vector<std::unique_ptr<ChartSeries>> m_series;
    bool m_quiet = false;
    ManualThresholds m_manual{};
    bool m_rightEarAbsent = false;
    std::optional<EarlierExamination> m_earlier;
};
