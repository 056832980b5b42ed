#include "audiogram/AudiogramCurves.h"

#include "audiogram/AudiogramChartModel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const QStringList kAudiogramLabels{"125",  "250",  "500",  "1000", "1500",
                                   "2000", "3000", "4000", "6000", "8000"};

ThresholdSnapshot snapshot(std::vector<int> left, std::vector<int> right)
{
    ThresholdSnapshot result{};
    for (std::size_t i = 0; i < left.size(); ++i)
        result[i] = left[i];
    for (std::size_t i = 0; i < right.size(); ++i)
        result[10 + i] = right[i];
    return result;
}

struct Points
{
    std::vector<double> x, y;
    QStringList labels;
};

Points pointsOf(const ChartSeries &series)
{
    Points p;
    for (const ChartPoint &point : series.points()) {
        p.x.push_back(point.x);
        p.y.push_back(point.y);
        p.labels << point.label;
    }
    return p;
}

std::vector<double> xs(int count)
{
    std::vector<double> result;
    for (int i = 1; i <= count; ++i)
        result.push_back(100.0 * i);
    return result;
}

} // namespace

TEST(AudiogramCurvesTest, GrafBeforeAnyTestDrawsTwoFlatLinesAtZeroDecibels)
{
    AudiogramChartModel chart;
    AudiogramCurves(chart).drawAudiogram(ThresholdSnapshot{});
    for (int number : {1, 2}) {
        const Points p = pointsOf(chart.series(number));
        EXPECT_EQ(p.x, xs(10));
        EXPECT_EQ(p.y, std::vector<double>(10, 0.0));
        EXPECT_EQ(p.labels, kAudiogramLabels);
    }
    EXPECT_EQ(chart.pointCount(), 20);
}

TEST(AudiogramCurvesTest, GrafDrawsLeftEarOnSeries2AndRightEarOnSeries1InDecibels)
{
    AudiogramChartModel chart;
    AudiogramCurves(chart).drawAudiogram(
        snapshot({0, 1, 2, 3, 4, 5, 6, 7, 8, 20}, {19, 18, 17, 16, 15, 14, 13, 12, 11, 10}));
    EXPECT_EQ(pointsOf(chart.series(2)).y,
              (std::vector<double>{0, 5, 10, 15, 20, 25, 30, 35, 40, 100}));
    // A threshold of 19 lies at 95 dB, just above the bottom edge.
    EXPECT_EQ(pointsOf(chart.series(1)).y,
              (std::vector<double>{95, 90, 85, 80, 75, 70, 65, 60, 55, 50}));
}

TEST(AudiogramCurvesTest, GrafTwiceKeepsTwoPointsPerFrequencyOlderFirst)
{
    AudiogramChartModel chart;
    AudiogramCurves curves(chart);
    curves.drawAudiogram(snapshot(std::vector<int>(10, 2), std::vector<int>(10, 4)));
    curves.drawAudiogram(snapshot(std::vector<int>(10, 6), std::vector<int>(10, 8)));
    for (const auto &[number, older, newer] :
         {std::tuple{2, 10.0, 30.0}, std::tuple{1, 20.0, 40.0}}) {
        const ChartSeries &series = chart.series(number);
        ASSERT_EQ(series.count(), 20);
        for (int f = 0; f < 10; ++f) {
            SCOPED_TRACE(f);
            EXPECT_EQ(series.point(2 * f).x, 100.0 * (f + 1));
            EXPECT_EQ(series.point(2 * f + 1).x, 100.0 * (f + 1));
            EXPECT_EQ(series.point(2 * f).y, older);
            EXPECT_EQ(series.point(2 * f + 1).y, newer);
        }
    }
    // What the manual examination relies on: position 3 is no longer 1000 Hz's first point.
    EXPECT_EQ(chart.series(1).point(3).label, QStringLiteral("250"));
}

TEST(AudiogramCurvesTest, ReplacingAPointByPositionKeepsItsPlaceAfterOneGraf)
{
    AudiogramChartModel chart;
    AudiogramCurves(chart).drawAudiogram(ThresholdSnapshot{});
    ChartSeries &series = chart.series(1);
    series.deleteAt(3);
    EXPECT_EQ(series.add(audiogramPosition(3), 40, QStringLiteral("1000")), 3);
    EXPECT_EQ(pointsOf(series).x, xs(10));
    EXPECT_EQ(series.point(3).y, 40.0);
}

TEST(AudiogramCurvesTest, TickingACurveBoxAddsEightPointsAtTheirOwnFrequencies)
{
    const ThresholdSnapshot thresholds =
        snapshot({1, 2, 3, 4, 5, 6, 7, 20, 9, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18, 18});
    struct Case
    {
        const char *box;
        int series;
        std::vector<double> y;
    };
    // The entry's hearing level (5 dB per step); 11 and more lie below the 100 dB edge.
    const Case cases[] = {
        {"Křivka vpravo", 2, {5, 10, 15, 20, 25, 30, 35, 100}},
        {"Křivka vlevo", 1, {50, 55, 60, 65, 70, 75, 80, 85}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.box);
        AudiogramChartModel chart;
        AudiogramCurves curves(chart);
        if (c.series == 2)
            curves.rightCurveBoxChanged(true, thresholds);
        else
            curves.leftCurveBoxChanged(true, thresholds);
        const Points p = pointsOf(chart.series(c.series));
        EXPECT_EQ(p.x, xs(8));
        EXPECT_EQ(p.y, c.y);
        // Each point keeps its own frequency's label, the one "Graf" gives at that X.
        EXPECT_EQ(p.labels, kAudiogramLabels.mid(0, 8));
        EXPECT_EQ(chart.pointCount(), 8);
    }
}

TEST(AudiogramCurvesTest, ClearingEitherCurveBoxEmptiesAllTwelveSeries)
{
    for (int box : {1, 2}) {
        SCOPED_TRACE(box);
        AudiogramChartModel chart;
        AudiogramCurves curves(chart);
        curves.drawAudiogram(ThresholdSnapshot{});
        curves.rightCurveBoxChanged(true, ThresholdSnapshot{});
        curves.leftCurveBoxChanged(true, ThresholdSnapshot{});
        for (int number = 3; number <= 12; ++number) { // a Fowler ladder
            chart.series(number).add(550, 25, QStringLiteral("a"));
            chart.series(number).add(650, 45, QStringLiteral("a"));
        }
        ASSERT_EQ(chart.pointCount(), 20 + 16 + 20);

        if (box == 1)
            curves.rightCurveBoxChanged(false, ThresholdSnapshot{});
        else
            curves.leftCurveBoxChanged(false, ThresholdSnapshot{});
        EXPECT_EQ(chart.pointCount(), 0);

        // The same series draw the audiogram again.
        curves.drawAudiogram(snapshot({3}, {4}));
        EXPECT_EQ(chart.series(2).count(), 10);
        EXPECT_EQ(chart.series(2).point(0).y, 15.0);
        EXPECT_EQ(chart.series(1).point(0).y, 20.0);
    }
}

TEST(AudiogramCurvesTest, TickClearTickLeavesOnlyThatBoxsEightPoints)
{
    AudiogramChartModel chart;
    AudiogramCurves curves(chart);
    const ThresholdSnapshot thresholds = snapshot({4, 4, 4, 4, 4, 4, 4, 4}, {});
    curves.drawAudiogram(thresholds);
    curves.rightCurveBoxChanged(true, thresholds);
    curves.rightCurveBoxChanged(false, thresholds);
    curves.rightCurveBoxChanged(true, thresholds);
    EXPECT_EQ(chart.series(2).count(), 8);
    EXPECT_EQ(chart.pointCount(), 8);
}
