#include "examinations/AutomaticThresholdTest.h"

#include "base/Clock.h"
#include "audio/SoundOutput.h"

#include <algorithm>
#include <system_error>

namespace {
bool isTestIndex(int index)
{
    return index >= 0 && index < AutomaticThresholdTest::kThresholdCount;
}

FrequencyIndex frequencyOf(int testIndex)
{
    return testIndex < kFrequencyCount ? testIndex : testIndex - kFrequencyCount;
}

// The start times of a frequency's steps, one step length apart.
class StepSchedule
{
public:
    explicit StepSchedule(Clock &clock) : m_clock(clock), m_stepStart(clock.tickMs()) {}

    // What is left of the current step's length. A step that started more than half a step late
    // (the machine stalled) starts the grid anew rather than rushing the next steps to catch up:
    // a patient must never be given shorter steps.
    std::uint32_t remainingOfStep()
    {
        const std::uint32_t now = m_clock.tickMs();
        const std::uint32_t late = now - m_stepStart; // wraps correctly with the 32-bit tick
        if (late > AutomaticThresholdTest::kStepMs / 2) {
            m_stepStart = now;
            return AutomaticThresholdTest::kStepMs;
        }
        return AutomaticThresholdTest::kStepMs - late;
    }

    void nextStep() { m_stepStart += AutomaticThresholdTest::kStepMs; }

private:
    Clock &m_clock;
    std::uint32_t m_stepStart;
};
} // namespace

AutomaticThresholdTest::AutomaticThresholdTest(SoundOutput &sound, Clock &clock, const CalibrationTables &tables,
                                               ToneCatalogue catalogue, AutomaticTestView &view)
    : m_sound(sound), m_clock(clock), m_tables(tables), m_catalogue(std::move(catalogue)), m_view(view)
{
}

AutomaticThresholdTest::~AutomaticThresholdTest()
{
    if (m_worker.joinable()) {
        m_worker.request_stop();
        m_worker.join();
    }
}

void AutomaticThresholdTest::chooseRightEar()
{
    m_testIndex = 10;
    m_testEndIndex = 20;
    m_progressMaximum = 20;
}

void AutomaticThresholdTest::chooseLeftEar()
{
    m_testIndex = 0;
    m_testEndIndex = 10;
    m_progressMaximum = 10;
}

void AutomaticThresholdTest::chooseBothEars()
{
    m_testIndex = 0;
    m_testEndIndex = 20;
    m_progressMaximum = 20;
}

AutomaticThresholdTest::StartResult AutomaticThresholdTest::start()
{
    bool expected = true;
    if (!m_testReady.compare_exchange_strong(expected, false))
        return StartResult::AlreadyRunning;
    // The previous worker has set the ready flag as its very last action; collect it.
    if (m_worker.joinable())
        m_worker.join();
    std::uint64_t generation;
    {
        std::lock_guard lock(m_recordMutex);
        generation = m_recordGeneration;
    }
    try {
        m_worker = std::jthread([this, generation](std::stop_token stop) { runAutomaticTest(stop, generation); });
    } catch (const std::system_error &) {
        m_testReady = true;
        return StartResult::Failed;
    }
    return StartResult::Started;
}

int AutomaticThresholdTest::respond()
{
    m_heardFlag = 1;
    m_sound.setVolume(kVolumeSilent);
    return m_testIndex.load();
}

void AutomaticThresholdTest::requestStop()
{
    m_sound.setVolume(kVolumeSilent);
    m_heardFlag = 1;
    m_testIndex = kStopRequestIndex;
    m_sound.stop();
}

void AutomaticThresholdTest::detachFromRecord()
{
    {
        std::lock_guard lock(m_recordMutex);
        ++m_recordGeneration;
    }
    if (!m_testReady.load()) {
        // The run ends after its current step and resets TestIndex itself; resetting it here
        // would let the run carry on from the first frequency.
        m_heardFlag = 1;
        m_testIndex = kStopRequestIndex;
        m_sound.stop();
    } else {
        m_sound.stop();
        m_heardFlag = 0;
        m_testIndex = 0;
    }
}

void AutomaticThresholdTest::setThresholds(const std::array<int, kThresholdCount> &thresholds)
{
    std::lock_guard lock(m_recordMutex);
    ++m_recordGeneration;
    for (std::size_t i = 0; i < thresholds.size(); ++i)
        m_thresholds[i] = thresholds[i];
}

void AutomaticThresholdTest::waitForRunEnd()
{
    if (m_worker.joinable())
        m_worker.join();
}

std::array<int, AutomaticThresholdTest::kThresholdCount> AutomaticThresholdTest::thresholds() const
{
    std::array<int, kThresholdCount> copy{};
    for (std::size_t i = 0; i < copy.size(); ++i)
        copy[i] = m_thresholds[i].load();
    return copy;
}

int AutomaticThresholdTest::medianOfFive(std::array<int, kTrialsPerFrequency> levels)
{
    std::sort(levels.begin(), levels.end());
    return levels[2];
}

VolumeWord AutomaticThresholdTest::wordFor(int testIndex, int level) const
{
    const Ear ear = testIndex < kFrequencyCount ? Ear::Left : Ear::Right;
    return m_tables.word(ear, frequencyOf(testIndex), level);
}

bool AutomaticThresholdTest::storeThreshold(int testIndex, int value, std::uint64_t generation)
{
    std::lock_guard lock(m_recordMutex);
    if (generation != m_recordGeneration)
        return false;
    m_thresholds[static_cast<std::size_t>(testIndex)] = value;
    return true;
}

void AutomaticThresholdTest::runAutomaticTest(std::stop_token stop, std::uint64_t generation)
{
    while (m_testIndex.load() < m_testEndIndex.load()) {
        const int firstIndex = m_testIndex.load();
        if (!isTestIndex(firstIndex))
            break;
        const QString toneFile = m_catalogue.toneFilePath(frequencyOf(firstIndex));
        m_currentLevel = 0;
        m_heardFlag = 0;
        bool tonePlaying = false;
        std::array<int, kTrialsPerFrequency> recorded{};
        // Steps keep to a grid of whole seconds from the frequency's first step, so the time the
        // worker spends between waits does not add up over the 36 steps of a frequency.
        StepSchedule schedule(m_clock);

        for (int trial = 0; trial < kTrialsPerFrequency; ++trial) {
            do {
                const int index = m_testIndex.load();
                if (!isTestIndex(index))
                    goto endOfRun;
                const int level = m_currentLevel.load();
                // The step's level is set before the tone starts: after another window left the
                // device at full volume, starting first would open with a full-scale burst.
                m_sound.setVolume(wordFor(index, level));
                if (!tonePlaying) {
                    m_sound.playLooped(toneFile);
                    tonePlaying = true;
                }
                m_view.showCurrentLevel(level);
                recorded[static_cast<std::size_t>(trial)] = level;
                if (!m_clock.waitMs(schedule.remainingOfStep(), stop))
                    goto endOfRun;
                schedule.nextStep();
                if (level >= kTopLevel) {
                    // No response up to the top level counts as a response there.
                    m_sound.setVolume(kVolumeSilent);
                    m_heardFlag = 1;
                } else {
                    m_currentLevel = level + 1;
                }
            } while (m_heardFlag.load() == 0);
            m_heardFlag = 0;
            m_currentLevel = std::max(m_currentLevel.load() - kRestartOffset, 0);
        }

        const int index = m_testIndex.load();
        if (!isTestIndex(index))
            break;
        storeThreshold(index, medianOfFive(recorded), generation);
        m_testIndex.fetch_add(1);
    }

endOfRun:
    m_sound.stop();
    m_testIndex = 0;
    m_testReady = true;
}
