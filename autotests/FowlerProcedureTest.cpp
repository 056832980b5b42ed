#include "examinations/FowlerProcedure.h"

#include "tones/GainLaw.h"
#include "sound/ToneMixer.h"
#include "examinations/ThresholdProcedure.h"

#include "audiogram/AudiogramChartModel.h"
#include "autotests/support/IdentifiableTables.h"
#include "autotests/support/NothingPlayed.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "autotests/support/RenderedSound.h"
#include "autotests/support/StallingSoundOutput.h"
#include "autotests/support/SteppedClock.h"
#include "autotests/support/VirtualClock.h"
#include "autotests/support/TestTones.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

namespace {

using Event = RecordingSoundOutput::Event;

bool isPresentation(const Event &e)
{
    return e.kind == Event::Kind::Volume && e.word != kVolumeSilent && e.word != kVolumeFull;
}

std::vector<Presentation> presentationsIn(const std::vector<Event> &events)
{
    std::vector<Presentation> steps;
    for (const Event &e : events)
        if (isPresentation(e))
            steps.push_back(decode(e.word));
    return steps;
}

// count alternations of the reference ear at ref and the tested ear at tested, at 125 Hz.
void appendAlternations(std::vector<Presentation> &steps, int count, Ear testedEar, int ref, int tested)
{
    const Ear referenceEar = testedEar == Ear::Left ? Ear::Right : Ear::Left;
    for (int i = 0; i < count; ++i) {
        steps.push_back({referenceEar, 0, ref});
        steps.push_back({testedEar, 0, tested});
    }
}

class RecordingView final : public FowlerView
{
public:
    void showPresentation(VolumeWord word, LevelIndex level) override
    {
        std::lock_guard lock(mutex);
        shown.push_back({word, level});
    }
    std::vector<std::pair<VolumeWord, int>> labels()
    {
        std::lock_guard lock(mutex);
        return shown;
    }
    std::mutex mutex;
    std::vector<std::pair<VolumeWord, int>> shown;
};

class FowlerFixture : public ::testing::Test
{
protected:
    void run(int intensityRow, Ear ear)
    {
        test.setIntensityRow(intensityRow);
        test.setTestedEar(ear);
        ASSERT_EQ(test.start(), FowlerProcedure::StartResult::Started);
        test.waitForRunEnd();
        EXPECT_FALSE(test.isRunning());
    }
    // The scripted patient: "Slyším" at the given virtual time.
    void respondAt(std::uint32_t ms)
    {
        clock.scheduleAt(ms, [this] { test.respond(); });
    }
    std::vector<Presentation> presentations() const { return presentationsIn(sound.events()); }

    CalibrationTables tables = identifiableTables();
    VirtualClock clock;
    // Records every call; can stop playing on command.
    StallingSoundOutput device{&clock};
    RecordingSoundOutput &sound = device.recording();
    ToneCatalogue catalogue = testToneCatalogue();
    RecordingView view;
    FowlerProcedure test{device, clock, tables, catalogue, view};
};

TEST_F(FowlerFixture, NoResponseRunsSixBlocksUpToEightStepsAboveTheIntensity)
{
    run(0, Ear::Left);

    std::vector<Presentation> expected;
    for (int difference = 2; difference <= 7; ++difference)
        appendAlternations(expected, 9, Ear::Left, 1, 1 + difference);
    EXPECT_EQ(presentations(), expected);
    EXPECT_EQ(clock.now(), 108u * 500u);

    // Silence, then the tone, then its first word; at the end the tone stops and the volume is full.
    const auto events = sound.events();
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[0].kind, Event::Kind::Volume);
    EXPECT_EQ(events[0].word, kVolumeSilent);
    EXPECT_EQ(events[1].kind, Event::Kind::Play);
    EXPECT_EQ(events[1].path, catalogue.toneFilePath(0));
    EXPECT_EQ(events[2].word, tables.right.word(0, 1));
    EXPECT_EQ(events[events.size() - 2].kind, Event::Kind::Stop);
    EXPECT_EQ(events.back().kind, Event::Kind::Volume);
    EXPECT_EQ(events.back().word, kVolumeFull);
    EXPECT_EQ(sound.playingTone(), QString());
    EXPECT_TRUE(sound.fallsSilentFrom(events.size() - 2));
    EXPECT_EQ(RenderedSound::loudStarts(events), std::vector<std::string>{});

    // Each presentation is shown once it has ended: its word and its level.
    const auto labels = view.labels();
    ASSERT_EQ(labels.size(), expected.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(decode(labels[i].first), expected[i]) << i;
        EXPECT_EQ(labels[i].second, expected[i].level) << i;
    }
}

TEST_F(FowlerFixture, ResponseRecordsThePairThatSoundedRightLevelFirst)
{
    struct Case
    {
        Ear ear;
        BalancePair pair;
    };
    for (const Case &c : {Case{Ear::Left, {5, 9}}, Case{Ear::Right, {9, 5}}}) {
        SCOPED_TRACE(c.ear == Ear::Left ? "Leve" : "Prave");
        test.startNewPatient();
        sound.clear();
        // Row "20": reference 5; the third block (difference 4) runs from 18 s; 20.5..21 s is
        // a tested presentation at 9.
        respondAt(clock.now() + 20700);
        run(2, c.ear);

        EXPECT_EQ(test.balancePairCount(), 1);
        EXPECT_EQ(test.balancePairTable()[0], c.pair);
        const Ear referenceEar = c.ear == Ear::Left ? Ear::Right : Ear::Left;
        const auto steps = presentations();
        ASSERT_GT(steps.size(), 43u);
        EXPECT_EQ(steps[41], (Presentation{c.ear, 0, 9}));
        EXPECT_EQ(steps[42], (Presentation{referenceEar, 0, 6}));
        EXPECT_EQ(steps[43], (Presentation{c.ear, 0, 8}));
    }
}

TEST_F(FowlerFixture, ResponseInTheFifthAlternationCarriesOnInTheSameBlock)
{
    respondAt(4700); // during the fifth alternation's tested presentation
    run(0, Ear::Left);

    std::vector<Presentation> expected;
    appendAlternations(expected, 5, Ear::Left, 1, 3);
    appendAlternations(expected, 4, Ear::Left, 2, 4); // the rest of the block at the new levels
    for (int difference = 3; 2 + difference <= 8; ++difference)
        appendAlternations(expected, 9, Ear::Left, 2, 2 + difference);
    EXPECT_EQ(presentations(), expected);
    EXPECT_EQ(test.balancePairTable()[0], (BalancePair{1, 3}));
}

// What the samples say a response at atMs names: the level each ear held last before it, or
// nothing when an ear has not sounded yet or nothing has begun to sound since the previous
// recorded response (a second press to the same tone).
std::optional<BalancePair> pairHeardBefore(const RenderedSound &rendered, double atMs, double previousResponseMs)
{
    std::optional<int> heard[2];
    double latestStart = -1;
    for (Ear ear : {Ear::Left, Ear::Right}) {
        for (const RenderedSound::Steady &steady : rendered.steadyStretches(ear)) {
            if (steady.fromMs >= atMs)
                break;
            const VolumeWord word =
                ear == Ear::Left ? makeVolumeWord(steady.channelValue, 0) : makeVolumeWord(0, steady.channelValue);
            heard[ear == Ear::Left ? 0 : 1] = decode(word).level;
            latestStart = std::max(latestStart, steady.fromMs);
        }
    }
    if (!heard[0] || !heard[1] || latestStart <= previousResponseMs)
        return std::nullopt;
    return BalancePair{*heard[1], *heard[0]};
}

// A response records the pair that sounded last, checked on the rendered samples: never a level
// the run had only computed for a presentation still to come (the tested ear before it has
// sounded, the first tested level of a block or after a response, a tested level past 100 dB
// that is never played), and one pair for several presses to one tone.
TEST_F(FowlerFixture, AResponseRecordsOnlyLevelsThatSounded)
{
    struct Case
    {
        const char *name;
        int row;
        Ear ear;
        std::vector<std::uint32_t> responses; // ms after the start; a presentation every 500 ms
        std::vector<BalancePair> pairs;
    };
    const Case cases[] = {
        {"three presses to one tone", 0, Ear::Left, {4600, 4700, 4800}, {{1, 3}}},
        // The reference ear at 1 sounds first; the tested ear has not sounded in this run
        // yet (it did in the run before).
        {"in the first presentation", 0, Ear::Left, {200, 700}, {{1, 3}}},
        // After the response the reference sounds at 2; the tested ear still last heard 3.
        {"in the reference presentation after a response", 0, Ear::Left, {4700, 5200, 5300}, {{1, 3}, {2, 3}}},
        {"the same, tested ear right", 0, Ear::Right, {4700, 5200}, {{3, 1}, {3, 2}}},
        // At 9 s the second block begins with the reference at 1, its tested level (4) still to
        // come: the pair is 1 against the 3 heard last. After it the tested ear sounds at 4
        // (9.5 s), still against the reference heard at 1.
        {"at the first reference of a block", 0, Ear::Left, {9200, 9700}, {{1, 3}, {1, 4}}},
        // From "60" six responses raise the reference to 19: the tested ear would come next at
        // 105 dB, which is never played, and the run ends after the reference at 19.
        {"before a tested level past the tables", 6, Ear::Left, {700, 1700, 2700, 3700, 4700, 5700, 6200, 6300},
         {{13, 15}, {14, 16}, {15, 17}, {16, 18}, {17, 19}, {18, 20}, {19, 20}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test.startNewPatient();
        sound.clear();
        const std::uint32_t startMs = clock.now();
        std::vector<bool> recorded(c.responses.size());
        for (std::size_t i = 0; i < c.responses.size(); ++i)
            clock.scheduleAt(startMs + c.responses[i], [this, &recorded, i] { recorded[i] = test.respond(); });
        run(c.row, c.ear);

        const std::vector<BalancePair> pairs = test.balancePairs();
        EXPECT_EQ(pairs, c.pairs);
        const RenderedSound rendered(sound.events());
        std::size_t next = 0;
        double previousMs = -1;
        for (std::size_t i = 0; i < c.responses.size(); ++i) {
            const double atMs = startMs + c.responses[i];
            const std::optional<BalancePair> heard = pairHeardBefore(rendered, atMs, previousMs);
            EXPECT_EQ(recorded[i], heard.has_value()) << "the response at " << c.responses[i] << " ms";
            if (!recorded[i] || next >= pairs.size())
                continue;
            EXPECT_EQ(pairs[next], *heard) << "the response at " << c.responses[i] << " ms";
            ++next;
            previousMs = atMs;
        }
        EXPECT_EQ(next, pairs.size());
        for (const Presentation &p : presentations())
            EXPECT_LT(p.level, kLevelCount);
    }
}

// A press just as a presentation begins, its level read before the press: it sounds at the levels
// that press has just replaced, so a second press to the same tone records nothing more.
TEST_F(FowlerFixture, APressAsATonesBeginsCountsOnceForThatTone)
{
    int presentationsSet = 0;
    sound.setListener([this, &presentationsSet](const Event &e) {
        if (isPresentation(e) && ++presentationsSet == 4) // the tested ear at 3, from 1.5 s
            test.respond();
    });
    respondAt(1700);
    run(0, Ear::Left);
    sound.setListener({});

    EXPECT_EQ(test.balancePairs(), (std::vector<BalancePair>{{1, 3}}));
    const auto steps = presentations();
    ASSERT_GT(steps.size(), 5u);
    EXPECT_EQ(steps[3], (Presentation{Ear::Left, 0, 3}));
    EXPECT_EQ(steps[4], (Presentation{Ear::Right, 0, 2})); // raised once, not twice
    EXPECT_EQ(steps[5], (Presentation{Ear::Left, 0, 4}));
}

// From "70" up a run would climb past 100 dB: it is refused before anything sounds, whichever ear
// and frequency. "60" is the highest row that runs, and it runs whole, up to 100 dB.
TEST_F(FowlerFixture, RowsWhoseRunWouldPassTheTablesAreRefusedBeforeAnythingSounds)
{
    EXPECT_EQ(FowlerProcedure::kHighestIntensityRow, 6);
    for (int row = 7; row < FowlerProcedure::kIntensityRows; ++row)
        for (Ear ear : {Ear::Left, Ear::Right}) {
            SCOPED_TRACE(testing::Message() << "row " << row << (ear == Ear::Left ? " Leve" : " Prave"));
            test.setIntensityRow(row);
            test.setTestedEar(ear);
            test.setFrequency(row - 4);
            EXPECT_EQ(test.startCheck(), FowlerProcedure::StartResult::BeyondTables);
            EXPECT_EQ(test.start(), FowlerProcedure::StartResult::BeyondTables);
            EXPECT_FALSE(test.isRunning());
        }
    test.waitForRunEnd();
    EXPECT_TRUE(nothingPlayed(sound));
    EXPECT_TRUE(view.labels().empty());
    EXPECT_EQ(clock.now(), 0u);

    test.setFrequency(0);
    run(FowlerProcedure::kHighestIntensityRow, Ear::Left);
    std::vector<Presentation> expected;
    for (int difference = 2; difference <= 7; ++difference)
        appendAlternations(expected, 9, Ear::Left, 13, 13 + difference);
    EXPECT_EQ(presentations(), expected);
    EXPECT_EQ(expected.back().level, kLevelCount - 1);
}

TEST_F(FowlerFixture, ResponsesFillTenSlotsAndAnEleventhCorruptsNothing)
{
    // Eleven responses within the first block, one per presentation from the second on: each
    // records the level each ear heard last, raises the reference and restarts the difference at
    // two.
    std::array<BalancePair, 10> full{};
    for (int j = 0; j < 11; ++j) {
        clock.scheduleAt(static_cast<std::uint32_t>(700 + 500 * j), [this, j, &full] {
            test.respond();
            if (j == 9)
                full = test.balancePairTable();
            if (j == 10) {
                EXPECT_EQ(test.referenceLevel(), 12); // the eleventh still moves the run on
            }
        });
    }
    run(0, Ear::Left);
    ASSERT_EQ(test.balancePairCount(), 10);
    // Each the level the reference ear and the tested ear heard last: in a tested presentation
    // the new tested level against the reference before it, in a reference presentation the
    // raised reference against the tested level just before.
    const std::array<BalancePair, 10> heard{
        {{1, 3}, {2, 3}, {2, 5}, {4, 5}, {4, 7}, {6, 7}, {6, 9}, {8, 9}, {8, 11}, {10, 11}}};
    EXPECT_EQ(full, heard);
    EXPECT_EQ(test.balancePairTable(), full);

    AudiogramChartModel chart;
    test.drawLadder(chart);
    for (int series = 3; series <= 12; ++series)
        EXPECT_EQ(chart.series(series).count(), 2) << series;
}

TEST_F(FowlerFixture, LadderDrawsTheRungsOfTwoRunsOncePerPress)
{
    AudiogramChartModel chart;
    test.drawLadder(chart);
    EXPECT_EQ(chart.pointCount(), 0); // nothing while no pair is recorded

    respondAt(20700);
    run(2, Ear::Left);
    respondAt(clock.now() + 20700);
    run(2, Ear::Right);

    test.drawLadder(chart);
    const auto rung = [](const ChartSeries &s, double rightDb, double leftDb, const QString &letter) {
        return std::vector<ChartPoint>{{550, rightDb, letter, s.color()}, {650, leftDb, letter, s.color()}};
    };
    EXPECT_EQ(chart.series(3).points(), rung(chart.series(3), 25, 45, QStringLiteral("a")));
    EXPECT_EQ(chart.series(4).points(), rung(chart.series(4), 45, 25, QStringLiteral("b")));
    EXPECT_EQ(chart.pointCount(), 4); // unfilled slots are not drawn

    test.drawLadder(chart);
    ASSERT_EQ(chart.series(3).count(), 4);
    EXPECT_EQ(chart.series(3).point(1).x, 550);
    EXPECT_EQ(chart.series(3).point(2).x, 650);
    EXPECT_EQ(chart.pointCount(), 8);
}

TEST_F(FowlerFixture, ANewPatientStartsWithAnEmptyPairTable)
{
    respondAt(20700);
    respondAt(23700);
    run(2, Ear::Left);
    ASSERT_EQ(test.balancePairCount(), 2);

    test.startNewPatient();
    EXPECT_EQ(test.balancePairCount(), 0);
    EXPECT_EQ(test.balancePairTable(), (std::array<BalancePair, 10>{}));
    AudiogramChartModel chart;
    test.drawLadder(chart);
    EXPECT_EQ(chart.pointCount(), 0);

    respondAt(clock.now() + 20700);
    run(2, Ear::Right);
    EXPECT_EQ(test.balancePairCount(), 1);
    EXPECT_EQ(test.balancePairTable()[0], (BalancePair{9, 5}));
}

TEST_F(FowlerFixture, RunFollowsItsOwnEarAndStartingAgainIsIgnored)
{
    FowlerProcedure::StartResult secondStart{};
    clock.scheduleAt(2500, [&] { secondStart = test.start(); });
    // The ear list turns to "Prave" before the response: the run and its pair stay with "Leve".
    clock.scheduleAt(20600, [&] { test.setTestedEar(Ear::Right); });
    respondAt(20700);
    run(2, Ear::Left);

    EXPECT_EQ(secondStart, FowlerProcedure::StartResult::AlreadyRunning);
    EXPECT_EQ(test.balancePairTable()[0], (BalancePair{5, 9}));
    int plays = 0;
    for (const Event &e : sound.events())
        plays += e.kind == Event::Kind::Play;
    EXPECT_EQ(plays, 1);
    const auto steps = presentations();
    for (std::size_t i = 1; i < steps.size(); i += 2)
        ASSERT_EQ(steps[i].ear, Ear::Left) << i;
}

// Outside a run no levels are being balanced: "Slyším" then records no pair, before any run as
// after one, and "Graf" has nothing to draw.
TEST_F(FowlerFixture, ResponseOutsideARunRecordsNothing)
{
    test.respond();
    EXPECT_EQ(test.balancePairCount(), 0);
    respondAt(20700);
    run(2, Ear::Left);
    const auto afterRun = test.balancePairTable();
    const int reference = test.referenceLevel();
    test.respond();
    EXPECT_EQ(test.balancePairCount(), 1);
    EXPECT_EQ(test.balancePairTable(), afterRun);
    EXPECT_EQ(test.referenceLevel(), reference);
    AudiogramChartModel chart;
    test.drawLadder(chart);
    EXPECT_EQ(chart.pointCount(), 2);
}

// A run reaches the reference ear from one step above the intensity and the tested ear from three
// steps above it, both up to 100 dB (responses raise the levels); an unset entry there keeps it
// from starting. Entries below its reach are not its business.
TEST_F(FowlerFixture, StartRefusesWhenALevelWithinTheRunsReachIsNotCalibrated)
{
    struct Case
    {
        const char *name;
        Ear gapEar;
        LevelIndex gapLevel;
        bool starts;
    };
    // Row "20", tested ear "Leve" at 1000 Hz: the right ear from level 5, the left from level 7.
    const Case cases[] = {
        {"reference ear, first level", Ear::Right, 5, false},
        {"reference ear, 100 dB", Ear::Right, 20, false},
        {"tested ear, first level", Ear::Left, 7, false},
        {"tested ear, beyond the run without responses", Ear::Left, 15, false},
        {"reference ear below its reach", Ear::Right, 4, true},
        {"tested ear below its reach", Ear::Left, 6, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tables = identifiableTables();
        tables.table(c.gapEar).setWord(3, c.gapLevel, kVolumeSilent);
        sound.clear();
        test.setIntensityRow(2);
        test.setTestedEar(Ear::Left);
        test.setFrequency(3);
        EXPECT_EQ(test.uncalibratedEntries().contains(c.gapEar, 3, c.gapLevel), !c.starts);
        const FowlerProcedure::StartResult result = test.start();
        EXPECT_EQ(result, c.starts ? FowlerProcedure::StartResult::Started : FowlerProcedure::StartResult::Uncalibrated);
        test.waitForRunEnd();
        EXPECT_EQ(nothingPlayed(sound), !c.starts);
        for (const Presentation &p : presentations())
            EXPECT_FALSE(p.ear == c.gapEar && p.level == c.gapLevel);
    }
}

// Changing the frequency during a run onto one with unset entries ends the run before it
// presents anything there.
TEST(FowlerCalibration, AFrequencyWithUncalibratedLevelsChosenDuringARunEndsIt)
{
    CalibrationTables tables = identifiableTables();
    tables.right.setWord(5, 12, kVolumeSilent);
    SteppedClock clock;
    RecordingSoundOutput sound;
    RecordingView view;
    FowlerProcedure test(sound, clock, tables, testToneCatalogue(), view);
    ASSERT_EQ(test.start(), FowlerProcedure::StartResult::Started);
    ASSERT_TRUE(clock.finishWaits(3));
    ASSERT_TRUE(clock.nextWait());

    EXPECT_TRUE(test.setFrequency(4).isEmpty()); // calibrated: the run goes on at 1500 Hz
    ASSERT_TRUE(clock.finishWaits(1));
    ASSERT_TRUE(clock.nextWait());
    const UncalibratedEntries unset = test.setFrequency(5);
    EXPECT_TRUE(unset.contains(Ear::Right, 5, 12));
    EXPECT_FALSE(test.isRunning());
    for (const Presentation &p : presentationsIn(sound.events()))
        EXPECT_NE(p.frequency, 5);
    EXPECT_EQ(sound.playingTone(), QString());
    EXPECT_EQ(sound.volume(), kVolumeFull);
}

TEST_F(FowlerFixture, AnotherFrequencyStartsItsToneInSilence)
{
    clock.scheduleAt(2200, [&] { test.setFrequency(3); });
    run(0, Ear::Right);

    // Walk the device calls: a tone only ever sounds at words of its own frequency.
    int playing = -1;
    VolumeWord volume = kVolumeFull;
    int switches = 0;
    for (const Event &e : sound.events()) {
        if (e.kind == Event::Kind::Play) {
            EXPECT_EQ(volume, kVolumeSilent) << "tone started at an audible volume";
            playing = e.path == catalogue.toneFilePath(0) ? 0 : e.path == catalogue.toneFilePath(3) ? 3 : -2;
            switches += 1;
        } else if (e.kind == Event::Kind::Stop) {
            playing = -1;
        } else {
            volume = e.word;
            if (isPresentation(e)) {
                EXPECT_EQ(decode(e.word).frequency, playing);
            }
        }
    }
    EXPECT_EQ(switches, 2);
    EXPECT_EQ(RenderedSound::loudStarts(sound.events()), std::vector<std::string>{});
    const auto steps = presentations();
    ASSERT_EQ(steps.size(), 108u);
    EXPECT_EQ(steps[4].frequency, 0);
    EXPECT_EQ(steps[5], (Presentation{Ear::Right, 3, 3})); // the tested ear, at its level
}

// Leaving during a run ("Konec", the close box, a new patient, the end of the program): the
// run ends inside its wait and sets nothing afterwards, not even the label of that presentation.
// The sound output lost during a run: the run ends, a response given while the device still
// played stands, one given after it had stopped (before the loss was found out) is taken back.
TEST_F(FowlerFixture, ALossEndsTheRunAndTakesBackTheResponsesAfterTheDeviceStopped)
{
    respondAt(1200); // during the third presentation, the device playing
    clock.scheduleAt(2300, [this] { device.stall(); });
    respondAt(2600); // to a presentation that no longer sounded
    clock.scheduleAt(2800, [this] { device.reportLost(QStringLiteral("test")); });
    run(0, Ear::Left);

    EXPECT_EQ(test.balancePairCount(), 1);
    const auto pairs = test.balancePairTable();
    EXPECT_EQ(pairs[0], (BalancePair{1, 3}));
    EXPECT_EQ(pairs[1], BalancePair{});
    for (const Event &e : sound.events())
        EXPECT_FALSE(isPresentation(e) && e.atMs > 2800) << "a level set at " << e.atMs << " ms";
    EXPECT_TRUE(test.endOnOutputLoss());
    EXPECT_FALSE(test.endOnOutputLoss());

    // A new run starts with the pair of the earlier one kept.
    device.reportPlaying(QStringLiteral("again"));
    respondAt(clock.now() + 700);
    run(0, Ear::Left);
    EXPECT_EQ(test.balancePairCount(), 2);
}

// The response comes while the presentation the device stopped in is still under way: the next
// presentation's mark is taken after the device stopped, so the loss that follows must not count
// it as played, and the response is taken back with it.
TEST_F(FowlerFixture, AResponseAfterTheDeviceStoppedIsTakenBackEvenWithinThePresentationItStoppedIn)
{
    respondAt(1200); // during the third presentation, the device playing
    clock.scheduleAt(2300, [this] { device.stall(); });
    respondAt(2400); // the fifth presentation, which stopped sounding at 2300
    clock.scheduleAt(2800, [this] { device.reportLost(QStringLiteral("test")); });
    run(0, Ear::Left);

    EXPECT_EQ(test.balancePairCount(), 1);
    EXPECT_EQ(test.balancePairTable()[1], BalancePair{});
}

TEST(FowlerLeaving, ARunLeftMidwayEndsAtOnceAndTouchesNothingMore)
{
    enum class Way { End, NewPatient, Destroy };
    const CalibrationTables tables = identifiableTables();
    for (Way way : {Way::End, Way::NewPatient, Way::Destroy}) {
        SCOPED_TRACE(static_cast<int>(way));
        SteppedClock clock;
        RecordingSoundOutput sound;
        RecordingView view;
        auto test = std::make_unique<FowlerProcedure>(sound, clock, tables, testToneCatalogue(), view);
        ASSERT_EQ(test->start(), FowlerProcedure::StartResult::Started);
        ASSERT_TRUE(clock.finishWaits(6));
        ASSERT_TRUE(clock.nextWait()); // the seventh presentation is sounding

        const std::size_t leftAt = sound.events().size();
        switch (way) {
        case Way::End: test->end(); break;
        case Way::NewPatient: test->startNewPatient(); break;
        case Way::Destroy: test.reset(); break;
        }
        EXPECT_TRUE(sound.fallsSilentFrom(leftAt));

        const auto events = sound.events();
        const auto steps = presentationsIn(events);
        ASSERT_EQ(steps.size(), 7u);
        EXPECT_EQ(view.labels().size(), 6u);
        if (way == Way::Destroy) {
            EXPECT_EQ(events.back().kind, Event::Kind::Stop);
            EXPECT_TRUE(isPresentation(events[events.size() - 2]));
        } else {
            EXPECT_FALSE(test->isRunning());
            ASSERT_GE(events.size(), 3u);
            EXPECT_TRUE(isPresentation(events[events.size() - 3]));
            EXPECT_EQ(events[events.size() - 2].kind, Event::Kind::Stop);
            EXPECT_EQ(events.back().word, kVolumeFull);
            // A new run can start after it.
            test->setIntensityRow(6);
            ASSERT_EQ(test->start(), FowlerProcedure::StartResult::Started);
            ASSERT_TRUE(clock.finishWaits(1));
            ASSERT_TRUE(clock.nextWait()); // its second presentation is sounding
            test->end();
            EXPECT_EQ(presentationsIn(sound.events()).size(), 9u);
        }
        EXPECT_EQ(sound.playingTone(), QString());
    }
}

// A Fowler run left with "Konec" (stop, then full volume), then the automatic test's "Test"
// (silence, start, word), with tables whose 0 dB entry lies at -110 dBFS: on the samples, nothing
// in either ear comes near full scale; the loudest sample is the run's own loudest level.
TEST(FowlerThenAutomaticTest, KonecThenTestNeverSoundsAboveTheLevelsPresented)
{
    CalibrationTables tables;
    for (int f = 0; f < kFrequencyCount; ++f)
        for (int l = 0; l < kLevelCount; ++l) {
            const auto value = static_cast<std::uint16_t>(std::lround(65535.0 * (1.0 - (110.0 - 5.0 * l) / 120.0)));
            tables.left.setWord(f, l, makeVolumeWord(value, 0));
            tables.right.setWord(f, l, makeVolumeWord(0, value));
        }
    SteppedClock clock;
    RecordingSoundOutput sound(&clock);
    const ToneCatalogue catalogue = testToneCatalogue();
    RecordingView fowlerView;
    struct : ThresholdView
    {
        void showCurrentLevel(int) override {}
    } automaticView;
    FowlerProcedure fowler(sound, clock, tables, catalogue, fowlerView);
    ThresholdProcedure automatic(sound, clock, tables, catalogue, automaticView);

    ASSERT_EQ(fowler.start(), FowlerProcedure::StartResult::Started);
    ASSERT_TRUE(clock.finishWaits(3));
    ASSERT_TRUE(clock.nextWait());
    fowler.end();
    const std::uint32_t endedAt = sound.events().back().atMs;

    automatic.chooseLeftEar();
    ASSERT_EQ(automatic.start(), ThresholdProcedure::StartResult::Started);
    ASSERT_TRUE(clock.finishWaits(2)); // levels 0 and 1 of 125 Hz
    ASSERT_TRUE(clock.nextWait());
    automatic.requestStop();
    clock.finishWait();
    automatic.waitForRunEnd();

    const std::vector<Event> events = sound.events();
    const RenderedSound rendered(events);
    const double fade = ToneMixer::kRampSeconds * 1000 + 1;
    for (Ear ear : {Ear::Left, Ear::Right}) {
        SCOPED_TRACE(ear == Ear::Left ? "left ear" : "right ear");
        // The loudest calibrated word the Fowler run set in this ear.
        double loudest = 0;
        for (const Event &e : events) {
            if (e.kind == Event::Kind::Volume && e.word != kVolumeFull && e.atMs <= endedAt)
                loudest = std::max(loudest, ear == Ear::Left ? GainLaw::leftGain(e.word) : GainLaw::rightGain(e.word));
        }
        ASSERT_GT(loudest, 0.0);
        EXPECT_LE(rendered.peak(ear, 0, 1e9), loudest * 1.0001);
        // After the Fowler tone's fade: the automatic test's levels only, at -110 and -105 dBFS.
        EXPECT_LE(rendered.peak(ear, endedAt + fade, 1e9), std::pow(10.0, -100.0 / 20.0));
    }
    // The automatic test's ear only, once the Fowler tones have faded.
    EXPECT_EQ(rendered.peak(Ear::Right, endedAt + fade, 1e9), 0.0f);
    EXPECT_GT(rendered.peak(Ear::Left, endedAt + 100, 1e9), 0.0f) << "the automatic test sounded";
}

} // namespace
