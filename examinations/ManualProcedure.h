#pragma once

#include "tones/AudioTypes.h"
#include "tones/CalibrationTable.h"
#include "tones/ToneCatalogue.h"
#include "tones/UncalibratedEntries.h"

class AudiogramChartModel;
class SoundOutput;

// The manual examination: one calibrated tone presented by hand for as long as the examiner
// needs, and the level found put on the audiogram as one point. Runs on the user-interface
// thread only.
class ManualProcedure
{
public:
    // What the three lists choose: level row r (r x 10 dB, LevelIndex 2r), ear, frequency row.
    struct Selection
    {
        int levelRow = 0;
        Ear ear = Ear::Left;
        FrequencyIndex frequency = 0;

        LevelIndex level() const { return 2 * levelRow; }
    };

    // The chart series of an ear's curve, as "Graf" draws it: Series2 (blue crosses) the left ear,
    // Series1 (red circles) the right ear.
    static int seriesNumber(Ear ear) { return ear == Ear::Left ? 2 : 1; }

    ManualProcedure(SoundOutput &sound, ToneCatalogue catalogue, const CalibrationTables &tables,
                      AudiogramChartModel &chart);
    // The end of the program leaves the earphones silent.
    ~ManualProcedure();
    ManualProcedure(const ManualProcedure &) = delete;
    ManualProcedure &operator=(const ManualProcedure &) = delete;

    // The selection's entry when it is not calibrated.
    static UncalibratedEntries uncalibratedEntries(const CalibrationTables &tables, const ToneCatalogue &catalogue,
                                                   const Selection &selection);
    // "Start": the selection's tone, looped, at its calibrated word; replaces a tone in force.
    // Returns false, and changes nothing, when the entry is not calibrated: the examiner would
    // take the silence for a level the patient does not hear.
    bool start(const Selection &selection);
    // "Stop" (and "Konec", and the close box): the tone stops, the device volume stays.
    void stop();
    // "Ulož do grafu": the point of the selection's frequency on the ear's curve is replaced by
    // one at r x 10 dB, and the chart keeps it as the record's manual point of that ear and
    // frequency (drawn again by "Graf", saved in the patient file); the thresholds stay.
    void saveToChart(const Selection &selection);

    bool isPlaying() const { return m_playing; }

private:
    SoundOutput &m_sound;
    ToneCatalogue m_catalogue;
    const CalibrationTables &m_tables;
    AudiogramChartModel &m_chart;
    bool m_playing = false;
};
