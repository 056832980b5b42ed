#include "examinations/FowlerProcedure.h"

#include "sound/SoundOutput.h"
#include "audiogram/AudiogramChartModel.h"
#include "base/Clock.h"

#include <algorithm>
#include <system_error>

namespace {
Ear otherEar(Ear ear)
{
    return ear == Ear::Left ? Ear::Right : Ear::Left;
}

constexpr int kFirstLadderSeries = 3; // Series3 holds slot 0
} // namespace

FowlerProcedure::FowlerProcedure(SoundOutput &sound, Clock &clock, const CalibrationTables &tables, ToneCatalogue catalogue,
                       FowlerView &view)
    : m_sound(sound), m_clock(clock), m_tables(tables), m_catalogue(std::move(catalogue)), m_view(view)
{
}

FowlerProcedure::~FowlerProcedure()
{
    if (!m_worker.joinable())
        return;
    const bool wasRunning = m_running.load();
    m_worker.request_stop();
    m_worker.join();
    // The program is ending during a run: the earphones fall silent with it.
    if (wasRunning)
        m_sound.stop();
}

void FowlerProcedure::setIntensityRow(int row)
{
    if (row >= 0 && row < kIntensityRows)
        m_intensityRow = row;
}

void FowlerProcedure::setTestedEar(Ear ear)
{
    m_listEar = ear;
}

UncalibratedEntries FowlerProcedure::setFrequency(FrequencyIndex frequency)
{
    if (frequency < 0 || frequency >= kFrequencyCount)
        return {};
    UncalibratedEntries unset;
    if (m_running.load()) {
        int row = 0;
        Ear tested = Ear::Left;
        {
            std::lock_guard lock(m_mutex);
            row = m_runIntensityRow;
            tested = m_runEar.value_or(m_listEar.load());
        }
        // Ended before the frequency is written: the worker never presents the new one.
        unset = uncalibratedEntries(m_tables, m_catalogue, row, tested, frequency);
        if (!unset.isEmpty())
            end();
    }
    m_frequency = frequency;
    return unset;
}

UncalibratedEntries FowlerProcedure::uncalibratedEntries(const CalibrationTables &tables, const ToneCatalogue &catalogue,
                                                     int intensityRow, Ear testedEar, FrequencyIndex frequency)
{
    UncalibratedEntries unset;
    unset.checkTone(catalogue, frequency);
    unset.check(tables, otherEar(testedEar), frequency, 2 * intensityRow + 1, kLevelCount - 1);
    unset.check(tables, testedEar, frequency, 2 * intensityRow + 1 + kStartDifference, kLevelCount - 1);
    return unset;
}

UncalibratedEntries FowlerProcedure::uncalibratedEntries() const
{
    int row = m_intensityRow.load();
    Ear tested = m_listEar.load();
    {
        std::lock_guard lock(m_mutex);
        if (m_runEar) {
            row = m_runIntensityRow;
            tested = *m_runEar;
        }
    }
    return uncalibratedEntries(m_tables, m_catalogue, row, tested, m_frequency.load());
}

FowlerProcedure::StartResult FowlerProcedure::startCheck(int intensityRow, Ear testedEar, FrequencyIndex frequency) const
{
    if (m_running.load())
        return StartResult::AlreadyRunning;
    // Refused whole rather than cut short: a run that stops at the tables' end leaves the
    // examiner with a ladder that ends nowhere, and from "100" it plays nothing at all.
    if (intensityRow > kHighestIntensityRow)
        return StartResult::BeyondTables;
    if (!uncalibratedEntries(m_tables, m_catalogue, intensityRow, testedEar, frequency).isEmpty())
        return StartResult::Uncalibrated;
    return StartResult::Started;
}

FowlerProcedure::StartResult FowlerProcedure::startCheck() const
{
    return startCheck(m_intensityRow.load(), m_listEar.load(), m_frequency.load());
}

FowlerProcedure::StartResult FowlerProcedure::start()
{
    const int row = m_intensityRow.load();
    const Ear tested = m_listEar.load();
    if (const StartResult check = startCheck(row, tested, m_frequency.load()); check != StartResult::Started)
        return check;
    // One run at a time drives the levels and the device.
    bool expected = false;
    if (!m_running.compare_exchange_strong(expected, true))
        return StartResult::AlreadyRunning;
    // A previous worker has cleared the flag as its very last action; collect it.
    if (m_worker.joinable())
        m_worker.join();
    const std::uint64_t losses = m_sound.lossCount();
    const SoundOutput::Mark mark = m_sound.mark();
    m_endedByLoss = false;
    {
        std::lock_guard lock(m_mutex);
        // The reference starts one step above the chosen intensity; the run ends eight steps
        // above it, at 100 dB at the most. Nothing has sounded yet, so no response names a pair
        // until both ears have heard this run's tone.
        ReferenceLevel = 2 * row + 1;
        EndLevel = 2 * row + kStepsAboveIntensity;
        LevelDifference = kStartDifference;
        m_runEar = tested;
        m_runIntensityRow = row;
        m_referenceSounded.reset();
        m_testedSounded.reset();
        m_soundedAtLevelsInForce = false;
        // The pairs of earlier runs stand whatever becomes of this one.
        m_confirmedPairs = BalancePairCount;
        m_pairsAtPresentation = BalancePairCount;
        m_presentationMark = mark;
    }
    try {
        m_worker = std::jthread([this, losses](std::stop_token stop) { runPresentations(stop, losses); });
    } catch (const std::system_error &) {
        {
            std::lock_guard lock(m_mutex);
            m_runEar.reset();
        }
        m_running = false;
        return StartResult::Failed;
    }
    return StartResult::Started;
}

bool FowlerProcedure::respond()
{
    std::lock_guard lock(m_mutex);
    // Outside a run no levels are being balanced: a pair recorded now would draw a rung nobody
    // measured.
    if (!m_runEar)
        return false;
    // The pair follows the ear the run is testing: the list may have been changed meanwhile,
    // and a pair recorded the wrong way round would draw a false ladder.
    const Ear tested = *m_runEar;
    // The patient balances what was heard: the pair is the level each ear heard last, never the
    // levels in force, which may belong to a presentation still to come (or one beyond the
    // tables that never comes). Before both ears have sounded, or again before anything has
    // sounded at the levels the previous response set, there is nothing new to balance.
    if (!m_referenceSounded || !m_testedSounded || !m_soundedAtLevelsInForce)
        return false;
    const bool recorded = BalancePairCount < kBalancePairSlots;
    if (recorded) {
        const int referenceLevel = *m_referenceSounded;
        const int testedLevel = *m_testedSounded;
        BalancePairTable[static_cast<std::size_t>(BalancePairCount)] =
            tested == Ear::Left ? BalancePair{referenceLevel, testedLevel} : BalancePair{testedLevel, referenceLevel};
        ++BalancePairCount;
    }
    ++ReferenceLevel;
    LevelDifference = kStartDifference;
    m_soundedAtLevelsInForce = false;
    ++m_levelsSetCount;
    return recorded;
}

void FowlerProcedure::end()
{
    // The worker's waits end at the stop request and it touches nothing after them, so once it
    // is joined the tone and the volume set here stay as they are.
    if (m_worker.joinable()) {
        m_worker.request_stop();
        m_worker.join();
    }
    m_sound.stop();
    m_sound.setVolume(kVolumeFull);
}

bool FowlerProcedure::endOnOutputLoss()
{
    if (!m_running.load())
        return m_endedByLoss.exchange(false);
    end();
    dropPairsAfterLoss();
    m_endedByLoss = false;
    return true;
}

void FowlerProcedure::dropPairsAfterLoss()
{
    // Called by the worker as it ends, or once it has ended: the mark is not moving.
    const bool presentationPlayed = m_sound.playedAfter(m_presentationMark);
    std::lock_guard lock(m_mutex);
    if (presentationPlayed)
        m_confirmedPairs = std::max(m_confirmedPairs, m_pairsAtPresentation);
    for (int k = m_confirmedPairs; k < BalancePairCount; ++k)
        BalancePairTable[static_cast<std::size_t>(k)] = {};
    BalancePairCount = std::min(BalancePairCount, m_confirmedPairs);
}

void FowlerProcedure::startNewPatient()
{
    if (m_running.load())
        end();
    std::lock_guard lock(m_mutex);
    ReferenceLevel = 0;
    LevelDifference = 0;
    EndLevel = 0;
    BalancePairTable = {};
    BalancePairCount = 0;
}

void FowlerProcedure::openPatient(const std::vector<BalancePair> &pairs)
{
    startNewPatient();
    std::lock_guard lock(m_mutex);
    BalancePairCount = static_cast<int>(std::min<std::size_t>(pairs.size(), kBalancePairSlots));
    std::copy_n(pairs.begin(), BalancePairCount, BalancePairTable.begin());
    // Pairs of an earlier session stand whatever becomes of a later run.
    m_confirmedPairs = BalancePairCount;
    m_pairsAtPresentation = BalancePairCount;
}

std::vector<BalancePair> FowlerProcedure::balancePairs() const
{
    std::lock_guard lock(m_mutex);
    return {BalancePairTable.begin(), BalancePairTable.begin() + BalancePairCount};
}

void FowlerProcedure::drawLadder(AudiogramChartModel &chart) const
{
    std::array<BalancePair, kBalancePairSlots> pairs;
    int count = 0;
    {
        std::lock_guard lock(m_mutex);
        pairs = BalancePairTable;
        count = BalancePairCount;
    }
    // All right-ear points first, then all left-ear points; each series keeps its points in X
    // order, so every rung runs from the right-ear column to the left-ear column.
    for (int k = 0; k < count; ++k) {
        const QString letter(QChar(u'a' + k));
        chart.series(kFirstLadderSeries + k)
            .add(LadderRightX, levelToDecibels(pairs[static_cast<std::size_t>(k)].RightLevel), letter);
    }
    for (int k = 0; k < count; ++k) {
        const QString letter(QChar(u'a' + k));
        chart.series(kFirstLadderSeries + k)
            .add(LadderLeftX, levelToDecibels(pairs[static_cast<std::size_t>(k)].LeftLevel), letter);
    }
}

void FowlerProcedure::waitForRunEnd()
{
    if (m_worker.joinable())
        m_worker.join();
}

int FowlerProcedure::referenceLevel() const
{
    std::lock_guard lock(m_mutex);
    return ReferenceLevel;
}

int FowlerProcedure::levelDifference() const
{
    std::lock_guard lock(m_mutex);
    return LevelDifference;
}

int FowlerProcedure::endLevel() const
{
    std::lock_guard lock(m_mutex);
    return EndLevel;
}

int FowlerProcedure::balancePairCount() const
{
    std::lock_guard lock(m_mutex);
    return BalancePairCount;
}

std::array<BalancePair, FowlerProcedure::kBalancePairSlots> FowlerProcedure::balancePairTable() const
{
    std::lock_guard lock(m_mutex);
    return BalancePairTable;
}

FowlerProcedure::Outcome FowlerProcedure::present(Role role, RunState &run, std::stop_token stop)
{
    // The device played after the previous presentation began: what was recorded before that
    // stands. Only the worker moves the presentation's mark, so it is read without the lock.
    const bool previousPlayed = m_sound.playedAfter(m_presentationMark);
    int level = 0;
    int pairs = 0;
    std::uint64_t levelsSet = 0;
    {
        std::lock_guard lock(m_mutex);
        level = role == Role::Reference ? ReferenceLevel : ReferenceLevel + LevelDifference;
        levelsSet = m_levelsSetCount;
        if (previousPlayed)
            m_confirmedPairs = std::max(m_confirmedPairs, m_pairsAtPresentation);
        pairs = BalancePairCount;
    }
    // Counted before the mark is taken, so every pair counted was recorded before it.
    const SoundOutput::Mark mark = m_sound.mark();
    {
        std::lock_guard lock(m_mutex);
        m_presentationMark = mark;
        m_pairsAtPresentation = pairs;
    }
    // Responses can raise the levels past the tables' end at 100 dB: a level beyond them is never
    // played, not even clamped.
    if (level < 0 || level >= kLevelCount)
        return Outcome::OutsideTable;
    if (stop.stop_requested())
        return Outcome::Stopped;

    const FrequencyIndex frequency = m_frequency.load();
    if (frequency != run.playing) {
        // Another frequency was chosen: its tone file starts in silence, so neither tone ever
        // sounds at a word calibrated for the other.
        m_sound.setVolume(kVolumeSilent);
        m_sound.playLooped(m_catalogue.toneFilePath(frequency));
        run.playing = frequency;
    }
    const Ear ear = role == Role::Tested ? run.testedEar : otherEar(run.testedEar);
    const VolumeWord word = m_tables.word(ear, frequency, level);
    m_sound.setVolume(word);
    {
        // Sounding now. A response that came after its level was read set levels it does not
        // play: it is the pair of that response, not a new one to respond to.
        std::lock_guard lock(m_mutex);
        (role == Role::Reference ? m_referenceSounded : m_testedSounded) = level;
        if (levelsSet == m_levelsSetCount)
            m_soundedAtLevelsInForce = true;
    }
    if (!m_clock.waitMs(kPresentationMs, stop))
        return Outcome::Stopped;
    if (!m_sound.playingSince(run.losses))
        return Outcome::OutputLost;
    m_view.showPresentation(word, level);
    return Outcome::Presented;
}

void FowlerProcedure::runPresentations(std::stop_token stop, std::uint64_t losses)
{
    RunState run;
    run.losses = losses;
    {
        std::lock_guard lock(m_mutex);
        run.testedEar = m_runEar.value_or(Ear::Left);
    }

    bool stopped = stop.stop_requested();
    if (!stopped) {
        // Silence before the tone starts: after another window left the device at full volume,
        // starting first would open with a full-scale burst.
        m_sound.setVolume(kVolumeSilent);
        run.playing = m_frequency.load();
        m_sound.playLooped(m_catalogue.toneFilePath(run.playing));

        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (ReferenceLevel + LevelDifference > EndLevel)
                    break;
            }
            Outcome outcome = Outcome::Presented;
            for (int alternation = 0; alternation < kAlternationsPerBlock && outcome == Outcome::Presented;
                 ++alternation) {
                outcome = present(Role::Reference, run, stop);
                if (outcome == Outcome::Presented)
                    outcome = present(Role::Tested, run, stop);
            }
            if (outcome == Outcome::Stopped)
                stopped = true;
            if (outcome == Outcome::OutputLost) {
                dropPairsAfterLoss();
                m_endedByLoss = true;
            }
            if (outcome != Outcome::Presented)
                break;
            std::lock_guard lock(m_mutex);
            ++LevelDifference;
        }
    }

    // Stopped by "Konec" or the end of the program: whoever stopped the run has taken over the
    // device, and this run must not set it again.
    if (!stopped) {
        m_sound.stop();
        m_sound.setVolume(kVolumeFull);
    }
    {
        std::lock_guard lock(m_mutex);
        m_runEar.reset();
    }
    m_running = false;
}
