#include "examinations/ThresholdProcedure.h"

#include "autotests/support/IdentifiableTables.h"
#include "tones/GainLaw.h"
#include "sound/ToneMixer.h"
#include "autotests/support/NothingPlayed.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "autotests/support/RenderedSound.h"
#include "autotests/support/StallingSoundOutput.h"
#include "base/SteadyClock.h"
#include "autotests/support/VirtualClock.h"
#include "autotests/support/TestTones.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using Event = RecordingSoundOutput::Event;

bool isPresentation(const Event &e)
{
    return e.kind == Event::Kind::Volume && e.word != kVolumeSilent;
}

class RecordingView final : public ThresholdView
{
public:
    void showCurrentLevel(int level) override
    {
        {
            std::lock_guard lock(mutex);
            shown.push_back(level);
        }
        if (onShow)
            onShow();
    }
    std::mutex mutex;
    std::vector<int> shown;
    std::function<void()> onShow;
};

constexpr int kNever = 99; // a patient who does not answer in this trial

// One automatic test with its device, clock and a scripted patient, all in virtual time. The
// device records every call and can stop playing on command.
struct Rig
{
    Rig()
        : tables(identifiableTables()), device(&clock), catalogue(testToneCatalogue()),
          procedure(device, clock, tables, catalogue, view)
    {
    }

    // The patient presses "Slyším" 300 ms into the first step of each trial whose level reaches
    // answerAt(trial), trials counted over the whole run. A trial begins where the level does not
    // rise or the frequency changes, so a trial that climbs to the top unanswered counts too.
    void scriptPatient(std::function<int(int trial)> answerAt)
    {
        sound.setListener([this, answerAt](const Event &event) {
            if (!isPresentation(event))
                return;
            const Presentation p = decode(event.word);
            if (trial < 0 || p.level <= previous.level || p.frequency != previous.frequency) {
                ++trial;
                pressedInTrial = false;
            }
            previous = p;
            if (!pressedInTrial && p.level >= answerAt(trial)) {
                pressedInTrial = true;
                clock.scheduleAfter(300, [this] { positions.push_back(procedure.respond()); });
            }
        });
    }

    void run()
    {
        ASSERT_EQ(procedure.start(), ThresholdProcedure::StartResult::Started);
        procedure.waitForRunEnd();
    }

    // The presented steps: the calibrated words set by the worker (mutes left out).
    std::vector<Presentation> presentations() const
    {
        std::vector<Presentation> steps;
        for (const Event &e : sound.events())
            if (isPresentation(e))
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

    std::vector<Event> eventsFrom(std::uint32_t atMs) const
    {
        std::vector<Event> later;
        for (const Event &e : sound.events())
            if (e.atMs >= atMs)
                later.push_back(e);
        return later;
    }

    CalibrationTables tables;
    VirtualClock clock;
    StallingSoundOutput device;
    RecordingSoundOutput &sound = device.recording();
    ToneCatalogue catalogue;
    RecordingView view;
    ThresholdProcedure procedure;
    int trial = -1;
    Presentation previous{};
    bool pressedInTrial = false;
    std::vector<int> positions;
};

class AutomaticTestFixture : public ::testing::Test, public Rig
{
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
    procedure.chooseLeftEar();
    run();

    const auto expected = concat({range(0, 19), range(16, 19), range(16, 19), range(16, 19), range(16, 19)});
    for (int f = 0; f < kFrequencyCount; ++f) {
        EXPECT_EQ(levelsOfFrequency(Ear::Left, f), expected) << "frequency " << f;
        EXPECT_EQ(procedure.threshold(f), 19);
    }
    EXPECT_TRUE(levelsOfFrequency(Ear::Right, 0).empty());
    EXPECT_EQ(clock.now(), 10u * 36u * 1000u); // 36 steps of one second per frequency
    EXPECT_EQ(procedure.testIndex(), 0);
    EXPECT_TRUE(procedure.isReady());
    EXPECT_EQ(sound.events().back().kind, Event::Kind::Stop);
    EXPECT_EQ(sound.playingTone(), QString());
}

// The patient's answer in each of the five trials gives the levels presented and the threshold
// stored. Every frequency of a left-ear run is answered the same way.
TEST(AutomaticTestAnswers, AnswersPerTrialGiveTheLevelsAndTheMedianThreshold)
{
    struct Case
    {
        const char *name;
        std::array<int, 5> answers;
        std::vector<int> levels;
        int threshold;
    };
    const Case cases[] = {
        {"no answer: every trial reaches the top, 95 dB, and no further",
         {kNever, kNever, kNever, kNever, kNever},
         concat({range(0, 19), range(16, 19), range(16, 19), range(16, 19), range(16, 19)}),
         19},
        {"always at level 8: later trials start two steps below",
         {8, 8, 8, 8, 8},
         concat({range(0, 8), range(6, 8), range(6, 8), range(6, 8), range(6, 8)}),
         8},
        // Recorded 8, 6, 14, 12, 16: the median 12 is neither the first, the last, the highest,
        // the lowest nor the third trial.
        {"trials that differ", {8, 6, 14, 12, 16}, concat({range(0, 8), {6}, range(4, 14), {12}, range(10, 16)}), 12},
        // Answers at 2, 0 and 1 each restart at the floor.
        {"answers near the floor", {2, 0, 3, 1, 0}, concat({range(0, 2), {0}, range(0, 3), {1}, {0}}), 1},
        // A trial that reaches the top counts as 19, and the next starts at 16.
        {"some trials unanswered", {kNever, 17, kNever, 16, 18}, concat({range(0, 19), {16, 17}, range(15, 19), {16}, range(14, 18)}), 18},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.procedure.chooseLeftEar();
        rig.scriptPatient([&c](int trial) { return c.answers[static_cast<std::size_t>(trial % 5)]; });
        rig.run();
        EXPECT_EQ(rig.levelsOfFrequency(Ear::Left, 0), c.levels);
        EXPECT_EQ(rig.levelsOfFrequency(Ear::Left, 9), c.levels);
        for (int i = 0; i < ThresholdProcedure::kThresholdCount; ++i)
            EXPECT_EQ(rig.procedure.threshold(i), i < 10 ? c.threshold : 0) << "entry " << i;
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
        EXPECT_EQ(ThresholdProcedure::medianOfFive(c.levels), c.median);
}

// The ear choice gives the run's first and end index and the progress bar's maximum; the run
// presents exactly those frequencies in order and stores into exactly those entries.
TEST(AutomaticTestEarChoice, EarChoiceGivesStartEndAndProgressMaximum)
{
    struct Case
    {
        const char *name;
        UncalibratedEntries (ThresholdProcedure::*choose)();
        int start, end, progressMaximum;
    };
    const Case cases[] = {
        {"no choice yet: both ears", nullptr, 0, 20, 20},
        {"Levé ucho", &ThresholdProcedure::chooseLeftEar, 0, 10, 10},
        {"Pravé ucho", &ThresholdProcedure::chooseRightEar, 10, 20, 20},
        {"Obě uši", &ThresholdProcedure::chooseBothEars, 0, 20, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (c.choose) {
            // Another choice first, so that each choice must set all three values itself.
            (c.choose == &ThresholdProcedure::chooseLeftEar ? rig.procedure.chooseRightEar() : rig.procedure.chooseLeftEar());
            (rig.procedure.*c.choose)();
        }
        EXPECT_EQ(rig.procedure.testIndex(), c.start);
        EXPECT_EQ(rig.procedure.testEndIndex(), c.end);
        EXPECT_EQ(rig.procedure.progressMaximum(), c.progressMaximum);

        rig.scriptPatient([](int) { return 6; });
        rig.run();
        std::vector<int> expectedOrder = range(c.start, c.end - 1);
        std::vector<int> presentedOrder;
        for (const Presentation &p : rig.presentations()) {
            const int index = (p.ear == Ear::Left ? 0 : 10) + p.frequency;
            if (presentedOrder.empty() || presentedOrder.back() != index)
                presentedOrder.push_back(index);
        }
        EXPECT_EQ(presentedOrder, expectedOrder);
        for (int i = 0; i < ThresholdProcedure::kThresholdCount; ++i)
            EXPECT_EQ(rig.procedure.threshold(i), i >= c.start && i < c.end ? 6 : 0) << "entry " << i;
        // Each of the five presses per frequency moves the bar to the index under test, so it
        // never reaches its maximum.
        std::vector<int> expectedPositions;
        for (int i : expectedOrder)
            expectedPositions.insert(expectedPositions.end(), 5, i);
        EXPECT_EQ(rig.positions, expectedPositions);
        EXPECT_EQ(rig.procedure.testIndex(), c.start) << "idle, the index is where the next run begins";
    }
}

// However the last run ended, the next start runs the ears chosen: after a right-ear run it never
// turns into a run from the left ear's 125 Hz over the left ear's thresholds.
TEST(AutomaticTestEarChoice, EveryStartRunsTheEarsChosenHoweverTheLastRunEnded)
{
    struct Case
    {
        const char *name;
        std::function<void(Rig &)> endFirstRun; // at 20.5 s, in the first right-ear frequency
    };
    const Case cases[] = {
        {"run finished", nullptr},
        {"Konec testu", [](Rig &rig) { rig.procedure.requestStop(); }},
        {"record replaced", [](Rig &rig) { rig.procedure.detachFromRecord(); }},
        {"output lost", [](Rig &rig) { rig.device.reportLost(QStringLiteral("test")); }},
        {"the same ear chosen again after Konec testu",
         [](Rig &rig) {
             rig.procedure.requestStop();
             rig.procedure.chooseRightEar();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::array<int, 20> previous{};
        previous.fill(7);
        rig.procedure.setThresholds(previous);
        rig.procedure.chooseLeftEar();
        rig.procedure.chooseRightEar();
        if (c.endFirstRun)
            rig.clock.scheduleAt(20500, [&] { c.endFirstRun(rig); });
        rig.run();
        rig.procedure.endOnOutputLoss();
        rig.device.reportPlaying(QStringLiteral("test"));
        EXPECT_EQ(rig.procedure.testIndex(), 10);

        const std::uint32_t secondStart = rig.clock.now();
        rig.run();
        const std::vector<Event> second = rig.eventsFrom(secondStart);
        ASSERT_FALSE(second.empty());
        const RenderedSound rendered(second);
        EXPECT_EQ(rendered.peak(Ear::Left, 0, 1e9), 0.0f) << "the left ear sounded";
        EXPECT_GT(rendered.peak(Ear::Right, secondStart, secondStart + 1000), 0.0f);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(rig.procedure.threshold(i), i < 10 ? 7 : 19) << "entry " << i;
    }
}

// What sounded, on the samples: each tone file, rendered alone, holds only words of its own
// frequency wherever it is steady, and between them never rises above its frequency's loudest
// word in either ear. The device starts at full volume, as another window may leave it.
void expectNoToneAtAnotherFrequencysWord(const std::vector<Event> &events, const ToneCatalogue &catalogue,
                                         const CalibrationTables &tables)
{
    ASSERT_FALSE(events.empty());
    for (int f = 0; f < kFrequencyCount; ++f) {
        const QString path = catalogue.toneFilePath(f);
        if (std::none_of(events.begin(), events.end(), [&](const Event &e) { return e.path == path; }))
            continue;
        const RenderedSound sound(events, 0, path);
        for (Ear ear : {Ear::Left, Ear::Right}) {
            SCOPED_TRACE(ear == Ear::Left ? "left ear" : "right ear");
            for (const RenderedSound::Steady &steady : sound.steadyStretches(ear)) {
                const VolumeWord word = ear == Ear::Left ? makeVolumeWord(steady.channelValue, 0)
                                                         : makeVolumeWord(0, steady.channelValue);
                ASSERT_EQ(decode(word).frequency, f)
                    << path.toStdString() << " sounds at another frequency's word from " << steady.fromMs << " ms";
            }
            const CalibrationTable &table = ear == Ear::Left ? tables.left : tables.right;
            double loudest = 0;
            for (int l = 0; l < kLevelCount; ++l)
                loudest = std::max(loudest, ear == Ear::Left ? GainLaw::leftGain(table.word(f, l))
                                                             : GainLaw::rightGain(table.word(f, l)));
            EXPECT_LE(sound.peak(ear, 0, 1e9), loudest * (1 + 1e-5)) << path.toStdString();
        }
    }
}

TEST_F(AutomaticTestFixture, AToneNeverSoundsAtAnotherFrequencysWordOverATwoEarRun)
{
    procedure.chooseBothEars();
    scriptPatient([](int trial) { return 3 + trial % 4; });
    run();
    expectNoToneAtAnotherFrequencysWord(sound.events(), catalogue, tables);
    // One start per frequency: the tone runs through all five trials.
    int plays = 0;
    for (const Event &e : sound.events())
        plays += e.kind == Event::Kind::Play;
    EXPECT_EQ(plays, 20);
}

// A machine that wakes late from the given waits (counted from 1).
class LateWakingClock final : public Clock
{
public:
    explicit LateWakingClock(VirtualClock &time) : m_time(time) {}
    std::uint32_t tickMs() override { return m_time.tickMs(); }
    bool waitMs(std::uint32_t milliseconds, std::stop_token stop) override
    {
        const bool ok = m_time.waitMs(milliseconds, stop);
        if (const auto late = lateness.find(++m_waits); late != lateness.end())
            m_time.advance(late->second);
        return ok;
    }
    std::map<int, std::uint32_t> lateness;

private:
    VirtualClock &m_time;
    int m_waits = 0;
};

TEST(AutomaticTestTiming, EachStepLastsASecondFromItsVolumeAndLatenessIsNotPaidBack)
{
    const CalibrationTables tables = identifiableTables();
    VirtualClock time;
    LateWakingClock clock(time);
    RecordingSoundOutput sound(&time);
    RecordingView view;
    ThresholdProcedure procedure(sound, clock, tables, testToneCatalogue(), view);

    clock.lateness = {{3, 400}, {6, 900}};
    // Showing the level of the eighth step takes 200 ms; starting a tone takes 300 ms.
    int shown = 0;
    view.onShow = [&] { time.advance(++shown == 8 ? 200 : 0); };
    sound.setListener([&](const Event &e) { time.advance(e.kind == Event::Kind::Play ? 300 : 0); });
    time.scheduleAt(40000, [&] { procedure.requestStop(); });
    procedure.chooseLeftEar();
    ASSERT_EQ(procedure.start(), ThresholdProcedure::StartResult::Started);
    procedure.waitForRunEnd();

    std::vector<std::uint32_t> starts;
    for (const Event &e : sound.events())
        if (isPresentation(e))
            starts.push_back(e.atMs);
    ASSERT_GE(starts.size(), 38u); // into the second frequency
    EXPECT_EQ(starts[0], 300u);    // the first step begins once its tone has started
    for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
        std::uint32_t expected = 1000;
        if (k == 2)
            expected = 1400; // woke 400 ms late: this step is longer, the next is not cut short
        else if (k == 5)
            expected = 1900;
        else if (k == 35)
            expected = 1300; // the next frequency's tone starts before its first level
        EXPECT_EQ(starts[k + 1] - starts[k], expected) << "step " << k;
    }
}

TEST_F(AutomaticTestFixture, TestPressedDuringARunIsAResponseAndStartsNoSecondWorker)
{
    procedure.chooseLeftEar();
    ThresholdProcedure::StartResult secondStart{};
    clock.scheduleAt(2500, [&] { secondStart = procedure.start(); });
    run();
    EXPECT_EQ(secondStart, ThresholdProcedure::StartResult::AlreadyRunning);
    EXPECT_TRUE(procedure.isReady());
}

TEST_F(AutomaticTestFixture, StopMidRunKeepsFinishedThresholdsAndLeavesTheInterruptedOne)
{
    std::array<int, 20> previous{};
    previous.fill(7);
    procedure.setThresholds(previous);
    procedure.chooseLeftEar();
    scriptPatient([](int) { return 4; });
    // Frequencies take 5 + 4 * 3 = 17 steps here; stop during the fourth frequency.
    clock.scheduleAt(3 * 17 * 1000 + 2500, [&] { procedure.requestStop(); });
    run();

    EXPECT_EQ(procedure.threshold(0), 4);
    EXPECT_EQ(procedure.threshold(2), 4);
    EXPECT_EQ(procedure.threshold(3), 7);
    EXPECT_EQ(procedure.threshold(9), 7);
    EXPECT_TRUE(levelsOfFrequency(Ear::Left, 4).empty());
    EXPECT_EQ(procedure.testIndex(), 0);
    EXPECT_TRUE(procedure.isReady());
    EXPECT_EQ(sound.playingTone(), QString());
    // On the samples: silent once the fade after the stop has run, and so to the end.
    const RenderedSound rendered(sound.events(), 3 * 17 * 1000 + 10000);
    EXPECT_GT(rendered.peak(Ear::Left, 3 * 17 * 1000, 3 * 17 * 1000 + 2500), 0.0f);
    EXPECT_TRUE(rendered.silentFrom(3 * 17 * 1000 + 2500 + ToneMixer::kRampSeconds * 1000 + 1));
}

// The exit question, cancelled during a run: the exit flow has stopped the tone and set full
// volume; the run must not go on silently and store 95 dB. It ends as "Konec testu" ends it,
// even when the examiner picks an ear within that step to start again.
TEST_F(AutomaticTestFixture, ExitCancelledDuringARunStoresNothingForTheFrequencyUnderWay)
{
    std::array<int, 20> previous{};
    previous.fill(7);
    procedure.setThresholds(previous);
    procedure.chooseLeftEar();
    scriptPatient([](int) { return 4; });
    // The third frequency's last step runs from 50 s to 51 s; its threshold would be stored then.
    clock.scheduleAt(50500, [&] {
        sound.stop();
        sound.setVolume(kVolumeFull);
    });
    clock.scheduleAt(50800, [&] { procedure.requestStop(); }); // "Cancel"
    clock.scheduleAt(50900, [&] { procedure.chooseRightEar(); });
    run();

    EXPECT_EQ(procedure.thresholds(), (std::array<int, 20>{4, 4, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}));
    for (const Event &e : eventsFrom(50500))
        EXPECT_FALSE(isPresentation(e) && e.word != kVolumeFull) << "a level set at " << e.atMs << " ms";
    // The stop request silenced the tone; the run, ending with its step, makes no call after it.
    EXPECT_EQ(sound.playingTone(), QString());
    EXPECT_EQ(sound.events().back().atMs, 50800u);
    EXPECT_TRUE(procedure.isReady());
    // On the samples: the full volume set after the stop never reaches the fading tone, which
    // fades at the level it had and is silent after its fade.
    const RenderedSound rendered(sound.events());
    const float before = rendered.peak(Ear::Left, 50000, 50500);
    EXPECT_GT(before, 0.0f);
    EXPECT_LE(rendered.peak(Ear::Left, 50500, 60000), before);
    EXPECT_EQ(rendered.peak(Ear::Right, 0, 60000), 0.0f);
    EXPECT_TRUE(rendered.silentFrom(50500 + ToneMixer::kRampSeconds * 1000 + 1));

    // The examiner can start again, with the ear just chosen.
    sound.clear();
    run();
    ASSERT_FALSE(presentations().empty());
    EXPECT_EQ(presentations().front().ear, Ear::Right);
    EXPECT_EQ(presentations().front().frequency, 0);
    EXPECT_EQ(procedure.threshold(10), 4);
}

// "Konec testu", then at once another window's tone (the SISI window opened and started within
// the step under way): the run, ending after that step, must neither stop nor mute that tone.
// Once mid-climb, and once in the top step, whose end mutes by itself.
TEST(AutomaticTestStopRequest, AnotherWindowsToneStartedBeforeTheRunEndsKeepsSounding)
{
    const struct
    {
        const char *name;
        std::uint32_t stopAtMs;
    } cases[] = {{"mid-climb", 2300}, {"top step", 19300}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.procedure.chooseLeftEar();
        constexpr VolumeWord kOtherWindowsWord = 0x12340000;
        rig.clock.scheduleAt(c.stopAtMs, [&] { rig.procedure.requestStop(); });
        rig.clock.scheduleAt(c.stopAtMs + 200, [&] {
            rig.sound.setVolume(kVolumeSilent);
            rig.sound.playLooped(QStringLiteral("other window's tone"));
            rig.sound.setVolume(kOtherWindowsWord);
        });
        rig.run();

        EXPECT_TRUE(rig.procedure.isReady());
        EXPECT_EQ(rig.sound.playingTone(), QStringLiteral("other window's tone"));
        const std::vector<Event> events = rig.sound.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, Event::Kind::Volume);
        EXPECT_EQ(events.back().word, kOtherWindowsWord);
    }
}

// "Konec testu" with no run going leaves nothing behind: the next "Test" runs the ears chosen.
TEST_F(AutomaticTestFixture, StopWhileIdleLeavesTheNextStartToTheEarsChosen)
{
    procedure.chooseLeftEar();
    procedure.requestStop();
    EXPECT_EQ(sound.volume(), kVolumeSilent);
    run();
    EXPECT_EQ(levelsOfFrequency(Ear::Left, 0).size(), 36u);
    EXPECT_EQ(levelsOfFrequency(Ear::Left, 9).size(), 36u);
    EXPECT_TRUE(levelsOfFrequency(Ear::Right, 0).empty());
}

// An ear chosen during a run: the frequency under way falls silent at once and stores nothing,
// and the run goes on with the first frequency of the ears chosen, begun as every frequency
// begins (its tone started in silence, five trials from level 0). No stored threshold mixes
// trials of two ears or two frequencies.
struct MidRunChoice
{
    const char *name;
    UncalibratedEntries (ThresholdProcedure::*before)();
    UncalibratedEntries (ThresholdProcedure::*during)();
    std::uint32_t atMs;
    Ear abandonedEar;
    int abandonedFrequency;
    std::array<int, 20> thresholds; // 7: kept from before the run
    int answerAt = 4;               // every trial; a frequency then takes 17 steps
};

void PrintTo(const MidRunChoice &c, std::ostream *os) { *os << c.name; }

class AutomaticTestMidRunChoice : public ::testing::TestWithParam<MidRunChoice>, public Rig
{
};

TEST_P(AutomaticTestMidRunChoice, TheFrequencyUnderWayIsAbandonedAndTheNewEarBeginsAfresh)
{
    const MidRunChoice c = GetParam();
    std::array<int, 20> previous{};
    previous.fill(7);
    procedure.setThresholds(previous);
    (procedure.*c.before)();
    scriptPatient([&c](int) { return c.answerAt; });
    clock.scheduleAt(c.atMs, [&] { (procedure.*c.during)(); });
    run();

    EXPECT_EQ(procedure.thresholds(), c.thresholds);
    // The first frequency of the new ears: exactly the levels of a frequency begun afresh.
    const Ear newEar = c.during == &ThresholdProcedure::chooseRightEar ? Ear::Right : Ear::Left;
    const std::vector<Event> after = eventsFrom(c.atMs);
    const auto firstWord = std::find_if(after.begin(), after.end(), isPresentation);
    ASSERT_NE(firstWord, after.end());
    EXPECT_EQ(firstWord->atMs, (c.atMs / 1000 + 1) * 1000) << "the next word after the choice";
    EXPECT_EQ(decode(firstWord->word).ear, newEar);
    EXPECT_EQ(decode(firstWord->word).frequency, 0);
    std::vector<int> newFirst;
    for (const Event &e : after)
        if (isPresentation(e) && decode(e.word).ear == newEar && decode(e.word).frequency == 0)
            newFirst.push_back(decode(e.word).level);
    const int restart = std::min(c.answerAt + 1, ThresholdProcedure::kTopLevel) - ThresholdProcedure::kRestartOffset;
    const int last = std::min(c.answerAt, ThresholdProcedure::kTopLevel);
    EXPECT_EQ(newFirst, concat({range(0, last), range(restart, last), range(restart, last), range(restart, last),
                                range(restart, last)}));
    expectNoToneAtAnotherFrequencysWord(sound.events(), catalogue, tables);
    EXPECT_TRUE(RenderedSound::loudStarts(sound.events()).empty());
    // On the samples: the abandoned tone fades out from the choice; both ears stay silent until
    // the step the choice fell in has run out, and only then the new ears' first word sounds.
    const RenderedSound abandoned(sound.events(), 0, catalogue.toneFilePath(c.abandonedFrequency));
    EXPECT_GT(abandoned.peak(c.abandonedEar, c.atMs - 300, c.atMs), 0.0f);
    const double fade = ToneMixer::kRampSeconds * 1000 + 1;
    const std::uint32_t stepEnd = (c.atMs / 1000 + 1) * 1000;
    const RenderedSound all(sound.events());
    EXPECT_EQ(all.peak(Ear::Left, c.atMs + fade, stepEnd), 0.0f);
    EXPECT_EQ(all.peak(Ear::Right, c.atMs + fade, stepEnd), 0.0f);
    EXPECT_GT(all.peak(newEar, stepEnd, stepEnd + 100), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, AutomaticTestMidRunChoice,
    testing::Values(
        // 1500 Hz of the left ear under way (from 68 s), in its third trial (76.5 s).
        MidRunChoice{"leftToRight", &ThresholdProcedure::chooseLeftEar, &ThresholdProcedure::chooseRightEar, 76500,
                     Ear::Left, 4, {4, 4, 4, 4, 7, 7, 7, 7, 7, 7, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}},
        // The right ear's 125 Hz, first trial at level 3: the same tone file, now for the left ear.
        MidRunChoice{"rightToBoth", &ThresholdProcedure::chooseRightEar, &ThresholdProcedure::chooseBothEars, 3500,
                     Ear::Right, 0, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}},
        // The last step of the left 250 Hz (33 s to 34 s), after its last answer: that frequency's
        // five trials are done, but it belongs to the ear given up.
        MidRunChoice{"rightInTheLastStep", &ThresholdProcedure::chooseLeftEar, &ThresholdProcedure::chooseRightEar, 33500,
                     Ear::Left, 1, {4, 7, 7, 7, 7, 7, 7, 7, 7, 7, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}},
        // Unanswered: the top step of the left 125 Hz's last trial (35 s to 36 s) ends the
        // frequency without a further word.
        MidRunChoice{"rightInTheTopStep", &ThresholdProcedure::chooseLeftEar, &ThresholdProcedure::chooseRightEar, 35500,
                     Ear::Left, 0, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19}, kNever},
        // The same ear chosen again during its 250 Hz: it starts over from its 125 Hz.
        MidRunChoice{"leftAgain", &ThresholdProcedure::chooseLeftEar, &ThresholdProcedure::chooseLeftEar, 20500,
                     Ear::Left, 1, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}}),
    [](const testing::TestParamInfo<MidRunChoice> &info) { return std::string(info.param.name); });

// The patient's answer, whatever the instant it lands in the worker's step, ends the trial at the
// level that sounded when it came: the next level never sounds in that trial. Answered once in
// the first trial, around the end of the step at level 3 (3 s to 4 s); the later trials at 4.
TEST(AutomaticTestAnswers, AnAnswerIsNeverOverriddenByTheNextLevelWhateverTheInstant)
{
    enum class Instant { DuringTheWait, AtTheEndOfTheWait, JustBeforeTheNextWord, JustAfterTheNextWord };
    struct Case
    {
        const char *name;
        Instant instant;
        int recorded; // the first trial's level
    };
    const Case cases[] = {
        {"in the middle of the step", Instant::DuringTheWait, 3},
        {"as the step's wait ends", Instant::AtTheEndOfTheWait, 3},
        {"after the worker's step has ended unanswered, before the next word", Instant::JustBeforeTheNextWord, 3},
        {"just after the next word", Instant::JustAfterTheNextWord, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.procedure.chooseLeftEar();
        bool answered = false;
        const auto answerAtFourSeconds = [&] {
            if (!answered && rig.clock.now() == 4000) {
                answered = true;
                rig.procedure.respond();
            }
        };
        switch (c.instant) {
        case Instant::DuringTheWait:
            rig.clock.scheduleAt(3500, [&] {
                answered = true;
                rig.procedure.respond();
            });
            break;
        case Instant::AtTheEndOfTheWait:
            rig.clock.scheduleAt(4000, answerAtFourSeconds);
            break;
        case Instant::JustBeforeTheNextWord:
            rig.procedure.setStepHook(answerAtFourSeconds);
            break;
        case Instant::JustAfterTheNextWord:
            rig.view.onShow = answerAtFourSeconds;
            break;
        }
        rig.scriptPatient([](int trial) { return trial == 0 ? kNever : 4; });
        rig.clock.scheduleAt(17000, [&] { rig.procedure.requestStop(); });
        rig.run();

        ASSERT_TRUE(answered);
        // The first trial presents 0 up to the level answered; the second begins two steps below.
        const std::vector<int> expected = concat({range(0, c.recorded), range(c.recorded - 2, 4)});
        std::vector<int> levels = rig.levelsOfFrequency(Ear::Left, 0);
        ASSERT_GE(levels.size(), expected.size());
        levels.resize(expected.size());
        EXPECT_EQ(levels, expected);
        // On the samples: no level above the one answered holds in the first trial, and the right
        // ear never sounds.
        const RenderedSound rendered(rig.sound.events(), 8000);
        for (const RenderedSound::Steady &steady : rendered.steadyStretches(Ear::Left)) {
            if (steady.fromMs < 5000) {
                EXPECT_LE(decode(makeVolumeWord(steady.channelValue, 0)).level, c.recorded) << "at " << steady.fromMs << " ms";
            }
        }
        EXPECT_EQ(rendered.peak(Ear::Right, 0, 8000), 0.0f);
    }
}

// A new or opened record replaces the record during a run. The run belongs to the previous
// record: it stores nothing into the new one and ends after its current step, even when the
// examiner chooses an ear within that step.
TEST(AutomaticTestRecordChange, ARunOfThePreviousRecordStoresNothingAndEndsAfterItsStep)
{
    enum class Click { None, RightEar, LeftEar };
    struct Case
    {
        const char *name;
        bool opened; // "Otevřít": the new record holds thresholds of its own
        std::uint32_t atMs;
        Click click;
        int testIndexAfter;
    };
    // Answers at level 4: a frequency takes 17 steps; the second one's last step runs from 33 s
    // to 34 s and would store its threshold at its end.
    const Case cases[] = {
        {"Nový in the last step of a frequency", false, 33500, Click::None, 0},
        {"Nový, then Pravé ucho in the same step", false, 33500, Click::RightEar, 10},
        {"Otevřít mid-frequency, then Levé ucho", true, 20500, Click::LeftEar, 0},
        {"Otevřít in the last step, then Pravé ucho", true, 33500, Click::RightEar, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.procedure.chooseLeftEar();
        rig.scriptPatient([](int) { return 4; });
        std::array<int, 20> newRecord{};
        if (c.opened)
            newRecord.fill(9);
        rig.clock.scheduleAt(c.atMs, [&] {
            rig.procedure.detachFromRecord();
            rig.procedure.setThresholds(newRecord);
        });
        rig.clock.scheduleAt(c.atMs + 200, [&] {
            if (c.click == Click::RightEar)
                rig.procedure.chooseRightEar();
            else if (c.click == Click::LeftEar)
                rig.procedure.chooseLeftEar();
        });
        rig.run();

        EXPECT_EQ(rig.procedure.thresholds(), newRecord);
        const std::uint32_t stepEnd = (c.atMs / 1000 + 1) * 1000;
        for (const Event &e : rig.eventsFrom(c.atMs))
            EXPECT_FALSE(isPresentation(e) || e.kind == Event::Kind::Play) << "at " << e.atMs << " ms";
        // Detaching stopped the tone; the run ends with its step and makes no call after that.
        EXPECT_EQ(rig.sound.events().back().kind, Event::Kind::Stop);
        EXPECT_EQ(rig.sound.events().back().atMs, c.atMs);
        EXPECT_EQ(rig.clock.now(), stepEnd);
        EXPECT_TRUE(rig.procedure.isReady());
        // The next run begins with the ears chosen last, also when chosen after the record changed.
        EXPECT_EQ(rig.procedure.testIndex(), c.testIndexAfter);
    }
}

// With no run going, a new or an opened record stops the tone, forgets a stale press and keeps
// the ear choice: the ear shown is the ear the next run tests.
TEST(AutomaticTestRecordChange, ARecordReplacedWhileIdleKeepsTheEarChoice)
{
    Rig rig;
    rig.procedure.chooseRightEar();
    rig.procedure.respond(); // a stale press
    rig.procedure.detachFromRecord();
    EXPECT_EQ(rig.procedure.heardFlag(), 0);
    EXPECT_EQ(rig.sound.events().back().kind, Event::Kind::Stop);
    rig.run();
    EXPECT_TRUE(rig.levelsOfFrequency(Ear::Left, 0).empty());
    EXPECT_EQ(rig.levelsOfFrequency(Ear::Right, 0).size(), 36u);
}

TEST_F(AutomaticTestFixture, ResponseWhileIdleMutesAndIsClearedByTheNextRun)
{
    EXPECT_EQ(procedure.respond(), 0);
    EXPECT_EQ(procedure.heardFlag(), 1);
    EXPECT_EQ(sound.volume(), kVolumeSilent);
    procedure.chooseLeftEar();
    run();
    EXPECT_EQ(levelsOfFrequency(Ear::Left, 0).size(), 36u); // the stale press did not end a trial
}

// A run presents levels 0..19 of every frequency of its ear choice: one of those entries unset and
// it does not start, since climbing through silence it would store "not heard". 100 dB and the
// other ear's entries are none of its business.
TEST(AutomaticTestCalibration, StartRefusesOnlyWhenALevelTheRunPresentsIsNotCalibrated)
{
    enum class Choice { Left, Right, Both };
    struct Case
    {
        const char *name;
        Choice choice;
        Ear gapEar;
        FrequencyIndex frequency;
        LevelIndex level;
        bool starts;
    };
    const Case cases[] = {
        {"left ear, its 250 Hz at 95 dB", Choice::Left, Ear::Left, 1, 19, false},
        {"both ears, the right 8000 Hz at 0 dB", Choice::Both, Ear::Right, 9, 0, false},
        {"right ear, its 125 Hz at 0 dB", Choice::Right, Ear::Right, 0, 0, false},
        {"left ear, its 1500 Hz at 100 dB", Choice::Left, Ear::Left, 4, 20, true},
        {"left ear, a gap in the right ear", Choice::Left, Ear::Right, 2, 5, true},
        {"right ear, a gap in the left ear", Choice::Right, Ear::Left, 2, 5, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.tables.table(c.gapEar).setWord(c.frequency, c.level, kVolumeSilent);
        switch (c.choice) {
        case Choice::Left: rig.procedure.chooseLeftEar(); break;
        case Choice::Right: rig.procedure.chooseRightEar(); break;
        case Choice::Both: rig.procedure.chooseBothEars(); break;
        }
        EXPECT_EQ(rig.procedure.uncalibratedEntries().contains(c.gapEar, c.frequency, c.level), !c.starts);
        EXPECT_EQ(rig.procedure.start(), c.starts ? ThresholdProcedure::StartResult::Started
                                             : ThresholdProcedure::StartResult::Uncalibrated);
        rig.procedure.waitForRunEnd();
        EXPECT_TRUE(rig.procedure.isReady());
        EXPECT_EQ(nothingPlayed(rig.sound), !c.starts);
        EXPECT_EQ((rig.procedure.thresholds() == std::array<int, 20>{}), !c.starts);
    }
}

// A tone file that cannot be read would play silence at every level, and the run would store
// "not heard" at 100 dB: the run does not start over its frequency; an ear choice that leaves the
// frequency out is not held up by it.
TEST(AutomaticTestCalibration, StartRefusesAFrequencyWhoseToneFileCannotBeRead)
{
    QTemporaryDir dir;
    const CalibrationTables tables = identifiableTables();
    VirtualClock clock;
    RecordingSoundOutput sound(&clock);
    RecordingView view;
    // 1000 Hz: the left ear's fourth frequency and the right ear's as well.
    ThresholdProcedure procedure(sound, clock, tables, toneCatalogueLacking(dir.path(), 3, true), view);
    procedure.chooseLeftEar();
    EXPECT_TRUE(procedure.uncalibratedEntries().lacksTone(3));
    EXPECT_EQ(procedure.start(), ThresholdProcedure::StartResult::Uncalibrated);
    EXPECT_TRUE(procedure.isReady());
    EXPECT_TRUE(nothingPlayed(sound));

    ThresholdProcedure whole(sound, clock, tables, testToneCatalogue(), view);
    whole.chooseBothEars();
    EXPECT_TRUE(whole.uncalibratedEntries().isEmpty());
}

// An ear choice during a run that would lead it onto uncalibrated levels ends the run first, as
// "Konec testu" does: the frequency under way stores nothing and the other ear is never played.
TEST_F(AutomaticTestFixture, AnEarChoiceOntoUncalibratedLevelsEndsTheRunBeforeItPresentsThem)
{
    tables.right.setWord(0, 5, kVolumeSilent);
    procedure.chooseLeftEar();
    UncalibratedEntries returned;
    // 40.5 s: the first frequency is stored, the second under way.
    clock.scheduleAt(40500, [&] { returned = procedure.chooseRightEar(); });
    run();

    EXPECT_TRUE(returned.contains(Ear::Right, 0, 5));
    EXPECT_EQ(procedure.threshold(0), 19);
    for (int i = 1; i < 20; ++i)
        EXPECT_EQ(procedure.threshold(i), 0) << i;
    for (const Presentation &p : presentations())
        EXPECT_EQ(p.ear, Ear::Left);
    EXPECT_LT(clock.now(), 42000u);
    EXPECT_EQ(sound.playingTone(), QString());
    EXPECT_EQ(procedure.testIndex(), 10) << "the choice is kept for the next run";
    EXPECT_EQ(procedure.start(), ThresholdProcedure::StartResult::Uncalibrated);
}

// The sound output lost during a run: the run ends as "Konec testu" ends it, and nothing is
// stored of what was presented after the device last played: not the frequency under way, and
// not one whose last step went into a device that had stopped before the loss was found out.
struct OutputLoss
{
    const char *name;
    std::uint32_t stallAtMs;                 // the device stops asking for audio
    std::optional<std::uint32_t> reportAtMs; // the output finds out; never: only the wait's limit does
};

void PrintTo(const OutputLoss &loss, std::ostream *os) { *os << loss.name; }

class AutomaticTestOutputLoss : public ::testing::TestWithParam<OutputLoss>, public Rig
{
};

TEST_P(AutomaticTestOutputLoss, TheRunEndsAndStoresNothingPresentedAfterTheDeviceLastPlayed)
{
    std::array<int, 20> previous{};
    previous.fill(7);
    procedure.setThresholds(previous);
    procedure.chooseLeftEar();
    // Answered at level 4 every time: 17 steps a frequency, so frequency f is stored at 17 (f + 1) s.
    scriptPatient([](int) { return 4; });
    const OutputLoss loss = GetParam();
    clock.scheduleAt(loss.stallAtMs, [this] { device.stall(); });
    if (loss.reportAtMs)
        clock.scheduleAt(*loss.reportAtMs, [this] { device.reportLost(QStringLiteral("test")); });
    run();

    EXPECT_EQ(procedure.thresholds(), (std::array<int, 20>{4, 4, 4, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}));
    for (const Event &e : sound.events())
        EXPECT_FALSE(isPresentation(e) && e.atMs >= loss.stallAtMs) << "a level set at " << e.atMs << " ms";
    EXPECT_TRUE(procedure.isReady());
    EXPECT_EQ(procedure.testIndex(), 0);
    EXPECT_EQ(sound.playingTone(), QString());
    EXPECT_EQ(sound.volume(), kVolumeSilent);
    EXPECT_EQ(device.lossCount(), 1u);
    // The window that asks after the loss learns that this run was ended by it, once.
    EXPECT_TRUE(procedure.endOnOutputLoss());
    EXPECT_FALSE(procedure.endOnOutputLoss());
}

INSTANTIATE_TEST_SUITE_P(
    Loss, AutomaticTestOutputLoss,
    testing::Values(OutputLoss{"midFrequency", 52500, 52600},
                    // The fourth frequency's last step runs from 67 s to 68 s.
                    OutputLoss{"inTheLastStepFoundOutAfterTheStoreWasDue", 67500, 68400},
                    OutputLoss{"inTheLastStepNeverReported", 67500, std::nullopt}),
    [](const testing::TestParamInfo<OutputLoss> &info) { return std::string(info.param.name); });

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
            ThresholdProcedure procedure(sound, clock, tables, testToneCatalogue(), view);
            ASSERT_EQ(procedure.start(), ThresholdProcedure::StartResult::Started);
            std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
            procedure.respond();
        }
        eventsAtDestruction = sound.events().size();
        ASSERT_GE(eventsAtDestruction, 1u);
        EXPECT_EQ(sound.events().back().kind, RecordingSoundOutput::Event::Kind::Stop);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(sound.events().size(), eventsAtDestruction);
    }
}

} // namespace
