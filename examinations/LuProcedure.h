#pragma once

#include "tones/AudioTypes.h"
#include "tones/CalibrationTable.h"
#include "tones/ToneCatalogue.h"
#include "tones/UncalibratedEntries.h"

#include <QString>

#include <cstdint>
#include <optional>

class SoundOutput;

// The LU test: a steady tone at a base level, shifted by the examiner in tenths of a decibel, up
// to 5 dB either way; the shift in force at "Zastavit" is the result. Runs on the user-interface
// thread only; there is no worker and no timing.
class LuProcedure
{
public:
    static constexpr int kSliderMinimum = -50;
    static constexpr int kSliderMaximum = 50;
    // Slider positions per 5 dB table step: one position is 0.1 dB.
    static constexpr int kPositionsPerStep = 50;

    // What the three lists choose: level row r (r x 10 dB, LevelIndex 2r), ear, frequency row.
    struct Selection
    {
        int levelRow = 0;
        Ear ear = Ear::Left;
        FrequencyIndex frequency = 0;

        LevelIndex level() const { return 2 * levelRow; }
        bool operator==(const Selection &) const = default;
    };

    // The change of the ear's channel value for one slider position: a fiftieth of the 5 dB step
    // below the base, truncated toward zero. At the base "0" the entry below belongs to another
    // frequency (or lies before the table), so the step above the base is used there.
    static int modulationStep(const CalibrationTable &table, const Selection &selection);
    // The base word shifted by position steps, in the ear's channel only, held within 0..0xFFFF.
    static VolumeWord shiftedWord(const CalibrationTable &table, const Selection &selection, int position);
    // The entries a start with this selection needs that are not calibrated: the base and the
    // other end of its step (below it, or above it at the base "0"). A step from an unset entry
    // would move the level by far more than a tenth of a decibel per position.
    static UncalibratedEntries uncalibratedEntries(const CalibrationTables &tables, const ToneCatalogue &catalogue,
                                                   const Selection &selection);
    // position x 0.1 in the shortest decimal form with the system's decimal separator: "-1,2"
    // under a Czech locale, "0.7" under an English one.
    static QString shiftNumber(int position);

    LuProcedure(SoundOutput &sound, ToneCatalogue catalogue, const CalibrationTables &tables);
    // The end of the program leaves the earphones silent.
    ~LuProcedure();
    LuProcedure(const LuProcedure &) = delete;
    LuProcedure &operator=(const LuProcedure &) = delete;

    // "Spustit": the selection's tone at its base level, with the slider back at 0, so that the
    // result names only a shift the patient heard. Returns false, and changes nothing, when an
    // entry the selection needs is not calibrated.
    bool start(const Selection &selection);
    // The slider "Modulace o" now stands at position. While a tone plays, the shift applies
    // to that tone's base; with none, to the selection's (the device takes the word either way).
    void moveSlider(int position, const Selection &selection);
    // "Zastavit": stops the tone, leaves the device at full volume for the other windows and
    // returns the result text ("Prave ucho 0.7db na 1000 Hz") for the results area. The ear and
    // frequency named are those of the tone in force, which the shift was measured on, even if
    // the lists were changed since "Spustit". No result without a tone in force, nor when the
    // output was lost since its start: a shift nobody heard with this tone is no finding, and
    // the slider's last place may be another patient's.
    std::optional<QString> stop();
    // The title-bar close box: the tone stops as with "Zastavit", and no result is written.
    void abandon();
    // Another patient's record: a tone in force stops without a result and the shift goes back
    // to 0, so nothing of the previous patient's run is presented or reported again.
    void startNewRecord();

    int sliderPosition() const { return m_position; }
    VolumeWord volumeWord() const { return m_volumeWord; }
    bool isPlaying() const { return m_playing.has_value(); }
    // Whether the tone in force has played on since its start without a loss of the output.
    bool playedOn() const;
    // What the window shows as the shift in force: "0.7 db".
    QString shiftCaption() const;

private:
    void silence();

    SoundOutput &m_sound;
    ToneCatalogue m_catalogue;
    const CalibrationTables &m_tables;

    int m_position = 0;
    VolumeWord m_volumeWord = 0;
    // The selection of the tone in force, from "Spustit" until "Zastavit" or the close box.
    std::optional<Selection> m_playing;
    // The output's loss count when it started.
    std::uint64_t m_losses = 0;
};
