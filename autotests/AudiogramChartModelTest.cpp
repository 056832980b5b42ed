#include "audiogram/AudiogramChartModel.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <stdexcept>

TEST(AudiogramChartModelTest, TwelveSeriesWithTheirColoursAndMarkers)
{
    struct Row
    {
        QColor color;
        MarkerKind kind;
        bool markersShown;
        bool widens;
    };
    const Row rows[AudiogramChartModel::kSeriesCount] = {
        {Qt::red, MarkerKind::Circle, true, false},
        {Qt::blue, MarkerKind::DiagonalCross, true, true},
        {Qt::black, MarkerKind::Circle, false, false},
        {Qt::black, MarkerKind::Circle, false, false},
        {Qt::black, MarkerKind::Circle, false, true},
        {Qt::black, MarkerKind::Triangle, false, true},
        {Qt::black, MarkerKind::DownTriangle, false, true},
        {Qt::black, MarkerKind::Cross, false, true},
        {Qt::black, MarkerKind::Rectangle, false, true},
        {Qt::black, MarkerKind::Rectangle, false, true},
        {Qt::black, MarkerKind::Rectangle, false, true},
        {Qt::black, MarkerKind::Rectangle, false, true},
    };
    const AudiogramChartModel model;
    EXPECT_EQ(model.title(), QStringLiteral("Audiogram"));
    for (int number = 1; number <= model.seriesCount(); ++number) {
        SCOPED_TRACE(number);
        const ChartSeries &series = model.series(number);
        const Row &row = rows[number - 1];
        EXPECT_EQ(series.name(), QStringLiteral("Series%1").arg(number));
        EXPECT_EQ(series.color(), row.color);
        EXPECT_EQ(series.marker().kind, row.kind);
        EXPECT_EQ(series.marker().visible, row.markersShown);
        EXPECT_EQ(series.marker().widensAxisMargins, row.widens);
        EXPECT_TRUE(series.isEmpty());
    }
    // Right ear: red-outlined white circles.
    EXPECT_EQ(model.series(1).marker().outline, QColor(Qt::red));
    EXPECT_EQ(model.series(1).marker().fill, QColor(Qt::white));
}

TEST(AudiogramChartModelTest, SeriesNumbersOutsideOneToTwelveThrow)
{
    AudiogramChartModel model;
    EXPECT_THROW(model.series(0), std::out_of_range);
    EXPECT_THROW(model.series(13), std::out_of_range);
}

TEST(AudiogramChartModelTest, ClearAllEmptiesEverySeriesAndTellsViewsOnce)
{
    AudiogramChartModel model;
    QSignalSpy spy(&model, &AudiogramChartModel::changed);
    for (int number = 1; number <= model.seriesCount(); ++number)
        model.series(number).add(100.0 * number, 5, QStringLiteral("x"));
    EXPECT_EQ(spy.count(), 12);
    EXPECT_EQ(model.pointCount(), 12);

    model.clearAll();
    EXPECT_EQ(model.pointCount(), 0);
    EXPECT_EQ(spy.count(), 13);

    // Settings survive and the series take points again.
    EXPECT_EQ(model.series(2).color(), QColor(Qt::blue));
    model.series(12).add(650, 45, QStringLiteral("j"));
    EXPECT_EQ(model.series(12).count(), 1);
    EXPECT_EQ(spy.count(), 14);
}

TEST(AudiogramChartModelTest, EarlierExaminationRepaintsWhenItChangesAndOutlivesClearAll)
{
    AudiogramChartModel model;
    QSignalSpy spy(&model, &AudiogramChartModel::changed);
    EXPECT_FALSE(model.earlierExamination());
    const EarlierExamination earlier{QDate(2025, 3, 12), PatientRecord{}};
    model.setEarlierExamination(earlier);
    model.setEarlierExamination(earlier);
    EXPECT_EQ(spy.count(), 1);
    model.series(1).add(100, 20, QStringLiteral("125"));
    model.clearAll();
    EXPECT_EQ(model.earlierExamination(), earlier);
    spy.clear();
    model.setEarlierExamination(std::nullopt);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(model.earlierExamination());
}
