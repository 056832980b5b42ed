#include "tones/GainLaw.h"
#include "tones/ToneFile.h"
#include "autotests/ToneFixtures.h"
#include "sound/ToneMixer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <random>
#include <thread>

using namespace ToneFixtures;

namespace {
constexpr double kRate = 48000.0;
// Past every ramp (the 50 ms switching ramp at 48 kHz is 2400 frames).
constexpr std::size_t kSettle = 2500;
constexpr VolumeWord kLeftWord = 0x0000C000u;  // a calibrated left-ear word: right channel 0
constexpr VolumeWord kRightWord = 0xC0000000u; // a calibrated right-ear word: left channel 0

// Renders in blocks, as the device callback would, appending to out.
void renderBlocks(ToneMixer &mixer, std::size_t frames, std::vector<float> &out, std::size_t block = 64)
{
    while (frames > 0) {
        const std::size_t n = std::min(block, frames);
        const std::size_t at = out.size();
        out.resize(at + 2 * n);
        mixer.render(out.data() + at, n);
        frames -= n;
    }
}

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

    static void render(ToneMixer &mixer, std::size_t frames, std::vector<float> &out, std::size_t block = 64)
    {
        renderBlocks(mixer, frames, out, block);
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

        const std::vector<float> silent = channel(out, c.silent, 2000 + kSettle);
        EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0f; }));
        EXPECT_GT(rms(channel(out, c.loud, 2000 + kSettle)), 0.01);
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
        render(mixer, 48000 + kSettle, out);
        for (int side : {0, 1})
            EXPECT_NEAR(decibels(rms(channel(out, side, kSettle, 48000))) - sourceDb, c.db, 0.002);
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
    for (std::size_t i = kSettle; i < 3 * stereo->frames; ++i) {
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
    const std::size_t from = kSettle;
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
    for (std::size_t i = kSettle; i < out.size() / 2; ++i)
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
        render(mixer, 48000 + kSettle, out);
        return decibels(rms(channel(out, 0, kSettle, 48000)));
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

TEST_F(ToneMixerTest, EveryChangeSettlesWithinItsRampAndSilenceIsExact)
{
    const auto reference = tone(1000);
    const auto &src = reference->samples;
    ToneMixer mixer(kRate);
    ASSERT_LE(mixer.rampFrames(), kSettle);

    // Start: past the ramp, the tone plays unaltered at full scale.
    mixer.setVolume(kVolumeFull);
    mixer.play(tone(1000));
    std::vector<float> out;
    render(mixer, 2 * kSettle, out);
    for (std::size_t i = kSettle; i < 2 * kSettle; ++i)
        ASSERT_EQ(out[2 * i], src[2 * i]) << "frame " << i;

    // Volume 0: exact silence once the ramp has run from the block that saw it.
    mixer.setVolume(0);
    out.clear();
    render(mixer, 2 * kSettle, out);
    EXPECT_GT(std::abs(out[2]), 0.0f) << "the ramp starts from the tone, not from silence";
    for (std::size_t i = kSettle; i < 2 * kSettle; ++i)
        ASSERT_EQ(out[2 * i], 0.0f) << "frame " << i;

    // Stop: exact silence after the ramp, and the buffer is freed by the next control call.
    mixer.setVolume(kVolumeFull);
    render(mixer, kSettle, out);
    mixer.stop();
    out.clear();
    render(mixer, 2 * kSettle, out);
    for (std::size_t i = kSettle; i < 2 * kSettle; ++i)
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
    render(mixer, 2 * kSettle, out);
    const std::vector<float> tail = channel(out, 0, kSettle);
    EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](float v) { return v == 0.0f; }));

    // The next readable tone plays at the word set before, in the same ear.
    mixer.play(tone(1000));
    out.clear();
    render(mixer, 4800, out);
    EXPECT_GT(rms(channel(out, 0, kSettle)), 0.01);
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
    render(mixer, kSettle + 960, out);
    // 0xC000 in the right channel: -120 dB x 16383 / 65535 = -29.999 dB.
    const double expectedDb = decibels(rms(channel(reference->samples, 1, 0, 48000))) - 29.999;
    EXPECT_NEAR(decibels(rms(channel(out, 1, kSettle, 960))), expectedDb, 0.01);
    EXPECT_EQ(rms(channel(out, 0, kSettle)), 0.0);
    mixer.stop();
    EXPECT_LE(mixer.heldBufferCount(), 1u);
}

namespace {

// A steady full-scale signal in both channels: each output sample is then the gain the mixer
// applied at that frame (the voice's envelope times its channel gain).
std::shared_ptr<const ToneBuffer> steadyTone(std::size_t frames, float value = 1.0f)
{
    auto tone = std::make_shared<ToneBuffer>();
    tone->frames = frames;
    tone->samples.assign(2 * frames, value);
    return tone;
}

// Rise (or fall) time of an envelope edge: from -20 dB to -1 dB of the steady level, in ms.
double edgeMs(const std::vector<float> &gain, std::size_t from, std::size_t to, double level, double rate)
{
    std::size_t low = to, high = to;
    const bool rising = gain[to - 1] > gain[from];
    for (std::size_t i = from; i < to; ++i) {
        const std::size_t k = rising ? i : to - 1 - (i - from);
        if (low == to && gain[k] >= 0.1 * level)
            low = k;
        if (high == to && gain[k] >= 0.891 * level)
            high = k;
    }
    return std::abs(static_cast<double>(high) - static_cast<double>(low)) * 1000.0 / rate;
}

} // namespace

TEST(ToneMixerSwitching, OnsetAndOffsetRiseAndFallWithinTwentyToFiftyMilliseconds)
{
    // Every way a tone is switched on or off by the program's callers, measured on the samples.
    struct Case
    {
        const char *name;
        std::function<void(ToneMixer &)> on;
        std::function<void(ToneMixer &)> off;
    };
    const auto tone = steadyTone(64);
    const VolumeWord word = makeVolumeWord(0xFFFF, 0);
    const std::vector<Case> cases{
        {"word, then start; stop", [&](ToneMixer &m) { m.setVolume(word); m.play(tone); }, [](ToneMixer &m) { m.stop(); }},
        {"silence, start, word; silence",
         [&](ToneMixer &m) { m.setVolume(0); m.play(tone); m.setVolume(word); }, [](ToneMixer &m) { m.setVolume(0); }},
        {"start, word later; silence then stop",
         [&](ToneMixer &m) { m.play(tone); m.setVolume(0); }, [](ToneMixer &m) { m.setVolume(0); m.stop(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ToneMixer mixer(kRate);
        std::vector<float> out;
        c.on(mixer);
        if (std::string(c.name).starts_with("start, word later")) {
            renderBlocks(mixer, 480, out);
            mixer.setVolume(word);
        }
        renderBlocks(mixer, 2 * kSettle, out);
        const std::size_t offAt = out.size() / 2;
        c.off(mixer);
        renderBlocks(mixer, 2 * kSettle, out);
        const std::vector<float> left = channel(out, 0);
        const std::size_t onAt = std::string(c.name).starts_with("start, word later") ? 480 : 0;

        const double rise = edgeMs(left, onAt, offAt, 1.0, kRate);
        const double fall = edgeMs(left, offAt, left.size(), 1.0, kRate);
        EXPECT_GE(rise, 20.0);
        EXPECT_LE(rise, 50.0);
        EXPECT_GE(fall, 20.0);
        EXPECT_LE(fall, 50.0);
        EXPECT_EQ(left.back(), 0.0f);
        const std::vector<float> right = channel(out, 1);
        EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](float v) { return v == 0.0f; }));
    }
}

TEST(ToneMixerSwitching, ASisiRiseHoldsTwoHundredMillisecondsBetweenItsHalfWayPoints)
{
    // One decibel above the base for 200 ms, as the SISI test presents it.
    const std::uint16_t base = 50000;
    const auto raised = static_cast<std::uint16_t>(base + std::lround(1.0 / 120.0 * 65535.0));
    ToneMixer mixer(kRate);
    mixer.setVolume(makeVolumeWord(base, 0));
    mixer.play(steadyTone(64));
    std::vector<float> out;
    renderBlocks(mixer, 9600, out);
    mixer.setVolume(makeVolumeWord(raised, 0));
    renderBlocks(mixer, 9600, out); // 200 ms
    mixer.setVolume(makeVolumeWord(base, 0));
    renderBlocks(mixer, 9600, out);

    const std::vector<float> left = channel(out, 0);
    const double halfway = (GainLaw::channelDecibels(base) + GainLaw::channelDecibels(raised)) / 2.0;
    std::size_t up = 0, down = 0;
    for (std::size_t i = 1; i < left.size(); ++i) {
        const double db = decibels(left[i]);
        if (!up && db >= halfway)
            up = i;
        if (up && !down && db < halfway)
            down = i;
    }
    ASSERT_GT(up, 0u);
    ASSERT_GT(down, up);
    const double heldMs = static_cast<double>(down - up) * 1000.0 / kRate;
    EXPECT_NEAR(heldMs, 200.0, 10.0);
    // A glide, not a step: no frame moves by more than a tenth of the rise.
    const double riseGain = GainLaw::channelGain(raised) - GainLaw::channelGain(base);
    EXPECT_LE(maxJump(left), 0.1 * riseGain);
}

TEST(ToneMixerOrder, CallsWithinOnePeriodTakeEffectInTheirOrder)
{
    // The two sequences of a test window's end followed by the next tone, all inside one period:
    // a quiet tone must never be carried up to full volume, nor a new tone start at it.
    constexpr VolumeWord quietLeft = makeVolumeWord(2000, 0); // about -116 dB
    const auto a = steadyTone(64);
    const auto b = steadyTone(100);
    const float quiet = static_cast<float>(GainLaw::channelGain(2000));

    ToneMixer mixer(kRate);
    mixer.setVolume(quietLeft);
    mixer.play(a);
    std::vector<float> out;
    renderBlocks(mixer, kSettle, out);

    // "Konec": stop, then full volume, in one period; then nothing for a while.
    mixer.stop();
    mixer.setVolume(kVolumeFull);
    renderBlocks(mixer, 128, out);
    renderBlocks(mixer, kSettle, out);
    // "Test": silence, start, the tone's own word, all in one period.
    mixer.setVolume(0);
    mixer.play(b);
    mixer.setVolume(quietLeft);
    renderBlocks(mixer, 128, out);
    renderBlocks(mixer, kSettle, out);

    for (std::size_t i = 0; i < out.size() / 2; ++i) {
        ASSERT_LE(out[2 * i], quiet) << "left, frame " << i;
        ASSERT_EQ(out[2 * i + 1], 0.0f) << "right, frame " << i;
    }
    EXPECT_EQ(out[out.size() - 2], quiet) << "the second tone sounds at its own word";
}

TEST(ToneMixerOrder, AResponseStartsTheFadeWithinOnePeriod)
{
    ToneMixer mixer(kRate);
    mixer.setVolume(kVolumeFull);
    mixer.play(steadyTone(64));
    std::vector<float> out;
    renderBlocks(mixer, kSettle, out);
    mixer.setVolume(0);
    std::vector<float> block(2 * 128);
    mixer.render(block.data(), 128);
    EXPECT_LT(block[2 * 127], block[0]);
    EXPECT_LT(block[0], 1.0f);
}

// ---- The contract, checked sample by sample over random call sequences --------------------

namespace {

// What the contract allows one voice (a tone from its start until its fade ends): per channel,
// the largest gain of the word in force at its start and of every word set for it since.
struct ModelVoice
{
    int tone;
    std::size_t start;
    std::size_t end = SIZE_MAX; // stop or replacement
    std::vector<std::pair<std::size_t, std::array<double, 2>>> allowed; // from frame, bound
};

struct ContractModel
{
    std::vector<ModelVoice> voices;
    int current = -1; // index into voices
    VolumeWord word = kVolumeSilent;
    // After every call: its frame, the tone then playing (-1 none) and the word in force.
    struct Snapshot
    {
        std::size_t frame;
        int tone;
        VolumeWord word;
    };
    std::vector<Snapshot> snapshots;
    void snapshot(std::size_t at)
    {
        snapshots.push_back({at, current >= 0 ? voices[static_cast<std::size_t>(current)].tone : -1, word});
    }

    static std::array<double, 2> gains(VolumeWord w) { return {GainLaw::leftGain(w), GainLaw::rightGain(w)}; }

    void allow(ModelVoice &voice, std::size_t at, VolumeWord w)
    {
        std::array<double, 2> bound = voice.allowed.empty() ? std::array<double, 2>{0, 0} : voice.allowed.back().second;
        const auto g = gains(w);
        for (int c = 0; c < 2; ++c)
            bound[c] = std::max(bound[c], g[c]);
        voice.allowed.emplace_back(at, bound);
    }
    void end(std::size_t at)
    {
        if (current >= 0)
            voices[static_cast<std::size_t>(current)].end = at;
        current = -1;
        snapshot(at);
    }
    void play(int tone, std::size_t at)
    {
        if (tone >= 0 && current >= 0 && voices[static_cast<std::size_t>(current)].tone == tone)
            return snapshot(at);
        end(at);
        if (tone >= 0) {
            voices.push_back({tone, at, SIZE_MAX, {}});
            allow(voices.back(), at, word);
            current = static_cast<int>(voices.size()) - 1;
        }
        snapshot(at);
    }
    void volume(VolumeWord w, std::size_t at)
    {
        word = w;
        if (current >= 0)
            allow(voices[static_cast<std::size_t>(current)], at, w);
        snapshot(at);
    }
    // Once every ramp after the last call has run, exactly what the last calls leave: the tone
    // started last at the last word, every other tone silent. Nothing when a ramp may still run.
    std::optional<double> settled(int tone, int channel, std::size_t frame, std::size_t settleFrames) const
    {
        const auto after = std::upper_bound(snapshots.begin(), snapshots.end(), frame,
                                            [](std::size_t f, const Snapshot &s) { return f < s.frame; });
        if (after == snapshots.begin())
            return 0.0;
        const Snapshot &last = *(after - 1);
        if (frame < last.frame + settleFrames)
            return std::nullopt;
        return last.tone == tone ? gains(last.word)[static_cast<std::size_t>(channel)] : 0.0;
    }

    // The most a tone may give a channel at a frame: the sum over its voices that may still sound.
    double bound(int tone, int channel, std::size_t frame, std::size_t fadeFrames) const
    {
        double sum = 0;
        for (const ModelVoice &v : voices) {
            if (v.start > frame)
                break; // voices are in the order they started
            if (v.tone != tone || (v.end != SIZE_MAX && frame > v.end + fadeFrames))
                continue;
            double b = 0;
            for (const auto &[from, allowed] : v.allowed) {
                if (from > std::min(frame, v.end))
                    break;
                b = allowed[static_cast<std::size_t>(channel)];
            }
            sum += b;
        }
        return sum;
    }
};

struct Call
{
    enum Kind { Play, Stop, Volume } kind;
    int tone = -1; // Play: 0, 1 or -1 (an unreadable file)
    VolumeWord word = 0;
};

// A seeded sequence: per period, none to a few calls.
std::vector<std::vector<Call>> randomSequence(std::uint32_t seed, int periods)
{
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto randomWord = [&]() -> VolumeWord {
        const auto value = static_cast<std::uint16_t>(1 + random() % 0xFFFF);
        switch (pick(6)) {
        case 0: return kVolumeSilent;
        case 1: return kVolumeFull;
        case 2: return makeVolumeWord(value, 0);
        case 3: return makeVolumeWord(0, value);
        default: return makeVolumeWord(value, static_cast<std::uint16_t>(1 + random() % 0xFFFF));
        }
    };
    std::vector<std::vector<Call>> sequence(static_cast<std::size_t>(periods));
    for (auto &period : sequence) {
        const int calls = std::max(0, pick(7) - 3); // mostly none, up to three in one period
        for (int k = 0; k < calls; ++k) {
            switch (pick(8)) {
            case 0: case 1: period.push_back({Call::Play, pick(10) == 0 ? -1 : pick(2), 0}); break;
            case 2: period.push_back({Call::Stop, -1, 0}); break;
            default: period.push_back({Call::Volume, -1, randomWord()}); break;
            }
        }
    }
    return sequence;
}

// Renders the sequence with only `audible` sounding (the other tone silent), and the model.
std::vector<float> renderSequence(const std::vector<std::vector<Call>> &sequence, int audible, double rate,
                                  std::size_t period, ContractModel *model)
{
    ToneMixer mixer(rate);
    const std::array<std::shared_ptr<const ToneBuffer>, 2> tones{steadyTone(64, audible == 0 ? 1.0f : 0.0f),
                                                                 steadyTone(100, audible == 1 ? 1.0f : 0.0f)};
    std::vector<float> out;
    for (const auto &calls : sequence) {
        const std::size_t at = out.size() / 2;
        for (const Call &call : calls) {
            switch (call.kind) {
            case Call::Play:
                mixer.play(call.tone >= 0 ? tones[static_cast<std::size_t>(call.tone)] : nullptr);
                if (model)
                    model->play(call.tone, at);
                break;
            case Call::Stop:
                mixer.stop();
                if (model)
                    model->end(at);
                break;
            case Call::Volume:
                mixer.setVolume(call.word);
                if (model)
                    model->volume(call.word, at);
                break;
            }
        }
        renderBlocks(mixer, period, out, period);
    }
    return out;
}

} // namespace

TEST(ToneMixerContract, RandomCallSequencesKeepTheContractAtEverySample)
{
    // Each seed: 150 periods of 32 frames at 8 kHz (0.6 s), calls between periods. Every sample of
    // each tone, rendered alone, must stay within what its voices were allowed: the other ear
    // exactly silent, nothing above the words in force, no old tone after its fade, no new tone at
    // an old word; and once every ramp has run, the tone started last at the last word.
    constexpr double rate = 8000.0;
    constexpr std::size_t period = 32;
    const std::size_t fadeFrames = ToneMixer(rate).rampFrames();
    const std::uint32_t firstSeed = 1;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    const std::uint32_t seeds = 200; // the sanitizers slow each sequence a hundredfold
#else
    const std::uint32_t seeds = 3000;
#endif
    for (std::uint32_t seed = firstSeed; seed < firstSeed + seeds; ++seed) {
        const auto sequence = randomSequence(seed, 150);
        ContractModel model;
        renderSequence(sequence, -1, rate, period, &model);
        for (int tone : {0, 1}) {
            const std::vector<float> out = renderSequence(sequence, tone, rate, period, nullptr);
            for (std::size_t i = 0; i < out.size() / 2; ++i) {
                for (int c : {0, 1}) {
                    const double allowed = model.bound(tone, c, i, fadeFrames);
                    const double sample = std::abs(out[2 * i + static_cast<std::size_t>(c)]);
                    if (sample > allowed * (1.0 + 1e-5) || (allowed == 0.0 && sample != 0.0))
                        FAIL() << "seed " << seed << " (replay with firstSeed = " << seed << ", seeds = 1): tone "
                               << tone << (c == 0 ? " left" : " right") << " at frame " << i << " is " << sample
                               << ", allowed " << allowed;
                    // Settled: the tone started last sounds at the last word, exactly.
                    const std::optional<double> expected = model.settled(tone, c, i, fadeFrames + 2);
                    if (expected && std::abs(sample - *expected) > 1e-6 * *expected)
                        FAIL() << "seed " << seed << " (replay with firstSeed = " << seed << ", seeds = 1): tone "
                               << tone << (c == 0 ? " left" : " right") << " at frame " << i << " is " << sample
                               << " once settled, expected " << *expected;
                }
            }
        }
    }
}
