#include "tones/ToneLibrary.h"
#include "autotests/ToneFixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

using namespace ToneFixtures;

namespace {
class ToneLibraryTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const char *name) const { return m_dir.filePath(QString::fromUtf8(name)); }
    QTemporaryDir m_dir;
};
} // namespace

TEST_F(ToneLibraryTest, AFileIsDecodedAtItsFirstUseAndNotReadAgainDuringTheRun)
{
    // afterFirstUse: what happens to the file on disk; nowHz: the tone that disk now holds (0: none).
    struct Case { const char *name; bool readableAtFirstUse; std::function<void(const QString &)> afterFirstUse; double nowHz; };
    auto rewrite = [](const QString &p) { ASSERT_TRUE(writeSineFile(p, 48000, {250}, 0.5)); };
    const std::vector<Case> cases{
        {"changed on disk", true, rewrite, 250},
        {"deleted", true, [](const QString &p) { ASSERT_TRUE(QFile::remove(p)); }, 0},
        {"missing, then put in place", false, rewrite, 250},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path("tone.wav");
        QFile::remove(file);
        if (c.readableAtFirstUse) {
            ASSERT_TRUE(writeSineFile(file, 48000, {1000}, 0.5));
        }
        ToneLibrary library(48000);
        const std::shared_ptr<const ToneBuffer> first = library.tone(file);
        ASSERT_EQ(first != nullptr, c.readableAtFirstUse);
        if (first) {
            EXPECT_NEAR(zeroCrossingFrequency(channel(first->samples, 0), 48000), 1000.0, 0.01);
        }

        c.afterFirstUse(file);
        EXPECT_EQ(library.tone(file), first) << "the same buffer, not a new decode";

        // The next run reads the file as it now is.
        const auto now = ToneLibrary(48000).tone(file);
        ASSERT_EQ(now != nullptr, c.nowHz > 0);
        if (now) {
            EXPECT_NEAR(zeroCrossingFrequency(channel(now->samples, 0), 48000), c.nowHz, 0.01);
        }
    }
}

TEST_F(ToneLibraryTest, FilesAreKeptApartAndDecodedAtTheLibrarysRate)
{
    ASSERT_TRUE(writeSineFile(path("500.wav"), 44100, {500}, 1.0));
    ASSERT_TRUE(writeSineFile(path("4000.wav"), 44100, {4000}, 1.0));
    ToneLibrary library(48000);
    const auto low = library.tone(path("500.wav"));
    const auto high = library.tone(path("4000.wav"));
    ASSERT_NE(low, nullptr);
    ASSERT_NE(high, nullptr);
    EXPECT_EQ(low->frames, 48000u);
    EXPECT_NEAR(zeroCrossingFrequency(channel(low->samples, 0), 48000), 500.0, 0.01);
    EXPECT_NEAR(zeroCrossingFrequency(channel(high->samples, 0), 48000), 4000.0, 0.01);
    EXPECT_EQ(library.tone(path("500.wav")), low);
}

TEST_F(ToneLibraryTest, FirstUsesFromManyThreadsAtOnceDecodeTheFileOnce)
{
    // Resampled, so that the decode lasts long enough for the callers to meet inside it.
    ASSERT_TRUE(writeSineFile(path("tone.wav"), 44100, {1000}, 2.0));
    ToneLibrary library(48000);
    std::vector<std::shared_ptr<const ToneBuffer>> got(4);
    std::vector<std::thread> callers;
    for (std::size_t t = 0; t < got.size(); ++t)
        callers.emplace_back([&, t] { got[t] = library.tone(path("tone.wav")); });
    for (auto &caller : callers)
        caller.join();
    ASSERT_NE(got[0], nullptr);
    for (const auto &tone : got)
        EXPECT_EQ(tone, got[0]);
}
