#include "audio/GainLaw.h"
#include "audio/ToneFile.h"
#include "autotests/ToneFixtures.h"
#include "audio/ToneMixer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <thread>

using namespace ToneFixtures;

namespace {
constexpr double kRate = 48000.0;
constexpr std::size_t kTenMs = 480;
constexpr VolumeWord kLeftWord = 0x0000C000u;  // a calibrated left-ear word: right channel 0
constexpr VolumeWord kRightWord = 0xC0000000u; // a calibrated right-ear word: left channel 0

class ToneMixerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (int hz : {125, 1000}) {
            const QString path = m_dir.filePath(QString::number(hz) + QStringLiteral(".wav"));
            ASSERT_TRUE(writeSineFile(path, 48000, {static_cast<double>(hz)}, 1.0));
        }
    }

    std::unique_ptr<ToneBuffer> tone(int hz) const
    {
        auto buffer = ToneFile::decode(m_dir.filePath(QString::number(hz) + QStringLiteral(".wav")), kRate);
        EXPECT_NE(buffer, nullptr);
        return buffer;
    }

    // Renders in blocks, as the device callback would, appending to out.
    static void render(ToneMixer &mixer, std::size_t frames, std::vector<float> &out, std::size_t block = 64)
    {
        while (frames > 0) {
            const std::size_t n = std::min(block, frames);
            const std::size_t at = out.size();
            out.resize(at + 2 * n);
            mixer.render(out.data() + at, n);
            frames -= n;
        }
    }

    QTemporaryDir m_dir;
};

// One cycle per loop, sine on the left and a half-level cosine on the right: the channels differ
// at every frame, and no two frames are alike.
std::shared_ptr<const ToneBuffer> stereoTone(std::size_t frames)
{
    auto tone = std::make_shared<ToneBuffer>();
    tone->frames = frames;
    for (std::size_t k = 0; k < frames; ++k) {
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(frames);
        tone->samples.push_back(static_cast<float>(0.9 * std::sin(phase)));
        tone->samples.push_back(static_cast<float>(0.5 * std::cos(phase)));
    }
    return tone;
}

// The tone's own largest step at full scale, across its loop seam too.
double ownMaxJump(const ToneBuffer &tone)
{
    std::vector<float> twice = channel(tone.samples, 0);
    twice.insert(twice.end(), twice.begin(), twice.begin() + 2);
    return maxJump(twice);
}

} // namespace

TEST_F(ToneMixerTest, CalibratedWordSoundsInItsEarAndLeavesTheOtherExactlySilent)
{
    struct Case { VolumeWord word; int loud; int silent; };
    for (const Case c : {Case{kLeftWord, 0, 1}, Case{kRightWord, 1, 0}}) {
        SCOPED_TRACE(c.word);
        ToneMixer mixer(kRate);
        mixer.setVolume(kVolumeFull); // the other channel starts loud: it must still end at exact 0
        mixer.play(tone(1000));
        std::vector<float> out;
        render(mixer, 2000, out);
        mixer.setVolume(c.word);
        render(mixer, 9600, out);

        const std::vector<float> silent = channel(out, c.silent, 2000 + kTenMs);
        EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0f; }));
        EXPECT_GT(rms(channel(out, c.loud, 2000 + kTenMs)), 0.01);
    }
}

TEST_F(ToneMixerTest, ChannelValuesGiveTheirLevelsInDecibels)
{
    // Expected levels worked out by hand from the law: -120 dB x (1 - v / 65535).
    struct Case { std::uint16_t value; double db; };
    const auto reference = tone(1000);
    const double sourceDb = decibels(rms(channel(reference->samples, 0)));
    for (const Case c : {Case{0xFFFF, 0.0}, Case{32767, -60.001}, Case{1, -119.998}}) {
        SCOPED_TRACE(c.value);
        EXPECT_NEAR(GainLaw::channelDecibels(c.value), c.db, 0.001);

        ToneMixer mixer(kRate);
        mixer.setVolume(makeVolumeWord(c.value, c.value));
        mixer.play(tone(1000));
        std::vector<float> out;
        render(mixer, 48000 + kTenMs, out);
        for (int side : {0, 1})
            EXPECT_NEAR(decibels(rms(channel(out, side, kTenMs, 48000))) - sourceDb, c.db, 0.002);
    }
}

TEST_F(ToneMixerTest, StereoToneKeepsEachChannelsOwnSamples)
{
    // A clinic's own recording may differ between its channels; each must reach its own side.
    const auto stereo = stereoTone(4800);
    ToneMixer mixer(kRate);
    mixer.setVolume(kVolumeFull);
    mixer.play(stereo);
    std::vector<float> out;
    render(mixer, 3 * stereo->frames, out);

    // Past the fade-in, full scale passes every sample unchanged, across the loop seam too.
    for (std::size_t i = kTenMs; i < 3 * stereo->frames; ++i) {
        const std::size_t k = i % stereo->frames;
        ASSERT_EQ(out[2 * i], stereo->samples[2 * k]) << "left, frame " << i;
        ASSERT_EQ(out[2 * i + 1], stereo->samples[2 * k + 1]) << "right, frame " << i;
    }
}

TEST_F(ToneMixerTest, AShortToneStartedAfterALongOneLoopsAtItsOwnLength)
{
    // Deep into a one-second tone, far past the end of the short one.
    ToneMixer mixer(kRate);
    mixer.setVolume(kVolumeFull);
    mixer.play(tone(1000));
    std::vector<float> out;
    render(mixer, 30000, out);
    const auto short96 = stereoTone(96);
    mixer.play(short96);
    out.clear();
    render(mixer, 48000, out);

    // After the fade-out and the fade-in, the short tone plays on, frame after frame, from
    // whichever of its frames matches first (its left and right samples together are unique).
    const std::size_t from = 2 * kTenMs;
    std::size_t phase = 0;
    for (std::size_t k = 1; k < short96->frames; ++k) {
        auto distance = [&](std::size_t f) {
            return std::abs(out[2 * from] - short96->samples[2 * f]) + std::abs(out[2 * from + 1] - short96->samples[2 * f + 1]);
        };
        if (distance(k) < distance(phase))
            phase = k;
    }
    for (std::size_t i = from; i < out.size() / 2; ++i) {
        const std::size_t k = (phase + i - from) % short96->frames;
        ASSERT_EQ(out[2 * i], short96->samples[2 * k]) << "left, frame " << i;
        ASSERT_EQ(out[2 * i + 1], short96->samples[2 * k + 1]) << "right, frame " << i;
    }
}

TEST_F(ToneMixerTest, StartingTheToneThatPlaysAgainLetsItPlayOnAndHoldsItOnce)
{
    // The tone library hands out the same buffer for every start of a file, and the calibration
    // starts its tone again after each of 420 stored entries.
    const auto stereo = stereoTone(4800);
    ToneMixer mixer(kRate);
    mixer.setVolume(kVolumeFull);
    mixer.play(stereo);
    std::vector<float> out;
    render(mixer, 1000, out);
    for (int start = 0; start < 420; ++start) {
        mixer.play(stereo);
        render(mixer, 64, out);
    }
    for (std::size_t i = kTenMs; i < out.size() / 2; ++i)
        ASSERT_EQ(out[2 * i], stereo->samples[2 * (i % stereo->frames)]) << "frame " << i;
    EXPECT_EQ(mixer.heldBufferCount(), 1u);
}

TEST_F(ToneMixerTest, AFifthOfTheDifferenceBetweenWordsFiveDecibelsApartIsOneDecibel)
{
    // As the SISI and LU tests step between table entries.
    const std::uint16_t low = 40000;
    const auto high = static_cast<std::uint16_t>(low + std::lround(5.0 / 120.0 * 65535.0));
    const auto fifth = static_cast<std::uint16_t>(low + (high - low) / 5);

    auto measuredDb = [this](std::uint16_t value) {
        ToneMixer mixer(kRate);
        mixer.setVolume(makeVolumeWord(value, 0));
        mixer.play(tone(1000));
        std::vector<float> out;
        render(mixer, 48000 + kTenMs, out);
        return decibels(rms(channel(out, 0, kTenMs, 48000)));
    };
    EXPECT_NEAR(measuredDb(high) - measuredDb(low), 5.0, 0.01);
    EXPECT_NEAR(measuredDb(fifth) - measuredDb(low), 1.0, 0.01);
}

TEST_F(ToneMixerTest, NoStepLargerThanTheToneItselfAtStartsStopsVolumeChangesAndTheLoopSeam)
{
    // 125 Hz has the gentlest slope of all test tones, so a click shows most clearly against it.
    struct Step { std::size_t atFrame; std::function<void(ToneMixer &)> action; };
    struct Scenario { const char *name; std::vector<Step> steps; std::size_t frames; };
    auto play = [this](int hz) { return [this, hz](ToneMixer &m) { m.play(tone(hz)); }; };
    auto volume = [](VolumeWord w) { return [w](ToneMixer &m) { m.setVolume(w); }; };
    auto stop = [](ToneMixer &m) { m.stop(); };

    const std::vector<Scenario> scenarios{
        {"start at full volume", {{0, volume(kVolumeFull)}, {1000, play(125)}}, 6000},
        {"silence to full while playing", {{0, play(125)}, {3000, volume(kVolumeFull)}}, 8000},
        {"full to silence while playing", {{0, volume(kVolumeFull)}, {0, play(125)}, {3001, volume(0)}}, 8000},
        {"left ear to right ear", {{0, volume(kVolumeFull)}, {0, play(125)}, {2000, volume(0x0000FFFFu)}, {2100, volume(0xFFFF0000u)}}, 8000},
        {"stop", {{0, volume(kVolumeFull)}, {0, play(125)}, {5555, stop}}, 9000},
        // A restart jumps back to phase 0 mid-cycle: only the fades keep that from clicking.
        {"restart mid-cycle", {{0, volume(kVolumeFull)}, {0, play(125)}, {4321, play(125)}}, 9000},
        {"loop seam, twice", {{0, volume(kVolumeFull)}, {0, play(125)}}, 2 * 48000 + 500},
    };
    const double bound = ownMaxJump(*tone(125)) * (1.0 + 1e-6);

    for (const Scenario &s : scenarios) {
        SCOPED_TRACE(s.name);
        ToneMixer mixer(kRate);
        std::vector<float> out;
        std::size_t frame = 0;
        for (const Step &step : s.steps) {
            render(mixer, step.atFrame - frame, out);
            frame = step.atFrame;
            step.action(mixer);
        }
        render(mixer, s.frames - frame, out);
        EXPECT_GT(rms(channel(out, 0)), 0.01) << "the scenario must actually sound";
        for (int side : {0, 1})
            EXPECT_LE(maxJump(channel(out, side)), bound);
    }
}

TEST_F(ToneMixerTest, EveryChangeSettlesWithinTenMilliseconds)
{
    const auto reference = tone(1000);
    const auto &src = reference->samples;
    ToneMixer mixer(kRate);
    ASSERT_LE(mixer.rampFrames(), kTenMs);

    // Start: from 10 ms on, the tone plays unaltered at full scale.
    mixer.setVolume(kVolumeFull);
    mixer.play(tone(1000));
    std::vector<float> out;
    render(mixer, 2 * kTenMs, out);
    for (std::size_t i = kTenMs; i < 2 * kTenMs; ++i)
        ASSERT_EQ(out[2 * i], src[2 * i]) << "frame " << i;

    // Volume 0: exact silence from 10 ms after the block that saw it.
    mixer.setVolume(0);
    out.clear();
    render(mixer, 2 * kTenMs, out);
    EXPECT_GT(std::abs(out[2]), 0.0f) << "the ramp starts from the tone, not from silence";
    for (std::size_t i = kTenMs; i < 2 * kTenMs; ++i)
        ASSERT_EQ(out[2 * i], 0.0f) << "frame " << i;

    // Stop: exact silence within 10 ms, and the buffer is freed by the next control call.
    mixer.setVolume(kVolumeFull);
    render(mixer, kTenMs, out);
    mixer.stop();
    out.clear();
    render(mixer, 2 * kTenMs, out);
    for (std::size_t i = kTenMs; i < 2 * kTenMs; ++i)
        ASSERT_EQ(out[2 * i], 0.0f) << "frame " << i;
    mixer.stop(); // nothing plays: no-op, but it retires the faded buffer
    EXPECT_EQ(mixer.heldBufferCount(), 0u);
}

TEST_F(ToneMixerTest, UnreadableToneReplacesWhatPlaysWithSilenceAndTheVolumeStaysInForce)
{
    ToneMixer mixer(kRate);
    mixer.setVolume(kLeftWord);
    mixer.play(tone(1000));
    std::vector<float> out;
    render(mixer, 1000, out);
    mixer.play(nullptr);
    out.clear();
    render(mixer, 2 * kTenMs, out);
    const std::vector<float> tail = channel(out, 0, kTenMs);
    EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](float v) { return v == 0.0f; }));

    // The next readable tone plays at the word set before, in the same ear.
    mixer.play(tone(1000));
    out.clear();
    render(mixer, 4800, out);
    EXPECT_GT(rms(channel(out, 0, kTenMs)), 0.01);
    EXPECT_EQ(rms(channel(out, 1)), 0.0);
}

TEST_F(ToneMixerTest, ControlCallsFromManyThreadsWhileTheCallbackRendersLastVolumeWins)
{
    const auto reference = tone(1000);
    ToneMixer mixer(kRate);
    std::atomic<bool> running{true};
    std::thread callback([&] {
        std::vector<float> block(2 * 64);
        while (running.load())
            mixer.render(block.data(), 64);
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < 300; ++i) {
                switch (random() % 3) {
                case 0: mixer.setVolume(static_cast<VolumeWord>(random())); break;
                case 1: mixer.play(std::make_unique<ToneBuffer>(*reference)); break;
                default: mixer.stop(); break;
                }
            }
        });
    }
    for (auto &caller : callers)
        caller.join();
    running = false;
    callback.join();

    mixer.setVolume(kRightWord);
    mixer.play(std::make_unique<ToneBuffer>(*reference));
    std::vector<float> out;
    render(mixer, 4 * kTenMs, out);
    // 0xC000 in the right channel: -120 dB x 16383 / 65535 = -29.999 dB.
    const double expectedDb = decibels(rms(channel(reference->samples, 1, 0, 48000))) - 29.999;
    EXPECT_NEAR(decibels(rms(channel(out, 1, 2 * kTenMs, 960))), expectedDb, 0.01);
    EXPECT_EQ(rms(channel(out, 0, 2 * kTenMs)), 0.0);
    mixer.stop();
    EXPECT_LE(mixer.heldBufferCount(), 1u);
}
