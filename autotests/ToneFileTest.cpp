#include "tones/ToneFile.h"
#include "autotests/ToneFixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ToneFixtures;

namespace {
class ToneFileTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const char *name) const { return m_dir.filePath(QString::fromUtf8(name)); }
    QTemporaryDir m_dir;
};
} // namespace

TEST_F(ToneFileTest, MonoFeedsBothChannelsAndStereoKeepsLeftOnLeftAndRightOnRight)
{
    ASSERT_TRUE(writeSineFile(path("mono.wav"), 48000, {1000}, 0.5));
    ASSERT_TRUE(writeSineFile(path("stereo.wav"), 48000, {500, 2000}, 0.5, 0.99, SF_FORMAT_FLOAT));

    const auto mono = ToneFile::decode(path("mono.wav"), 48000);
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(mono->frames, 24000u);
    EXPECT_EQ(channel(mono->samples, 0), channel(mono->samples, 1));
    EXPECT_NEAR(zeroCrossingFrequency(channel(mono->samples, 0), 48000), 1000.0, 0.01);

    const auto stereo = ToneFile::decode(path("stereo.wav"), 48000);
    ASSERT_NE(stereo, nullptr);
    EXPECT_NEAR(zeroCrossingFrequency(channel(stereo->samples, 0), 48000), 500.0, 0.01);
    EXPECT_NEAR(zeroCrossingFrequency(channel(stereo->samples, 1), 48000), 2000.0, 0.01);
}

TEST_F(ToneFileTest, AFileAtAnotherRateKeepsItsPitchLevelAndSeamlessLoop)
{
    struct Case { int fileRate; double deviceRate; double hz; };
    for (const Case c : {Case{44100, 48000, 1000}, Case{96000, 48000, 8000}, Case{48000, 44100, 125},
                         Case{48000, 44100, 8000}}) {
        SCOPED_TRACE(testing::Message() << c.fileRate << " -> " << c.deviceRate << " at " << c.hz << " Hz");
        ASSERT_TRUE(writeSineFile(path("tone.wav"), c.fileRate, {c.hz}, 1.0));
        const auto tone = ToneFile::decode(path("tone.wav"), c.deviceRate);
        ASSERT_NE(tone, nullptr);
        EXPECT_EQ(tone->frames, static_cast<std::size_t>(c.deviceRate));

        const std::vector<float> left = channel(tone->samples, 0);
        EXPECT_NEAR(zeroCrossingFrequency(left, c.deviceRate), c.hz, 0.01);
        EXPECT_NEAR(decibels(rms(left)), decibels(0.99 / std::sqrt(2.0)), 0.01);

        // Across the seam the signal steps no more than it does anywhere inside.
        const double inside = maxJump(left);
        const double seam = std::abs(static_cast<double>(left.front()) - left.back());
        EXPECT_LE(seam, inside * 1.001);
    }
}

TEST_F(ToneFileTest, UnreadableFilesGiveNoToneAndSayWhy)
{
    ASSERT_TRUE(writeSineFile(path("good.wav"), 48000, {1000}, 0.1));
    QFile text(path("text.wav"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("RIFF this is not a wave file at all");
    text.close();
    ASSERT_TRUE(writeSineFile(path("empty.wav"), 48000, {1000}, 0.0));

    EXPECT_TRUE(ToneFile::isReadable(path("good.wav")));
    for (const char *name : {"missing.wav", "text.wav", "empty.wav"}) {
        SCOPED_TRACE(name);
        QString problem;
        EXPECT_EQ(ToneFile::decode(path(name), 48000, &problem), nullptr);
        EXPECT_FALSE(problem.isEmpty());
        EXPECT_FALSE(ToneFile::isReadable(path(name)));
    }
}
