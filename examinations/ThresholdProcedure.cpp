#include "examinations/ThresholdProcedure.h"

#include "base/Clock.h"
#include "audio/SoundOutput.h"

#include <algorithm>
#include <system_error>

namespace {
bool isTestIndex(int index)
{
    return index >= 0 && index < ThresholdProcedure::kThresholdCount;
}

FrequencyIndex frequencyOf(int testIndex)
{
    return testIndex < kFrequencyCount ? testIndex : testIndex - kFrequencyCount;
}

} // namespace

ThresholdProcedure::ThresholdProcedure(SoundOutput &sound, Clock &clock, const CalibrationTables &tables,
                                               ToneCatalogue catalogue, ThresholdView &view)
    : m_sound(sound), m_clock(clock), m_tables(tables), m_catalogue(std::move(catalogue)), m_view(view)
{
}

ThresholdProcedure::~ThresholdProcedure()
{
    if (m_worker.joinable()) {
        m_worker.request_stop();
        m_worker.join();
    }
}

UncalibratedEntries ThresholdProcedure::chooseRightEar()
{
    return choose(10, 20);
}

UncalibratedEntries ThresholdProcedure::chooseLeftEar()
{
    return choose(0, 10);
}

UncalibratedEntries ThresholdProcedure::chooseBothEars()
{
    return choose(0, 20);
}

UncalibratedEntries ThresholdProcedure::choose(int fromIndex, int endIndex)
{
    UncalibratedEntries unset;
    if (!m_testReady.load()) {
        // Ended before the choice is written: the worker never reads the new range.
        unset = uncalibratedEntries(fromIndex, endIndex);
        if (!unset.isEmpty())
            requestStop();
    }
    m_testIndex = fromIndex;
    m_testEndIndex = endIndex;
    m_progressMaximum = endIndex;
    return unset;
}

UncalibratedEntries ThresholdProcedure::uncalibratedEntries() const
{
    return uncalibratedEntries(m_testIndex.load(), m_testEndIndex.load());
}

UncalibratedEntries ThresholdProcedure::uncalibratedEntries(int fromIndex, int endIndex) const
{
    UncalibratedEntries unset;
    for (int index = std::max(fromIndex, 0); index < std::min(endIndex, kThresholdCount); ++index) {
        const Ear ear = index < kFrequencyCount ? Ear::Left : Ear::Right;
        unset.check(m_tables, ear, frequencyOf(index), 0, kTopLevel);
        unset.checkTone(m_catalogue, frequencyOf(index));
    }
    return unset;
}

ThresholdProcedure::StartResult ThresholdProcedure::start()
{
    if (!m_testReady.load())
        return StartResult::AlreadyRunning;
    // An uncalibrated level would play silence, and climbing through it the run would store
    // "not heard" for a patient who was never given the tone.
    if (!uncalibratedEntries().isEmpty())
        return StartResult::Uncalibrated;
    bool expected = true;
    if (!m_testReady.compare_exchange_strong(expected, false))
        return StartResult::AlreadyRunning;
    // The previous worker has set the ready flag as its very last action; collect it.
    if (m_worker.joinable())
        m_worker.join();
    m_runEnding = false;
    m_endedByLoss = false;
    // A run measures only while the output plays as it did at the start.
    const std::uint64_t losses = m_sound.lossCount();
    try {
        m_worker = std::jthread([this, losses](std::stop_token stop) { measureThresholds(stop, losses); });
    } catch (const std::system_error &) {
        m_testReady = true;
        return StartResult::Failed;
    }
    return StartResult::Started;
}

int ThresholdProcedure::respond()
{
    m_heardFlag = 1;
    m_sound.setVolume(kVolumeSilent);
    return m_testIndex.load();
}

void ThresholdProcedure::requestStop()
{
    m_sound.setVolume(kVolumeSilent);
    endRunningRun();
    m_sound.stop();
}

bool ThresholdProcedure::endOnOutputLoss()
{
    if (m_testReady.load())
        return m_endedByLoss.exchange(false);
    requestStop();
    m_worker.request_stop();
    m_endedByLoss = false;
    return true;
}

void ThresholdProcedure::detachFromRecord(RecordChange change)
{
    if (!m_testReady.load()) {
        endRunningRun();
        m_sound.stop();
        return;
    }
    m_sound.stop();
    m_heardFlag = 0;
    if (change == RecordChange::New)
        m_testIndex = 0;
}

void ThresholdProcedure::endRunningRun()
{
    {
        std::lock_guard lock(m_recordMutex);
        m_runEnding = true;
    }
    m_heardFlag = 1;
    m_testIndex = kStopRequestIndex;
}

bool ThresholdProcedure::callDeviceUnlessEnded(const std::function<void()> &calls)
{
    std::lock_guard lock(m_recordMutex);
    if (m_runEnding.load())
        return false;
    calls();
    return true;
}

void ThresholdProcedure::setThresholds(const std::array<int, kThresholdCount> &thresholds)
{
    std::lock_guard lock(m_recordMutex);
    for (std::size_t i = 0; i < thresholds.size(); ++i)
        m_thresholds[i] = thresholds[i];
}

void ThresholdProcedure::waitForRunEnd()
{
    if (m_worker.joinable())
        m_worker.join();
}

std::array<int, ThresholdProcedure::kThresholdCount> ThresholdProcedure::thresholds() const
{
    std::array<int, kThresholdCount> copy{};
    for (std::size_t i = 0; i < copy.size(); ++i)
        copy[i] = m_thresholds[i].load();
    return copy;
}

int ThresholdProcedure::medianOfFive(std::array<int, kTrialsPerFrequency> levels)
{
    std::sort(levels.begin(), levels.end());
    return levels[2];
}

VolumeWord ThresholdProcedure::wordFor(int testIndex, int level) const
{
    const Ear ear = testIndex < kFrequencyCount ? Ear::Left : Ear::Right;
    return m_tables.word(ear, frequencyOf(testIndex), level);
}

bool ThresholdProcedure::storeThreshold(int testIndex, int value)
{
    std::lock_guard lock(m_recordMutex);
    if (m_runEnding.load())
        return false;
    m_thresholds[static_cast<std::size_t>(testIndex)] = value;
    return true;
}

void ThresholdProcedure::measureThresholds(std::stop_token stop, std::uint64_t losses)
{
    int lastIndex = 0; // the TestIndex the worker read last
    for (;;) {
        lastIndex = m_testIndex.load();
        if (lastIndex >= m_testEndIndex.load() || !isTestIndex(lastIndex))
            break;
        m_currentLevel = 0;
        m_heardFlag = 0;
        // Each frequency starts its tone; it then plays without break through the five trials,
        // unless an ear choice moves the run to another frequency.
        int playing = -1;
        std::array<int, kTrialsPerFrequency> recorded{};

        for (int trial = 0; trial < kTrialsPerFrequency; ++trial) {
            do {
                lastIndex = m_testIndex.load();
                if (m_runEnding.load() || !isTestIndex(lastIndex))
                    goto endOfRun;
                if (!m_sound.playingSince(losses)) {
                    // Steps presented into a lost output were heard by nobody: the run ends as
                    // "Konec testu" ends it, and the frequency under way stores nothing.
                    m_endedByLoss = true;
                    requestStop();
                    goto endOfRun;
                }
                const int level = m_currentLevel.load();
                const FrequencyIndex frequency = frequencyOf(lastIndex);
                const bool presented = callDeviceUnlessEnded([&] {
                    if (frequency != playing) {
                        // Silence first, then the new tone, then its word: the previous tone never
                        // sounds at this frequency's level, nor the new one at the previous word
                        // or at the full volume another window may have left.
                        m_sound.setVolume(kVolumeSilent);
                        m_sound.playLooped(m_catalogue.toneFilePath(frequency));
                        playing = frequency;
                    }
                    m_sound.setVolume(wordFor(lastIndex, level));
                });
                if (!presented)
                    goto endOfRun;
                // The step lasts a whole step length from the moment its level sounds, so a
                // normal reaction time always falls into this step. Time lost before the volume
                // (a late wake-up, starting the tone) is not paid back by shortening the step.
                const std::uint32_t stepStart = m_clock.tickMs();
                m_view.showCurrentLevel(level);
                recorded[static_cast<std::size_t>(trial)] = level;
                const std::uint32_t spent = m_clock.tickMs() - stepStart; // right across the tick's wrap
                if (!m_clock.waitMs(kStepMs - std::min(spent, kStepMs), stop))
                    goto endOfRun;
                if (level >= kTopLevel) {
                    // No response up to the top level counts as a response there.
                    callDeviceUnlessEnded([this] { m_sound.setVolume(kVolumeSilent); });
                    m_heardFlag = 1;
                } else {
                    m_currentLevel = level + 1;
                }
            } while (m_heardFlag.load() == 0);
            m_heardFlag = 0;
            m_currentLevel = std::max(m_currentLevel.load() - kRestartOffset, 0);
        }

        // The device may have stopped during the last step without anyone knowing yet: the median
        // is stored only once it has been seen playing after that step.
        if (!m_sound.confirmPlaying(losses, m_clock, stop)) {
            if (!stop.stop_requested()) {
                m_endedByLoss = true;
                requestStop();
            }
            goto endOfRun;
        }
        lastIndex = m_testIndex.load();
        if (!isTestIndex(lastIndex) || !storeThreshold(lastIndex, medianOfFive(recorded)))
            break;
        // Advance only from the index just stored: a stop request or an ear choice written
        // meanwhile wins and is not moved on by one.
        m_testIndex.compare_exchange_strong(lastIndex, lastIndex + 1);
    }

endOfRun:
    // A run told to end has been silenced by whoever ended it, and the tone playing now may be
    // another window's: a SISI run started within this step must not lose its tone.
    callDeviceUnlessEnded([this] { m_sound.stop(); });
    {
        // The next run starts from the first frequency, unless the examiner chose an ear after
        // this run was told to end or saw its last index: that choice is kept.
        int expected = m_runEnding.load() ? kStopRequestIndex : lastIndex;
        m_testIndex.compare_exchange_strong(expected, 0);
    }
    m_testReady = true;
}
