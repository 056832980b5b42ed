#include "tones/GainLaw.h"
#include "autotests/PortAudioLoopback.h"
#include "sound/PortAudioSoundOutput.h"
#include "tones/ToneCatalogue.h"
#include "autotests/ToneFixtures.h"
#include "listening/EarphoneCalibration.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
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
        ASSERT_TRUE(m_output->waitUntilOpened()) << m_output->deviceProblem().toStdString()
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

    QString tonePath(int hz, double seconds = 1.0, int fileRate = 48000)
    {
        const QString path = m_dir.filePath(QStringLiteral("%1-%2s-%3.wav").arg(hz).arg(seconds).arg(fileRate));
        EXPECT_TRUE(writeSineFile(path, fileRate, {static_cast<double>(hz)}, seconds));
        return path;
    }

    // The device's period: the server's cycle when that is longer than the stream's buffer.
    double period() const
    {
        const std::size_t frames = std::max<std::size_t>(m_recorder->hostPeriodFrames(), m_output->framesPerBuffer());
        return static_cast<double>(frames) / m_output->sampleRate();
    }

    // The server runs without real-time priority here and the recorder stamps frames by wall
    // clock, so a loaded machine adds scheduling jitter of up to a cycle to what is measured.
    // The benchmark reports the exact figures; bounds with this allowance still catch a change
    // that lands periods late, a ramp longer than designed or a decode inside the call.
    double jitter() const { return period() + 0.002; }
    // Timing is judged by the median of a few attempts, so that one cycle the shared machine
    // withheld from the server does not decide it; a fault that is there every time still shows.
    static constexpr int kAttempts = 3;
    static double median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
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
        // Frequency and level by the median of a few recordings, the frequency from the median
        // period: a cycle the shared machine withheld from the server leaves a seam in a
        // recording; a wrong rate or level shows in every one. The other ear is silent in each.
        std::vector<double> frequencies;
        std::vector<double> levels;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            m_recorder->clear();
            m_recorder->record();
            sleepMs(500);
            m_recorder->pause();
            const std::vector<float> recorded = m_recorder->samples();
            ASSERT_GT(recorded.size(), 2u * 9600);
            const std::vector<float> loud = channel(recorded, c.loud);
            frequencies.push_back(listening::crossingFrequency(loud, m_output->sampleRate()));
            levels.push_back(decibels(rms(loud)));
            EXPECT_EQ(rms(channel(recorded, 1 - c.loud)), 0.0);
        }
        EXPECT_NEAR(median(frequencies), c.hz, 0.5);
        // 0xE000: -120 dB x 8191 / 65535 = -14.998 dB below the file's own level.
        EXPECT_NEAR(median(levels), decibels(0.99 / std::sqrt(2.0)) - 14.998, 0.05);
    }
    m_output->stop();
}

TEST_F(PortAudioSoundOutputAudioTest, VolumeZeroIsSilentWithinOnePeriodPlusTheRamp)
{
    m_output->setVolume(kVolumeFull);
    m_output->playLooped(tonePath(1000));
    sleepMs(100);
    std::vector<double> delays;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        m_output->setVolume(kVolumeFull);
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
        delays.push_back(m_recorder->timeOfFrame(lastSound) - calledAt);
    }
    m_output->stop();

    const double silentAfter = median(delays);
    std::printf("silent %.3f ms (median of %d) after setVolume(0); period %.3f ms, ramp %.1f ms\n",
                silentAfter * 1000.0, kAttempts, period() * 1000.0, ToneMixer::kRampSeconds * 1000.0);
    EXPECT_LE(silentAfter, period() + ToneMixer::kRampSeconds + jitter())
        << "silent " << silentAfter * 1000 << " ms after the call";
    EXPECT_GT(silentAfter, 0.0) << "silence before the call: the recording's clock is off";
}

TEST_F(PortAudioSoundOutputAudioTest, ToneStartsWithinOnePeriodOfTheCallWhateverItsFilesLength)
{
    // Recorded at 44.1 kHz, as a clinic's own recording may be: decoding resamples, which takes
    // far longer than a period, so a start that decoded again would show. The first use is a
    // silent start or a preparation.
    struct Case { double seconds; bool prepared; };
    for (const Case c : {Case{1.0, false}, Case{20.0, true}}) {
        const double seconds = c.seconds;
        SCOPED_TRACE(seconds);
        const QString path = tonePath(1000, seconds, 44100);
        if (c.prepared) {
            m_output->prepare(path);
        } else {
            m_output->setVolume(kVolumeSilent);
            m_output->playLooped(path);
            m_output->stop();
        }
        sleepMs(100);
        m_output->setVolume(kVolumeFull);

        std::vector<double> delays;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            sleepMs(100);
            m_recorder->clear();
            m_recorder->record();
            sleepMs(50);
            const double calledAt = m_recorder->now();
            m_output->playLooped(path);
            sleepMs(100);
            m_recorder->pause();
            m_output->stop();

            const std::vector<float> left = channel(m_recorder->samples(), 0);
            const auto first = std::find_if(left.begin(), left.end(), [](float v) { return v != 0.0f; });
            ASSERT_NE(first, left.end()) << "the tone was never recorded";
            delays.push_back(m_recorder->timeOfFrame(static_cast<std::size_t>(first - left.begin())) - calledAt);
        }
        const double startedAfter = median(delays);
        std::printf("%.0f s file: first sample %.3f ms (median of %d) after playLooped; period %.3f ms\n", seconds,
                    startedAfter * 1000.0, kAttempts, period() * 1000.0);
        EXPECT_LE(startedAfter, period() + jitter()) << "started " << startedAfter * 1000 << " ms after the call";
        EXPECT_GT(startedAfter, 0.0) << "sound before the call: the recording's clock is off";
    }
}

TEST(PortAudioSoundOutputBuffering, AsksForAboutTwentyMillisecondsWithinWhatTheDeviceCanDo)
{
    // Device default latencies (low, high) of the kinds a clinic's computer offers.
    struct Case { const char *device; double low; double high; double asked; };
    for (const Case c : {Case{"desktop sound server", 0.0087, 0.0348, 0.020},
                         Case{"sound card direct", 0.0058, 0.0348, 0.020},
                         Case{"older Windows driver", 0.090, 0.180, 0.090},
                         Case{"device whose high latency is short", 0.004, 0.012, 0.012},
                         Case{"no high latency given", 0.005, 0.0, 0.020}}) {
        SCOPED_TRACE(c.device);
        const PortAudioSoundOutput::Buffering buffering = PortAudioSoundOutput::robustBuffering(c.low, c.high);
        EXPECT_DOUBLE_EQ(buffering.latency, c.asked);
        EXPECT_EQ(buffering.framesPerBuffer, 0u) << "the host's own period";
    }
}
