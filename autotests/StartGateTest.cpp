#include "startgate/StartGate.h"

#include "app/MainWindow.h"
#include "app/Program.h"
#include "app/SoundOutputWatch.h"
#include "calibration/CalibrationWindow.h"
#include "examinations/FowlerWindow.h"
#include "examinations/LuWindow.h"
#include "examinations/ManualWindow.h"
#include "examinations/ResultBoard.h"
#include "examinations/SisiWindow.h"
#include "outputchain/OutputChain.h"
#include "outputchain/OutputChainGuard.h"
#include "startgate/OutputChainGate.h"
#include "startgate/OutputTrust.h"
#include "audiogram/AudiogramChartModel.h"
#include "autotests/support/FormFixture.h"
#include "autotests/support/IdentifiableTables.h"
#include "autotests/support/NothingPlayed.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "autotests/support/ScriptedMixer.h"
#include "autotests/support/SteppedClock.h"
#include "autotests/support/TestTones.h"

#include <QPushButton>
#include <QSlider>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

namespace {

using Choice = OutputChainGate::Choice;
using Event = RecordingSoundOutput::Event;

class IgnoredResults final : public ResultBoard
{
public:
    void showSisiResult(const QString &) override {}
    void showLuResult(const QString &) override {}
};

// Tables calibrated in full, made at 100 % through a scripted sink that now stands at 74 %: every
// start that asks about the output chain asks.
class GateFixture
{
public:
    GateFixture()
        : mixer(new ScriptedMixer(ScriptedMixer::sinkAt(100))),
          chain({QStringLiteral("default"), QStringLiteral("ALSA"), 48000}, std::unique_ptr<OutputMixer>(mixer))
    {
        const CalibrationTables tables = identifiableTables();
        writeTableFiles(tables, dir.path());
        EXPECT_TRUE(chain.saveFingerprint(dir.path(), tables.left.toBytes(), tables.right.toBytes()));
        mixer->set(ScriptedMixer::sinkAt(74));
        guard = std::make_unique<OutputChainGuard>(chain, dir.path());
        gate = std::make_unique<OutputChainGate>(*guard);
        gate->setChooser([this](QWidget *, const QString &, bool) {
            ++questions;
            if (whileAsked)
                whileAsked();
            return answer;
        });
        gate->setTeller([this](QWidget *, const QString &text) { told.push_back(text); });
    }

    QTemporaryDir dir;
    ScriptedMixer *mixer; // owned by the chain
    OutputChain chain;
    std::unique_ptr<OutputChainGuard> guard;
    std::unique_ptr<OutputChainGate> gate;
    Choice answer = Choice::Cancel;
    std::function<void()> whileAsked;
    int questions = 0;
    std::vector<QString> told;

    SteppedClock clock; // outlives the windows, whose workers may wait on it
    RecordingSoundOutput sound;
    ToneCatalogue catalogue = testToneCatalogue();
    AudiogramChartModel chart;
    IgnoredResults results;
};

// One of the six windows that start runs, as the gate sees it: built on the fixture's output,
// its messages read by the test, its start pressed.
struct OpenWindow
{
    std::unique_ptr<QWidget> window;
    const char *startButton;
};

struct WindowCase
{
    const char *name;
    bool asksOutputChain;
    std::function<OpenWindow(GateFixture &)> open;
};

void PrintTo(const WindowCase &c, std::ostream *os)
{
    *os << c.name;
}

template <typename Window> OpenWindow toneWindow(std::unique_ptr<Window> window, GateFixture &f, const char *start)
{
    window->setOutputChainGate(f.gate.get());
    window->setTellFunction([&f](const QString &text) { f.told.push_back(text); });
    return {std::move(window), start};
}

const WindowCase kWindows[] = {
    {"AutomaticTest", true,
     [](GateFixture &f) {
         auto window = std::make_unique<MainWindow>(f.sound, f.clock, f.catalogue, f.dir.path());
         window->setOutputChainGate(f.gate.get());
         window->setTellFunction([&f](const QString &, const QString &text) { f.told.push_back(text); });
         return OpenWindow{std::move(window), "TlacitkoTest"};
     }},
    {"Sisi", true,
     [](GateFixture &f) {
         return toneWindow(std::make_unique<SisiWindow>(f.sound, f.clock, f.catalogue, f.dir.path(), f.results), f,
                           "TlacitkoStart");
     }},
    {"Fowler", true,
     [](GateFixture &f) {
         return toneWindow(std::make_unique<FowlerWindow>(f.sound, f.clock, f.catalogue, f.dir.path(), f.chart), f,
                           "TlacitkoStart");
     }},
    {"Lu", true,
     [](GateFixture &f) {
         return toneWindow(std::make_unique<LuWindow>(f.sound, f.catalogue, f.dir.path(), f.results), f, "Button1");
     }},
    {"Manual", true,
     [](GateFixture &f) {
         return toneWindow(std::make_unique<ManualWindow>(f.sound, f.catalogue, f.dir.path(), f.chart), f, "Button1");
     }},
    {"Calibration", false,
     [](GateFixture &f) {
         auto window = std::make_unique<CalibrationWindow>(f.sound, f.catalogue, f.dir.path());
         window->setOutputChainGate(f.gate.get());
         window->setMessagePresenter([&f](QMessageBox::Icon, const QString &text) { f.told.push_back(text); });
         return OpenWindow{std::move(window), "Button4"};
     }},
};

enum class Refusal { NoSound, ToneFileUnreadable, OutputChainCancelled, LostWhileAsked };

struct RefusalCase
{
    Refusal refusal;
    const char *name;
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

const RefusalCase kRefusals[] = {
    {Refusal::NoSound, "NoSound"},
    {Refusal::ToneFileUnreadable, "ToneFileUnreadable"},
    {Refusal::OutputChainCancelled, "OutputChainCancelled"},
    {Refusal::LostWhileAsked, "LostWhileAsked"},
};

class EveryStart : public GateFixture, public ::testing::TestWithParam<std::tuple<WindowCase, RefusalCase>>
{
};

// Every window's start asks the gate's questions in one order, and a start refused at any of them
// touches nothing: both earphones stay exactly silent on the rendered samples, through the window's
// way out too. What the examiner is told says why; a cancelled question needs no further word.
TEST_P(EveryStart, ARefusedStartLeavesTheEarphonesSilentAndSaysWhy)
{
    const auto &[w, r] = GetParam();
    if (!w.asksOutputChain && (r.refusal == Refusal::OutputChainCancelled || r.refusal == Refusal::LostWhileAsked))
        GTEST_SKIP() << "the calibration measures the chain as it is and is not asked about it";

    if (r.refusal == Refusal::ToneFileUnreadable)
        catalogue = toneCatalogueLacking(dir.filePath(QStringLiteral("tones")), 0); // 125 Hz, every list's first row
    OpenWindow open = w.open(*this);
    open.window->show();
    switch (r.refusal) {
    case Refusal::NoSound:
        sound.reportLost(QStringLiteral("zařízení odpojeno"));
        break;
    case Refusal::ToneFileUnreadable:
        answer = Choice::GoOn; // would let it start, if it were asked
        break;
    case Refusal::OutputChainCancelled:
        answer = Choice::Cancel;
        break;
    case Refusal::LostWhileAsked:
        answer = Choice::GoOn;
        whileAsked = [this] { sound.reportLost(QStringLiteral("zařízení odpojeno")); };
        break;
    }
    QTest::mouseClick(findControl<QPushButton>(*open.window, open.startButton), Qt::LeftButton);

    const bool asks = r.refusal == Refusal::OutputChainCancelled || r.refusal == Refusal::LostWhileAsked;
    EXPECT_EQ(questions, asks ? 1 : 0);
    switch (r.refusal) {
    case Refusal::NoSound:
    case Refusal::LostWhileAsked:
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(told[0].contains(QStringLiteral("a tak nelze nic spustit"))) << told[0].toStdString();
        break;
    case Refusal::ToneFileUnreadable:
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(told[0].contains(QStringLiteral("se nespustí, protože soubor tónu „125.wav“ chybí")))
            << told[0].toStdString();
        break;
    case Refusal::OutputChainCancelled:
        EXPECT_TRUE(told.empty());
        break;
    }
    EXPECT_TRUE(sound.events().empty()) << "the device was touched";
    open.window->close();
    EXPECT_TRUE(nothingPlayed(sound));
}

INSTANTIATE_TEST_SUITE_P(SixWindows, EveryStart, ::testing::Combine(::testing::ValuesIn(kWindows), ::testing::ValuesIn(kRefusals)),
                         [](const ::testing::TestParamInfo<std::tuple<WindowCase, RefusalCase>> &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The order of the questions: sound first, then the start-up hold, then the window's own reason, then what cannot sound
// as calibrated, and only then the question the examiner answers, which a start refused earlier
// never reaches.
TEST(StartGateOrder, EachRefusalComesBeforeTheQuestionsAfterIt)
{
    GateFixture f;
    StartGate::Run run(QStringLiteral("SISI test"), [] {
        UncalibratedEntries unset;
        unset.check(CalibrationTables(), Ear::Left, 0, 0, 0);
        return unset;
    });
    run.ownRefusal = [] { return QStringLiteral("vlastní důvod"); };
    StartGate gate(f.sound);
    gate.setOutputChainGate(f.gate.get());

    f.sound.reportLost(QStringLiteral("zařízení odpojeno"));
    EXPECT_EQ(gate.ask(nullptr, run).refusal, StartGate::Refusal::NoSound);
    f.sound.reportPlaying(QStringLiteral("test"));
    gate.holdStarts(QStringLiteral("ještě se kontroluje"));
    EXPECT_EQ(gate.ask(nullptr, run).refusal, StartGate::Refusal::Held);
    gate.releaseStarts();
    EXPECT_EQ(gate.ask(nullptr, run).refusal, StartGate::Refusal::OwnCheck);
    StartGate::Run noOwn = run;
    noOwn.ownRefusal = nullptr;
    const StartGate::Answer unset = gate.ask(nullptr, noOwn);
    EXPECT_EQ(unset.refusal, StartGate::Refusal::Uncalibrated);
    EXPECT_TRUE(unset.notice.startsWith(QStringLiteral("SISI test se nespustí"))) << unset.notice.toStdString();
    EXPECT_EQ(f.questions, 0);

    StartGate::Run calibrated = noOwn;
    calibrated.uncalibrated = [] { return UncalibratedEntries(); };
    f.answer = Choice::Cancel;
    EXPECT_EQ(gate.ask(nullptr, calibrated).refusal, StartGate::Refusal::OutputChain);
    f.answer = Choice::GoOn;
    EXPECT_TRUE(gate.ask(nullptr, calibrated).allowed());
    EXPECT_EQ(f.questions, 2);
    EXPECT_TRUE(f.sound.events().empty());
}

// The output can no longer be trusted, here because its chain changed: the calibration, which is
// never asked about the previous calibration's chain, is watched from its start all the same. The
// change ends it through its own stop path (the tone falls silent, the entry being set is not
// stored) and is told once, wired as the program wires it.
TEST(OutputTrustTest, AChangedChainEndsARunningCalibrationToldOnce)
{
    GateFixture f;
    MainWindow mainWindow(f.sound, f.clock, f.catalogue, f.dir.path());
    std::vector<QString> warnings;
    mainWindow.setTellFunction([&warnings](const QString &, const QString &text) { warnings.push_back(text); });
    CalibrationWindow calibration(f.sound, f.catalogue, f.dir.path());
    calibration.setMessagePresenter([&f](QMessageBox::Icon, const QString &text) { f.told.push_back(text); });
    OutputTrust trust;
    entrustRuns(trust, mainWindow, {}, &calibration);
    guardOutputChain(f.chain, *f.guard, *f.gate, trust, mainWindow, calibration, {});
    calibration.show();

    calibration.startCalibration();
    EXPECT_EQ(f.questions, 0);
    findControl<QSlider>(calibration, "TrackBar1")->setValue(26000);
    ASSERT_FALSE(f.sound.playingTone().isEmpty());
    const int unstored = calibration.procedure().unstoredEntryCount(Ear::Left)
                         + calibration.procedure().unstoredEntryCount(Ear::Right);

    const std::size_t changedAt = f.sound.events().size();
    QSignalSpy changes(f.guard.get(), &OutputChainGuard::outputChanged);
    f.mixer->set(ScriptedMixer::sinkAt(60));
    ASSERT_TRUE(changes.wait(1000));
    EXPECT_TRUE(f.sound.fallsSilentFrom(changedAt));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("Nastavení zvukového výstupu se během vyšetření změnilo")))
        << warnings[0].toStdString();
    EXPECT_TRUE(f.told.empty()) << "told twice";

    // "Uložit" stores nothing of the interrupted entry, and says why in its own words.
    findControl<QPushButton>(calibration, "Button1")->click();
    ASSERT_EQ(f.told.size(), 1u);
    EXPECT_TRUE(f.told[0].startsWith(QStringLiteral("Nastavení zvukového výstupu se během nastavování této položky změnilo")))
        << f.told[0].toStdString();
    EXPECT_EQ(calibration.procedure().unstoredEntryCount(Ear::Left) + calibration.procedure().unstoredEntryCount(Ear::Right),
              unstored);

    // With nothing running, a further change ends nothing and tells nothing: the next start asks.
    f.mixer->set(ScriptedMixer::sinkAt(50));
    changes.wait(300);
    trust.outputChainChanged(QStringLiteral("Hlasitost se změnila."));
    EXPECT_EQ(warnings.size(), 1u);
    calibration.close();
}

} // namespace
