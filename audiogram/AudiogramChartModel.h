#pragma once

#include "audiogram/ChartSeries.h"

#include <QObject>
#include <QString>

#include <memory>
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

signals:
    // Any point added, deleted or cleared.
    void changed();

private:
    std::vector<std::unique_ptr<ChartSeries>> m_series;
    bool m_quiet = false;
};
