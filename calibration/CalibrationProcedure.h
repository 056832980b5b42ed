#pragma once

#include "tones/AudioTypes.h"
#include "tones/CalibrationTable.h"
#include "outputchain/OutputChainFingerprint.h"
#include "tones/ToneCatalogue.h"
#include "tones/UncalibratedEntries.h"

#include <QString>

#include <array>
#include <bitset>
#include <optional>

class OutputChain;
class SoundOutput;

// The calibration procedure: the examiner walks through all 420 entries (left ear, 125 Hz 0 dB
// up to 8000 Hz 100 dB, then the right ear in the same order), sets the slider until the output
// is right and stores the word. The tables are built from zero here and never read from the
// table files: the procedure must not inherit a previous calibration's values by accident.
//
// The state lives for the whole run of the program; the window only shows it. Handlers named in
// the comments are those of the calibration window that call in.
class CalibrationProcedure
{
public:
    static constexpr int kSliderMinimum = -32766;
    static constexpr int kSliderMaximum = 32767;
    static constexpr int kSliderTickInterval = 512;
    // The controls' ranges before the first "Spust kalibraci" of a run.
    static constexpr int kDesignTrackBarMaximum = 10;
    static constexpr int kDesignUpDownMaximum = 100;

    // p + 32766 into the ear's channel, 0 into the other, so the word alone sends the tone to
    // one earphone. The slider's minimum is silence, its maximum 0xFFFD.
    static VolumeWord volumeWordFor(Ear ear, int sliderPosition);

    struct SaveResult
    {
        bool ok = false;
        QString message; // Czech, for the examiner, on success as on failure
    };

    // tableDirectory: where "HlasitostLeve2.dat" and "HlasitostPrave2.dat" are written (the
    // working directory in the program).
    CalibrationProcedure(SoundOutput &sound, ToneCatalogue catalogue, QString tableDirectory);

    // startCalibration(): restarts the current entry's tone silent, the slider at its minimum, and
    // switches the controls to their full range. The current entry does not change.
    void start();
    // Tone files that cannot be read: a calibration over silence would set its levels blindly, so
    // "Spust kalibraci" does not start while any is missing.
    UncalibratedEntries unreadableTones() const;
    // followSlider(): the track bar now stands at position (clamped to its range).
    void moveTrackBar(int position);
    // stepFinely(): one step of the up-down, +1 up or -1 down, wrapping at both ends.
    void stepUpDown(int direction);
    // storeEntry(): stores the current word into the current entry and moves to the next one.
    // Refused, with the Czech reason, when the output chain is no longer the one the entries
    // already stored were measured on; nothing changes then.
    QString store();
    // The output chain the tables are measured on: a save records it beside them. Every entry of
    // one calibration must be measured on the same chain: the first entry stored records it, and
    // a store or a save on a chain that differs from it is refused. Without one (tests of the
    // procedure alone) only the tables are written.
    void setOutputChain(const OutputChain *chain) { m_chain = chain; }
    // saveToFiles(): writes both table files, then the record of the output chain they hold for;
    // refused, writing nothing, when the chain has changed since the first entry was stored.
    // The state of the procedure never changes.
    SaveResult saveTables() const;
    // Entries not stored since the program started: a save now writes them as 0, silent in every
    // test. The window asks before such a save replaces the files.
    int unstoredEntryCount() const;
    int unstoredEntryCount(Ear ear) const;
    // The Czech question for that case; empty once all 420 entries have been stored.
    QString incompleteSaveQuestion() const;
    // A message over the window: the tone falls silent while the examiner reads it (nothing sounds
    // on behind a dialog) and comes back at the word set when it closes, unless the tone was
    // ended meanwhile.
    void hold();
    void resume();
    // leave(): stops the tone and leaves the device at full volume for the other windows.
    void end();
    // The sound output was lost: as end(), and the entry being set is not stored until it has
    // been set again from "Spust kalibraci" (its setting was made, or would be, in silence).
    // Returns whether a tone was playing.
    bool interrupt();
    // After interrupt(), until start(): store() stores nothing.
    bool needsRestart() const { return m_needsRestart; }

    Ear ear() const { return m_ear; }
    FrequencyIndex frequency() const { return m_frequency; }
    LevelIndex level() const { return m_level; }
    VolumeWord volumeWord() const { return m_volumeWord; }
    const CalibrationTables &tables() const { return m_tables; }
    bool isAtLastEntry() const;

    bool hasStarted() const { return m_started; }
    int trackBarPosition() const { return m_trackBarPosition; }
    int trackBarMinimum() const { return m_started ? kSliderMinimum : 0; }
    int trackBarMaximum() const { return m_started ? kSliderMaximum : kDesignTrackBarMaximum; }
    int tickInterval() const { return m_started ? kSliderTickInterval : 1; }
    int upDownPosition() const { return m_upDownPosition; }
    int upDownMinimum() const { return m_started ? kSliderMinimum : 0; }
    int upDownMaximum() const { return m_started ? kSliderMaximum : kDesignUpDownMaximum; }

    // What the ear, level and frequency labels show.
    const QString &earCaption() const { return m_earCaption; }
    QString levelCaption() const;
    QString frequencyCaption() const;

    QString leftTablePath() const;
    QString rightTablePath() const;

private:
    // The current entry's tone from silence, the slider at its minimum; the ranges stay as they are.
    void restartSilent();
    void applyUpDownPosition();
    QString earText() const;
    // Empty while the chain is still the one the stored entries were measured on; otherwise the
    // Czech list of what differs.
    QString chainChangeSinceFirstEntry() const;

    SoundOutput &m_sound;
    ToneCatalogue m_catalogue;
    QString m_tableDirectory;
    const OutputChain *m_chain = nullptr;

    Ear m_ear = Ear::Left;
    FrequencyIndex m_frequency = 0;
    LevelIndex m_level = 0;
    VolumeWord m_volumeWord = 0;
    CalibrationTables m_tables;
    std::array<std::bitset<kCalibrationEntryCount>, 2> m_stored; // per ear, left first
    std::optional<OutputChainFingerprint> m_measuredOn;            // the chain at the first store

    bool m_started = false;
    bool m_playing = false;
    bool m_needsRestart = false;
    int m_trackBarPosition = 0;
    int m_upDownPosition = 0;
    QString m_earCaption;
};
