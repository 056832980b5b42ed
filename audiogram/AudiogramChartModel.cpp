#include "audiogram/AudiogramChartModel.h"

#include <stdexcept>
#include <utility>

namespace {
MarkerStyle hiddenMarker(MarkerKind kind, bool widens)
{
    MarkerStyle style;
    style.kind = kind;
    style.visible = false;
    style.widensAxisMargins = widens;
    return style;
}
} // namespace

AudiogramChartModel::AudiogramChartModel(QObject *parent) : QObject(parent)
{
    // Right ear: red line, red-outlined white circles.
    MarkerStyle circles;
    circles.kind = MarkerKind::Circle;
    circles.visible = true;
    circles.outline = Qt::red;
    circles.fill = Qt::white;
    circles.halfSize = 5.0;
    circles.widensAxisMargins = false;

    // Left ear: blue line, diagonal crosses.
    MarkerStyle crosses;
    crosses.kind = MarkerKind::DiagonalCross;
    crosses.visible = true;
    crosses.outline = Qt::blue;
    crosses.fill = Qt::blue;
    crosses.halfSize = 4.0;
    crosses.widensAxisMargins = true;

    MarkerStyle series3 = hiddenMarker(MarkerKind::Circle, false);
    series3.outline = Qt::white;

    m_series.reserve(kSeriesCount);
    m_series.push_back(std::make_unique<ChartSeries>(QStringLiteral("Series1"), Qt::red, circles));
    m_series.push_back(std::make_unique<ChartSeries>(QStringLiteral("Series2"), Qt::blue, crosses));
    m_series.push_back(std::make_unique<ChartSeries>(QStringLiteral("Series3"), Qt::black, series3));
    m_series.push_back(std::make_unique<ChartSeries>(QStringLiteral("Series4"), Qt::black,
                                                     hiddenMarker(MarkerKind::Circle, false)));
    m_series.push_back(std::make_unique<ChartSeries>(QStringLiteral("Series5"), Qt::black,
                                                     hiddenMarker(MarkerKind::Circle, true)));
    m_series.push_back(std::make_unique<ChartSeries>(QStringLiteral("Series6"), Qt::black,
                                                     hiddenMarker(MarkerKind::Triangle, true)));
    m_series.push_back(std::make_unique<ChartSeries>(QStringLiteral("Series7"), Qt::black,
                                                     hiddenMarker(MarkerKind::DownTriangle, true)));
    m_series.push_back(std::make_unique<ChartSeries>(QStringLiteral("Series8"), Qt::black,
                                                     hiddenMarker(MarkerKind::Cross, true)));
    for (int number = 9; number <= kSeriesCount; ++number)
        m_series.push_back(std::make_unique<ChartSeries>(QStringLiteral("Series%1").arg(number),
                                                         Qt::black,
                                                         hiddenMarker(MarkerKind::Rectangle, true)));

    for (auto &series : m_series)
        series->setChangeListener([this] {
            if (!m_quiet)
                emit changed();
        });
}

AudiogramChartModel::~AudiogramChartModel()
{
    for (auto &series : m_series)
        series->setChangeListener({});
}

ChartSeries &AudiogramChartModel::series(int number)
{
    return const_cast<ChartSeries &>(std::as_const(*this).series(number));
}

const ChartSeries &AudiogramChartModel::series(int number) const
{
    if (number < 1 || number > kSeriesCount)
        throw std::out_of_range(
            QStringLiteral("Graf nemá řadu číslo %1.").arg(number).toStdString());
    return *m_series[static_cast<std::size_t>(number - 1)];
}

void AudiogramChartModel::clearAll()
{
    const bool hadPoints = pointCount() > 0;
    m_quiet = true;
    for (int number = kSeriesCount; number >= 1; --number)
        series(number).clear();
    m_quiet = false;
    if (hadPoints)
        emit changed();
}

int AudiogramChartModel::pointCount() const
{
    int total = 0;
    for (const auto &series : m_series)
        total += series->count();
    return total;
}

void AudiogramChartModel::setManualThreshold(Ear ear, FrequencyIndex frequency, LevelIndex level)
{
    if (frequency < 0 || frequency >= kFrequencyCount)
        throw std::out_of_range(QStringLiteral("Graf nemá frekvenci číslo %1.").arg(frequency).toStdString());
    m_manual[static_cast<std::size_t>((ear == Ear::Left ? 0 : kFrequencyCount) + frequency)] = level;
}

void AudiogramChartModel::automaticThresholdStored(int index)
{
    if (index < 0 || index >= int(m_manual.size()))
        throw std::out_of_range(QStringLiteral("Graf nemá práh číslo %1.").arg(index).toStdString());
    m_manual[static_cast<std::size_t>(index)].reset();
}

void AudiogramChartModel::setEarlierExamination(std::optional<EarlierExamination> earlier)
{
    if (earlier == m_earlier)
        return;
    m_earlier = std::move(earlier);
    emit changed();
}
