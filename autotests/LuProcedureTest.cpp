#include "examinations/LuProcedure.h"

#include "tones/ToneFile.h"
#include "sound/ToneMixer.h"
#include "autotests/ToneFixtures.h"
#include "autotests/support/NothingPlayed.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "autotests/support/RenderedSound.h"
#include "autotests/support/TestTones.h"

#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace {
using Kind = RecordingSoundOutput::Event::Kind;
using Selection = LuProcedure::Selection;

// The test pins the decimal separator; the program takes the system's.
class LocaleScope
{
public:
    explicit LocaleScope(QLocale::Language language) { QLocale::setDefault(QLocale(language)); }
    ~LocaleScope() { QLocale::setDefault(m_previous); }

private:
    QLocale m_previous;
};

// A calibrated word of one ear: the channel value in the ear's half, 0 in the other.
VolumeWord earWord(Ear ear, std::uint16_t value)
{
    return ear == Ear::Left ? makeVolumeWord(value, 0) : makeVolumeWord(0, value);
}

class LuProcedureFixture : public testing::Test
{
protected:
    LuProcedureFixture()
    {
        // Every entry distinct and tagged by ear, so a wrong entry or table shows.
        for (int i = 0; i < kCalibrationEntryCount; ++i) {
            m_tables.left.setEntry(i, earWord(Ear::Left, static_cast<std::uint16_t>(1000 + 100 * i)));
            m_tables.right.setEntry(i, earWord(Ear::Right, static_cast<std::uint16_t>(30000 + 100 * i)));
        }
    }

    // Puts c0 and c1 below and at the base of the selection.
    void setBase(const Selection &s, int c0, int c1)
    {
        const int n = CalibrationTable::entryIndex(s.frequency, s.level());
        m_tables.table(s.ear).setEntry(n - 1, earWord(s.ear, static_cast<std::uint16_t>(c0)));
        m_tables.table(s.ear).setEntry(n, earWord(s.ear, static_cast<std::uint16_t>(c1)));
    }

    QString tonePath(FrequencyIndex f) const { return m_catalogue.toneFilePath(f); }

    LocaleScope m_locale{QLocale::English};
    RecordingSoundOutput m_sound;
    ToneCatalogue m_catalogue = testToneCatalogue();
    CalibrationTables m_tables;
    LuProcedure m_test{m_sound, m_catalogue, m_tables};
};

TEST_F(LuProcedureFixture, StartPlaysTheBaseWordInSilenceFirstAndTheShiftBackAtZero)
{
    const Selection forty{4, Ear::Right, 3}; // "40", "Prave", "1000"
    m_test.moveSlider(-12, forty);
    m_sound.clear();

    ASSERT_TRUE(m_test.start(forty));
    const auto events = m_sound.events();
    // Silence, then the tone, then its word: never a tone at another entry's word.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, Kind::Volume);
    EXPECT_EQ(events[0].word, kVolumeSilent);
    EXPECT_EQ(events[1].kind, Kind::Play);
    EXPECT_EQ(events[1].path, tonePath(3));
    EXPECT_EQ(events[2].kind, Kind::Volume);
    EXPECT_EQ(events[2].word, m_tables.right.entry(71));
    EXPECT_EQ(m_test.volumeWord(), m_tables.right.entry(71));
    // The base is what sounds, so the shift is 0: a result never names a shift the patient
    // did not hear with this tone.
    EXPECT_EQ(m_test.sliderPosition(), 0);
    EXPECT_EQ(m_test.shiftCaption(), QStringLiteral("0 db"));
    EXPECT_EQ(m_test.stop(), std::optional<QString>(QStringLiteral("Prave ucho 0db na 1000 Hz")));
}

// The base and the other end of its step must be calibrated: an unset base plays silence, and a
// step from an unset entry moves the level by some 1.5 dB a position instead of 0.1 dB.
TEST_F(LuProcedureFixture, StartRefusesAnUncalibratedBaseOrStepAndChangesNothing)
{
    struct Case
    {
        const char *name;
        Selection selection;
        LevelIndex gap;
        bool starts;
    };
    const Case cases[] = {
        {"the base", {4, Ear::Left, 3}, 8, false},
        {"the level below", {4, Ear::Right, 3}, 7, false},
        {"the level above is not used", {4, Ear::Left, 3}, 9, true},
        {"base 0: the level above", {0, Ear::Right, 4}, 1, false},
        {"base 0: the base", {0, Ear::Left, 0}, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LuProcedure test(m_sound, m_catalogue, m_tables);
        const auto saved = m_tables.table(c.selection.ear).word(c.selection.frequency, c.gap);
        m_tables.table(c.selection.ear).setWord(c.selection.frequency, c.gap, kVolumeSilent);
        test.moveSlider(-12, c.selection);
        m_sound.clear();
        EXPECT_EQ(LuProcedure::uncalibratedEntries(m_tables, m_catalogue, c.selection).contains(c.selection.ear, c.selection.frequency, c.gap),
                  !c.starts);
        EXPECT_EQ(test.start(c.selection), c.starts);
        EXPECT_EQ(nothingPlayed(m_sound), !c.starts);
        EXPECT_EQ(test.isPlaying(), c.starts);
        EXPECT_EQ(test.sliderPosition(), c.starts ? 0 : -12);
        m_tables.table(c.selection.ear).setWord(c.selection.frequency, c.gap, saved);
    }
}

TEST_F(LuProcedureFixture, SliderShiftsTheEarsChannelByTheTruncatedFiftiethOfTheStepBelow)
{
    struct Case
    {
        Ear ear;
        int c0, c1, position;
        int step, channel;
        const char *caption;
    };
    const Case cases[] = {
        {Ear::Left, 300, 400, 7, 2, 414, "0.7 db"},
        {Ear::Left, 300, 400, -50, 2, 300, "-5 db"},
        {Ear::Left, 300, 400, 50, 2, 500, "5 db"},
        {Ear::Right, 300, 400, 7, 2, 414, "0.7 db"},
        {Ear::Right, 300, 400, -50, 2, 300, "-5 db"},
        {Ear::Right, 300, 400, 50, 2, 500, "5 db"},
        {Ear::Left, 1000, 1149, 50, 2, 1249, "5 db"},  // 149 / 50 truncates to 2
        {Ear::Left, 1149, 1000, 50, -2, 900, "5 db"},  // -149 / 50 truncates toward zero, to -2
        {Ear::Right, 1149, 1000, -1, -2, 1002, "-0.1 db"},
        {Ear::Right, 1000, 1149, 15, 2, 1179, "1.5 db"},
        {Ear::Left, 300, 400, 0, 2, 400, "0 db"},
    };
    for (const Case &c : cases) {
        const Selection s{4, c.ear, 3};
        SCOPED_TRACE(testing::Message() << (c.ear == Ear::Left ? "left" : "right") << " c0 " << c.c0 << " c1 "
                                        << c.c1 << " P " << c.position);
        setBase(s, c.c0, c.c1);
        EXPECT_EQ(LuProcedure::modulationStep(m_tables.table(c.ear), s), c.step);
        m_test.moveSlider(c.position, s);
        // Only the ear's channel carries the level; the other earphone stays silent.
        EXPECT_EQ(m_test.volumeWord(), earWord(c.ear, static_cast<std::uint16_t>(c.channel)));
        EXPECT_EQ(m_sound.volume(), m_test.volumeWord());
        EXPECT_EQ(m_test.shiftCaption(), QString::fromLatin1(c.caption));
    }
}

TEST_F(LuProcedureFixture, BaseZeroStepsByTheLevelAboveWithinItsOwnFrequency)
{
    for (Ear ear : {Ear::Left, Ear::Right}) {
        for (FrequencyIndex f : {0, 4}) { // 125 Hz has no entry below; 1500 Hz has 1000 Hz's 100 dB there
            SCOPED_TRACE(f);
            const Selection s{0, ear, f};
            const int n = CalibrationTable::entryIndex(f, 0);
            m_tables.table(ear).setEntry(n, earWord(ear, 2000));
            m_tables.table(ear).setEntry(n + 1, earWord(ear, 2500));
            if (n > 0)
                m_tables.table(ear).setEntry(n - 1, earWord(ear, 60000));
            EXPECT_EQ(LuProcedure::modulationStep(m_tables.table(ear), s), 10);
            m_test.moveSlider(-50, s);
            EXPECT_EQ(m_test.volumeWord(), earWord(ear, 1500));
            m_test.moveSlider(13, s);
            EXPECT_EQ(m_test.volumeWord(), earWord(ear, 2130));
        }
    }
}

TEST_F(LuProcedureFixture, ChannelValueIsHeldAtItsLimitsAndNeverSpillsIntoTheOtherEar)
{
    struct Case
    {
        Ear ear;
        int c0, c1, position, channel;
    };
    const Case cases[] = {
        {Ear::Left, 60000, 65500, 50, 0xFFFF},  // 65500 + 50 x 110 would carry into the right ear
        {Ear::Right, 60000, 65500, 50, 0xFFFF}, // ... or out of the word altogether
        {Ear::Left, 5000, 100, 50, 0},          // a falling table: 100 - 50 x 98 would wrap to loud
        {Ear::Right, 5000, 100, 50, 0},
        {Ear::Left, 60000, 65500, -1, 65390},     // inside the range nothing is held
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.c1 << " P " << c.position);
        const Selection s{6, c.ear, 8};
        setBase(s, c.c0, c.c1);
        m_test.moveSlider(c.position, s);
        EXPECT_EQ(m_test.volumeWord(), earWord(c.ear, static_cast<std::uint16_t>(c.channel)));
    }
}

TEST_F(LuProcedureFixture, StopWritesTheShiftInForceAndLeavesTheDeviceSilentAtFullVolume)
{
    const Selection defaults{};
    m_test.start(defaults);
    EXPECT_EQ(RenderedSound::loudStarts(m_sound.events()), std::vector<std::string>{});
    const std::size_t stopAt = m_sound.events().size();
    EXPECT_EQ(m_test.stop(), std::optional<QString>(QStringLiteral("Leve ucho 0db na 125 Hz")));
    EXPECT_TRUE(m_sound.playingTone().isEmpty());
    EXPECT_TRUE(m_sound.fallsSilentFrom(stopAt));
    EXPECT_EQ(m_sound.volume(), kVolumeFull);
    EXPECT_FALSE(m_test.isPlaying());

    // Under a Czech locale the number takes a decimal comma.
    const LocaleScope czech(QLocale::Czech);
    const Selection s{10, Ear::Right, 9};
    m_test.start(s);
    m_test.moveSlider(-12, s);
    EXPECT_EQ(m_test.shiftCaption(), QStringLiteral("-1,2 db"));
    EXPECT_EQ(m_test.stop(), std::optional<QString>(QStringLiteral("Prave ucho -1,2db na 8000 Hz")));
}

TEST_F(LuProcedureFixture, ListsChangedDuringATonePlayNeitherRetuneItNorRenameTheResult)
{
    const Selection started{2, Ear::Left, 3};
    const Selection changed{10, Ear::Right, 9}; // 100 dB in the other ear, chosen for the next run
    m_test.start(started);
    m_test.moveSlider(5, changed);
    EXPECT_EQ(m_sound.volume(), LuProcedure::shiftedWord(m_tables.left, started, 5));
    EXPECT_EQ(rightChannel(m_sound.volume()), 0);
    EXPECT_EQ(m_test.stop(), std::optional<QString>(QStringLiteral("Leve ucho 0.5db na 1000 Hz")));

    // With no tone the slider follows the lists, and the device takes the word all the same; but
    // "Zastavit" reports nothing: no tone was heard at that shift.
    m_test.moveSlider(6, changed);
    EXPECT_EQ(m_sound.volume(), LuProcedure::shiftedWord(m_tables.right, changed, 6));
    const std::size_t stopAt = m_sound.events().size();
    EXPECT_EQ(m_test.stop(), std::nullopt);
    EXPECT_TRUE(m_sound.fallsSilentFrom(stopAt));
    EXPECT_EQ(m_sound.volume(), kVolumeFull);
}

// A result names a shift heard with a tone of this record: none without a tone in force, after the
// close box, after a new record, or when the output was lost since the tone started. Each way
// still leaves the earphones silent at full volume.
TEST(LuStop, ReportsOnlyAToneThatPlayedOnSinceItsStart)
{
    struct Case
    {
        const char *name;
        std::function<void(LuProcedure &, SoundOutput &)> before;
        bool reports;
    };
    const Selection s{4, Ear::Right, 3};
    const Case cases[] = {
        {"tone in force", [s](LuProcedure &lu, SoundOutput &) { lu.start(s); }, true},
        {"never started", [](LuProcedure &, SoundOutput &) {}, false},
        {"close box", [s](LuProcedure &lu, SoundOutput &) { lu.start(s); lu.moveSlider(7, s); lu.abandon(); }, false},
        {"new record",
         [s](LuProcedure &lu, SoundOutput &) {
             lu.start(s);
             lu.moveSlider(7, s);
             lu.startNewRecord();
             EXPECT_EQ(lu.sliderPosition(), 0);
         },
         false},
        {"output lost since the start",
         [s](LuProcedure &lu, SoundOutput &sound) {
             lu.start(s);
             sound.reportLost(QStringLiteral("zařízení odpojeno"));
             sound.reportPlaying(QStringLiteral("jiné zařízení"));
         },
         false},
    };
    CalibrationTables tables;
    for (int i = 0; i < kCalibrationEntryCount; ++i) {
        tables.left.setEntry(i, earWord(Ear::Left, static_cast<std::uint16_t>(1000 + 100 * i)));
        tables.right.setEntry(i, earWord(Ear::Right, static_cast<std::uint16_t>(30000 + 100 * i)));
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSoundOutput sound;
        LuProcedure lu(sound, testToneCatalogue(), tables);
        c.before(lu, sound);
        const std::size_t stopAt = sound.events().size();
        EXPECT_EQ(lu.stop().has_value(), c.reports);
        EXPECT_TRUE(sound.fallsSilentFrom(stopAt));
        EXPECT_EQ(sound.volume(), kVolumeFull);
        EXPECT_FALSE(lu.isPlaying());
    }
}

TEST_F(LuProcedureFixture, CloseBoxAndTheEndOfTheProgramLeaveTheEarphonesSilent)
{
    m_test.start({});
    std::size_t leftAt = m_sound.events().size();
    m_test.abandon();
    EXPECT_TRUE(m_sound.playingTone().isEmpty());
    EXPECT_TRUE(m_sound.fallsSilentFrom(leftAt));
    EXPECT_FALSE(m_test.isPlaying());

    {
        LuProcedure second(m_sound, m_catalogue, m_tables);
        second.start({3, Ear::Right, 2});
        EXPECT_FALSE(m_sound.playingTone().isEmpty());
        leftAt = m_sound.events().size();
    }
    EXPECT_TRUE(m_sound.playingTone().isEmpty());
    EXPECT_TRUE(m_sound.fallsSilentFrom(leftAt));
}

// Plays through the real mixer, offline.
class MixerSoundOutput final : public SoundOutput
{
public:
    explicit MixerSoundOutput(ToneMixer &mixer) : m_mixer(mixer) {}
    void playLooped(const QString &path) override { m_mixer.play(ToneFile::decode(path, m_mixer.sampleRate())); }
    void stop() override { m_mixer.stop(); }
    void setVolume(VolumeWord word) override { m_mixer.setVolume(word); }

private:
    ToneMixer &m_mixer;
};

TEST(LuProcedureThroughTheMixer, EachSliderPositionIsATenthOfADecibel)
{
    using namespace ToneFixtures;
    constexpr double kRate = 48000.0;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(writeSineFile(dir.filePath(QStringLiteral("1000.wav")), 48000, {1000.0, 1000.0}, 1.0));

    // Neighbouring entries 5 dB apart under the gain law (65535 / 24 values per 5 dB).
    const auto fiveDb = static_cast<int>(std::lround(5.0 / 120.0 * 65535.0));
    for (Ear ear : {Ear::Left, Ear::Right}) {
        SCOPED_TRACE(ear == Ear::Left ? "left" : "right");
        const Selection s{5, ear, 3};
        CalibrationTables tables;
        tables.table(ear).setWord(3, 9, earWord(ear, 40000));
        tables.table(ear).setWord(3, 10, earWord(ear, static_cast<std::uint16_t>(40000 + fiveDb)));

        ToneMixer mixer(kRate);
        MixerSoundOutput sound(mixer);
        LuProcedure test(sound, ToneCatalogue(dir.path()), tables);
        ASSERT_TRUE(test.start(s));

        const int loud = ear == Ear::Left ? 0 : 1;
        const std::size_t settle = 2 * mixer.rampFrames() + 96;
        const std::size_t measured = 4800; // 100 whole periods of the tone
        std::vector<float> out(2 * (settle + measured));
        double previousDb = 0.0;
        for (int position = LuProcedure::kSliderMinimum; position <= LuProcedure::kSliderMaximum; ++position) {
            test.moveSlider(position, s);
            mixer.render(out.data(), settle + measured);
            EXPECT_EQ(rms(channel(out, 1 - loud, settle)), 0.0);
            const double levelDb = decibels(rms(channel(out, loud, settle)));
            if (position > LuProcedure::kSliderMinimum) {
                EXPECT_NEAR(levelDb - previousDb, 0.1, 0.005) << "at position " << position;
            }
            previousDb = levelDb;
        }
    }
}

} // namespace
