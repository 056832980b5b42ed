#pragma once

#include "tones/AudioTypes.h"
#include "tones/CalibrationTable.h"
#include "tones/ToneCatalogue.h"
#include "tones/UncalibratedEntries.h"

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class Clock;
class SoundOutput;

// What the automatic test needs a window to show. Called from the worker thread: an
// implementation hands the update to the user-interface thread and never blocks on it.
class ThresholdView
{
public:
    virtual ~ThresholdView() = default;
    // The LevelIndex being presented, shown as a plain number and repainted at once.
    virtual void showCurrentLevel(int level) = 0;
    // ThresholdArray[index] has just been stored, in the record the run was started in. Called
    // under the procedure's lock, so a record replaced after detachFromRecord() never hears of a
    // store that belonged to the previous one.
    virtual void thresholdStored(int index) { (void)index; }
};

// The ascending threshold search with five trials per frequency and the median of the five.
// The state is shared by the user-interface handlers and one worker thread. A run always tests
// the ears chosen on screen, and a stored threshold is the median of five trials of one ear at one
// frequency: an ear choice during a run abandons the frequency under way and the run goes on with
// the new ear's first frequency, from level 0. The worker decides "not answered yet" and sets the
// next word in one step under the lock the answer takes, so an answer is never overridden by the
// next level.
class ThresholdProcedure
{
public:
    static constexpr int kThresholdCount = 20;
    static constexpr int kTopLevel = 19;       // 95 dB; 100 dB is never presented here
    static constexpr int kTrialsPerFrequency = 5;
    static constexpr std::uint32_t kStepMs = 1000;
    static constexpr int kRestartOffset = 3;   // the next trial starts two steps below the response

    enum class StartResult { Started, AlreadyRunning, Uncalibrated, Failed };

    ThresholdProcedure(SoundOutput &sound, Clock &clock, const CalibrationTables &tables,
                           ToneCatalogue catalogue, ThresholdView &view);
    // Ends a running worker at once (its wait is interrupted) and joins it.
    ~ThresholdProcedure();

    ThresholdProcedure(const ThresholdProcedure &) = delete;
    ThresholdProcedure &operator=(const ThresholdProcedure &) = delete;

    // Ear choices ("Pravé ucho", "Levé ucho", "Obě uši"): every later start runs these entries.
    // During a run the frequency under way falls silent at once and stores nothing, and the run
    // goes on with the first frequency of the ears chosen; a choice that would lead the run onto
    // uncalibrated levels ends it first, as "Konec testu" does (the choice is kept for the next
    // run), and returns those entries for the examiner. Otherwise the result is empty.
    UncalibratedEntries chooseRightEar();
    UncalibratedEntries chooseLeftEar();
    UncalibratedEntries chooseBothEars();

    // The entries a run of the ears chosen presents (levels 0..19 of each of its frequencies)
    // that are not calibrated: the next run's, or the rest of the run going.
    UncalibratedEntries uncalibratedEntries() const;

    // Starts a run of the ears chosen when none is going and every entry it will present is
    // calibrated. A worker that cannot be started leaves the test ready again; the caller tells
    // the examiner.
    StartResult start();
    // The patient heard the tone: mute at once and let the worker record the level. Taken at any
    // time; counts for the level sounding when it came. Returns TestIndex, the position for the
    // progress bar.
    int respond();
    // "Konec testu": mute, stop the tone and end the run after its current step; the frequency
    // under way stores nothing. The run ends even when an ear is chosen within that step (the
    // choice is kept for the next run). Without a run it only mutes and stops the tone.
    // The exit flow and the main window's other dialogs call this too when a run is going,
    // before they ask, so that a run can never go on unanswered behind a dialog and store 95 dB.
    void requestStop();
    // The sound output was lost: the run ends at once, as by requestStop(), and its worker stops
    // waiting out its step. Nothing of the frequency under way is stored. Returns whether a run
    // was going, or had already ended by itself on finding the output lost.
    bool endOnOutputLoss();

    // The record the thresholds belong to is replaced ("Nový", "Otevřít"). A running run belongs
    // to the previous record: it ends after its current step and stores nothing more. The tone
    // stops; the volume and the ear choice are left alone. Call it before setThresholds.
    void detachFromRecord();
    // Replaces the thresholds of the record (a new patient: zeros; an opened file: its values,
    // which the file's reader has bounded to 0..20). A run never stores above the top level, 19.
    void setThresholds(const std::array<int, kThresholdCount> &thresholds);

    // Tests: called on the worker thread at the last moment before a step takes the answer and
    // sets its word (the first step of a frequency included).
    void setStepHook(std::function<void()> hook) { m_stepHook = std::move(hook); }

    // Waits for a worker to finish (tests; the program never blocks on the worker).
    void waitForRunEnd();

    int testIndex() const { return m_testIndex.load(); }
    int testEndIndex() const { return m_testEndIndex.load(); }
    int progressMaximum() const { return m_progressMaximum.load(); }
    int currentLevel() const { return m_currentLevel.load(); }
    int heardFlag() const { return m_heardFlag.load(); }
    bool isReady() const { return m_testReady.load(); }
    int threshold(int index) const { return m_thresholds.at(static_cast<std::size_t>(index)).load(); }
    std::array<int, kThresholdCount> thresholds() const;

    // The median of five trial levels, as the test stores it.
    static int medianOfFive(std::array<int, kTrialsPerFrequency> levels);

private:
    enum class Outcome { Measured, Abandoned, Ended };
    enum class Step { Presented, Answered, Abandoned, Ended };

    void measureThresholds(std::stop_token stop, std::uint64_t losses);
    // The five trials of one frequency; the median in `median` when Measured.
    Outcome measureFrequency(int index, std::uint64_t choice, std::stop_token stop, std::uint64_t losses,
                             int &median);
    // One step's presentation, atomic with the answer: an answer since the step before ends the
    // trial and nothing is presented; otherwise the step's word is set (the tone first started
    // in silence when it does not play yet).
    Step present(int index, std::uint64_t choice, int level, bool firstOfTrial, bool &tonePlaying);
    VolumeWord wordFor(int testIndex, int level) const;
    UncalibratedEntries uncalibratedEntries(int fromIndex, int endIndex) const;
    UncalibratedEntries choose(int fromIndex, int endIndex);
    void endRunningRun();
    // Makes the worker's device calls unless the run has been told to end: whoever ended it has
    // silenced the tone, and another window may be playing its own by the end of the step.
    bool callDeviceUnlessEnded(const std::function<void()> &calls);

    SoundOutput &m_sound;
    Clock &m_clock;
    const CalibrationTables &m_tables;
    ToneCatalogue m_catalogue;
    ThresholdView &m_view;

    std::atomic<int> m_firstIndex{0}; // where a run of the ears chosen begins
    std::atomic<int> m_testIndex{0};  // the frequency under way; idle, where the next run begins
    std::atomic<int> m_testEndIndex{20};
    std::atomic<int> m_progressMaximum{20};
    std::atomic<int> m_currentLevel{0};
    std::atomic<int> m_heardFlag{0};
    std::atomic<bool> m_testReady{true};
    std::array<std::atomic<int>, kThresholdCount> m_thresholds{};

    // Under m_recordMutex: the ear choices made so far. A frequency belongs to the choice in force
    // when it began; a later one abandons it.
    std::uint64_t m_earChoices = 0;
    // Set when the run going must end (a stop request, a replaced record); cleared by the start.
    // The worker checks it under the mutex before it presents, stores or touches the device, so a
    // run told to end can never store or sound again.
    std::atomic<bool> m_runEnding{false};
    // The last run ended because the output was lost, and nobody has been told yet.
    std::atomic<bool> m_endedByLoss{false};
    // Guards the answer, the ear choice and the end of a run against the worker's step and store.
    // Held only for flag updates and the device calls of one step (each a message to the output).
    std::mutex m_recordMutex;
    std::function<void()> m_stepHook;

    std::jthread m_worker;
};
