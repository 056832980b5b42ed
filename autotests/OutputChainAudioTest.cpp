#include "app/Program.h"
#include "app/SoundOutputWatch.h"
#include "app/MainWindow.h"
#include "outputchain/OutputChainGuard.h"
#include "tones/GainLaw.h"
#include "sound/PortAudioSoundOutput.h"
#include "tones/ToneFile.h"
#include "autotests/support/FormFixture.h"
#include "autotests/support/PipeWireServer.h"
#include "autotests/support/PulseServer.h"
#include "autotests/support/SteppedClock.h"
#include "autotests/support/TestTones.h"
#include "calibration/CalibrationWindow.h"
#include "startgate/OutputChainGate.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

// The calibration's output chain, guarded through the real program's windows and sound: the
// program plays through PortAudio's ALSA "default" device into a PulseAudio server of the test's
// own, whose null sink's volume pactl changes as a volume key would.

namespace {

using Choice = OutputChainGate::Choice;

// Forwards to the real device and counts the tone starts: what the program asked to be played.
class CountingOutput final : public SoundOutput
{
public:
    explicit CountingOutput(SoundOutput &device) : m_device(device) {}
    void playLooped(const QString &path) override
    {
        ++plays;
        m_device.playLooped(path);
    }
    void stop() override { m_device.stop(); }
    void setVolume(VolumeWord word) override { m_device.setVolume(word); }
    std::atomic<int> plays{0};

private:
    SoundOutput &m_device;
};

// The level a tone below clipping reaches on the monitor at 100 %; silence is exactly 0.
constexpr float kAudible = 0.05f;
constexpr float kSilent = 1e-4f;

class OutputChainAudioTest : public PulseServerTest
{
protected:
    void SetUp() override
    {
        PulseServerTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_tables.isValid());
        m_device = std::make_unique<PortAudioSoundOutput>(paALSA);
        m_device->waitUntilOpened();
        ASSERT_TRUE(m_device->deviceAvailable()) << m_device->deviceProblem().toStdString();
        m_sound = std::make_unique<CountingOutput>(*m_device);
        // As the program guards it: following the device the output has open.
        m_chain = OutputChain::following([device = m_device.get()] { return device->deviceIdentity(); });
        // The ALSA default device plays into the server: its sink is the mixer to guard.
        ASSERT_EQ(m_device->portAudioDeviceName(), QStringLiteral("default"));
        ASSERT_NE(m_chain->mixer(), nullptr);
        ASSERT_EQ(m_chain->mixer()->host(), QStringLiteral("PulseAudio"));
        ASSERT_EQ(m_chain->current().mixer->output, PulseServer::sink());
    }

    void TearDown() override
    {
        if (m_device)
            m_device->setListener(nullptr);
        m_watch.reset();
        m_mainWindow.reset();
        m_calibrationWindow.reset();
        m_gate.reset();
        m_guard.reset();
    }


    // A calibration session: the left ear's 125 Hz levels and 250 Hz at 0 dB set with the
    // slider and stored, then "Ulož do souboru", in the calibration window of a program run.
    void calibrate()
    {
        CalibrationWindow calibrationWindow(*m_sound, m_catalogue, m_tables.path());
        calibrationWindow.setOutputChain(m_chain.get());
        calibrationWindow.setQuestionAsker([](const QString &) { return QMessageBox::Yes; });
        QString saved;
        calibrationWindow.setMessagePresenter([&saved](QMessageBox::Icon, const QString &text) { saved = text; });
        calibrationWindow.startCalibration();
        auto *slider = findControl<QSlider>(calibrationWindow, "TrackBar1");
        ASSERT_NE(slider, nullptr);
        // Every entry of both ears: a test does not start over a level that is not calibrated.
        for (int entry = 0; entry < 2 * kCalibrationEntryCount; ++entry) {
            slider->setValue(26000 + 150 * (entry % kLevelCount));
            calibrationWindow.storeEntry();
        }
        calibrationWindow.saveToFiles();
        calibrationWindow.leave();
        ASSERT_TRUE(saved.startsWith(QStringLiteral("Kalibrace obou sluchátek byla uložena."))) << saved.toStdString();
        ASSERT_TRUE(QFile::exists(QDir(m_tables.path()).filePath(OutputChainFingerprint::fileName())));
        // The calibration's last tone has left the server's buffers before the program starts:
        // what the sink carries from here on is the program's.
        ASSERT_TRUE(server().waitForSilence(kSilent, 150)) << "the calibration's tone went on at the sink";
    }

    // A new start of the program on the tables and record in the folder, wired as the program
    // wires it.
    void startProgram()
    {
        m_guard = std::make_unique<OutputChainGuard>(*m_chain, m_tables.path());
        m_gate = std::make_unique<OutputChainGate>(*m_guard);
        m_gate->setChooser([this](QWidget *, const QString &text, bool restorable) {
            questions.push_back(text);
            EXPECT_TRUE(restorable);
            return answer ? answer() : Choice::Cancel;
        });
        m_gate->setTeller([this](QWidget *, const QString &text) { notices.push_back(text); });
        m_mainWindow = std::make_unique<MainWindow>(*m_sound, m_clock, m_catalogue, m_tables.path());
        m_mainWindow->setTellFunction([this](const QString &, const QString &text) { told.push_back(text); });
        m_calibrationWindow = std::make_unique<CalibrationWindow>(*m_sound, m_catalogue, m_tables.path());
        entrustRuns(m_trust, *m_mainWindow, {}, m_calibrationWindow.get());
        guardOutputChain(*m_chain, *m_guard, *m_gate, m_trust, *m_mainWindow, *m_calibrationWindow, {});
        if (m_programOnDevice) {
            // The device's losses and returns are the program's output's: its runs end on them.
            m_sound->reportPlaying(m_device->deviceName());
            m_device->setListener([sound = m_sound.get()](const SoundOutput::Change &change) {
                if (change.kind == SoundOutput::Change::Kind::Lost)
                    sound->reportLost(change.reason);
                else if (change.kind == SoundOutput::Change::Kind::Back)
                    sound->reportPlaying(change.device);
            });
            // As the program tells a lost device: every procedure ends, then one notice.
            m_watch = std::make_unique<SoundOutputWatch>(*m_sound, m_catalogue, m_tables.path(), m_mainWindow.get(),
                                                         [this] {
                                                             return OutputDeviceStatus{m_device->deviceAvailable(),
                                                                                       m_device->deviceName(), true};
                                                         });
            m_watch->setPresenter([this](const QString &text) { told.push_back(text); });
            m_watch->setStartupNotice(false);
            MainWindow *window = m_mainWindow.get();
            m_watch->addProcedure([window] { return window->endOnOutputLoss(); });
        }
        m_mainWindow->show();
        m_gate->checkAtStartUp(m_mainWindow.get());
    }

    MainWindow &form() { return *m_mainWindow; }
    void clickTest() { QTest::mouseClick(findControl<QPushButton>(*m_mainWindow, "TlacitkoTest"), Qt::LeftButton); }

    // Runs one frequency of the automatic test to its stored threshold: each of the five trials
    // goes unanswered at level 0 and is answered at level 1.
    void answerFrequencyAtLevelOne()
    {
        for (int trial = 0; trial < 5; ++trial) {
            ASSERT_TRUE(m_clock.nextWait().has_value());
            m_clock.finishWait();
            ASSERT_TRUE(m_clock.nextWait().has_value());
            form().heard();
            m_clock.finishWait();
        }
    }

    void endRun()
    {
        form().stopTest();
        if (m_clock.nextWait())
            m_clock.finishWait();
        form().thresholdProcedure().waitForRunEnd();
    }

    QTemporaryDir m_tables;
    ToneCatalogue m_catalogue = testToneCatalogue();
    SteppedClock m_clock;
    std::unique_ptr<PortAudioSoundOutput> m_device;
    std::unique_ptr<CountingOutput> m_sound;
    std::unique_ptr<OutputChain> m_chain;
    std::unique_ptr<OutputChainGuard> m_guard;
    std::unique_ptr<OutputChainGate> m_gate;
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<CalibrationWindow> m_calibrationWindow;
    OutputTrust m_trust; // ends the windows' runs: gone before them
    // The device's losses reach the program's runs, and a watch tells them as the program does.
    bool m_programOnDevice = false;
    std::unique_ptr<SoundOutputWatch> m_watch;

    std::function<Choice()> answer;
    std::vector<QString> questions;
    std::vector<QString> notices;
    std::vector<QString> told;
};

TEST_F(OutputChainAudioTest, VolumeTurnedDownSinceCalibrationIsAskedAboutAndRestoredBeforeATone)
{
    calibrate();
    server().setVolume(QStringLiteral("74%"));

    startProgram();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].contains(QStringLiteral("Hlasitost výstupu: nyní 74 %, při kalibraci 100 %")))
        << questions[0].toStdString();
    EXPECT_TRUE(notices.empty());

    // "Test" while the question is open: nothing has been started, and nothing reaches the sink.
    const int playsBefore = m_sound->plays;
    bool readyWhileAsked = false;
    int playsWhileAsked = -1;
    float peakWhileAsked = 1.0f;
    answer = [&] {
        readyWhileAsked = form().thresholdProcedure().isReady();
        playsWhileAsked = m_sound->plays;
        peakWhileAsked = server().monitorPeak(300);
        return Choice::Restore;
    };
    clickTest();
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_TRUE(readyWhileAsked);
    EXPECT_EQ(playsWhileAsked, playsBefore);
    EXPECT_LT(peakWhileAsked, kSilent);

    // The choice put the sink back, and the test runs at the calibrated output.
    EXPECT_EQ(server().volumePercent(), 100);
    EXPECT_FALSE(server().muted());
    ASSERT_TRUE(m_clock.nextWait().has_value());
    EXPECT_FALSE(form().thresholdProcedure().isReady());
    EXPECT_TRUE(server().waitForSound(kAudible)) << "no tone reached the sink";
    endRun();
    EXPECT_TRUE(told.empty());
}

// The sink's volume turned to 80 % during a run: through the PulseAudio interface (pactl), and on
// PipeWire through its own tool as well (wpctl), which WirePlumber carries out.
enum class VolumeTool { Pactl, Wpctl };

class VolumeChangeAudioTest : public OutputChainAudioTest, public ::testing::WithParamInterface<VolumeTool>
{
};

TEST_P(VolumeChangeAudioTest, VolumeChangedDuringAnAutomaticRunEndsItWithinASecondStoringNothingAfter)
{
    if (GetParam() == VolumeTool::Wpctl && !server().isPipeWire())
        GTEST_SKIP() << "wpctl speaks only to PipeWire";
    calibrate();
    startProgram();
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(notices.empty());
    clickTest();
    EXPECT_TRUE(questions.empty());

    answerFrequencyAtLevelOne();
    ASSERT_TRUE(m_clock.nextWait().has_value()); // 250 Hz, level 0 sounding
    EXPECT_EQ(form().thresholdProcedure().threshold(0), 1);
    const std::optional<qint64> sounded = server().waitForSound(kAudible);
    EXPECT_TRUE(sounded) << "no tone reached the sink";
    if (sounded)
        std::printf("the tone reached the sink %lld ms into the listening\n", static_cast<long long>(*sounded));

    // Within a second of the change, timed from the call that makes it; waited for far longer, so
    // that a slow end is measured rather than cut off.
    QElapsedTimer elapsed;
    elapsed.start();
    if (GetParam() == VolumeTool::Pactl)
        server().setVolume(QStringLiteral("80%"));
    else
        server().pipewire()->wpctl({QStringLiteral("set-volume"), QStringLiteral("@DEFAULT_AUDIO_SINK@"), QStringLiteral("0.8")});
    ASSERT_TRUE(QTest::qWaitFor([this] { return !told.empty(); }, PulseServer::kServerDeadlineMs));
    std::printf("the run ended and was told %lld ms after the change\n", static_cast<long long>(elapsed.elapsed()));
    EXPECT_LT(elapsed.elapsed(), 1000);
    EXPECT_TRUE(told[0].contains(QStringLiteral("Hlasitost výstupu: nyní 80 %, při spuštění vyšetření 100 %")))
        << told[0].toStdString();
    // Silent from the end on, though the worker has not yet woken from its step (the clock holds
    // it there until finishWait()): the end stopped the tone, not the worker.
    EXPECT_TRUE(server().waitForSilence(kSilent, 300)) << "the tone went on after the run ended";

    // The step the change fell into ends: the run is over, 250 Hz stores nothing.
    m_clock.finishWait();
    ASSERT_TRUE(QTest::qWaitFor([this] { return form().thresholdProcedure().isReady(); }, PulseServer::kServerDeadlineMs));
    EXPECT_EQ(form().thresholdProcedure().threshold(0), 1);
    EXPECT_EQ(form().thresholdProcedure().threshold(1), 0);
    EXPECT_EQ(told.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Tools, VolumeChangeAudioTest, ::testing::Values(VolumeTool::Pactl, VolumeTool::Wpctl),
                         [](const ::testing::TestParamInfo<VolumeTool> &info) {
                             return info.param == VolumeTool::Pactl ? std::string("Pactl") : std::string("Wpctl");
                         });

// PipeWire ending during a run (the desktop's sound server stopped): the run ends, nothing of it is
// stored, and the examiner is told once, as a loss, within a second; not first as a changed
// setting of a mixer that no longer answers. When PipeWire is back, the next start sounds.
TEST_F(OutputChainAudioTest, PipeWireEndingMidRunIsToldOnceAsALossAndTheNextStartSounds)
{
    if (!server().isPipeWire())
        GTEST_SKIP() << "the server is the pulseaudio daemon";
    calibrate();
    m_programOnDevice = true;
    startProgram();
    clickTest();
    answerFrequencyAtLevelOne();
    ASSERT_TRUE(m_clock.nextWait().has_value()); // 250 Hz, level 0 sounding
    EXPECT_TRUE(server().waitForSound(kAudible)) << "no tone reached the sink";

    QElapsedTimer elapsed;
    elapsed.start();
    server().pipewire()->stop();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !told.empty(); }, PulseServer::kServerDeadlineMs));
    EXPECT_LT(elapsed.elapsed(), 1000);
    // Nothing more is told about it, by anyone.
    QTest::qWait(2500);
    ASSERT_EQ(told.size(), 1u) << told.back().toStdString();
    // Told as the output's loss, not as a changed mixer setting.
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("Zvukový výstup")) && told[0].contains(QStringLiteral("přestal hrát")))
        << told[0].toStdString();
    m_clock.finishWait();
    ASSERT_TRUE(QTest::qWaitFor([this] { return form().thresholdProcedure().isReady(); }, PulseServer::kServerDeadlineMs));
    EXPECT_EQ(form().thresholdProcedure().threshold(0), 1);
    EXPECT_EQ(form().thresholdProcedure().threshold(1), 0);

    ASSERT_TRUE(server().pipewire()->start()) << server().log().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([this] { return told.size() > 1; }, 15000));
    EXPECT_TRUE(told[1].contains(QStringLiteral("hraje"))) << told[1].toStdString();
    clickTest();
    ASSERT_TRUE(m_clock.nextWait().has_value());
    m_clock.finishWait(); // 125 Hz, level 0, then level 1
    ASSERT_TRUE(m_clock.nextWait().has_value());
    EXPECT_TRUE(server().waitForSound(kAudible)) << "the start after PipeWire's return did not sound";
    EXPECT_EQ(told.size(), 2u);
    endRun();
}

// What reaches the sink, per earphone: a tone started silent, then given its word, sounds in the
// word's ear at the word's level (the tone file's peak times the gain law) and not at all in the
// other; on PipeWire as on PulseAudio.
TEST_F(OutputChainAudioTest, AToneReachesTheSinkAtItsWordsLevelInItsEarOnly)
{
    const QString path = m_catalogue.toneFilePath(3); // 1000 Hz
    const std::unique_ptr<ToneBuffer> tone = ToneFile::decode(path, 48000.0);
    ASSERT_NE(tone, nullptr);
    float filePeak = 0.0f;
    for (std::size_t i = 0; i < tone->samples.size(); i += 2)
        filePeak = std::max(filePeak, std::fabs(tone->samples[i]));
    ASSERT_GT(filePeak, 0.1f);

    const struct
    {
        const char *ear;
        VolumeWord word;
        int sounding; // channel of the sink: 0 left, 1 right
    } cases[] = {{"left", makeVolumeWord(60000, 0), 0}, {"right", makeVolumeWord(0, 55000), 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ear);
        const double expected = filePeak * (c.sounding == 0 ? GainLaw::leftGain(c.word) : GainLaw::rightGain(c.word));
        m_device->setVolume(0);
        m_device->playLooped(path);
        m_device->setVolume(c.word);
        // Past the onset: the ear has reached half its level, and what follows holds the whole.
        ASSERT_TRUE(server().waitForSound(static_cast<float>(expected / 2), PulseServer::kServerDeadlineMs, c.sounding))
            << "the tone did not reach the sink";
        const std::array<float, 2> peaks = server().monitorChannelPeaks(500);
        m_device->stop();
        ASSERT_GT(peaks[c.sounding], 0.0f);
        EXPECT_NEAR(20.0 * std::log10(peaks[c.sounding] / expected), 0.0, 0.5)
            << "sounding ear's peak " << peaks[c.sounding] << ", expected " << expected;
        EXPECT_LT(peaks[1 - c.sounding], kSilent) << "the other earphone carried " << peaks[1 - c.sounding];
        // Past the offset: the next ear's tone starts at a silent sink.
        ASSERT_TRUE(server().waitForSilence(kSilent, 100)) << "the tone went on after its stop";
    }
}

TEST_F(OutputChainAudioTest, MutedSinceCalibrationIsAskedAboutAndUnmuted)
{
    calibrate();
    server().setMuted(true);
    answer = [] { return Choice::Restore; };
    startProgram();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].contains(QStringLiteral("Ztlumení výstupu: nyní zapnuto, při kalibraci vypnuto")))
        << questions[0].toStdString();
    EXPECT_FALSE(server().muted());
    clickTest();
    EXPECT_EQ(questions.size(), 1u);
    ASSERT_TRUE(m_clock.nextWait().has_value());
    endRun();
}

TEST_F(OutputChainAudioTest, TablesWithoutARecordAreToldOnceAndTestAsBefore)
{
    CalibrationTables tables;
    for (int f = 0; f < kFrequencyCount; ++f)
        for (int level = 0; level < kLevelCount; ++level) {
            tables.left.setWord(f, level, makeVolumeWord(60000, 0));
            tables.right.setWord(f, level, makeVolumeWord(0, 60000));
        }
    writeTableFiles(tables, m_tables.path());
    server().setVolume(QStringLiteral("50%"));

    startProgram();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("Kalibrace není ověřena"))) << notices[0].toStdString();
    clickTest();
    ASSERT_TRUE(m_clock.nextWait().has_value());
    EXPECT_FALSE(form().thresholdProcedure().isReady());
    EXPECT_TRUE(server().waitForSound(kAudible / 4)) << "no tone reached the sink";
    endRun();
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(notices.size(), 1u);
}

// Some hosts let a new stream pause for a second or two after its first callbacks (ALSA's
// PulseAudio plug-in does): the device counts as opened only once it plays, so a tone started the
// moment it has opened sounds at once, and the pause is never taken for a lost device.
TEST_F(OutputChainAudioTest, AToneStartedTheMomentTheDeviceHasOpenedSoundsAndNoLossIsTaken)
{
    PortAudioSoundOutput fresh(paALSA);
    std::atomic<int> lost{0};
    fresh.setListener([&lost](const SoundOutput::Change &change) {
        if (change.kind == SoundOutput::Change::Kind::Lost)
            ++lost;
    });
    ASSERT_TRUE(fresh.waitUntilOpened()) << fresh.deviceProblem().toStdString();
    fresh.setVolume(makeVolumeWord(60000, 0));
    fresh.playLooped(m_catalogue.toneFilePath(0));
    // At once: well before the second or more such a pause would last, though waited for longer.
    const std::optional<qint64> heard = server().waitForSound(kAudible);
    ASSERT_TRUE(heard) << "the tone never reached the sink";
    std::printf("the tone reached the sink %lld ms after its start\n", static_cast<long long>(*heard));
    EXPECT_LT(*heard, 1000);
    // Past the pause a stream just set up would have had: still sounding, still trusted.
    QTest::qWait(2500);
    EXPECT_GT(server().monitorPeak(200), kAudible);
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(fresh.lossCount(), 0u);
    fresh.stop();
    // Its helper's end, when it goes, is no loss to count.
    fresh.setListener(nullptr);
}

} // namespace
