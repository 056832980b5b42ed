#pragma once

#include "tones/AudioTypes.h"
#include "tones/CalibrationTable.h"
#include "tones/ToneCatalogue.h"
#include "tones/UncalibratedEntries.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

class Clock;
class SoundOutput;

// What a SISI run needs a window to show. Called from the worker thread: an implementation
// hands each update to the user-interface thread and never blocks on it.
class SisiView
{
public:
    virtual ~SisiView() = default;
    // The intensity label: the base word as a signed number during a rise and from the start, "00"
    // between rises.
    virtual void showIntensity(const QString &text) = 0;
    // The progress bar, 0 .. 10.
    virtual void showProgress(int position) = 0;
    // The score for the main window's SISI result, e.g. "80% na 1000 Hz".
    virtual void showResult(const QString &text) = 0;
};

// The pseudo-random generator of the C standard's example (values 0 .. 32767). Every run starts
// it afresh from the state of a seed of 1, so every run waits the same sequence of pauses.
class ClassicRandom
{
public:
    int next()
    {
        // 32-bit state: the value uses bits 16..30 only, which wider arithmetic would not change.
        m_state = m_state * 1103515245u + 12345u;
        return static_cast<int>((m_state / 65536u) % 32768u);
    }

private:
    std::uint32_t m_state = 1;
};

// The short increment sensitivity test: a steady tone at one ear, frequency and level, raised ten
// times by a fifth of a 5 dB step for 200 ms at unpredictable moments. The score is the share of
// those rises the patient answered in time, 10 % each.
//
// The lists' rows are mirrored in here by the window on the user-interface thread; a run takes
// them once, when it starts, and its result names the frequency it played.
class SisiProcedure
{
public:
    static constexpr int kLevelRows = 11;           // "0" .. "100" dB in 10 dB steps
    static constexpr int kEarRows = 2;              // "Leve", "Prave"
    static constexpr int kPresentationCount = 10;   // ten rises at 10 % each: 0 .. 100 %
    static constexpr int kPercentPerRise = 10;
    static constexpr std::uint32_t kSteadyMs = 2500;
    static constexpr int kRandomSpanMs = 2500;      // the random pause is 1 .. 2500 ms
    static constexpr std::uint32_t kRiseMs = 200;
    static constexpr std::uint32_t kAnswerWindowMs = 700;

    struct Words
    {
        VolumeWord base = 0;        // B: the chosen ear, frequency and level
        std::int32_t increment = 0; // I: added to B during a rise
        VolumeWord raised = 0;      // what a rise sets: B + I within the ear's channel
    };

    // I from B and the entry U of the level 5 dB above: (U - B) / 5 taken in signed 32-bit
    // arithmetic, truncated toward zero; for the right ear cut to whole units of the high word,
    // so the rise never reaches the left channel.
    static std::int32_t incrementFor(Ear ear, VolumeWord base, VolumeWord above);
    // B + I with the ear's channel held within 0 .. 0xFFFF: a rise from near the channel's top
    // stops at full scale instead of wrapping to near silence or carrying into the other ear.
    static VolumeWord raisedWord(Ear ear, VolumeWord base, std::int32_t increment);
    // B, I and the raised word for a level row (0 .. 10), an ear row (0 left, 1 right) and a
    // frequency. The top row has no level above it in the table, so its rise takes the step
    // below (95 to 100 dB).
    static Words wordsFor(const CalibrationTables &tables, int levelRow, int earRow, FrequencyIndex frequency);
    // The entries those words come from that are not calibrated: B and the two entries of the
    // step. Rows outside the lists give none.
    // A tone file that cannot be read counts as missing too.
    static UncalibratedEntries uncalibratedEntries(const CalibrationTables &tables, const ToneCatalogue &catalogue,
                                                   int levelRow, int earRow, FrequencyIndex frequency);

    struct Response
    {
        std::uint32_t reactionMs = 0; // shown as the reaction time
        int count = 0;                // shown as the count of answered rises
    };

    SisiProcedure(SoundOutput &sound, Clock &clock, const CalibrationTables &tables, ToneCatalogue catalogue,
             SisiView &view);
    // Abandons a run (its wait ends at once) and silences the tone it left.
    ~SisiProcedure();

    SisiProcedure(const SisiProcedure &) = delete;
    SisiProcedure &operator=(const SisiProcedure &) = delete;

    // The lists' selected rows, kept current by the window.
    void setLevelRow(int row) { m_levelRow = row; }
    void setEarRow(int row) { m_earRow = row; }
    void setFrequencyRow(int row) { m_frequencyRow = row; }

    // The entries the lists' present choice would need that are not calibrated.
    UncalibratedEntries uncalibratedEntries() const;

    // "Spustit": starts a run on the worker thread and returns at once. Returns false, and does
    // nothing, while a run is going, when a list has no valid row or when an entry the run needs
    // is not calibrated.
    bool start();
    // "Slyšim": the time since the latest rise began; the first press less than 700 ms after
    // it is counted, further presses after the same rise are not.
    Response respond();
    // "Konec": abandons a run without a result (nothing of it is played or shown afterwards),
    // stops the tone and leaves the device at full volume for the other windows.
    void end();
    // The sound output was lost: a running run ends as by end(), without a result. Returns
    // whether a run was going, or had already ended by itself on finding the output lost.
    bool endOnOutputLoss();

    bool isRunning() const { return m_running.load(); }
    int count() const { return m_count.load(); }
    // Waits for a worker to finish (tests; the program never blocks on the worker).
    void waitForRunEnd();

private:
    enum class Outcome { Presented, Stopped, OutputLost };
    // The worker: the rises, then the score, unless the run is stopped or the output lost.
    void runAndScore(std::stop_token stop, Words words, FrequencyIndex frequency, std::uint64_t losses);
    // The tone and its ten rises.
    Outcome presentRises(std::stop_token stop, Words words, FrequencyIndex frequency, std::uint64_t losses);
    void abandonRun();

    SoundOutput &m_sound;
    Clock &m_clock;
    const CalibrationTables &m_tables;
    ToneCatalogue m_catalogue;
    SisiView &m_view;

    std::atomic<int> m_levelRow{0};
    std::atomic<int> m_earRow{0};
    std::atomic<int> m_frequencyRow{0};

    std::atomic<bool> m_running{false};
    // The last run ended because the output was lost, and nobody has been told yet.
    std::atomic<bool> m_endedByLoss{false};
    // The latest rise: its number (from 1, over the program's life) in the high half, the tick
    // it began at in the low half, so a press reads both at once.
    std::atomic<std::uint64_t> m_latestRise{0};
    // A press and the run's final reading of the count exclude each other: a press that came
    // inside the answer window is in the result even when the run ends in the same instant.
    std::mutex m_countMutex;
    std::atomic<int> m_count{0};
    std::uint32_t m_countedRise = 0; // under m_countMutex

    std::jthread m_worker;
};
