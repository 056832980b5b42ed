#pragma once

#include "tones/AudioTypes.h"
#include "tones/CalibrationTable.h"
#include "sound/SoundOutput.h"
#include "tones/ToneCatalogue.h"
#include "tones/UncalibratedEntries.h"
#include "patient/PatientRecord.h"

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

class AudiogramChartModel;
class Clock;

// What the Fowler run needs a window to show. Called from the worker thread after each
// presentation: an implementation hands the update to the user-interface thread and never
// blocks on it.
class FowlerView
{
public:
    virtual ~FowlerView() = default;
    // The presentation that has just ended: its VolumeWord and its LevelIndex.
    virtual void showPresentation(VolumeWord word, LevelIndex level) = 0;
};

// The alternate binaural loudness-balance test. One tone file plays for the whole run; every
// 500 ms the volume word hands it to the other ear: the reference ear at ReferenceLevel, the
// tested ear LevelDifference steps higher. The difference grows by one step after each block of
// nine alternations; a response records the pair that sounded last, raises the reference by one
// step and starts the difference again at two.
//
// The levels and the pair table are shared by the worker and the handlers under one mutex, which
// is never held across a wait, a device call or a view call, so a presentation never sees a
// raised ReferenceLevel together with the old LevelDifference.
class FowlerProcedure
{
public:
    static constexpr int kBalancePairSlots = 10;
    static constexpr int kAlternationsPerBlock = 9;
    static constexpr int kStartDifference = 2;
    static constexpr int kIntensityRows = 11; // "0" .. "100" in steps of 10 dB
    // Without a response a run climbs to eight steps above the chosen intensity.
    static constexpr int kStepsAboveIntensity = 8;
    // The highest intensity row whose run stays within the tables' 100 dB: "60".
    static constexpr int kHighestIntensityRow = (kLevelCount - 1 - kStepsAboveIntensity) / 2;
    static constexpr std::uint32_t kPresentationMs = 500;
    static constexpr int LadderRightX = 550;
    static constexpr int LadderLeftX = 650;

    // BeyondTables: the intensity row lies above kHighestIntensityRow, so the run would climb
    // past 100 dB; it would end part-way with nothing said, or play nothing at all.
    enum class StartResult { Started, AlreadyRunning, BeyondTables, Uncalibrated, Failed };

    FowlerProcedure(SoundOutput &sound, Clock &clock, const CalibrationTables &tables, ToneCatalogue catalogue,
               FowlerView &view);
    // Ends a running worker at once and stops its tone; the volume is left alone.
    ~FowlerProcedure();

    FowlerProcedure(const FowlerProcedure &) = delete;
    FowlerProcedure &operator=(const FowlerProcedure &) = delete;

    // The window's lists, mirrored here on the user-interface thread whenever they change.
    // Row r of the intensity list is r * 10 dB; a row outside the lists is ignored.
    void setIntensityRow(int row);
    void setTestedEar(Ear ear);
    // The run going follows the frequency from its next presentation on; when that frequency's
    // levels are not all calibrated, the run ends first, as by end(), and the entries are
    // returned for the examiner. Otherwise the result is empty. User-interface thread only.
    UncalibratedEntries setFrequency(FrequencyIndex frequency);

    // Every entry a run may present that is not calibrated: the reference ear from one step above
    // the intensity, the tested ear from three steps above it, both up to 100 dB, since responses
    // raise the levels beyond those the run starts with. For the run going, its own intensity
    // and ear; otherwise the lists'.
    UncalibratedEntries uncalibratedEntries() const;

    // What start() would answer for the lists' present choice, without starting anything:
    // Started when a run may start. A window asks it before any question about the output.
    StartResult startCheck() const;
    // "Start": starts a run unless one is going, its intensity row would climb past the tables
    // or uncalibrated levels lie within its reach. The intensity and the tested ear are taken
    // now, once for the run; the frequency is followed at every presentation.
    StartResult start();
    // "Slyším" during a run: records the pair that sounded last, the level each ear heard last
    // in this run (nothing once all ten slots are filled), raises the reference by one step and
    // restarts the difference at two; the pair is oriented by the run's tested ear. A press
    // before both ears have sounded, or before anything has sounded since the previous response
    // (a second press to the same tone), names no pair: it records nothing and moves nothing.
    // Outside a run nothing is recorded. Returns whether a pair was recorded.
    bool respond();
    // "Konec", the close box: ends a running run at once (it touches nothing afterwards), stops
    // the tone and sets the device volume to full.
    void end();
    // The sound output was lost: a running run ends as by end(), and the pairs of responses that
    // came after the device was last known to be playing are taken back out of the table (the
    // patient was balancing tones that no longer sounded). Returns whether a run was going, or
    // had already ended by itself on finding the output lost.
    bool endOnOutputLoss();
    // A new patient: a running run ends as by end(), the pair table empties and the levels are
    // as at the start of the program, so no rung of the previous patient is drawn again.
    void startNewPatient();

    // "Graf": every recorded pair as a rung on its slot's series (Series3..Series12, labelled
    // "a".."j"), once per call. Nothing is removed first. User-interface thread only.
    void drawLadder(AudiogramChartModel &chart) const;

    // Waits for a worker to finish (tests; the program never blocks on the worker).
    void waitForRunEnd();

    bool isRunning() const { return m_running.load(); }
    int referenceLevel() const;
    int levelDifference() const;
    int endLevel() const;
    int balancePairCount() const;
    std::array<BalancePair, kBalancePairSlots> balancePairTable() const;
    // The recorded pairs, in the order of the responses (what the patient file keeps).
    std::vector<BalancePair> balancePairs() const;
    // "Otevřít": the opened record's pairs replace the table (a running run ends first, as by
    // end()); the levels are as at the start of the program. Pairs beyond the ten slots are
    // dropped.
    void openPatient(const std::vector<BalancePair> &pairs);

private:
    enum class Role { Reference, Tested };
    enum class Outcome { Presented, OutsideTable, Stopped, OutputLost };
    struct RunState
    {
        Ear testedEar = Ear::Left;
        FrequencyIndex playing = 0;
        std::uint64_t losses = 0; // the output's loss count at the start
    };

    static UncalibratedEntries uncalibratedEntries(const CalibrationTables &tables, const ToneCatalogue &catalogue,
                                                   int intensityRow, Ear testedEar, FrequencyIndex frequency);
    StartResult startCheck(int intensityRow, Ear testedEar, FrequencyIndex frequency) const;
    // The worker: blocks of alternations until the levels pass the end level or the run ends.
    void runPresentations(std::stop_token stop, std::uint64_t losses);
    // After a loss: the presentation under way counts if the device played after it began; the
    // pairs recorded after that are dropped.
    void dropPairsAfterLoss();
    Outcome present(Role role, RunState &run, std::stop_token stop);

    SoundOutput &m_sound;
    Clock &m_clock;
    const CalibrationTables &m_tables;
    ToneCatalogue m_catalogue;
    FowlerView &m_view;

    std::atomic<int> m_intensityRow{0};
    std::atomic<Ear> m_listEar{Ear::Left};
    std::atomic<FrequencyIndex> m_frequency{0};
    std::atomic<bool> m_running{false};
    // The last run ended because the output was lost, and nobody has been told yet.
    std::atomic<bool> m_endedByLoss{false};

    mutable std::mutex m_mutex;
    int ReferenceLevel = 0;
    int LevelDifference = 0;
    int EndLevel = 0;
    std::array<BalancePair, kBalancePairSlots> BalancePairTable{};
    int BalancePairCount = 0;
    std::optional<Ear> m_runEar; // the tested ear of the run going, if any
    int m_runIntensityRow = 0;   // and its intensity row
    // What the run going has sounded: the level each ear heard last, and whether a presentation
    // at the levels in force (set at the start or by the last response) has sounded yet.
    std::optional<int> m_referenceSounded;
    std::optional<int> m_testedSounded;
    bool m_soundedAtLevelsInForce = false;
    std::uint64_t m_levelsSetCount = 0; // raised whenever a response sets new levels
    // Pairs recorded before a moment after which the device was seen playing: they stand even
    // if the output is lost later. The presentation under way: its start, and the pairs then.
    int m_confirmedPairs = 0;
    SoundOutput::Mark m_presentationMark;
    int m_pairsAtPresentation = 0;

    std::jthread m_worker;
};
