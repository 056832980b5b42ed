#include "examinations/ThresholdProcedure.h"

#include "base/Clock.h"
#include "sound/SoundOutput.h"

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
    std::lock_guard lock(m_recordMutex);
    m_firstIndex = fromIndex;
    m_testIndex = fromIndex;
    m_testEndIndex = endIndex;
    m_progressMaximum = endIndex;
    ++m_earChoices;
    // The frequency under way is abandoned: its tone falls silent now, not at the end of its step.
    if (!m_testReady.load() && !m_runEnding.load())
        m_sound.setVolume(kVolumeSilent);
    return unset;
}

UncalibratedEntries ThresholdProcedure::uncalibratedEntries() const
{
    return uncalibratedEntries(m_testReady.load() ? m_firstIndex.load() : m_testIndex.load(), m_testEndIndex.load());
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
    {
        std::lock_guard lock(m_recordMutex);
        m_runEnding = false;
        // The ears on screen, whatever the last run did or where it ended.
        m_testIndex = m_firstIndex.load();
    }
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
    // Under the worker's lock: either the worker has set its next word already, and this answer
    // mutes it and counts for it, or the worker sees the answer before it sets a word at all.
    std::lock_guard lock(m_recordMutex);
    m_heardFlag = 1;
    m_sound.setVolume(kVolumeSilent);
    return m_testIndex.load();
}

void ThresholdProcedure::requestStop()
{
    endRunningRun();
    m_sound.setVolume(kVolumeSilent);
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

void ThresholdProcedure::detachFromRecord()
{
    if (!m_testReady.load()) {
        endRunningRun();
        m_sound.stop();
        return;
    }
    m_sound.stop();
    m_heardFlag = 0;
}

void ThresholdProcedure::endRunningRun()
{
    std::lock_guard lock(m_recordMutex);
    m_runEnding = true;
    m_heardFlag = 1;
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

ThresholdProcedure::Step ThresholdProcedure::present(int index, std::uint64_t choice, int level, bool firstOfTrial,
                                                     bool &tonePlaying)
{
    if (m_stepHook)
        m_stepHook();
    std::lock_guard lock(m_recordMutex);
    if (m_runEnding.load())
        return Step::Ended;
    if (m_earChoices != choice)
        return Step::Abandoned;
    if (firstOfTrial) {
        // A press in the silence since the last trial ended answered no tone.
        m_heardFlag = 0;
    } else if (m_heardFlag.load() != 0) {
        // Answered during the step before: that level is the trial's, and the next one never sounds.
        return Step::Answered;
    }
    if (!tonePlaying) {
        // Silence first, then the new tone, then its word: the previous tone never sounds at this
        // frequency's level, nor the new one at the previous word or at the full volume another
        // window may have left.
        m_sound.setVolume(kVolumeSilent);
        m_sound.playLooped(m_catalogue.toneFilePath(frequencyOf(index)));
        tonePlaying = true;
    }
    m_sound.setVolume(wordFor(index, level));
    m_currentLevel = level;
    return Step::Presented;
}

ThresholdProcedure::Outcome ThresholdProcedure::measureFrequency(int index, std::uint64_t choice, std::stop_token stop,
                                                                 std::uint64_t losses, int &median)
{
    // Each frequency starts its tone; it then plays without break through the five trials.
    bool tonePlaying = false;
    std::array<int, kTrialsPerFrequency> recorded{};
    int level = 0;
    for (int trial = 0; trial < kTrialsPerFrequency; ++trial) {
        int &trialLevel = recorded[static_cast<std::size_t>(trial)];
        for (bool firstOfTrial = true;; firstOfTrial = false) {
            if (!m_sound.playingSince(losses)) {
                // Steps presented into a lost output were heard by nobody: the run ends as
                // "Konec testu" ends it, and the frequency under way stores nothing.
                m_endedByLoss = true;
                requestStop();
                return Outcome::Ended;
            }
            switch (present(index, choice, level, firstOfTrial, tonePlaying)) {
            case Step::Ended:
                return Outcome::Ended;
            case Step::Abandoned:
                return Outcome::Abandoned;
            case Step::Answered:
                break;
            case Step::Presented: {
                // The step lasts a whole step length from the moment its level sounds, so a
                // normal reaction time always falls into this step. Time lost before the volume
                // (a late wake-up, starting the tone) is not paid back by shortening the step.
                const std::uint32_t stepStart = m_clock.tickMs();
                m_view.showCurrentLevel(level);
                trialLevel = level;
                const std::uint32_t spent = m_clock.tickMs() - stepStart; // right across the tick's wrap
                if (!m_clock.waitMs(kStepMs - std::min(spent, kStepMs), stop))
                    return Outcome::Ended;
                if (level < kTopLevel) {
                    ++level;
                    continue;
                }
                // No response up to the top level counts as a response there.
                callDeviceUnlessEnded([this] { m_sound.setVolume(kVolumeSilent); });
                m_heardFlag = 1;
                break;
            }
            }
            break;
        }
        // The next trial begins two steps below the level answered, or at 16 after the top.
        level = std::max(std::min(trialLevel + 1, kTopLevel) - kRestartOffset, 0);
        m_currentLevel = level;
    }
    median = medianOfFive(recorded);
    return Outcome::Measured;
}

void ThresholdProcedure::measureThresholds(std::stop_token stop, std::uint64_t losses)
{
    for (;;) {
        // The frequency and the ear choice it belongs to, read together.
        int index = 0;
        std::uint64_t choice = 0;
        {
            std::lock_guard lock(m_recordMutex);
            index = m_testIndex.load();
            choice = m_earChoices;
            if (m_runEnding.load() || index >= m_testEndIndex.load() || !isTestIndex(index))
                break;
        }
        m_currentLevel = 0;
        int median = 0;
        const Outcome outcome = measureFrequency(index, choice, stop, losses, median);
        if (outcome == Outcome::Ended)
            break;
        if (outcome == Outcome::Abandoned)
            continue;
        // The device may have stopped during the last step without anyone knowing yet: the median
        // is stored only once it has been seen playing after that step.
        if (!m_sound.confirmPlaying(losses, m_clock, stop)) {
            if (!stop.stop_requested()) {
                m_endedByLoss = true;
                requestStop();
            }
            break;
        }
        std::lock_guard lock(m_recordMutex);
        if (m_runEnding.load())
            break;
        // An ear chosen during the last step: nothing is stored, the run goes on with that ear.
        if (m_earChoices != choice)
            continue;
        m_thresholds[static_cast<std::size_t>(index)] = median;
        m_view.thresholdStored(index);
        m_testIndex = index + 1;
    }

    // A run told to end has been silenced by whoever ended it, and the tone playing now may be
    // another window's: a SISI run started within this step must not lose its tone.
    callDeviceUnlessEnded([this] { m_sound.stop(); });
    {
        std::lock_guard lock(m_recordMutex);
        m_testIndex = m_firstIndex.load();
    }
    m_testReady = true;
}
