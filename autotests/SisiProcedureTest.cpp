#include "examinations/SisiProcedure.h"

#include "autotests/support/NothingPlayed.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "autotests/support/RenderedSound.h"
#include "autotests/support/StallingSoundOutput.h"
#include "autotests/support/SteppedClock.h"
#include "autotests/support/VirtualClock.h"
#include "autotests/support/TestTones.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

namespace {

using Event = RecordingSoundOutput::Event;

// 1 + R mod 2500 for the first ten values R of the classic generator seeded with 1
// (16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419, 16212, 4086).
constexpr std::array<std::uint32_t, 10> kPauses{1839, 759, 114, 16, 1052, 628, 511, 2420, 1213, 1587};

// Entry (f, l) is 10000 + 2500 f + 5 l² in the ear's channel: every word names its frequency and
// level, and the step from level l to l + 1 is 5 (2l + 1), so an increment of 2l + 1 names the
// pair of levels it was taken from.
std::uint16_t entryValue(int f, int l)
{
    return static_cast<std::uint16_t>(10000 + 2500 * f + 5 * l * l);
}

CalibrationTables identifiableTables()
{
    CalibrationTables tables;
    for (int f = 0; f < kFrequencyCount; ++f)
        for (int l = 0; l < kLevelCount; ++l) {
            tables.left.setWord(f, l, makeVolumeWord(entryValue(f, l), 0));
            tables.right.setWord(f, l, makeVolumeWord(0, entryValue(f, l)));
        }
    return tables;
}

// Everything a run does, in order and with its virtual time: the device calls and what it shows.
class Timeline final : public SisiView
{
public:
    explicit Timeline(Clock &clock) : m_clock(clock) {}

    void showIntensity(const QString &text) override { add(QStringLiteral("label ") + text); }
    void showProgress(int position) override { add(QStringLiteral("progress %1").arg(position)); }
    void showResult(const QString &text) override
    {
        add(QStringLiteral("result ") + text);
        std::lock_guard lock(m_mutex);
        m_results.push_back(text);
    }
    void device(const Event &event)
    {
        switch (event.kind) {
        case Event::Kind::Play: add(QStringLiteral("play ") + event.path); break;
        case Event::Kind::Stop: add(QStringLiteral("stop")); break;
        case Event::Kind::Volume: add(QStringLiteral("vol %1").arg(event.word)); break;
        }
    }

    std::vector<QString> entries()
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    std::vector<QString> results()
    {
        std::lock_guard lock(m_mutex);
        return m_results;
    }

private:
    void add(const QString &what)
    {
        const std::uint32_t now = m_clock.tickMs();
        std::lock_guard lock(m_mutex);
        m_entries.push_back(QStringLiteral("%1 %2").arg(now).arg(what));
    }

    Clock &m_clock;
    std::mutex m_mutex;
    std::vector<QString> m_entries;
    std::vector<QString> m_results;
};

// The virtual clock's ticks moved on by an offset: a run then straddles the wrap of the 32-bit tick
// while the virtual clock keeps scheduling in its own, unwrapped time.
class ShiftedClock final : public Clock
{
public:
    ShiftedClock(VirtualClock &clock, std::uint32_t offset) : m_clock(clock), m_offset(offset) {}
    std::uint32_t tickMs() override { return m_clock.tickMs() + m_offset; }
    bool waitMs(std::uint32_t milliseconds, std::stop_token stop) override { return m_clock.waitMs(milliseconds, stop); }

private:
    VirtualClock &m_clock;
    std::uint32_t m_offset;
};

// An engine with identifiable tables on a recording device that can stop playing on command, on
// the given clock.
struct Rig
{
    explicit Rig(Clock &c)
        : clock(c), device(&c), timeline(c), test(std::make_unique<SisiProcedure>(device, c, tables, catalogue, timeline))
    {
        sound.setListener([this](const Event &event) {
            timeline.device(event);
            if (onDevice)
                onDevice(event);
        });
    }

    void choose(int levelRow, int earRow, int frequencyRow)
    {
        test->setLevelRow(levelRow);
        test->setEarRow(earRow);
        test->setFrequencyRow(frequencyRow);
    }

    Clock &clock;
    CalibrationTables tables = identifiableTables();
    ToneCatalogue catalogue = testToneCatalogue();
    StallingSoundOutput device;
    RecordingSoundOutput &sound = device.recording();
    Timeline timeline;
    std::function<void(const Event &)> onDevice; // on the worker thread
    std::unique_ptr<SisiProcedure> test;
};

// A patient who presses at the given times after the start of each rise (rise k: presses[k]).
struct ScriptedPatient
{
    ScriptedPatient(Rig &rig, VirtualClock &clock, VolumeWord raised, std::vector<std::vector<std::uint32_t>> presses)
        : m_presses(std::move(presses))
    {
        rig.onDevice = [this, &rig, &clock, raised](const Event &event) {
            if (event.kind != Event::Kind::Volume || event.word != raised)
                return;
            if (m_rise < m_presses.size())
                for (std::uint32_t after : m_presses[m_rise])
                    clock.scheduleAfter(after, [this, &rig] { responses.push_back(rig.test->respond()); });
            ++m_rise;
        };
    }
    void nextRun() { m_rise = 0; }

    std::vector<SisiProcedure::Response> responses;

private:
    std::vector<std::vector<std::uint32_t>> m_presses;
    std::size_t m_rise = 0;
};

std::vector<std::vector<std::uint32_t>> pressesAfterFirst(int rises, std::vector<std::uint32_t> after)
{
    std::vector<std::vector<std::uint32_t>> presses(SisiProcedure::kPresentationCount);
    for (int k = 0; k < rises; ++k)
        presses[static_cast<std::size_t>(k)] = after;
    return presses;
}

void runToEnd(Rig &rig)
{
    ASSERT_TRUE(rig.test->start());
    rig.test->waitForRunEnd();
    EXPECT_FALSE(rig.test->isRunning());
}

TEST(SisiIncrement, FifthOfTheStepTruncatedTowardZeroAndTheRightEarInWholeHighWordUnits)
{
    struct Case
    {
        Ear ear;
        VolumeWord base;
        VolumeWord above;
        std::int32_t increment;
    };
    const Case cases[] = {
        {Ear::Left, 30000, 40000, 2000},
        {Ear::Left, 30000, 30004, 0},
        {Ear::Left, 40000, 30000, -2000},  // U below B: the wrapped difference read as signed
        {Ear::Left, 30000, 29996, 0},      // -4 / 5 truncates to 0, not down to -1
        {Ear::Right, 30000u << 16, 40000u << 16, 2000 * 65536},
        {Ear::Right, 40000u << 16, 30000u << 16, -2000 * 65536},
        {Ear::Right, 30000u << 16, 30001u << 16, 0},  // a fifth of one high-word unit must not leak into the left channel
        {Ear::Right, 7u << 16, 0, -65536},             // -1.4 units truncate to -1
        // Levels more than half the channel apart: a silent level below a loud one still rises by
        // a fifth of the step, not to near full scale as a wrapped 32-bit difference would.
        {Ear::Right, 0, 40000u << 16, 8000 * 65536},
        {Ear::Right, 60000u << 16, 10000u << 16, -10000 * 65536},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.ear == Ear::Left ? "left " : "right ") << c.base << " -> " << c.above);
        const std::int32_t increment = SisiProcedure::incrementFor(c.ear, c.base, c.above);
        EXPECT_EQ(increment, c.increment);
        // The rise stays in the chosen ear's channel.
        const VolumeWord raised = c.base + static_cast<VolumeWord>(increment);
        if (c.ear == Ear::Right) {
            EXPECT_EQ(leftChannel(raised), 0);
        }
    }
}

TEST(SisiIncrement, BaseAndIncrementComeFromTheChosenEarFrequencyAndLevels)
{
    const CalibrationTables tables = identifiableTables();
    struct Case
    {
        int levelRow, earRow, frequency;
        VolumeWord base;
        std::int32_t increment;
    };
    const Case cases[] = {
        {5, 0, 3, 18000, 21},                      // "50": levels 10 and 11
        {0, 0, 0, 10000, 1},                       // "0": levels 0 and 1
        {3, 1, 1, 12680u << 16, 13 << 16},         // right table, levels 6 and 7
        {10, 0, 9, 34500, 39},                     // "100": B at level 20, the step from 19 to 20
        {10, 1, 9, 34500u << 16, 39 << 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.levelRow << " ear " << c.earRow << " f " << c.frequency);
        const SisiProcedure::Words words = SisiProcedure::wordsFor(tables, c.levelRow, c.earRow, c.frequency);
        EXPECT_EQ(words.base, c.base);
        EXPECT_EQ(words.increment, c.increment);
    }
}

// The rise at "100" is a fifth of the step from 95 dB: with the 100 dB entry near the channel's
// top, base + increment would run past the ear's 16 bits. It is held at the top of its own
// channel, never wrapping to near silence or carrying into the other ear.
TEST(SisiIncrement, ARiseIsHeldWithinTheEarsOwnChannel)
{
    constexpr std::uint16_t kFiveDb = 2731; // 5 dB under the gain law
    struct Case
    {
        const char *name;
        Ear ear;
        std::uint16_t at95, at100;
        std::uint16_t raised;
    };
    const Case cases[] = {
        {"left, 0xFFFD", Ear::Left, 0xFFFD - kFiveDb, 0xFFFD, 0xFFFF},
        {"right, 0xFFFD", Ear::Right, 0xFFFD - kFiveDb, 0xFFFD, 0xFFFF},
        {"left, room for the whole rise", Ear::Left, 60000 - kFiveDb, 60000, 60000 + 546},
        {"right, room for the whole rise", Ear::Right, 60000 - kFiveDb, 60000, 60000 + 546},
        // A falling top step whose fifth is larger than the 100 dB value itself.
        {"left, falling below silence", Ear::Left, 60000, 100, 0},
        {"right, falling below silence", Ear::Right, 60000, 100, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationTables tables = identifiableTables();
        const auto word = [&c](std::uint16_t value) {
            return c.ear == Ear::Left ? makeVolumeWord(value, 0) : makeVolumeWord(0, value);
        };
        tables.table(c.ear).setWord(9, 19, word(c.at95));
        tables.table(c.ear).setWord(9, 20, word(c.at100));
        const SisiProcedure::Words words = SisiProcedure::wordsFor(tables, 10, c.ear == Ear::Left ? 0 : 1, 9);
        EXPECT_EQ(words.base, word(c.at100));
        EXPECT_EQ(words.raised, word(c.raised));
    }
}

// The base and the two entries of the step must all be calibrated: silence would be scored as
// rises not heard, and a step from an unset entry is far off its fifth.
TEST(SisiRun, StartRefusesUncalibratedEntriesOfTheBaseOrItsStep)
{
    struct Case
    {
        const char *name;
        int levelRow, earRow;
        LevelIndex gap;
        bool starts;
    };
    const Case cases[] = {
        {"the base", 4, 0, 8, false},
        {"the level above", 4, 1, 9, false},
        {"the level below is not used", 4, 0, 7, true},
        {"at 100 dB, the level below", 10, 1, 19, false},
        {"at 100 dB, the base", 10, 0, 20, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        Rig rig(clock);
        const Ear ear = c.earRow == 0 ? Ear::Left : Ear::Right;
        rig.tables.table(ear).setWord(3, c.gap, kVolumeSilent);
        rig.choose(c.levelRow, c.earRow, 3);
        EXPECT_EQ(rig.test->uncalibratedEntries().contains(ear, 3, c.gap), !c.starts);
        EXPECT_EQ(rig.test->start(), c.starts);
        rig.test->waitForRunEnd();
        EXPECT_EQ(nothingPlayed(rig.sound), !c.starts);
        EXPECT_EQ(rig.timeline.results().size(), c.starts ? 1u : 0u);
    }
}

TEST(SisiRun, PlaysTheExactSequenceOfWordsWaitsAndLabels)
{
    VirtualClock clock;
    Rig rig(clock);
    rig.choose(5, 0, 3); // "50", "Leve", "1000"
    runToEnd(rig);

    // Silence, the tone, then its level; ten presentations; the last rise's answer window; the score.
    std::vector<QString> expected{QStringLiteral("0 vol 0"), QStringLiteral("0 label 18000"),
                                  QStringLiteral("0 play ") + rig.catalogue.toneFilePath(3)};
    std::uint32_t t = 0;
    const auto at = [&t](const QString &what) { return QStringLiteral("%1 %2").arg(t).arg(what); };
    for (int k = 0; k < 10; ++k) {
        expected.push_back(at(QStringLiteral("vol 18000")));
        t += 2500;
        expected.push_back(at(QStringLiteral("progress %1").arg(k)));
        t += kPauses[static_cast<std::size_t>(k)];
        expected.push_back(at(QStringLiteral("label 18000")));
        expected.push_back(at(QStringLiteral("vol 18021")));
        t += 200;
        expected.push_back(at(QStringLiteral("label 00")));
    }
    expected.push_back(at(QStringLiteral("vol 18000")));
    t += 500;
    expected.push_back(at(QStringLiteral("progress 10")));
    expected.push_back(at(QStringLiteral("result 0% na 1000 Hz")));
    expected.push_back(at(QStringLiteral("stop")));

    EXPECT_EQ(rig.timeline.entries(), expected);
}

TEST(SisiRun, ScoreIsTenPercentPerRiseAnsweredWithinSevenHundredMilliseconds)
{
    struct Case
    {
        const char *name;
        std::vector<std::vector<std::uint32_t>> presses;
        const char *result;
        std::uint32_t tickOffset = 0;
    };
    const Case cases[] = {
        {"every rise at 300 ms", pressesAfterFirst(10, {300}), "100% na 125 Hz"},
        {"five rises", pressesAfterFirst(5, {300}), "50% na 125 Hz"},
        {"none", {}, "0% na 125 Hz"},
        // The last rise's 699 ms press comes after its 200 ms: it still counts.
        {"every rise at 699 ms", pressesAfterFirst(10, {699}), "100% na 125 Hz"},
        {"every rise at 700 ms", pressesAfterFirst(10, {700}), "0% na 125 Hz"},
        {"two presses after every rise", pressesAfterFirst(10, {100, 400}), "100% na 125 Hz"},
        // The second rise (at 7798 ms) starts 100 ms before the 32-bit tick wraps; its answer comes after.
        {"across the tick wrap", pressesAfterFirst(10, {300}), "100% na 125 Hz", 0u - 7898u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        ShiftedClock ticks(clock, c.tickOffset);
        Rig rig(ticks);
        rig.choose(5, 0, 0);
        ScriptedPatient patient(rig, clock, 10521, c.presses);
        runToEnd(rig);

        EXPECT_EQ(rig.timeline.results(), std::vector<QString>{QString::fromUtf8(c.result)});
        // Every press is measured from the start of its rise.
        std::vector<std::uint32_t> expectedReactions;
        for (const auto &afterRise : c.presses)
            expectedReactions.insert(expectedReactions.end(), afterRise.begin(), afterRise.end());
        std::vector<std::uint32_t> reactions;
        for (const SisiProcedure::Response &r : patient.responses)
            reactions.push_back(r.reactionMs);
        EXPECT_EQ(reactions, expectedReactions);
        if (!patient.responses.empty()) {
            EXPECT_EQ(patient.responses.back().count * 10,
                      QString::fromUtf8(c.result).section(QLatin1Char('%'), 0, 0).toInt());
        }
    }
}

TEST(SisiRun, SecondRunWaitsTheSamePausesAndCountsAfresh)
{
    VirtualClock clock;
    Rig rig(clock);
    rig.choose(5, 0, 0);
    ScriptedPatient patient(rig, clock, 10521, pressesAfterFirst(5, {300}));

    std::vector<std::uint32_t> riseTimes[2];
    for (auto &times : riseTimes) {
        const std::uint32_t runStart = clock.now();
        const std::size_t from = rig.sound.events().size();
        patient.nextRun();
        runToEnd(rig);
        const auto events = rig.sound.events();
        for (std::size_t i = from; i < events.size(); ++i)
            if (events[i].kind == Event::Kind::Volume && events[i].word == 10521)
                times.push_back(events[i].atMs - runStart);
    }
    EXPECT_EQ(riseTimes[0].size(), 10u);
    EXPECT_EQ(riseTimes[0], riseTimes[1]);
    EXPECT_EQ(rig.timeline.results(), (std::vector<QString>{QStringLiteral("50% na 125 Hz"), QStringLiteral("50% na 125 Hz")}));
}

TEST(SisiRun, DuringARunListChangesReachNothingOfItAndSpustitIsIgnored)
{
    VirtualClock clock;
    Rig rig(clock);
    rig.choose(5, 0, 0);
    bool startedAgain = true;
    clock.scheduleAt(3000, [&] {
        startedAgain = rig.test->start();
        rig.choose(10, 1, 5); // "100", "Prave", "2000"
    });
    runToEnd(rig);

    EXPECT_FALSE(startedAgain);
    int plays = 0;
    for (const Event &e : rig.sound.events()) {
        if (e.kind == Event::Kind::Play) {
            ++plays;
            EXPECT_EQ(e.path, rig.catalogue.toneFilePath(0));
        } else if (e.kind == Event::Kind::Volume) {
            EXPECT_TRUE(e.word == 0 || e.word == 10500 || e.word == 10521) << e.word;
        }
    }
    EXPECT_EQ(plays, 1);
    // The result names the frequency played, not the one the list shows when the run ends.
    EXPECT_EQ(rig.timeline.results(), std::vector<QString>{QStringLiteral("0% na 125 Hz")});
}

TEST(SisiRun, StartRefusesAListWithoutOneOfItsRows)
{
    VirtualClock clock;
    Rig rig(clock);
    for (const auto &[level, ear, frequency] : {std::tuple{-1, 0, 0}, std::tuple{11, 0, 0}, std::tuple{0, -1, 0},
                                                std::tuple{0, 2, 0}, std::tuple{0, 0, -1}, std::tuple{0, 0, 10}}) {
        rig.choose(level, ear, frequency);
        EXPECT_FALSE(rig.test->start()) << level << " " << ear << " " << frequency;
    }
    EXPECT_FALSE(rig.test->isRunning());
    EXPECT_TRUE(rig.sound.events().empty());
}

TEST(SisiResponse, PressBeforeAnyRiseIsMeasuredFromTickZeroAndNotCounted)
{
    VirtualClock clock;
    clock.advance(150);
    Rig rig(clock);
    const SisiProcedure::Response response = rig.test->respond();
    EXPECT_EQ(response.reactionMs, 150u);
    EXPECT_EQ(response.count, 0);
}

// The sound output lost during a run: no result is written, however many rises were answered, and
// the tone ends with the run. Also when the device stopped in the last rise's answer window and
// the loss is found out only after the run's end, when the result would be written.
TEST(SisiOutputLoss, ARunWhoseDeviceStoppedWritesNoResult)
{
    struct Case
    {
        const char *name;
        std::uint32_t stallAtMs;
        std::uint32_t reportAtMs;
    };
    // Ten rises of 2500 ms, the pauses and 200 ms: the last begins at 36939 ms, its answer window
    // ends the run at 37639 ms.
    const Case cases[] = {{"mid-run", 10000, 10100}, {"in the last answer window", 37300, 37900}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        Rig rig(clock);
        rig.choose(5, 0, 0);
        ScriptedPatient patient(rig, clock, 10521, pressesAfterFirst(10, {300}));
        clock.scheduleAt(c.stallAtMs, [&rig] { rig.device.stall(); });
        clock.scheduleAt(c.reportAtMs, [&rig] { rig.device.reportLost(QStringLiteral("test")); });
        runToEnd(rig);

        EXPECT_TRUE(rig.timeline.results().empty());
        for (const Event &e : rig.sound.events())
            EXPECT_FALSE(e.kind == Event::Kind::Volume && e.word != kVolumeSilent && e.atMs >= c.reportAtMs)
                << "a level set at " << e.atMs << " ms";
        EXPECT_EQ(rig.sound.playingTone(), QString());
        EXPECT_TRUE(rig.test->endOnOutputLoss());
        EXPECT_FALSE(rig.test->endOnOutputLoss());
    }
}

TEST(SisiEnd, KonecDuringARunStopsTheToneAndNothingOfTheRunFollows)
{
    SteppedClock clock;
    Rig rig(clock);
    rig.choose(5, 0, 0);
    ASSERT_TRUE(rig.test->start());
    ASSERT_TRUE(clock.finishWaits(3)); // the steady part, the pause, the first rise
    ASSERT_EQ(clock.nextWait(), std::optional<std::uint32_t>(2500));
    const std::size_t before = rig.timeline.entries().size();
    const std::size_t callsBefore = rig.sound.events().size();
    EXPECT_EQ(RenderedSound::loudStarts(rig.sound.events()), std::vector<std::string>{});

    rig.test->end();
    EXPECT_TRUE(rig.sound.fallsSilentFrom(callsBefore));

    EXPECT_FALSE(rig.test->isRunning());
    const auto entries = rig.timeline.entries();
    const std::uint32_t t = 2500 + kPauses[0] + 200;
    // Stopped first: full volume with the tone still on would be a full-scale burst.
    EXPECT_EQ(std::vector<QString>(entries.begin() + static_cast<std::ptrdiff_t>(before), entries.end()),
              (std::vector<QString>{QStringLiteral("%1 stop").arg(t), QStringLiteral("%1 vol 4294967295").arg(t)}));
    EXPECT_TRUE(rig.timeline.results().empty());
}

TEST(SisiEnd, EndOfTheProgramDuringARunLeavesTheEarphonesSilentWithoutAResult)
{
    SteppedClock clock;
    Rig rig(clock);
    rig.choose(5, 0, 0);
    ASSERT_TRUE(rig.test->start());
    ASSERT_TRUE(clock.finishWaits(1));
    ASSERT_TRUE(clock.nextWait());
    const std::size_t callsBefore = rig.sound.events().size();

    rig.test.reset();

    EXPECT_EQ(rig.sound.playingTone(), QString());
    EXPECT_TRUE(rig.sound.fallsSilentFrom(callsBefore));
    EXPECT_EQ(rig.sound.events().back().kind, Event::Kind::Stop);
    EXPECT_TRUE(rig.timeline.results().empty());
}

} // namespace
