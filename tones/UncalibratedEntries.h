#pragma once

#include "tones/CalibrationTable.h"

#include <QString>

#include <array>
#include <bitset>

// Table entries that a procedure would present, or take a step from, and that the calibration
// never set: the ear's own channel holds 0. Such a level would play silence (or, with a word of
// the other channel, the wrong ear), and a patient who "did not hear" it would be recorded as not
// hearing; a step taken from it would be far off its fraction of a decibel. A procedure whose
// entries are not all set therefore does not start, and the window says which ones are missing.
// The same holds for a frequency whose tone file cannot be read: it would play silence.
class ToneCatalogue;

class UncalibratedEntries
{
public:
    // Whether the word carries a level in the ear's own channel.
    static bool isCalibrated(VolumeWord word, Ear ear);

    // Notes every entry of the ear and frequency from level `from` to `to` (both included,
    // clipped to 0..20; nothing when from > to) that is not calibrated.
    void check(const CalibrationTables &tables, Ear ear, FrequencyIndex frequency, LevelIndex from, LevelIndex to);

    // Notes the frequency when its tone file is missing or cannot be read.
    void checkTone(const ToneCatalogue &catalogue, FrequencyIndex frequency);

    bool isEmpty() const;
    bool contains(Ear ear, FrequencyIndex frequency, LevelIndex level) const;

    bool lacksTone(FrequencyIndex frequency) const;

    // One line per ear, consecutive levels joined:
    // "Levé ucho: 125 Hz (0–100 dB HL), 250 Hz (40 dB HL, 50–60 dB HL)".
    QString describe() const;
    // For the examiner when a start is refused; subject names what did not start, in the
    // nominative: "Automatické vyšetření", "Zkouška", "Tón", "Kalibrace".
    QString startRefusal(const QString &subject = QStringLiteral("Vyšetření")) const;
    // For the examiner when a run has ended because a choice made during it would have led it
    // onto such levels; ended is the opening clause, in the gender of what ended:
    // "Automatické vyšetření bylo ukončeno", "Zkouška byla ukončena".
    QString runEndNotice(const QString &ended = QStringLiteral("Vyšetření bylo ukončeno")) const;

private:
    // Levels noted as not calibrated, over both ears: the message speaks of one or of several.
    int unsetLevelCount() const;
    // What is missing, in sentences: the levels, then the tone files.
    QString reasons() const;

    std::array<std::array<std::bitset<kLevelCount>, kFrequencyCount>, 2> m_unset{};
    std::bitset<kFrequencyCount> m_toneChecked;
    std::bitset<kFrequencyCount> m_toneMissing;
    QString m_toneDirectory;
};
