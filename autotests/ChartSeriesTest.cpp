#include "audiogram/ChartSeries.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

ChartSeries makeSeries()
{
    MarkerStyle marker;
    marker.kind = MarkerKind::Circle;
    marker.visible = true;
    return ChartSeries(QStringLiteral("Series1"), Qt::red, marker);
}

QStringList labels(const ChartSeries &series)
{
    QStringList result;
    for (const ChartPoint &p : series.points())
        result << p.label;
    return result;
}

} // namespace

TEST(ChartSeriesTest, KeepsAscendingXAndEqualXInOrderOfAdding)
{
    struct Case
    {
        std::vector<std::pair<double, QString>> added;
        QStringList expected;
        std::vector<int> positions; // returned by add, one per added point
    };
    const std::vector<Case> cases{
        {{{300, "c"}, {100, "a"}, {200, "b"}}, {"a", "b", "c"}, {0, 0, 1}},
        {{{100, "first"}, {100, "second"}, {100, "third"}}, {"first", "second", "third"}, {0, 1, 2}},
        // An equal X goes behind its equals but before every larger X.
        {{{100, "a1"}, {300, "c"}, {200, "b"}, {100, "a2"}, {300, "c2"}},
         {"a1", "a2", "b", "c", "c2"},
         {0, 1, 1, 1, 4}},
        {{{550, "r"}, {650, "l"}, {550, "r2"}}, {"r", "r2", "l"}, {0, 1, 1}},
    };
    for (const Case &c : cases) {
        ChartSeries series = makeSeries();
        std::vector<int> positions;
        for (const auto &[x, label] : c.added)
            positions.push_back(series.add(x, 10, label));
        EXPECT_EQ(labels(series), c.expected);
        EXPECT_EQ(positions, c.positions);
    }
}

TEST(ChartSeriesTest, PointCarriesItsValuesAndTheSeriesColour)
{
    ChartSeries series = makeSeries();
    series.add(400, 35, QStringLiteral("1000"));
    EXPECT_EQ(series.point(0), (ChartPoint{400, 35, QStringLiteral("1000"), QColor(Qt::red)}));
}

TEST(ChartSeriesTest, DeleteAtRemovesOnlyThatPosition)
{
    ChartSeries series = makeSeries();
    for (const char *label : {"a", "b", "c"})
        series.add(series.count() * 100.0, 0, QString::fromLatin1(label));
    series.deleteAt(1);
    EXPECT_EQ(labels(series), (QStringList{"a", "c"}));
    series.deleteAt(1);
    EXPECT_EQ(labels(series), (QStringList{"a"}));
}

TEST(ChartSeriesTest, MissingPositionThrowsAndChangesNothing)
{
    ChartSeries empty = makeSeries();
    EXPECT_THROW(empty.deleteAt(0), std::out_of_range);

    ChartSeries series = makeSeries();
    series.add(100, 0, QStringLiteral("125"));
    series.add(200, 5, QStringLiteral("250"));
    int notifications = 0;
    series.setChangeListener([&] { ++notifications; });
    for (int position : {-1, 2, 100}) {
        try {
            series.deleteAt(position);
            ADD_FAILURE() << "no error for position " << position;
        } catch (const std::out_of_range &e) {
            // The examiner reads this in the error box: it names the series and the position.
            const QString message = QString::fromUtf8(e.what());
            EXPECT_TRUE(message.contains(QStringLiteral("Series1"))) << e.what();
            EXPECT_TRUE(message.contains(QString::number(position))) << e.what();
        }
        EXPECT_THROW(series.point(position), std::out_of_range);
    }
    EXPECT_EQ(labels(series), (QStringList{"125", "250"}));
    EXPECT_EQ(notifications, 0);
}

TEST(ChartSeriesTest, ClearEmptiesAndTheSeriesStaysUsable)
{
    ChartSeries series = makeSeries();
    series.add(100, 0, QStringLiteral("125"));
    series.add(200, 0, QStringLiteral("250"));
    series.clear();
    EXPECT_TRUE(series.isEmpty());
    EXPECT_EQ(series.color(), QColor(Qt::red));
    EXPECT_TRUE(series.marker().visible);
    EXPECT_EQ(series.add(300, 20, QStringLiteral("500")), 0);
    EXPECT_EQ(series.count(), 1);
}
