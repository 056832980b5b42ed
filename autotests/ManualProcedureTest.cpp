#include "examinations/ManualProcedure.h"

#include "audiogram/AudiogramChartModel.h"
#include "audiogram/AudiogramCurves.h"
#include "autotests/support/NothingPlayed.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "autotests/support/RenderedSound.h"
#include "autotests/support/TestTones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {
using Kind = RecordingSoundOutput::Event::Kind;
using Selection = ManualProcedure::Selection;

class ManualProcedureTest : public testing::Test
{
protected:
    ManualProcedureTest()
    {
        for (int i = 0; i < kCalibrationEntryCount; ++i) {
            m_tables.left.setEntry(i, makeVolumeWord(static_cast<std::uint16_t>(1000 + i), 0));
            m_tables.right.setEntry(i, makeVolumeWord(0, static_cast<std::uint16_t>(5000 + i)));
        }
        // "Graf" thresholds: left ear 1..10, right ear 11..20, so each point says where it came from.
        for (int i = 0; i < 20; ++i)
            m_thresholds[static_cast<std::size_t>(i)] = i + 1;
    }

    void graf() { AudiogramCurves(m_chart).drawAudiogram(m_thresholds); }
    // The curves "Graf" draws: the left ear on Series2 (blue crosses), the right on Series1 (red circles).
    const ChartSeries &curve(Ear ear) const { return m_chart.series(ear == Ear::Left ? 2 : 1); }
    static std::vector<ChartPoint> pointsAt(const ChartSeries &series, double x)
    {
        std::vector<ChartPoint> found;
        std::copy_if(series.points().begin(), series.points().end(), std::back_inserter(found),
                     [x](const ChartPoint &p) { return p.x == x; });
        return found;
    }

    RecordingSoundOutput m_sound;
    ToneCatalogue m_catalogue = testToneCatalogue();
    CalibrationTables m_tables;
    AudiogramChartModel m_chart;
    ThresholdSnapshot m_thresholds{};
    ManualProcedure m_examination{m_sound, m_catalogue, m_tables, m_chart};
};

TEST_F(ManualProcedureTest, StartPlaysTheToneInSilenceFirstThenItsCalibratedWord)
{
    struct Case
    {
        Selection selection;
        VolumeWord word;
        FrequencyIndex tone;
    };
    const Case cases[] = {
        {{0, Ear::Left, 0}, m_tables.left.entry(0), 0},      // the window's first choice
        {{10, Ear::Right, 9}, m_tables.right.entry(209), 9}, // "100", "Prave", "8000": the last entry
        {{4, Ear::Left, 3}, m_tables.left.entry(71), 3},     // "40", "Leve", "1000"
        {{1, Ear::Right, 0}, m_tables.right.entry(2), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        m_sound.clear();
        ASSERT_TRUE(m_examination.start(c.selection));
        const auto events = m_sound.events();
        // Silence first, so neither a tone in force nor the new one sounds at another's word.
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0].kind, Kind::Volume);
        EXPECT_EQ(events[0].word, kVolumeSilent);
        EXPECT_EQ(events[1].kind, Kind::Play);
        EXPECT_EQ(events[1].path, m_catalogue.toneFilePath(c.tone));
        EXPECT_EQ(events[2].kind, Kind::Volume);
        EXPECT_EQ(events[2].word, c.word);
    }
}

TEST_F(ManualProcedureTest, StopKeepsTheVolumeAndStartAgainRepeatsTheSameToneAndWord)
{
    const Selection s{6, Ear::Right, 5};
    m_examination.start(s);
    const auto first = m_sound.events();
    EXPECT_EQ(RenderedSound::loudStarts(first), std::vector<std::string>{});
    m_examination.stop();
    EXPECT_TRUE(m_sound.playingTone().isEmpty());
    EXPECT_TRUE(m_sound.fallsSilentFrom(first.size()));
    EXPECT_EQ(m_sound.volume(), m_tables.right.entry(5 * 21 + 12));
    EXPECT_EQ(m_sound.events().back().kind, Kind::Stop);

    m_sound.clear();
    m_examination.start(s);
    const auto again = m_sound.events();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[1].path, first[1].path);
    EXPECT_EQ(again[2].word, first[2].word);
}

// An unset entry would play silence, which the examiner would take for a level not heard.
TEST_F(ManualProcedureTest, StartRefusesAnUncalibratedEntryAndLeavesATonePlaying)
{
    const Selection playing{2, Ear::Left, 1};
    const Selection gap{6, Ear::Right, 5};
    m_tables.right.setWord(5, 12, kVolumeSilent);
    EXPECT_FALSE(m_examination.start(gap));
    EXPECT_TRUE(nothingPlayed(m_sound));
    EXPECT_TRUE(ManualProcedure::uncalibratedEntries(m_tables, m_catalogue, gap).contains(Ear::Right, 5, 12));

    ASSERT_TRUE(m_examination.start(playing));
    m_sound.clear();
    EXPECT_FALSE(m_examination.start(gap));
    EXPECT_TRUE(m_sound.events().empty());
    EXPECT_TRUE(m_examination.isPlaying());
}

TEST_F(ManualProcedureTest, EndOfTheProgramStopsATonePlaying)
{
    std::size_t leftAt = 0;
    {
        ManualProcedure examination(m_sound, m_catalogue, m_tables, m_chart);
        examination.start({2, Ear::Left, 1});
        EXPECT_FALSE(m_sound.playingTone().isEmpty());
        leftAt = m_sound.events().size();
    }
    EXPECT_TRUE(m_sound.playingTone().isEmpty());
    EXPECT_TRUE(m_sound.fallsSilentFrom(leftAt));
}

TEST_F(ManualProcedureTest, SaveReplacesThatFrequencysPointOnTheEarsOwnCurve)
{
    for (Ear ear : {Ear::Left, Ear::Right}) {
        SCOPED_TRACE(ear == Ear::Left ? "Leve" : "Prave");
        m_chart.clearAll();
        graf();
        const Ear other = ear == Ear::Left ? Ear::Right : Ear::Left;
        const std::vector<ChartPoint> before = curve(ear).points();
        const std::vector<ChartPoint> otherBefore = curve(other).points();

        m_examination.saveToChart({4, ear, 3}); // "40", "1000"

        EXPECT_EQ(curve(other).points(), otherBefore);
        const std::vector<ChartPoint> &after = curve(ear).points();
        ASSERT_EQ(after.size(), 10u);
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (i == 3) {
                EXPECT_EQ(after[i], (ChartPoint{400.0, 40.0, QStringLiteral("1000"), curve(ear).color()}));
            } else {
                EXPECT_EQ(after[i], before[i]);
            }
        }
    }
}

TEST_F(ManualProcedureTest, AfterTwoGrafPressesTheReplacedPointIsStillThatFrequencys)
{
    graf();
    for (int &threshold : m_thresholds)
        threshold += 4; // a second test, 20 dB worse everywhere
    graf();
    m_examination.saveToChart({7, Ear::Left, 3});

    const ChartSeries &left = curve(Ear::Left);
    ASSERT_EQ(left.count(), 20);
    // Every other frequency keeps both its points; at 1000 Hz the newer is replaced.
    for (FrequencyIndex f = 0; f < kFrequencyCount; ++f) {
        SCOPED_TRACE(f);
        const std::vector<ChartPoint> at = pointsAt(left, audiogramPosition(f));
        ASSERT_EQ(at.size(), 2u);
        EXPECT_EQ(at[0].y, (f + 1) * 5.0);
        EXPECT_EQ(at[1].y, f == 3 ? 70.0 : (f + 5) * 5.0);
    }
    EXPECT_EQ(curve(Ear::Right).count(), 20);
}

TEST_F(ManualProcedureTest, WithNoPointOfThatFrequencyTheNewPointIsAdded)
{
    // Before any "Graf", and after a curve box emptied the chart.
    m_examination.saveToChart({3, Ear::Right, 9});
    ASSERT_EQ(curve(Ear::Right).count(), 1);
    EXPECT_EQ(curve(Ear::Right).point(0), (ChartPoint{1000.0, 30.0, QStringLiteral("8000"), Qt::red}));
    EXPECT_TRUE(curve(Ear::Left).isEmpty());

    // A curve box's eight points skip 8000 Hz's X: the 1000 X point is added beside them.
    m_chart.clearAll();
    AudiogramCurves(m_chart).rightCurveBoxChanged(true, m_thresholds);
    m_examination.saveToChart({2, Ear::Left, 9});
    ASSERT_EQ(curve(Ear::Left).count(), 9);
    EXPECT_EQ(curve(Ear::Left).point(8).x, 1000.0);
    EXPECT_EQ(curve(Ear::Left).point(8).y, 20.0);
}

} // namespace
