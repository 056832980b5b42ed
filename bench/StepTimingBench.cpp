// Step timing of the automatic test on the real clock: one full frequency without any response
// (36 steps of 1000 ms). Reports the shortest and longest step (no step may be shorter than
// 1000 ms, or a normal reaction time falls into the next, louder step), the length of the
// frequency against 36 x 1000 ms, and each step's lateness against its nominal start, to show
// how lateness accumulates.
#include "examinations/ThresholdProcedure.h"
#include "sound/SoundOutput.h"
#include "base/SteadyClock.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {
using SteadyTime = std::chrono::steady_clock::time_point;

// Plays nothing; notes when each calibrated step was set.
class StepRecorder final : public SoundOutput
{
public:
    void playLooped(const QString &) override {}
    void stop() override {}
    void setVolume(VolumeWord word) override
    {
        if (word == kVolumeSilent)
            return;
        std::lock_guard lock(mutex);
        steps.push_back(std::chrono::steady_clock::now());
    }
    std::mutex mutex;
    std::vector<SteadyTime> steps;
};

class NoView final : public ThresholdView
{
public:
    void showCurrentLevel(int) override {}
};
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    CalibrationTables tables;
    for (int i = 0; i < kCalibrationEntryCount; ++i) {
        tables.left.setEntry(i, 1 + static_cast<VolumeWord>(i));
        tables.right.setEntry(i, (1 + static_cast<VolumeWord>(i)) << 16);
    }
    SteadyClock clock;
    StepRecorder sound;
    NoView view;
    // The build's tone library: a start requires every tone file to be readable.
    ThresholdProcedure test(sound, clock, tables, ToneCatalogue(), view);
    test.chooseLeftEar();
    test.start();
    // The 37th step is the first step of the next frequency: the first one is then complete.
    for (;;) {
        {
            std::lock_guard lock(sound.mutex);
            if (sound.steps.size() >= 37)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    test.requestStop();
    test.waitForRunEnd();

    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const SteadyTime first = sound.steps[0];
    const double length = ms(sound.steps[36] - first);
    double shortest = 1e9, longest = 0;
    for (std::size_t k = 0; k < 36; ++k) {
        const double step = ms(sound.steps[k + 1] - sound.steps[k]);
        shortest = std::min(shortest, step);
        longest = std::max(longest, step);
    }
    std::printf("step length over 36 steps: shortest %.2f ms, longest %.2f ms\n", shortest, longest);
    std::printf("one no-response frequency: %.2f ms against 36000 ms nominal (%+.2f ms, ratio %.5f)\n", length,
                length - 36000.0, length / 36000.0);
    std::printf("lateness of step k against k x 1000 ms:");
    for (int k : {1, 9, 18, 27, 36})
        std::printf("  k=%d %+.2f ms", k, ms(sound.steps[static_cast<std::size_t>(k)] - first) - 1000.0 * k);
    std::printf("\n");
    return 0;
}
