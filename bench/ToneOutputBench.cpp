// Benchmarks of the calibrated tone output. Needs a JACK server (scripts/bench starts one).
//
//   tone_output_bench silence [REPEATS]  time from setVolume(0) to the first frame at silence
//   tone_output_bench cost [SECONDS]     callback CPU time per second of audio, and xruns
//   tone_output_bench start [REPEATS]    time from playLooped to the first sample, by file length
//   tone_output_bench mixer [SECONDS]    the mixer alone, offline: render cost of the voice mixer
//                                        against the single-voice one it replaced, and its
//                                        response to silence
//
// silence and cost measure the stream's buffering as the program opens it against the earlier
// lowest-latency setting (64-frame callbacks), one after the other in the same run.
#include "autotests/PortAudioLoopback.h"
#include "sound/PortAudioSoundOutput.h"
#include "autotests/ToneFixtures.h"
#include "tones/ToneFile.h"
#include "sound/ToneMixer.h"
#include "bench/SingleVoiceMixer.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
double ms(double seconds) { return seconds * 1000.0; }

struct Setting
{
    const char *name;
    PortAudioSoundOutput::BufferingChoice choice;
};
const Setting kNew{"new (about 20 ms, host period)", &PortAudioSoundOutput::robustBuffering};
const Setting kBaseline{"baseline (lowest latency, 64 frames)", &PortAudioSoundOutput::lowestLatencyBuffering};

bool openOutput(PortAudioSoundOutput &output)
{
    if (output.waitUntilOpened())
        return true;
    std::fprintf(stderr, "no JACK output: %s\n", output.deviceProblem().toLocal8Bit().constData());
    return false;
}

struct Spread
{
    double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

// Appends the delays measured on one freshly opened output; returns false when nothing could be
// measured. periodFrames and latency report what the stream ran at.
bool responseToSilence(const QString &tone, int repeats, const Setting &setting, std::vector<double> *delays,
                       std::size_t *periodFrames, double *latency)
{
    PortAudioSoundOutput output(paJACK, setting.choice);
    if (!openOutput(output))
        return false;
    PortAudioLoopback recorder(1.0, output.sampleRate());
    QString problem;
    if (!recorder.start(&problem)) {
        std::fprintf(stderr, "%s\n", problem.toLocal8Bit().constData());
        return false;
    }
    output.playLooped(tone);
    *latency = output.outputLatency();
    for (int r = 0; r < repeats; ++r) {
        output.setVolume(kVolumeFull);
        sleepMs(30);
        recorder.clear();
        recorder.record();
        // A different point inside the server's cycle each time.
        std::this_thread::sleep_for(std::chrono::microseconds(50000 + 397 * r));
        const double calledAt = recorder.now();
        output.setVolume(kVolumeSilent);
        sleepMs(40);
        recorder.pause();

        const std::vector<float> left = ToneFixtures::channel(recorder.samples(), 0);
        std::size_t lastSound = left.size();
        while (lastSound > 0 && left[lastSound - 1] == 0.0f)
            --lastSound;
        if (lastSound == 0 || lastSound == left.size()) {
            std::fprintf(stderr, "repeat %d: no tone, or no silence, recorded\n", r);
            continue;
        }
        *periodFrames = std::max(recorder.hostPeriodFrames(), static_cast<std::size_t>(output.framesPerBuffer()));
        delays->push_back(recorder.timeOfFrame(lastSound) - calledAt);
    }
    output.stop();
    return true;
}

// The two settings in alternating rounds, so that a change in the machine's load during the run
// falls on both alike.
int silence(const QString &tone, int repeats)
{
    constexpr int kPerRound = 10;
    const Setting settings[2] = {kBaseline, kNew};
    std::vector<double> delays[2];
    std::size_t periodFrames[2] = {0, 0};
    double latency[2] = {0, 0};
    for (int round = 0; round * kPerRound < repeats; ++round) {
        for (int k = 0; k < 2; ++k) {
            const int which = (round + k) % 2;
            if (!responseToSilence(tone, std::min(kPerRound, repeats - round * kPerRound), settings[which],
                                   &delays[which], &periodFrames[which], &latency[which]))
                return 1;
        }
    }
    Spread result[2];
    for (int which = 0; which < 2; ++which) {
        if (delays[which].empty())
            return 1;
        result[which] = spread(delays[which]);
        const double period = static_cast<double>(periodFrames[which]) / 48000.0;
        const double limit = period + ToneMixer::kRampSeconds;
        std::printf("%s: %zu repeats, period %zu frames (%.3f ms), stream output latency %.3f ms, ramp %.1f ms\n",
                    settings[which].name, delays[which].size(), periodFrames[which], ms(period), ms(latency[which]),
                    ms(ToneMixer::kRampSeconds));
        const auto within = std::count_if(delays[which].begin(), delays[which].end(),
                                          [limit](double d) { return d <= limit; });
        std::printf("  min %.3f ms  median %.3f ms  max %.3f ms   within period + ramp (%.3f ms): %lld of %zu\n",
                    ms(result[which].min), ms(result[which].median), ms(result[which].max), ms(limit),
                    static_cast<long long>(within), delays[which].size());
    }
    std::printf("  new / baseline: min %.2f  median %.2f  max %.2f\n", result[1].min / result[0].min,
                result[1].median / result[0].median, result[1].max / result[0].max);
    return 0;
}

struct CostResult
{
    std::uint64_t callbacks = 0;
    std::uint64_t underflows = 0;
    double loadSum = 0;
    double loadMax = 0;
    int loadSamples = 0;
    std::string device;
};

bool liveCost(const QString &tone, double seconds, const Setting &setting, CostResult *result)
{
    PortAudioSoundOutput output(paJACK, setting.choice);
    if (!openOutput(output))
        return false;
    output.playLooped(tone);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    bool left = true;
    while (Clock::now() < end) {
        output.setVolume(left ? 0x0000C000u : 0xC0000000u);
        left = !left;
        sleepMs(100);
        const double load = output.callbackCpuLoad();
        result->loadSum += load;
        result->loadMax = std::max(result->loadMax, load);
        ++result->loadSamples;
    }
    output.stop();
    result->callbacks += output.callbackCount();
    result->underflows += output.underflowCount();
    result->device = output.deviceName().toStdString();
    return true;
}

int callbackCost(const QString &tone, double seconds)
{
    // Offline: the mixer alone, in 64-frame blocks, with a volume change every 100 ms.
    {
        ToneMixer mixer(48000.0);
        mixer.play(ToneFile::decode(tone, 48000.0));
        std::vector<float> block(2 * 64);
        const int audioSeconds = 60;
        const auto start = Clock::now();
        for (int b = 0; b < audioSeconds * 48000 / 64; ++b) {
            if (b % 75 == 0)
                mixer.setVolume(b % 150 == 0 ? 0x0000C000u : 0xC0000000u);
            mixer.render(block.data(), 64);
        }
        const double used = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("mixer render, offline: %.3f ms CPU per second of audio = %.4f %% of one core\n",
                    used / audioSeconds * 1000.0, used / audioSeconds * 100.0);
    }

    // Live: through PortAudio on the server, each setting for the given time in alternating
    // 30-second turns, while another thread keeps a core busy.
    std::atomic<bool> busy{true};
    std::thread burner([&busy] {
        volatile double x = 1.0;
        while (busy.load(std::memory_order_relaxed))
            x = x * 1.0000001 + 1e-9;
    });
    const Setting settings[2] = {kBaseline, kNew};
    CostResult results[2];
    double done = 0;
    bool ok = true;
    for (int round = 0; ok && done < seconds; ++round) {
        const double turn = std::min(30.0, seconds - done);
        for (int k = 0; ok && k < 2; ++k) {
            const int which = (round + k) % 2;
            ok = liveCost(tone, turn, settings[which], &results[which]);
        }
        done += turn;
    }
    busy = false;
    burner.join();
    if (!ok)
        return 1;
    for (int which = 0; which < 2; ++which) {
        const CostResult &r = results[which];
        std::printf("%s on %s, %.0f s with a busy core: callback load mean %.3f %% max %.3f %% of real time; "
                    "%llu callbacks, %llu with an output underflow (xrun)\n",
                    settings[which].name, r.device.c_str(), seconds, 100.0 * r.loadSum / std::max(r.loadSamples, 1),
                    100.0 * r.loadMax, static_cast<unsigned long long>(r.callbacks),
                    static_cast<unsigned long long>(r.underflows));
    }
    // PortAudio flags every callback of a server cycle that followed an xrun, and the baseline
    // runs two callbacks per cycle: compare the flagged share of callbacks, not their count.
    auto share = [](const CostResult &r) {
        return r.callbacks > 0 ? static_cast<double>(r.underflows) / static_cast<double>(r.callbacks) : 0.0;
    };
    std::printf("  callbacks flagged: baseline %.3f %%, new %.3f %%", 100.0 * share(results[0]), 100.0 * share(results[1]));
    if (share(results[0]) > 0)
        std::printf("; new / baseline %.2f\n", share(results[1]) / share(results[0]));
    else
        std::printf("; no ratio, the baseline had none\n");
    return 0;
}

// Time from playLooped to the first sample that is not silence, at full volume from silence.
double timeToFirstSample(PortAudioSoundOutput &output, PortAudioLoopback &recorder, const QString &tone,
                         double *callSeconds)
{
    output.stop();
    sleepMs(30);
    recorder.clear();
    recorder.record();
    sleepMs(20);
    const double calledAt = recorder.now();
    const auto callStart = Clock::now();
    output.playLooped(tone);
    *callSeconds = std::chrono::duration<double>(Clock::now() - callStart).count();
    // Long enough for a first use that decodes a long file.
    sleepMs(200);
    recorder.pause();
    const std::vector<float> left = ToneFixtures::channel(recorder.samples(), 0);
    const auto first = std::find_if(left.begin(), left.end(), [](float v) { return v != 0.0f; });
    if (first == left.end())
        return -1.0;
    return recorder.timeOfFrame(static_cast<std::size_t>(first - left.begin())) - calledAt;
}

int toneStart(const QTemporaryDir &dir, int repeats)
{
    PortAudioSoundOutput output(paJACK);
    if (!openOutput(output))
        return 1;
    PortAudioLoopback recorder(4.0, output.sampleRate());
    QString problem;
    if (!recorder.start(&problem)) {
        std::fprintf(stderr, "%s\n", problem.toLocal8Bit().constData());
        return 1;
    }
    output.setVolume(kVolumeFull);
    std::printf("time from playLooped to the first sample (the call's own time in brackets)\n");
    for (int fileRate : {48000, 44100}) {
        for (double seconds : {1.0, 20.0}) {
            // A fresh copy for each first use: each is a file the library has not seen.
            std::vector<double> firstUse, firstCall, later, laterCall;
            for (int copy = 0; copy < 3; ++copy) {
                const QString tone = dir.filePath(QStringLiteral("%1-%2-%3.wav").arg(fileRate).arg(seconds).arg(copy));
                if (!ToneFixtures::writeSineFile(tone, fileRate, {1000}, seconds))
                    return 1;
                double call = 0;
                double delay = timeToFirstSample(output, recorder, tone, &call);
                firstCall.push_back(call);
                if (delay >= 0)
                    firstUse.push_back(delay);
                for (int r = 0; r < repeats; ++r) {
                    delay = timeToFirstSample(output, recorder, tone, &call);
                    laterCall.push_back(call);
                    if (delay >= 0)
                        later.push_back(delay);
                }
            }
            const std::size_t missed = firstCall.size() + laterCall.size() - firstUse.size() - later.size();
            if (missed > 0)
                std::fprintf(stderr, "%zu starts not recorded (the recorder missed its cycles)\n", missed);
            if (firstUse.empty() || later.empty())
                return 1;
            const Spread f = spread(firstUse), fc = spread(firstCall), l = spread(later), lc = spread(laterCall);
            std::printf("  %2.0f s file at %d Hz: first use median %.3f ms max %.3f ms (call %.3f ms); "
                        "later starts (%zu) median %.3f ms max %.3f ms (call %.3f ms); first / later median %.1f\n",
                        seconds, fileRate, ms(f.median), ms(f.max), ms(fc.median), later.size(), ms(l.median),
                        ms(l.max), ms(lc.median), f.median / l.median);
        }
    }
    output.stop();
    return 0;
}
} // namespace

// Seconds of CPU to render `audioSeconds` of the same workload: 128-frame periods, a volume word
// every 100 ms alternating between the ears, a stop and a start every 2 s (a response, a new
// frequency), as a test window drives the device.
template <typename Mixer>
double renderCost(const std::shared_ptr<const ToneBuffer> &tone, int audioSeconds)
{
    Mixer mixer(48000.0);
    mixer.setVolume(0x0000C000u);
    mixer.play(tone);
    std::vector<float> block(2 * 128);
    const int periods = audioSeconds * 48000 / 128;
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < periods; ++b) {
        if (b % 37 == 0)
            mixer.setVolume(b % 74 == 0 ? 0x0000C000u : 0xC0000000u);
        if (b % 750 == 0) {
            mixer.stop();
            mixer.setVolume(0);
            mixer.play(tone);
            mixer.setVolume(0x0000C000u);
        }
        mixer.render(block.data(), 128);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Frames from setVolume(0), made just before a period, to the fade's start, to -20 dB and -60 dB
// of the tone's level, and to exact silence, for a steady full-scale signal.
template <typename Mixer>
void responseToSilence(const char *name)
{
    Mixer mixer(48000.0);
    auto steady = std::make_shared<ToneBuffer>();
    steady->frames = 64;
    steady->samples.assign(128, 1.0f);
    mixer.setVolume(kVolumeFull);
    mixer.play(steady);
    std::vector<float> block(2 * 128);
    for (int b = 0; b < 100; ++b)
        mixer.render(block.data(), 128);
    mixer.setVolume(0);
    std::vector<float> left;
    for (int b = 0; b < 40; ++b) {
        mixer.render(block.data(), 128);
        for (int i = 0; i < 128; ++i)
            left.push_back(block[2 * i]);
    }
    auto firstBelow = [&](float level) {
        const auto at = std::find_if(left.begin(), left.end(), [level](float v) { return v <= level; });
        return ms(static_cast<double>(at - left.begin()) / 48000.0);
    };
    std::printf("  %s: fade begins %.3f ms, -20 dB at %.3f ms, -60 dB at %.3f ms, exact silence at %.3f ms "
                "after the call (plus the wait for the next period, on average half a period)\n",
                name, firstBelow(0.9999f), firstBelow(0.1f), firstBelow(0.001f), firstBelow(0.0f));
}

int mixerCost(const QString &tonePath, double seconds)
{
    const std::shared_ptr<const ToneBuffer> tone = ToneFile::decode(tonePath, 48000.0);
    if (!tone)
        return 1;
    // Alternating turns of 10 s of audio each, so that the machine's load falls on both alike.
    const int turn = 10;
    double used[2] = {0, 0};
    int rendered = 0;
    for (int round = 0; rendered < std::max(1, static_cast<int>(seconds)); ++round, rendered += turn) {
        if (round % 2 == 0) {
            used[0] += renderCost<SingleVoiceMixer>(tone, turn);
            used[1] += renderCost<ToneMixer>(tone, turn);
        } else {
            used[1] += renderCost<ToneMixer>(tone, turn);
            used[0] += renderCost<SingleVoiceMixer>(tone, turn);
        }
    }
    std::printf("mixer render, offline, %d s of audio each in 128-frame periods:\n", rendered);
    std::printf("  single-voice mixer (before): %.3f ms CPU per second of audio\n", ms(used[0] / rendered));
    std::printf("  voice mixer (now):           %.3f ms CPU per second of audio\n", ms(used[1] / rendered));
    std::printf("  now / before: %.2f\n", used[1] / used[0]);
    std::printf("response to silence (setVolume(0) on a full-scale tone), offline:\n");
    responseToSilence<SingleVoiceMixer>("single-voice mixer (before)");
    responseToSilence<ToneMixer>("voice mixer (now)");
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s silence [REPEATS] | cost [SECONDS] | start [REPEATS] | mixer [SECONDS]\n", argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    const QString tone = dir.filePath(QStringLiteral("1000.wav"));
    if (!ToneFixtures::writeSineFile(tone, 48000, {1000}, 1.0))
        return 1;
    const std::string mode = argv[1];
    if (mode == "silence")
        return silence(tone, argc > 2 ? std::atoi(argv[2]) : 50);
    if (mode == "cost")
        return callbackCost(tone, argc > 2 ? std::atof(argv[2]) : 300.0);
    if (mode == "start")
        return toneStart(dir, argc > 2 ? std::atoi(argv[2]) : 10);
    if (mode == "mixer")
        return mixerCost(tone, argc > 2 ? std::atof(argv[2]) : 60.0);
    return 2;
}
