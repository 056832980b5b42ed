// Benchmarks of the calibrated tone output. Needs a JACK server (scripts/bench starts one).
//
//   tone_output_bench silence [REPEATS]  time from setVolume(0) to the first frame at silence
//   tone_output_bench cost [SECONDS]     callback CPU time per second of audio, and xruns
#include "autotests/PortAudioLoopback.h"
#include "audio/PortAudioSoundOutput.h"
#include "autotests/ToneFixtures.h"
#include "audio/ToneFile.h"
#include "audio/ToneMixer.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int responseToSilence(const QString &tone, int repeats)
{
    PortAudioSoundOutput output(paJACK);
    if (!output.deviceAvailable()) {
        std::fprintf(stderr, "no JACK output: %s\n", output.deviceProblem().toLocal8Bit().constData());
        return 1;
    }
    PortAudioLoopback recorder(1.0, output.sampleRate());
    QString problem;
    if (!recorder.start(&problem)) {
        std::fprintf(stderr, "%s\n", problem.toLocal8Bit().constData());
        return 1;
    }
    output.playLooped(tone);

    std::vector<double> delays;
    std::size_t periodFrames = 0;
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
        periodFrames = std::max(recorder.hostPeriodFrames(), static_cast<std::size_t>(output.framesPerBuffer()));
        delays.push_back(recorder.timeOfFrame(lastSound) - calledAt);
    }
    output.stop();
    if (delays.empty())
        return 1;

    std::sort(delays.begin(), delays.end());
    const double period = static_cast<double>(periodFrames) / output.sampleRate();
    const double limit = period + ToneMixer::kRampSeconds;
    auto ms = [](double s) { return s * 1000.0; };
    std::printf("response to silence, %zu repeats, server period %zu frames (%.3f ms), ramp %.1f ms\n",
                delays.size(), periodFrames, ms(period), ms(ToneMixer::kRampSeconds));
    std::printf("  min %.3f ms  median %.3f ms  max %.3f ms\n", ms(delays.front()), ms(delays[delays.size() / 2]),
                ms(delays.back()));
    std::printf("  max / period = %.2f   (max - ramp) / period = %.2f   target: max <= period + ramp = %.3f ms: %s\n",
                delays.back() / period, (delays.back() - ToneMixer::kRampSeconds) / period, ms(limit),
                delays.back() <= limit ? "met" : "MISSED");
    return 0;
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

    // Live: through PortAudio on the server, for the given time, while another thread keeps a core busy.
    PortAudioSoundOutput output(paJACK);
    if (!output.deviceAvailable()) {
        std::fprintf(stderr, "no JACK output: %s\n", output.deviceProblem().toLocal8Bit().constData());
        return 1;
    }
    std::atomic<bool> busy{true};
    std::thread burner([&busy] {
        volatile double x = 1.0;
        while (busy.load(std::memory_order_relaxed))
            x = x * 1.0000001 + 1e-9;
    });
    output.playLooped(tone);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    double loadSum = 0.0;
    double loadMax = 0.0;
    int samples = 0;
    bool left = true;
    while (Clock::now() < end) {
        output.setVolume(left ? 0x0000C000u : 0xC0000000u);
        left = !left;
        sleepMs(100);
        const double load = output.callbackCpuLoad();
        loadSum += load;
        loadMax = std::max(loadMax, load);
        ++samples;
    }
    busy = false;
    burner.join();
    output.stop();
    std::printf("live on %s, %.0f s with a busy core: callback load mean %.3f %% max %.3f %% of real time; "
                "%llu callbacks, %llu with an output underflow (xrun)\n",
                output.deviceName().toLocal8Bit().constData(), seconds, 100.0 * loadSum / std::max(samples, 1),
                100.0 * loadMax, static_cast<unsigned long long>(output.callbackCount()),
                static_cast<unsigned long long>(output.underflowCount()));
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s silence [REPEATS] | cost [SECONDS]\n", argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    const QString tone = dir.filePath(QStringLiteral("1000.wav"));
    if (!ToneFixtures::writeSineFile(tone, 48000, {1000}, 1.0))
        return 1;
    const std::string mode = argv[1];
    if (mode == "silence")
        return responseToSilence(tone, argc > 2 ? std::atoi(argv[2]) : 50);
    if (mode == "cost")
        return callbackCost(tone, argc > 2 ? std::atof(argv[2]) : 300.0);
    return 2;
}
