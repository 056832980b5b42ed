#pragma once

#include "tones/AudioTypes.h"

#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

// One response of the Fowler test: the two levels (LevelIndex) in force when the patient found
// both ears equally loud. The right ear's level comes first whichever ear is tested.
struct BalancePair
{
    int RightLevel = 0;
    int LeftLevel = 0;

    bool operator==(const BalancePair &) const = default;
};

// What a patient file holds: the patient fields and result labels of the main window, and the
// thresholds of the automatic test as LevelIndex values (entries 0..9 left ear, 10..19 right).
struct PatientRecord
{
    static constexpr int kBalancePairSlots = 10;

    QStringList diagnosisLines; // RichEdit1, plain text, one entry per line
    QString name;               // Edit1, "Příjmení, Jméno"
    QString birthNumber;        // Edit2, "Rodné číslo"
    QString sisiResult;         // VysledekSisi caption
    QString fowlerResult;       // VysledekFow caption
    QString luResult;           // VysledekLu caption
    std::array<int, 20> thresholds{};
    // False for a file of the older form that holds only the left ear (entries 0..9); its
    // entries 10..19 are then zero, as in a new record, and mean "not in the file".
    bool hasRightEar = true;
    // The points the manual examination put on the audiogram ("Ulož do grafu"), indexed as the
    // thresholds (0..9 left ear, 10..19 right), each a LevelIndex; empty where none was put. The
    // audiogram shows them in place of the automatic threshold of their ear and frequency.
    std::array<std::optional<int>, 20> manualThresholds{};
    // The Fowler test's balance pairs in the order of the responses, at most kBalancePairSlots.
    std::vector<BalancePair> balancePairs;

    // The first of an ear's ten entries in thresholds and manualThresholds.
    static constexpr int firstEntryOf(Ear ear) { return ear == Ear::Left ? 0 : kFrequencyCount; }

    // Whether the automatic test measured the ear: an ear whose ten thresholds are all zero was
    // not tested (a new record holds ten zeros, and so reads the missing right ear of an older
    // file).
    bool automaticThresholdsMeasured(Ear ear) const
    {
        if (ear == Ear::Right && !hasRightEar)
            return false;
        for (int f = 0; f < kFrequencyCount; ++f)
            if (thresholds[static_cast<std::size_t>(firstEntryOf(ear) + f)] != 0)
                return true;
        return false;
    }

    bool hasManualThresholds() const
    {
        for (const std::optional<int> &level : manualThresholds)
            if (level)
                return true;
        return false;
    }

    bool operator==(const PatientRecord &) const = default;
};
