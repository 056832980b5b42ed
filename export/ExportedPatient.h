#pragma once

#include "tones/AudioTypes.h"
#include "patient/PatientRecord.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// One patient file as the export carries it: where it came from, when it was last changed and
// what it holds. A patient file holds no date of examination; its modification time is the
// nearest the export can give.
struct ExportedPatient
{
    QString file;       // as given on the command line or found in a folder
    QDateTime modified; // the file's modification time
    PatientRecord record;
    // What `modified` is, as each observation's note tells the reader; empty: the file's last
    // change (a patient file keeps no date of examination).
    QString dateNote;

    struct Threshold
    {
        Ear ear;
        FrequencyIndex frequency;
        LevelIndex level;
    };

    enum class Test { Sisi, Fowler, Lu };
    struct Result
    {
        Test test;
        QString text;
    };

    // Whether the file holds the ear at all: a file of the older form holds only the left ear.
    bool holdsEar(Ear ear) const;
    // An ear the file holds and whose thresholds were measured. Ten zeros are what a new record
    // holds, so such an ear is taken as not tested: an ear measured at 0 dB HL at every
    // frequency cannot be told from it, and is rare.
    bool earTested(Ear ear) const;
    // The thresholds of the tested ears, the left ear first, each in frequency order.
    std::vector<Threshold> thresholds() const;
    // The points the manual examination put on the audiogram, the left ear first, each in
    // frequency order. They stand for themselves: exported whether or not the ear's automatic
    // thresholds are.
    std::vector<Threshold> manualThresholds() const;
    // The supra-threshold results that have a text. The main window shows "X" where a test has
    // given none, and a file saved then holds that "X".
    std::vector<Result> results() const;

    // Reads a patient file with the program's own reader. On failure returns nothing and puts a
    // Czech sentence that names the file and says why into *czechError.
    static std::optional<ExportedPatient> read(const QString &path, QString *czechError);
};
