#include "examinations/AutomaticThresholdTest.h"

#include "autotests/support/RecordingSoundOutput.h"
#include "base/SteadyClock.h"
#include "autotests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

namespace {

using Event = RecordingSoundOutput::Event;

// Every word tells ear, frequency and level apart: 1 + frequency * 32 + level in the ear's channel.
CalibrationTables identifiableTables()
{
    CalibrationTables tables;
    for (int f = 0; f < kFrequencyCount; ++f)
        for (int l = 0; l < kLevelCount; ++l) {
            const auto value = static_cast<std::uint16_t>(1 + f * 32 + l);
            tables.left.setWord(f, l, makeVolumeWord(value, 0));
            tables.right.setWord(f, l, makeVolumeWord(0, value));
        }
    return tables;
}

struct Presentation
{
    Ear ear;
    int frequency;
    int level;
};

Presentation decode(VolumeWord word)
{
    const bool left = leftChannel(word) != 0;
    const int value = (left ? leftChannel(word) : rightChannel(word)) - 1;
    return {left ? Ear::Left : Ear::Right, value / 32, value % 32};
}

class RecordingView final : public AutomaticTestView
{
public:
    void showCurrentLevel(int level) override
    {
        std::lock_guard lock(mutex);
        shown.push_back(level);
    }
    std::mutex mutex;
    std::vector<int> shown;
};

class AutomaticTestFixture : public ::testing::Test
{
protected:
    AutomaticTestFixture()
        : tables(identifiableTables()), sound(&clock), catalogue(QStringLiteral("tones")),
          test(sound, clock, tables, catalogue, view)
    {
    }

    // The patient presses "Slyším" 300 ms into the first step whose level reaches what
    // respondAt(trial) returns for the trial under way (trials counted over the whole run).
    void scriptPatient(std::function<int(int trial)> respondAt)
    {
        sound.setListener([this, respondAt](const Event &event) {
            if (event.kind != Event::Kind::Volume || event.word == kVolumeSilent)
                return;
            if (decode(event.word).level >= respondAt(trialsAnswered) && !pressPending) {
                pressPending = true;
                clock.scheduleAfter(300, [this] {
                    positions.push_back(test.respond());
                    ++trialsAnswered;
                    pressPending = false;
                });
            }
        });
    }

    void run()
    {
        ASSERT_EQ(test.start(), AutomaticThresholdTest::StartResult::Started);
        test.waitForRunEnd();
    }

    // The presented steps: the calibrated words set by the worker (mutes left out).
    std::vector<Presentation> presentations() const
    {
        std::vector<Presentation> steps;
        for (const Event &e : sound.events())
            if (e.kind == Event::Kind::Volume && e.word != kVolumeSilent)
                steps.push_back(decode(e.word));
        return steps;
    }

    std::vector<int> levelsOfFrequency(Ear ear, int frequency) const
    {
        std::vector<int> levels;
        for (const Presentation &p : presentations())
            if (p.ear == ear && p.frequency == frequency)
                levels.push_back(p.level);
        return levels;
    }

    CalibrationTables tables;
    VirtualClock clock;
    RecordingSoundOutput sound;
    ToneCatalogue catalogue;
    RecordingView view;
    AutomaticThresholdTest test;
    int trialsAnswered = 0;
    bool pressPending = false;
    std::vector<int> positions;
};

std::vector<int> range(int from, int to)
{
    std::vector<int> v;
    for (int i = from; i <= to; ++i)
        v.push_back(i);
    return v;
}

std::vector<int> concat(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(AutomaticTestFixture, NoResponseClimbsToTopLevelAndStoresNineteen)
{
    test.chooseLeftEar();
    run();

    const auto expected = concat({range(0, 19), range(16, 19), range(16, 19), range(16, 19), range(16, 19)});
    for (int f = 0; f < kFrequencyCount; ++f) {
        EXPECT_EQ(levelsOfFrequency(Ear::Left, f), expected) << "frequency " << f;
        EXPECT_EQ(test.threshold(f), 19);
    }
    EXPECT_TRUE(levelsOfFrequency(Ear::Right, 0).empty());
    EXPECT_EQ(clock.now(), 10u * 36u * 1000u); // 36 steps of one second per frequency
    EXPECT_EQ(test.testIndex(), 0);
    EXPECT_TRUE(test.isReady());
    EXPECT_EQ(sound.events().back().kind, Event::Kind::Stop);
    EXPECT_EQ(sound.playingTone(), QString());
}

TEST_F(AutomaticTestFixture, StepsKeepToWholeSecondsWhateverTheWorkBetweenWaitsCosts)
{
    // Every device call takes 30 ms, and the sixth step's call stalls for 700 ms.
    int calls = 0;
    sound.setListener([this, &calls](const Event &event) {
        if (event.kind == Event::Kind::Volume && event.word != kVolumeSilent)
            clock.advance(++calls == 6 ? 700 : 30);
    });
    test.chooseLeftEar();
    clock.scheduleAt(12000, [this] { test.requestStop(); });
    run();

    std::vector<std::uint32_t> starts;
    for (const Event &e : sound.events())
        if (e.kind == Event::Kind::Volume && e.word != kVolumeSilent)
            starts.push_back(e.atMs);
    ASSERT_GE(starts.size(), 8u);
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_EQ(starts[k], 1000 * k) << "step " << k; // no drift from the 30 ms calls
    // After the stall the step keeps its full length instead of being cut short to catch up.
    EXPECT_EQ(starts[6] - starts[5], 1700u);
    EXPECT_EQ(starts[7] - starts[6], 1000u);
}

TEST_F(AutomaticTestFixture, EachFrequencySetsItsLevelBeforeTheToneStarts)
{
    test.chooseLeftEar();
    run();

    const auto events = sound.events();
    int plays = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind != Event::Kind::Play)
            continue;
        ASSERT_GT(i, 0u);
        EXPECT_EQ(events[i - 1].kind, Event::Kind::Volume);
        EXPECT_EQ(decode(events[i - 1].word).level, 0);
        EXPECT_EQ(events[i].path, catalogue.toneFilePath(plays));
        ++plays;
    }
    EXPECT_EQ(plays, kFrequencyCount); // one start per frequency: the tone runs through all trials
}

TEST_F(AutomaticTestFixture, ResponseAtLevelEightEveryTimeGivesThresholdEight)
{
    test.chooseLeftEar();
    scriptPatient([](int) { return 8; });
    run();

    const auto expected = concat({range(0, 8), range(6, 8), range(6, 8), range(6, 8), range(6, 8)});
    EXPECT_EQ(levelsOfFrequency(Ear::Left, 0), expected);
    for (int f = 0; f < kFrequencyCount; ++f)
        EXPECT_EQ(test.threshold(f), 8);
    // Every press mutes at once and moves the progress bar to the frequency under test.
    ASSERT_EQ(positions.size(), 50u);
    EXPECT_EQ(positions.front(), 0);
    EXPECT_EQ(positions.back(), 9);
}

TEST_F(AutomaticTestFixture, ResponseNearTheFloorRestartsAtZero)
{
    for (int responseLevel : {0, 1, 2}) {
        SCOPED_TRACE(responseLevel);
        sound.clear();
        trialsAnswered = 0;
        test.chooseLeftEar();
        // First trial answered at the given level, the rest at 5.
        scriptPatient([responseLevel](int trial) { return trial == 0 ? responseLevel : 5; });
        run();
        const auto levels = levelsOfFrequency(Ear::Left, 0);
        ASSERT_GT(levels.size(), static_cast<std::size_t>(responseLevel + 1));
        EXPECT_EQ(levels[static_cast<std::size_t>(responseLevel + 1)], 0) << "second trial starts at the floor";
    }
}

TEST(AutomaticTestMedian, MedianOfFiveIsTheThirdSmallest)
{
    struct Case
    {
        std::array<int, 5> levels;
        int median;
    };
    const Case cases[] = {{{3, 9, 4, 4, 12}, 4}, {{19, 19, 19, 19, 19}, 19}, {{0, 19, 1, 18, 2}, 2}, {{5, 4, 3, 2, 1}, 3}};
    for (const Case &c : cases)
        EXPECT_EQ(AutomaticThresholdTest::medianOfFive(c.levels), c.median);
}

TEST_F(AutomaticTestFixture, RightEarRunUsesRightTableAndEntriesTenToNineteen)
{
    test.chooseRightEar();
    EXPECT_EQ(test.progressMaximum(), 20);
    scriptPatient([](int) { return 6; });
    run();

    for (const Presentation &p : presentations())
        EXPECT_EQ(p.ear, Ear::Right);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(test.threshold(i), 0);
    for (int i = 10; i < 20; ++i)
        EXPECT_EQ(test.threshold(i), 6);
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.front(), 10);
    EXPECT_EQ(positions.back(), 19);
    // The same ten tone files serve both ears.
    EXPECT_EQ(sound.events()[1].path, catalogue.toneFilePath(0));

    // Without a new ear choice the next run covers both ears.
    sound.clear();
    run();
    EXPECT_FALSE(levelsOfFrequency(Ear::Left, 0).empty());
    EXPECT_FALSE(levelsOfFrequency(Ear::Right, 9).empty());
}

TEST_F(AutomaticTestFixture, LeftEarProgressMaximumIsTen)
{
    test.chooseLeftEar();
    EXPECT_EQ(test.testIndex(), 0);
    EXPECT_EQ(test.testEndIndex(), 10);
    EXPECT_EQ(test.progressMaximum(), 10);
    test.chooseBothEars();
    EXPECT_EQ(test.testEndIndex(), 20);
    EXPECT_EQ(test.progressMaximum(), 20);
}

TEST_F(AutomaticTestFixture, TestPressedDuringARunIsAResponseAndStartsNoSecondWorker)
{
    test.chooseLeftEar();
    AutomaticThresholdTest::StartResult secondStart{};
    clock.scheduleAt(2500, [&] { secondStart = test.start(); });
    run();
    EXPECT_EQ(secondStart, AutomaticThresholdTest::StartResult::AlreadyRunning);
    EXPECT_TRUE(test.isReady());
}

TEST_F(AutomaticTestFixture, StopMidRunKeepsFinishedThresholdsAndLeavesTheInterruptedOne)
{
    std::array<int, 20> previous{};
    previous.fill(7);
    test.setThresholds(previous);
    test.chooseLeftEar();
    scriptPatient([](int) { return 4; });
    // Frequencies take 5 + 4 * 3 = 17 steps here; stop during the fourth frequency.
    clock.scheduleAt(3 * 17 * 1000 + 2500, [&] { test.requestStop(); });
    run();

    EXPECT_EQ(test.threshold(0), 4);
    EXPECT_EQ(test.threshold(2), 4);
    EXPECT_EQ(test.threshold(3), 7);
    EXPECT_EQ(test.threshold(9), 7);
    EXPECT_TRUE(levelsOfFrequency(Ear::Left, 4).empty());
    EXPECT_EQ(test.testIndex(), 0);
    EXPECT_TRUE(test.isReady());
    EXPECT_EQ(sound.playingTone(), QString());
}

TEST_F(AutomaticTestFixture, StopWhileIdleMakesTheNextStartPresentNothing)
{
    test.chooseLeftEar();
    test.requestStop();
    EXPECT_EQ(test.testIndex(), AutomaticThresholdTest::kStopRequestIndex);

    sound.clear();
    run();
    EXPECT_TRUE(presentations().empty());
    EXPECT_EQ(test.testIndex(), 0);
    EXPECT_TRUE(test.isReady());

    run();
    EXPECT_EQ(levelsOfFrequency(Ear::Left, 9).size(), 36u);
    EXPECT_TRUE(levelsOfFrequency(Ear::Right, 0).empty());
}

TEST_F(AutomaticTestFixture, EarChoiceDuringARunActsFromTheNextStep)
{
    test.chooseBothEars();
    clock.scheduleAt(4500, [&] { test.chooseRightEar(); });
    run();

    const auto steps = presentations();
    ASSERT_GT(steps.size(), 6u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(steps[static_cast<std::size_t>(i)].ear, Ear::Left);
    // The fifth step's wait saw the choice: the sixth step plays the right-ear word of the same
    // frequency, one level up.
    EXPECT_EQ(steps[5].ear, Ear::Right);
    EXPECT_EQ(steps[5].level, 5);
    EXPECT_EQ(test.threshold(10), 19);
    EXPECT_EQ(test.threshold(0), 0);
}

TEST_F(AutomaticTestFixture, ANewRecordDuringARunReceivesNoThresholdFromIt)
{
    test.chooseLeftEar();
    clock.scheduleAt(30500, [&] {
        test.detachFromRecord();
        test.setThresholds({});
    });
    run();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(test.threshold(i), 0);
    EXPECT_EQ(test.testIndex(), 0);
    EXPECT_TRUE(test.isReady());
}

TEST_F(AutomaticTestFixture, ResponseWhileIdleMutesAndIsClearedByTheNextRun)
{
    EXPECT_EQ(test.respond(), 0);
    EXPECT_EQ(test.heardFlag(), 1);
    EXPECT_EQ(sound.volume(), kVolumeSilent);
    test.chooseLeftEar();
    run();
    EXPECT_EQ(levelsOfFrequency(Ear::Left, 0).size(), 36u); // the stale press did not end a trial
}

// Closing the program during a run: the wait is interrupted, nothing more is played, no hang.
TEST(AutomaticTestShutdown, DestroyingDuringARunEndsItAtOnce)
{
    const CalibrationTables tables = identifiableTables();
    for (int round = 0; round < 20; ++round) {
        SteadyClock clock;
        RecordingSoundOutput sound;
        std::size_t eventsAtDestruction = 0;
        {
            RecordingView view;
            AutomaticThresholdTest test(sound, clock, tables, ToneCatalogue(QStringLiteral("tones")), view);
            ASSERT_EQ(test.start(), AutomaticThresholdTest::StartResult::Started);
            std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
            test.respond();
        }
        eventsAtDestruction = sound.events().size();
        ASSERT_GE(eventsAtDestruction, 1u);
        EXPECT_EQ(sound.events().back().kind, RecordingSoundOutput::Event::Kind::Stop);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(sound.events().size(), eventsAtDestruction);
    }
}

} // namespace
