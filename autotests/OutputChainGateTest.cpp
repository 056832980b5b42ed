#include "startgate/OutputChainGate.h"

#include "outputchain/OutputChainGuard.h"
#include "audiogram/AudiogramChartModel.h"
#include "autotests/support/FormFixture.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "autotests/support/ScriptedMixer.h"
#include "autotests/support/SteppedClock.h"
#include "autotests/support/NothingPlayed.h"
#include "autotests/support/TestTones.h"
#include "examinations/ResultBoard.h"
#include "examinations/SisiWindow.h"
#include "examinations/FowlerWindow.h"
#include "examinations/ManualWindow.h"
#include "examinations/LuWindow.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

namespace {

using Event = RecordingSoundOutput::Event;
using Choice = OutputChainGate::Choice;

class IgnoredResults final : public ResultBoard
{
public:
    void showSisiResult(const QString &) override {}
    void showLuResult(const QString &) override {}
};

// A calibration made at 100 % through a scripted sink, which now stands at 74 %: every start asks.
class OutputChainGateFixture
{
public:
    OutputChainGateFixture()
        : mixer(new ScriptedMixer(ScriptedMixer::sinkAt(100))),
          chain({QStringLiteral("default"), QStringLiteral("ALSA"), 48000}, std::unique_ptr<OutputMixer>(mixer))
    {
        CalibrationTables tables;
        for (int f = 0; f < kFrequencyCount; ++f)
            for (int l = 0; l < kLevelCount; ++l) {
                tables.left.setWord(f, l, makeVolumeWord(static_cast<std::uint16_t>(30000 + 100 * f + l), 0));
                tables.right.setWord(f, l, makeVolumeWord(0, static_cast<std::uint16_t>(30000 + 100 * f + l)));
            }
        writeTableFiles(tables, dir.path());
        EXPECT_TRUE(chain.saveFingerprint(dir.path(), tables.left.toBytes(), tables.right.toBytes()));
        mixer->set(ScriptedMixer::sinkAt(74));
        guard = std::make_unique<OutputChainGuard>(chain, dir.path());
        gate = std::make_unique<OutputChainGate>(*guard);
        gate->setChooser([this](QWidget *, const QString &text, bool restorable) {
            questions.push_back(text);
            offeredRestore.push_back(restorable);
            // Nothing of the run may have reached the device while the examiner decides.
            playsWhileAsked.push_back(plays());
            if (whileAsked)
                whileAsked();
            if (answers.empty()) {
                ADD_FAILURE() << "asked once more than expected";
                return Choice::Cancel;
            }
            const Choice answer = answers.front();
            answers.pop_front();
            return answer;
        });
        gate->setTeller([this](QWidget *, const QString &text) { told.push_back(text); });
    }

    int plays() const
    {
        int count = 0;
        for (const Event &e : sound.events())
            count += e.kind == Event::Kind::Play;
        return count;
    }

    QTemporaryDir dir;
    ScriptedMixer *mixer; // owned by the chain
    OutputChain chain;
    std::unique_ptr<OutputChainGuard> guard;
    std::unique_ptr<OutputChainGate> gate;
    std::deque<Choice> answers;
    std::vector<QString> questions;
    std::vector<bool> offeredRestore;
    std::vector<int> playsWhileAsked;
    std::vector<QString> told;
    std::function<void()> whileAsked; // what happens while the question is open

    SteppedClock clock; // outlives the window, whose worker may be waiting on it
    RecordingSoundOutput sound;
    ToneCatalogue catalogue = testToneCatalogue();
    AudiogramChartModel chart;
    IgnoredResults results;
};

struct WindowCase
{
    const char *name;
    const char *startButton;
    bool worker; // the run presents from a worker thread that waits on the clock
    std::function<std::unique_ptr<ToneDialog>(OutputChainGateFixture &)> open;
};

void PrintTo(const WindowCase &c, std::ostream *os)
{
    *os << c.name;
}

class EveryToneWindow : public OutputChainGateFixture, public ::testing::TestWithParam<WindowCase>
{
};

TEST_P(EveryToneWindow, PresentsNothingUntilChosenAndEndsSilentWhenTheOutputChanges)
{
    const WindowCase &c = GetParam();
    std::unique_ptr<ToneDialog> window = c.open(*this);
    window->setOutputChainGate(gate.get());
    window->show();
    auto *start = findControl<QPushButton>(*window, c.startButton);
    ASSERT_NE(start, nullptr);

    // Cancelled: the device is not touched at all.
    answers = {Choice::Cancel};
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].contains(QStringLiteral("Hlasitost výstupu: nyní 74 %, při kalibraci 100 %")))
        << questions[0].toStdString();
    EXPECT_TRUE(offeredRestore[0]);
    EXPECT_TRUE(sound.events().empty());

    // Going on knowingly: the run starts, and only after the answer.
    answers = {Choice::GoOn};
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(playsWhileAsked[1], 0);
    if (c.worker) {
        ASSERT_TRUE(clock.nextWait().has_value());
    }
    EXPECT_EQ(plays(), 1);
    EXPECT_FALSE(sound.playingTone().isEmpty());

    // The output changes during the run: the window's run ends through its own stop path.
    QSignalSpy changes(guard.get(), &OutputChainGuard::outputChanged);
    bool ended = false;
    QObject::connect(guard.get(), &OutputChainGuard::outputChanged, window.get(),
                     [&] { ended = window->endRunForUntrustedOutput(); });
    mixer->set(ScriptedMixer::sinkAt(60));
    ASSERT_TRUE(changes.wait(1000));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(sound.playingTone().isEmpty());
    EXPECT_FALSE(window->endRunForUntrustedOutput()); // no run any more

    // The run ended on 60 %, which nobody accepted: the next start asks again.
    answers = {Choice::Cancel};
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_TRUE(questions[2].contains(QStringLiteral("nyní 60 %")));
    EXPECT_EQ(plays(), 1);
    window->close();
}

// The refusals before and after the question (no sound, a tone file that cannot be read, a device
// lost while the question is open) are asked of every window in StartGateTest.

INSTANTIATE_TEST_SUITE_P(OutputChain, EveryToneWindow,
                         ::testing::Values(
                             WindowCase{"Sisi", "TlacitkoStart", true,
                                        [](OutputChainGateFixture &e) -> std::unique_ptr<ToneDialog> {
                                            return std::make_unique<SisiWindow>(e.sound, e.clock, e.catalogue, e.dir.path(),
                                                                            e.results);
                                        }},
                             WindowCase{"Fowler", "TlacitkoStart", true,
                                        [](OutputChainGateFixture &e) -> std::unique_ptr<ToneDialog> {
                                            return std::make_unique<FowlerWindow>(e.sound, e.clock, e.catalogue, e.dir.path(),
                                                                            e.chart);
                                        }},
                             WindowCase{"Manual", "Button1", false,
                                        [](OutputChainGateFixture &e) -> std::unique_ptr<ToneDialog> {
                                            return std::make_unique<ManualWindow>(e.sound, e.catalogue, e.dir.path(), e.chart);
                                        }},
                             WindowCase{"Lu", "Button1", false,
                                        [](OutputChainGateFixture &e) -> std::unique_ptr<ToneDialog> {
                                            return std::make_unique<LuWindow>(e.sound, e.catalogue, e.dir.path(), e.results);
                                        }}),
                         [](const ::testing::TestParamInfo<WindowCase> &info) { return std::string(info.param.name); });

class OutputChainGateTest : public OutputChainGateFixture, public ::testing::Test
{
protected:
    ManualWindow &manualWindow()
    {
        window = std::make_unique<ManualWindow>(sound, catalogue, dir.path(), chart);
        window->setOutputChainGate(gate.get());
        return *window;
    }
    std::unique_ptr<ManualWindow> window;
};

TEST_F(OutputChainGateTest, RestoringPutsTheMixerBackAndStarts)
{
    ManualWindow &form = manualWindow();
    answers = {Choice::Restore};
    form.startTone();
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(mixer->read(), ScriptedMixer::sinkAt(100));
    EXPECT_EQ(plays(), 1);
    // The chain is as calibrated again: the next start asks nothing.
    form.startTone();
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(plays(), 2);
}

TEST_F(OutputChainGateTest, FailedRestoreIsToldAndAskedAgain)
{
    ManualWindow &form = manualWindow();
    mixer->setRestoreFails(true);
    answers = {Choice::Restore, Choice::Cancel};
    form.startTone();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], QStringLiteral("Nastavení výstupu se nepodařilo vrátit: server odmítl."));
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(plays(), 0);
}

TEST_F(OutputChainGateTest, AnotherDeviceIsNotOfferedARestore)
{
    // The calibration was made on a PulseAudio sink; the program now plays into JACK.
    OutputChain jack({QStringLiteral("system"), QStringLiteral("JACK Audio Connection Kit"), 48000}, nullptr);
    OutputChainGuard jackGuard(jack, dir.path());
    gate = std::make_unique<OutputChainGate>(jackGuard);
    std::vector<bool> offered;
    gate->setChooser([&](QWidget *, const QString &text, bool restorable) {
        questions.push_back(text);
        offered.push_back(restorable);
        return Choice::GoOn;
    });
    ManualWindow &form = manualWindow();
    form.startTone();
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_FALSE(offered[0]);
    EXPECT_TRUE(questions[0].contains(
        QStringLiteral("Zvukové zařízení: nyní „system“ (JACK Audio Connection Kit), při kalibraci „default“ (ALSA)")));
    EXPECT_EQ(plays(), 1);
    form.startTone(); // accepted for this session
    EXPECT_EQ(questions.size(), 1u);
}

TEST_F(OutputChainGateTest, ToneInForceIsEndedBeforeTheQuestion)
{
    ManualWindow &form = manualWindow();
    answers = {Choice::GoOn};
    form.startTone();
    ASSERT_FALSE(sound.playingTone().isEmpty());
    // Changed and pressed again before the change is reported: the question must not be asked
    // with the tone still sounding behind it.
    mixer->set(ScriptedMixer::sinkAt(60));
    QString toneWhileAsked = QStringLiteral("not asked");
    gate->setChooser([&](QWidget *, const QString &, bool) {
        toneWhileAsked = sound.playingTone();
        return Choice::Cancel;
    });
    form.startTone();
    EXPECT_TRUE(toneWhileAsked.isEmpty()) << toneWhileAsked.toStdString();
    EXPECT_TRUE(sound.playingTone().isEmpty());
}

TEST_F(OutputChainGateTest, StartUpAsksAboutADifferenceAndCancelLeavesItForTheNextStart)
{
    answers = {Choice::Cancel};
    gate->checkAtStartUp(nullptr);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(told.empty());
    answers = {Choice::Cancel};
    manualWindow().startTone();
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(plays(), 0);
}

TEST_F(OutputChainGateTest, UnverifiedTablesAreToldOnceAtStartUpAndOtherwiseUsedAsBefore)
{
    QFile::remove(dir.filePath(OutputChainFingerprint::fileName()));
    OutputChainGuard unverified(chain, dir.path());
    gate = std::make_unique<OutputChainGate>(unverified);
    gate->setChooser([&](QWidget *, const QString &text, bool) {
        questions.push_back(text);
        return Choice::Cancel;
    });
    gate->setTeller([&](QWidget *, const QString &text) { told.push_back(text); });
    gate->checkAtStartUp(nullptr);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("Kalibrace není ověřena")));
    ManualWindow &form = manualWindow();
    form.startTone();
    form.startTone();
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(plays(), 2);
}

} // namespace
