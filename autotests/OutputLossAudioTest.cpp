// The sound server stopped under a running examination, and started again: the windows, the
// engines and the real sound output as the program puts them together, playing into a JACK
// server of the test's own and recorded on it.
#include "app/SoundOutputWatch.h"

#include "app/MainWindow.h"
#include "sound/PortAudioSoundOutput.h"
#include "autotests/ToneFixtures.h"
#include "autotests/support/FormFixture.h"
#include "autotests/support/JackRecorder.h"
#include "autotests/support/PrivateJackServer.h"
#include "base/SteadyClock.h"
#include "calibration/CalibrationWindow.h"
#include "examinations/SisiWindow.h"
#include "examinations/FowlerWindow.h"
#include "examinations/ManualWindow.h"
#include "examinations/LuWindow.h"

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class OutputLossAudioTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Every level of every frequency audible, in its own ear only.
        CalibrationTables tables;
        for (int f = 0; f < kFrequencyCount; ++f)
            for (int l = 0; l < kLevelCount; ++l) {
                tables.left.setWord(f, l, makeVolumeWord(static_cast<std::uint16_t>(56000 + 100 * l), 0));
                tables.right.setWord(f, l, makeVolumeWord(0, static_cast<std::uint16_t>(56000 + 100 * l)));
            }
        writeTableFiles(tables, m_dir.path());
        const QDir tones(m_dir.filePath(QStringLiteral("tones")));
        ASSERT_TRUE(tones.mkpath(QStringLiteral(".")));
        for (FrequencyIndex f = 0; f < kFrequencyCount; ++f)
            ASSERT_TRUE(ToneFixtures::writeSineFile(tones.filePath(ToneCatalogue::toneFileName(f)), 48000,
                                                    {double(ToneCatalogue::frequencyHz(f))}, 1.0));
        const ToneCatalogue catalogue(tones.path());

        ASSERT_TRUE(m_server.start());
        m_sound = std::make_unique<PortAudioSoundOutput>(paJACK);
        ASSERT_TRUE(m_sound->waitUntilOpened());
        const QString dir = m_dir.path();
        m_mainWindow = std::make_unique<MainWindow>(*m_sound, m_clock, catalogue, dir);
        m_sisiWindow = std::make_unique<SisiWindow>(*m_sound, m_clock, catalogue, dir, *m_mainWindow, m_mainWindow.get());
        m_calibrationWindow = std::make_unique<CalibrationWindow>(*m_sound, catalogue, dir, m_mainWindow.get());
        m_fowlerWindow = std::make_unique<FowlerWindow>(*m_sound, m_clock, catalogue, dir, m_mainWindow->chartModel(), m_mainWindow.get());
        m_manualWindow = std::make_unique<ManualWindow>(*m_sound, catalogue, dir, m_mainWindow->chartModel(), m_mainWindow.get());
        m_luWindow = std::make_unique<LuWindow>(*m_sound, catalogue, dir, *m_mainWindow, m_mainWindow.get());
        m_watch = std::make_unique<SoundOutputWatch>(*m_sound, catalogue, dir, m_mainWindow.get(),
                                                     [] { return OutputDeviceStatus{true, QString(), true}; });
        m_watch->watchWindows(*m_mainWindow, *m_sisiWindow, *m_calibrationWindow, *m_fowlerWindow, *m_manualWindow, *m_luWindow);
        m_watch->setPresenter([this](const QString &text) { m_notices.push_back(text); });
        m_mainWindow->setTellFunction([this](const QString &, const QString &text) { m_told.push_back(text); });
        QTest::qWait(50);
        m_notices.clear(); // the start-up notice
    }

    void TearDown() override
    {
        m_watch.reset();
        m_luWindow.reset();
        m_manualWindow.reset();
        m_fowlerWindow.reset();
        m_calibrationWindow.reset();
        m_sisiWindow.reset();
        m_mainWindow.reset();
        m_sound.reset();
    }

    // What the program plays on the left channel over the given time, recorded on the server.
    static double leftLevel(std::chrono::milliseconds time)
    {
        JackRecorder recorder;
        if (!recorder.start("PortAudio"))
            return -1.0;
        QTest::qWait(static_cast<int>(time.count()));
        return recorder.rms(0);
    }

    // Stops the server 2.5 s into the run and returns how long it took until the run had ended and
    // the examiner was told; at most `limit`.
    double stopServerAndTime(std::function<bool()> running, void (PrivateJackServer::*stop)(),
                             std::chrono::milliseconds limit = 3000ms)
    {
        QTest::qWait(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(2500ms - (Clock::now() - m_startedAt)).count()));
        const Clock::time_point stoppedAt = Clock::now();
        (m_server.*stop)();
        const bool ended =
            QTest::qWaitFor([&] { return !m_notices.empty() && !running(); }, static_cast<int>(limit.count()));
        const double took = milliseconds(Clock::now() - stoppedAt);
        EXPECT_TRUE(ended) << "the run went on, or nobody was told";
        std::printf("run ended and told %.0f ms after the server stopped\n", took);
        return took;
    }

    // The server started again, the device is back and the examiner told so.
    void restartServer()
    {
        ASSERT_TRUE(m_server.start());
        const auto back = [&] {
            for (const QString &notice : m_notices)
                if (notice.startsWith(QStringLiteral("Zvuk opět hraje")))
                    return true;
            return false;
        };
        ASSERT_TRUE(QTest::qWaitFor(back, PortAudioSoundOutput::kRetryMs + 5000)) << "sound did not come back";
    }

    void started() { m_startedAt = Clock::now(); }

    PrivateJackServer m_server; // first: it names the server before the sound output starts
    QTemporaryDir m_dir;
    SteadyClock m_clock;
    std::unique_ptr<PortAudioSoundOutput> m_sound;
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<SisiWindow> m_sisiWindow;
    std::unique_ptr<CalibrationWindow> m_calibrationWindow;
    std::unique_ptr<FowlerWindow> m_fowlerWindow;
    std::unique_ptr<ManualWindow> m_manualWindow;
    std::unique_ptr<LuWindow> m_luWindow;
    std::unique_ptr<SoundOutputWatch> m_watch;
    std::vector<QString> m_notices;
    std::vector<QString> m_told;
    Clock::time_point m_startedAt;
};

TEST_F(OutputLossAudioTest, AutomaticTestEndsWithinASecondStoresNothingAndTheNextTestSounds)
{
    std::array<int, 20> before{};
    before.fill(7);
    m_mainWindow->thresholdProcedure().setThresholds(before);
    m_mainWindow->chooseLeftEar();
    m_mainWindow->startTest();
    started();
    ASSERT_GT(leftLevel(500ms), 0.01) << "the run did not sound";

    const double took = stopServerAndTime([&] { return !m_mainWindow->thresholdProcedure().isReady(); }, &PrivateJackServer::end);
    EXPECT_LT(took, 1000.0);
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_TRUE(m_notices[0].contains(QStringLiteral("„system (JACK Audio Connection Kit)“ přestal hrát")))
        << m_notices[0].toStdString();
    EXPECT_TRUE(m_notices[0].contains(QStringLiteral("Automatické vyšetření bylo zastaveno")));
    EXPECT_TRUE(m_mainWindow->thresholdProcedure().isReady());
    EXPECT_EQ(m_mainWindow->thresholdProcedure().thresholds(), before);

    // While the device is missing, "Test" says so.
    m_mainWindow->startTest();
    ASSERT_EQ(m_told.size(), 1u);
    EXPECT_TRUE(m_told[0].contains(QStringLiteral("nehraje")));
    EXPECT_TRUE(m_mainWindow->thresholdProcedure().isReady());

    restartServer();
    m_mainWindow->startTest();
    EXPECT_GT(leftLevel(500ms), 0.01) << "the next Test did not sound";
    EXPECT_FALSE(m_mainWindow->thresholdProcedure().isReady());
    m_mainWindow->stopTest();
    m_mainWindow->thresholdProcedure().waitForRunEnd();
    EXPECT_EQ(m_mainWindow->thresholdProcedure().thresholds(), before);
}

TEST_F(OutputLossAudioTest, SisiRunEndsWithinASecondWritesNoResultAndTheNextRunSounds)
{
    m_sisiWindow->startRun();
    started();
    ASSERT_GT(leftLevel(500ms), 0.01) << "the run did not sound";

    // A crash this time: the server goes without a word to its clients.
    const double took = stopServerAndTime([&] { return m_sisiWindow->procedure().isRunning(); }, &PrivateJackServer::crash);
    EXPECT_LT(took, 1000.0);
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_TRUE(m_notices[0].contains(QStringLiteral("SISI test byl zastaven a jeho výsledek se nezapsal.")));
    EXPECT_FALSE(m_sisiWindow->procedure().isRunning());
    EXPECT_EQ(findControl<QLabel>(*m_mainWindow, "VysledekSisi")->text(), QStringLiteral("X"));

    restartServer();
    m_sisiWindow->startRun();
    EXPECT_GT(leftLevel(500ms), 0.01) << "the next run did not sound";
    EXPECT_TRUE(m_sisiWindow->procedure().isRunning());
    m_sisiWindow->procedure().end();
    EXPECT_EQ(findControl<QLabel>(*m_mainWindow, "VysledekSisi")->text(), QStringLiteral("X"));
}

TEST_F(OutputLossAudioTest, FowlerRunEndsWithinASecondKeepsThePairOfBeforeAndTheNextRunSounds)
{
    m_fowlerWindow->startRun();
    started();
    QTest::qWait(1200);
    m_fowlerWindow->respond(); // a balance found while the device played
    ASSERT_EQ(m_fowlerWindow->procedure().balancePairCount(), 1);

    const double took = stopServerAndTime([&] { return m_fowlerWindow->procedure().isRunning(); }, &PrivateJackServer::end);
    EXPECT_LT(took, 1000.0);
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_TRUE(m_notices[0].contains(QStringLiteral("Fowlerova zkouška byla zastavena")));
    EXPECT_FALSE(m_fowlerWindow->procedure().isRunning());
    EXPECT_EQ(m_fowlerWindow->procedure().balancePairCount(), 1);

    restartServer();
    m_fowlerWindow->startRun();
    // Fowler alternates the ears every 500 ms: a second holds both.
    EXPECT_GT(leftLevel(1000ms), 0.01) << "the next run did not sound";
    EXPECT_TRUE(m_fowlerWindow->procedure().isRunning());
    m_fowlerWindow->procedure().end();
}
} // namespace
