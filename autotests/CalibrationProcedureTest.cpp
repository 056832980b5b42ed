#include "calibration/CalibrationProcedure.h"
#include "outputchain/OutputChain.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "autotests/support/ScriptedMixer.h"
#include "autotests/support/TestTones.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <utility>

namespace {
using Kind = RecordingSoundOutput::Event::Kind;

constexpr int kMin = CalibrationProcedure::kSliderMinimum;
constexpr int kMax = CalibrationProcedure::kSliderMaximum;

struct Entry
{
    Ear ear;
    FrequencyIndex frequency;
    LevelIndex level;
};

int ordinal(const Entry &e)
{
    return (e.ear == Ear::Right ? kCalibrationEntryCount : 0) + CalibrationTable::entryIndex(e.frequency, e.level);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

class CalibrationProcedureTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Stores until the given entry is current, each entry at its own slider position so that a
    // wrong order or a skipped entry shows in the tables.
    void storeUntil(const Entry &target)
    {
        m_procedure.start();
        while (ordinal({m_procedure.ear(), m_procedure.frequency(), m_procedure.level()}) < ordinal(target)) {
            m_procedure.moveTrackBar(positionFor(currentOrdinal()));
            m_procedure.store();
        }
    }
    int currentOrdinal() const
    {
        return ordinal({m_procedure.ear(), m_procedure.frequency(), m_procedure.level()});
    }
    static int positionFor(int ordinalNumber) { return kMin + 1 + ordinalNumber; }

    // The device was given `word`, then a tone started (the tone of `path`, when given): the
    // order that keeps a tone from opening at a level meant for something else.
    static void expectVolumeThenTone(const std::vector<RecordingSoundOutput::Event> &events, VolumeWord word,
                                     const QString &path = {})
    {
        EXPECT_EQ(events[0].kind, Kind::Volume);
        EXPECT_EQ(events[0].word, word);
        EXPECT_EQ(events[1].kind, Kind::Play);
        if (!path.isEmpty()) {
            EXPECT_EQ(events[1].path, path);
        }
    }

    QString tonePath(FrequencyIndex f) const { return m_catalogue.toneFilePath(f); }
    QString leftPath() const { return QDir(m_dir.path()).filePath(QStringLiteral("HlasitostLeve2.dat")); }
    QString rightPath() const { return QDir(m_dir.path()).filePath(QStringLiteral("HlasitostPrave2.dat")); }

    QTemporaryDir m_dir;
    RecordingSoundOutput m_sound;
    ToneCatalogue m_catalogue = testToneCatalogue();
    CalibrationProcedure m_procedure{m_sound, m_catalogue, m_dir.path()};
};

TEST_F(CalibrationProcedureTest, SliderEndsGiveSilenceAndFFFDInTheCurrentEarOnly)
{
    // Left ear: the first entry.
    m_procedure.start();
    m_procedure.moveTrackBar(kMax);
    EXPECT_EQ(m_procedure.volumeWord(), 0x0000FFFDu);
    EXPECT_EQ(m_sound.volume(), 0x0000FFFDu);
    m_procedure.moveTrackBar(kMin);
    EXPECT_EQ(m_sound.volume(), 0u);
    m_procedure.moveTrackBar(0);
    EXPECT_EQ(m_sound.volume(), 32766u);

    // Right ear: the first right entry.
    storeUntil({Ear::Right, 0, 0});
    m_procedure.moveTrackBar(kMax);
    EXPECT_EQ(m_procedure.volumeWord(), 0xFFFD0000u);
    EXPECT_EQ(m_sound.volume(), 0xFFFD0000u);
    m_procedure.moveTrackBar(0);
    EXPECT_EQ(m_sound.volume(), 32766u << 16);
    m_procedure.moveTrackBar(kMin);
    EXPECT_EQ(m_sound.volume(), 0u);
}

TEST_F(CalibrationProcedureTest, UpDownWrapsAtBothEndsAndDrivesTrackBarAndDevice)
{
    m_procedure.start();
    m_procedure.stepUpDown(-1); // below the minimum: to the loudest setting
    EXPECT_EQ(m_procedure.upDownPosition(), kMax);
    EXPECT_EQ(m_procedure.trackBarPosition(), kMax);
    EXPECT_EQ(m_sound.volume(), 0xFFFDu);

    m_procedure.stepUpDown(+1); // above the maximum: back to silence
    EXPECT_EQ(m_procedure.upDownPosition(), kMin);
    EXPECT_EQ(m_procedure.trackBarPosition(), kMin);
    EXPECT_EQ(m_sound.volume(), 0u);

    m_procedure.stepUpDown(+1);
    EXPECT_EQ(m_procedure.trackBarPosition(), kMin + 1);
    EXPECT_EQ(m_sound.volume(), 1u);
}

TEST_F(CalibrationProcedureTest, DesignRangesHoldUntilTheFirstStart)
{
    EXPECT_EQ(m_procedure.trackBarMinimum(), 0);
    EXPECT_EQ(m_procedure.trackBarMaximum(), 10);
    EXPECT_EQ(m_procedure.tickInterval(), 1);
    EXPECT_EQ(m_procedure.upDownMaximum(), 100);

    // The same handlers apply: the track bar clamps to 0..10, the up-down wraps at 0 and 100
    // and pulls the track bar along, which in turn sets the up-down to the track bar's position.
    m_procedure.moveTrackBar(50);
    EXPECT_EQ(m_procedure.trackBarPosition(), 10);
    EXPECT_EQ(m_sound.volume(), 32776u);
    m_procedure.stepUpDown(+1); // up-down 11, the track bar cannot follow
    EXPECT_EQ(m_procedure.trackBarPosition(), 10);
    EXPECT_EQ(m_sound.volume(), 32777u);
    m_procedure.moveTrackBar(0);
    m_procedure.stepUpDown(-1); // 0 wraps to 100; the track bar stops at 10
    EXPECT_EQ(m_procedure.trackBarPosition(), 10);
    EXPECT_EQ(m_procedure.upDownPosition(), 10);
    EXPECT_EQ(m_sound.volume(), 32776u);

    // A new frequency starts its tone from silence, but only "Spust kalibraci" changes the ranges.
    for (int i = 0; i < kLevelCount; ++i)
        m_procedure.store();
    ASSERT_EQ(m_procedure.frequency(), 1);
    EXPECT_FALSE(m_procedure.hasStarted());
    EXPECT_EQ(m_procedure.trackBarMinimum(), 0);
    EXPECT_EQ(m_procedure.trackBarMaximum(), 10);
    EXPECT_EQ(m_procedure.upDownMaximum(), 100);
    EXPECT_EQ(m_procedure.trackBarPosition(), 0);
    EXPECT_EQ(m_procedure.volumeWord(), 0u);
    EXPECT_EQ(m_sound.volume(), 0u);
    EXPECT_EQ(m_sound.playingTone(), tonePath(1));
    m_procedure.moveTrackBar(3);
    EXPECT_EQ(m_sound.volume(), 32769u);

    m_procedure.start();
    EXPECT_EQ(m_procedure.trackBarMinimum(), kMin);
    EXPECT_EQ(m_procedure.trackBarMaximum(), kMax);
    EXPECT_EQ(m_procedure.upDownMinimum(), kMin);
    EXPECT_EQ(m_procedure.upDownMaximum(), kMax);
    EXPECT_EQ(m_procedure.tickInterval(), 512);
    EXPECT_EQ(m_procedure.trackBarPosition(), kMin);
}

struct TransitionCase
{
    Entry before;
    Entry after;
    const char *ear;
    const char *level;
    const char *frequency;
};

// "Left125Hz0dB": a case's entry in words, for the test log.
std::string entryName(const Entry &e)
{
    constexpr int kHz[kFrequencyCount] = {125, 250, 500, 1000, 1500, 2000, 3000, 4000, 6000, 8000};
    return std::string(e.ear == Ear::Left ? "Left" : "Right") + std::to_string(kHz[e.frequency]) + "Hz"
           + std::to_string(5 * e.level) + "dB";
}

class CalibrationTransitionTest : public CalibrationProcedureTest,
                                  public testing::WithParamInterface<TransitionCase>
{
};

TEST_P(CalibrationTransitionTest, StoreAdvancesAndRelabels)
{
    const TransitionCase &c = GetParam();
    storeUntil(c.before);
    m_procedure.moveTrackBar(1234); // 1234 + 32766 = 34000 = 0x84D0 in the ear's channel
    m_procedure.store();

    EXPECT_EQ(m_procedure.tables().word(c.before.ear, c.before.frequency, c.before.level),
              c.before.ear == Ear::Left ? 0x000084D0u : 0x84D00000u);
    EXPECT_EQ(m_procedure.ear(), c.after.ear);
    EXPECT_EQ(m_procedure.frequency(), c.after.frequency);
    EXPECT_EQ(m_procedure.level(), c.after.level);
    EXPECT_EQ(m_procedure.earCaption(), QString::fromUtf8(c.ear));
    EXPECT_EQ(m_procedure.levelCaption(), QLatin1String(c.level));
    EXPECT_EQ(m_procedure.frequencyCaption(), QLatin1String(c.frequency));
    EXPECT_EQ(m_sound.playingTone(), tonePath(c.after.frequency));
}

void PrintTo(const TransitionCase &c, std::ostream *os) { *os << entryName(c.before) << "_Then_" << entryName(c.after); }

INSTANTIATE_TEST_SUITE_P(
    Rows, CalibrationTransitionTest,
    testing::Values(TransitionCase{{Ear::Left, 0, 0}, {Ear::Left, 0, 1}, "Levé sluchátko", "5", "125"},
                    TransitionCase{{Ear::Left, 3, 20}, {Ear::Left, 4, 0}, "Levé sluchátko", "0", "1500"},
                    TransitionCase{{Ear::Left, 9, 19}, {Ear::Left, 9, 20}, "Levé sluchátko", "100", "8000"},
                    TransitionCase{{Ear::Left, 9, 20}, {Ear::Right, 0, 0}, "Pravé sluchátko", "0", "125"},
                    TransitionCase{{Ear::Right, 0, 19}, {Ear::Right, 0, 20}, "Pravé sluchátko", "100", "125"},
                    TransitionCase{{Ear::Right, 8, 19}, {Ear::Right, 8, 20}, "Pravé sluchátko", "100", "6000"},
                    TransitionCase{{Ear::Right, 8, 20}, {Ear::Right, 9, 0}, "Pravé sluchátko", "0", "8000"},
                    TransitionCase{{Ear::Right, 9, 18}, {Ear::Right, 9, 19}, "Pravé sluchátko", "95", "8000"},
                    TransitionCase{{Ear::Right, 9, 19}, {Ear::Right, 9, 20}, "Konec", "100", "8000"},
                    TransitionCase{{Ear::Right, 9, 20}, {Ear::Right, 9, 20}, "Konec", "100", "8000"}),
    [](const testing::TestParamInfo<TransitionCase> &info) {
        return entryName(info.param.before) + "_Then_" + entryName(info.param.after);
    });

TEST_F(CalibrationProcedureTest, FullWalkVisitsEveryEntryOnceInOrderAndStaysAtTheLast)
{
    storeUntil({Ear::Right, 9, 20});
    // Entry k of the walk (0..419) was stored at slider position -32765 + k, so its channel
    // value is k + 1: left entry n holds n + 1, right entry n holds 211 + n in the high half.
    for (int n = 0; n < kCalibrationEntryCount - 1; ++n) {
        ASSERT_EQ(m_procedure.tables().left.entry(n), static_cast<VolumeWord>(n + 1)) << n;
        ASSERT_EQ(m_procedure.tables().right.entry(n), static_cast<VolumeWord>(211 + n) << 16) << n;
    }
    EXPECT_EQ(m_procedure.tables().left.entry(209), 210u);
    EXPECT_EQ(m_procedure.tables().right.entry(0), 0x00D30000u);
    EXPECT_EQ(m_procedure.tables().right.entry(209), 0u);

    // The last entry is overwritten by every further store; nothing else changes.
    const CalibrationTables before = m_procedure.tables();
    for (auto [position, word] : {std::pair{100, 0x80620000u}, std::pair{200, 0x80C60000u}}) {
        m_procedure.moveTrackBar(position);
        m_procedure.store();
        EXPECT_EQ(m_procedure.tables().right.entry(209), word);
        EXPECT_TRUE(m_procedure.isAtLastEntry());
    }
    EXPECT_EQ(m_procedure.tables().left, before.left);
    for (int n = 0; n < 209; ++n)
        EXPECT_EQ(m_procedure.tables().right.entry(n), before.right.entry(n));
}

TEST_F(CalibrationProcedureTest, CountsEntriesNotYetStoredAndAsksInCzechUntilAllAre)
{
    EXPECT_EQ(m_procedure.unstoredEntryCount(), 420);
    EXPECT_TRUE(m_procedure.incompleteSaveQuestion().contains(QStringLiteral("chybí 420 položek z 420")));

    storeUntil({Ear::Left, 1, 0});
    EXPECT_EQ(m_procedure.unstoredEntryCount(Ear::Left), 189);
    EXPECT_EQ(m_procedure.unstoredEntryCount(Ear::Right), 210);
    const QString question = m_procedure.incompleteSaveQuestion();
    EXPECT_TRUE(question.contains(QStringLiteral("chybí 399 položek z 420 (levé sluchátko 189, pravé sluchátko 210)")))
        << question.toStdString();

    storeUntil({Ear::Right, 9, 18});
    EXPECT_TRUE(m_procedure.incompleteSaveQuestion().contains(QStringLiteral("chybějí 3 položky z 420")));
    storeUntil({Ear::Right, 9, 20});
    EXPECT_TRUE(m_procedure.incompleteSaveQuestion().contains(QStringLiteral("chybí 1 položka z 420")));
    // Storing the last entry completes the calibration; storing it again counts nothing twice.
    for (int i = 0; i < 2; ++i) {
        m_procedure.store();
        EXPECT_EQ(m_procedure.unstoredEntryCount(), 0);
        EXPECT_EQ(m_procedure.incompleteSaveQuestion(), QString());
    }
}

TEST_F(CalibrationProcedureTest, StoreBeforeStartStoresZeroAndStartsTheNextToneAtThatWord)
{
    m_procedure.store();
    EXPECT_EQ(m_procedure.tables().left.entry(0), 0u);
    EXPECT_EQ(m_procedure.level(), 1);
    const auto events = m_sound.events();
    ASSERT_EQ(events.size(), 2u);
    expectVolumeThenTone(events, 0u, tonePath(0));
}

TEST_F(CalibrationProcedureTest, StartHalfwayKeepsTheEntryAndRestartsItsToneSilent)
{
    storeUntil({Ear::Left, 1, 9});
    m_procedure.moveTrackBar(5000);
    const CalibrationTables tablesBefore = m_procedure.tables();
    m_sound.clear();

    m_procedure.start();

    EXPECT_EQ(m_procedure.ear(), Ear::Left);
    EXPECT_EQ(m_procedure.frequency(), 1);
    EXPECT_EQ(m_procedure.level(), 9);
    EXPECT_EQ(m_procedure.earCaption(), QStringLiteral("Levé sluchátko"));
    EXPECT_EQ(m_procedure.levelCaption(), QStringLiteral("45"));
    EXPECT_EQ(m_procedure.frequencyCaption(), QStringLiteral("250"));
    EXPECT_EQ(m_procedure.trackBarPosition(), kMin);
    EXPECT_EQ(m_procedure.volumeWord(), 0u);
    EXPECT_EQ(m_procedure.tables().left, tablesBefore.left);
    const auto events = m_sound.events();
    ASSERT_GE(events.size(), 2u);
    expectVolumeThenTone(events, 0u, tonePath(1)); // silent before the tone starts
    EXPECT_EQ(m_sound.volume(), 0u);
}

struct NewToneCase
{
    Entry last;  // a 100 dB entry
    Entry first; // the 0 dB entry after it
};

class CalibrationNewToneTest : public CalibrationProcedureTest, public testing::WithParamInterface<NewToneCase>
{
};

TEST_P(CalibrationNewToneTest, FirstLevelStartsSilentAndNeverInheritsThe100DecibelWord)
{
    const NewToneCase &c = GetParam();
    storeUntil(c.last);
    m_procedure.moveTrackBar(kMax); // the loudest setting, stored at 100 dB
    const std::size_t storedAt = m_sound.events().size();
    m_procedure.store();
    // On the samples: the loud word fades out with its tone in its own ear, and the next ear
    // stays exactly silent.
    EXPECT_TRUE(m_sound.fallsSilentFrom(storedAt));

    EXPECT_EQ(m_procedure.tables().word(c.last.ear, c.last.frequency, 20), c.last.ear == Ear::Left ? 0xFFFDu : 0xFFFD0000u);
    EXPECT_EQ(m_procedure.ear(), c.first.ear);
    EXPECT_EQ(m_procedure.frequency(), c.first.frequency);
    EXPECT_EQ(m_procedure.trackBarPosition(), kMin);
    EXPECT_EQ(m_procedure.upDownPosition(), kMin);
    EXPECT_EQ(m_procedure.volumeWord(), 0u);
    // Silence reaches the device before the new tone does: the loud word never plays again.
    const auto all = m_sound.events();
    const std::vector<RecordingSoundOutput::Event> events(all.begin() + static_cast<std::ptrdiff_t>(storedAt), all.end());
    ASSERT_EQ(events.size(), 2u);
    expectVolumeThenTone(events, 0u, tonePath(c.first.frequency));

    m_procedure.store(); // before the slider moves
    EXPECT_EQ(m_procedure.tables().word(c.first.ear, c.first.frequency, 0), 0u);
    m_procedure.stepUpDown(+1);
    m_procedure.store();
    EXPECT_EQ(m_procedure.tables().word(c.first.ear, c.first.frequency, 1), c.first.ear == Ear::Left ? 0x1u : 0x10000u);
    EXPECT_EQ(m_sound.volume(), c.first.ear == Ear::Left ? 0x1u : 0x10000u);
}

void PrintTo(const NewToneCase &c, std::ostream *os) { *os << entryName(c.last) << "_Then_" << entryName(c.first); }

INSTANTIATE_TEST_SUITE_P(Changes, CalibrationNewToneTest,
                         testing::Values(NewToneCase{{Ear::Left, 0, 20}, {Ear::Left, 1, 0}},
                                         NewToneCase{{Ear::Left, 9, 20}, {Ear::Right, 0, 0}},
                                         NewToneCase{{Ear::Right, 8, 20}, {Ear::Right, 9, 0}}),
                         [](const testing::TestParamInfo<NewToneCase> &info) {
                             return entryName(info.param.last) + "_Then_" + entryName(info.param.first);
                         });

TEST_F(CalibrationProcedureTest, StoreAfterEndAndReopeningPlaysTheProcedureWordNotFullScale)
{
    m_procedure.start();
    m_procedure.moveTrackBar(-20000);
    const VolumeWord word = 12766; // -20000 + 32766, left channel
    const std::size_t endAt = m_sound.events().size();
    m_procedure.end();
    EXPECT_TRUE(m_sound.fallsSilentFrom(endAt));
    EXPECT_EQ(m_sound.volume(), kVolumeFull);
    EXPECT_TRUE(m_sound.playingTone().isEmpty());

    m_sound.clear();
    m_procedure.store();
    const auto events = m_sound.events();
    ASSERT_EQ(events.size(), 2u);
    expectVolumeThenTone(events, word);
    EXPECT_EQ(m_procedure.tables().left.entry(0), word);
}

// The sound stopped while an entry was being set: that entry is stored only after it has been set
// again from "Spust kalibraci", never with the setting made in silence.
TEST_F(CalibrationProcedureTest, AnEntryInterruptedByALossIsStoredOnlyAfterItIsSetAgain)
{
    storeUntil({Ear::Left, 0, 3});
    m_procedure.moveTrackBar(-20000);
    EXPECT_TRUE(m_procedure.interrupt());
    EXPECT_TRUE(m_sound.playingTone().isEmpty());
    m_procedure.moveTrackBar(-10000);
    m_procedure.store();
    EXPECT_EQ(m_procedure.level(), 3);
    EXPECT_EQ(m_procedure.tables().left.word(0, 3), 0u);
    EXPECT_EQ(m_procedure.unstoredEntryCount(Ear::Left), kCalibrationEntryCount - 3);

    m_procedure.start();
    m_procedure.moveTrackBar(-10000);
    m_procedure.store();
    EXPECT_EQ(m_procedure.tables().left.word(0, 3), 22766u); // -10000 + 32766
    EXPECT_EQ(m_procedure.level(), 4);
    // Without a tone there is nothing to interrupt.
    m_procedure.end();
    EXPECT_FALSE(m_procedure.interrupt());
    EXPECT_FALSE(m_procedure.needsRestart());
}

TEST_F(CalibrationProcedureTest, SaveAtProgramStartWritesTwoFilesOf840ZeroBytes)
{
    const auto result = m_procedure.saveTables();
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    // The other windows keep the tables they read at start-up.
    EXPECT_TRUE(result.message.contains(QStringLiteral("ukončíte a znovu spustíte"))) << result.message.toStdString();
    EXPECT_EQ(readFile(leftPath()), QByteArray(840, '\0'));
    EXPECT_EQ(readFile(rightPath()), QByteArray(840, '\0'));
}

TEST_F(CalibrationProcedureTest, SaveAfterLeftEarWritesLittleEndianLeftAndZeroRightReplacingOldFiles)
{
    writeFile(leftPath(), QByteArray(2000, 'x')); // longer old files are replaced, not overlaid
    writeFile(rightPath(), QByteArray(10, 'y'));
    storeUntil({Ear::Right, 0, 0});

    ASSERT_TRUE(m_procedure.saveTables().ok);
    const QByteArray left = readFile(leftPath());
    ASSERT_EQ(left.size(), 840);
    // 1000 Hz at 40 dB is entry 71, at byte offset 284; the walk stored it as 72.
    EXPECT_EQ(left.mid(280, 12), QByteArray("\x47\0\0\0\x48\0\0\0\x49\0\0\0", 12));
    EXPECT_EQ(left, m_procedure.tables().left.toBytes());
    EXPECT_EQ(readFile(rightPath()), QByteArray(840, '\0'));

    // Saving changes nothing of the procedure.
    EXPECT_EQ(m_procedure.ear(), Ear::Right);
    EXPECT_EQ(m_procedure.level(), 0);
}

// One calibration, one output chain: entries stored after the system volume moved (or on another
// device) would sit in the tables beside entries measured before, under a record that holds for
// neither.
TEST_F(CalibrationProcedureTest, StoreAndSaveAreRefusedOnceTheChainDiffersFromTheFirstEntrysOne)
{
    auto *mixer = new ScriptedMixer(ScriptedMixer::sinkAt(100));
    const OutputChain chain({QStringLiteral("default"), QStringLiteral("ALSA"), 48000}, std::unique_ptr<OutputMixer>(mixer));
    m_procedure.setOutputChain(&chain);
    m_procedure.start();
    // The sink moves before the first entry: that is simply the chain this calibration measures.
    mixer->set(ScriptedMixer::sinkAt(90));
    m_procedure.moveTrackBar(kMin + 100);
    ASSERT_TRUE(m_procedure.store().isEmpty());
    m_procedure.moveTrackBar(kMin + 200);
    ASSERT_TRUE(m_procedure.store().isEmpty());
    ASSERT_EQ(m_procedure.level(), 2);

    mixer->set(ScriptedMixer::sinkAt(74));
    m_procedure.moveTrackBar(kMin + 300);
    const QString refused = m_procedure.store();
    EXPECT_TRUE(refused.contains(QStringLiteral("Hlasitost výstupu: nyní 74 %, při dosud uložených položkách 90 %")))
        << refused.toStdString();
    EXPECT_EQ(m_procedure.level(), 2) << "the entry stays current";
    EXPECT_EQ(m_procedure.tables().left.word(0, 2), 0u) << "and nothing of it was stored";

    const auto save = m_procedure.saveTables();
    EXPECT_FALSE(save.ok);
    EXPECT_TRUE(save.message.startsWith(QStringLiteral("Kalibrace se neuložila"))) << save.message.toStdString();
    EXPECT_FALSE(QFile::exists(leftPath()));
    EXPECT_FALSE(QFile::exists(rightPath()));

    // Put back as it was: the entry stores and the save records the chain of every entry.
    mixer->set(ScriptedMixer::sinkAt(90));
    EXPECT_TRUE(m_procedure.store().isEmpty());
    EXPECT_EQ(m_procedure.level(), 3);
    ASSERT_TRUE(m_procedure.saveTables().ok);
    const auto record = OutputChainFingerprint::fromJson(readFile(QDir(m_dir.path()).filePath(OutputChainFingerprint::fileName())));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->mixer, ScriptedMixer::sinkAt(90));
}

TEST_F(CalibrationProcedureTest, LeftFileFailureNamesItAndLeavesBothOldFilesWhole)
{
    const QByteArray oldRight(840, '\x5A');
    writeFile(rightPath(), oldRight);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("HlasitostLeve2.dat"))); // fails even as root
    storeUntil({Ear::Left, 2, 0});

    const auto result = m_procedure.saveTables();
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.message.contains(QStringLiteral("HlasitostLeve2.dat"))) << result.message.toStdString();
    EXPECT_TRUE(QFileInfo(leftPath()).isDir());
    EXPECT_EQ(readFile(rightPath()), oldRight);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("HlasitostPrave2.dat")}); // no temporary file left behind
}

TEST_F(CalibrationProcedureTest, RightFileFailureNamesItAfterWritingTheLeft)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("HlasitostPrave2.dat")));
    storeUntil({Ear::Left, 0, 5});

    const auto result = m_procedure.saveTables();
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.message.contains(QStringLiteral("HlasitostPrave2.dat"))) << result.message.toStdString();
    EXPECT_EQ(readFile(leftPath()), m_procedure.tables().left.toBytes());
}

TEST_F(CalibrationProcedureTest, DirectoryThatCannotBeCreatedFailsWithAMessage)
{
    const QString blocker = QDir(m_dir.path()).filePath(QStringLiteral("soubor"));
    writeFile(blocker, "not a folder");
    CalibrationProcedure procedure(m_sound, m_catalogue, QDir(blocker).filePath(QStringLiteral("kalibrace")));

    const auto result = procedure.saveTables();
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.message.contains(QStringLiteral("HlasitostLeve2.dat")));
    EXPECT_EQ(readFile(blocker), QByteArray("not a folder"));
}

} // namespace
