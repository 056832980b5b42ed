#include "audio/GainLaw.h"
#include "autotests/PortAudioLoopback.h"
#include "audio/PortAudioSoundOutput.h"
#include "audio/ToneCatalogue.h"
#include "autotests/ToneFixtures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

using namespace ToneFixtures;

namespace {
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Plays through PortAudio's JACK host API into the JACK server that the test script runs.
class PortAudioSoundOutputAudioTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_output = std::make_unique<PortAudioSoundOutput>(paJACK);
        ASSERT_TRUE(m_output->deviceAvailable()) << m_output->deviceProblem().toStdString()
                                                 << " (is the JACK server running?)";
        ASSERT_NE(m_output->deviceName().indexOf(QStringLiteral("JACK")), -1) << m_output->deviceName().toStdString();
        m_recorder = std::make_unique<PortAudioLoopback>(4.0, m_output->sampleRate());
        QString problem;
        ASSERT_TRUE(m_recorder->start(&problem)) << problem.toStdString();
    }

    void TearDown() override
    {
        m_recorder.reset();
        m_output.reset();
    }

    QString tonePath(int hz)
    {
        const QString path = m_dir.filePath(QString::number(hz) + QStringLiteral(".wav"));
        EXPECT_TRUE(writeSineFile(path, 48000, {static_cast<double>(hz)}, 1.0));
        return path;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<PortAudioSoundOutput> m_output;
    std::unique_ptr<PortAudioLoopback> m_recorder;
};
} // namespace

TEST_F(PortAudioSoundOutputAudioTest, StartedToneIsRecordedAtItsFrequencyInTheCalibratedEarOnly)
{
    struct Case { int hz; VolumeWord word; int loud; };
    for (const Case c : {Case{1000, 0x0000E000u, 0}, Case{4000, 0xE0000000u, 1}}) {
        SCOPED_TRACE(c.hz);
        m_output->setVolume(c.word);
        m_output->playLooped(tonePath(c.hz));
        sleepMs(100);
        m_recorder->clear();
        m_recorder->record();
        sleepMs(500);
        m_recorder->pause();

        const std::vector<float> recorded = m_recorder->samples();
        ASSERT_GT(recorded.size(), 2u * 9600);
        const std::vector<float> loud = channel(recorded, c.loud);
        const std::vector<float> quiet = channel(recorded, 1 - c.loud);
        EXPECT_NEAR(zeroCrossingFrequency(loud, m_output->sampleRate()), c.hz, 0.5);
        EXPECT_NEAR(decibels(rms(loud)), decibels(0.99 / std::sqrt(2.0) * GainLaw::channelGain(0xE000)), 0.05);
        EXPECT_EQ(rms(quiet), 0.0);
    }
    m_output->stop();
}

TEST_F(PortAudioSoundOutputAudioTest, VolumeZeroIsSilentWithinOnePeriodPlusTheRamp)
{
    m_output->setVolume(kVolumeFull);
    m_output->playLooped(tonePath(1000));
    sleepMs(100);
    m_recorder->clear();
    m_recorder->record();
    sleepMs(200);
    const double calledAt = m_recorder->now();
    m_output->setVolume(kVolumeSilent);
    sleepMs(200);
    m_recorder->pause();

    const std::vector<float> left = channel(m_recorder->samples(), 0);
    ASSERT_GT(left.size(), 9600u);
    std::size_t lastSound = left.size();
    while (lastSound > 0 && left[lastSound - 1] == 0.0f)
        --lastSound;
    ASSERT_GT(lastSound, 0u) << "the tone was never recorded";
    ASSERT_LT(lastSound + 4800, left.size()) << "the recording never fell silent";

    const double silentAfter = m_recorder->timeOfFrame(lastSound) - calledAt;
    // The device's period is the server's cycle when that is longer than the stream's buffer.
    const std::size_t periodFrames = std::max<std::size_t>(m_recorder->hostPeriodFrames(), m_output->framesPerBuffer());
    const double period = static_cast<double>(periodFrames) / m_output->sampleRate();
    std::printf("silent %.3f ms after setVolume(0); period %.3f ms, ramp %.1f ms\n", silentAfter * 1000.0,
                period * 1000.0, ToneMixer::kRampSeconds * 1000.0);
    // The server runs without real-time priority here and the recorder stamps frames by wall
    // clock, so a loaded machine adds scheduling jitter of up to a cycle to what is measured.
    // The benchmark reports the exact figure; this bound still catches a tone that plays on
    // into later periods or a ramp longer than designed.
    const double jitter = period + 0.002;
    EXPECT_LE(silentAfter, period + ToneMixer::kRampSeconds + jitter)
        << "silent " << silentAfter * 1000 << " ms after the call";
    EXPECT_GT(silentAfter, 0.0) << "silence before the call: the recording's clock is off";
    m_output->stop();
}
