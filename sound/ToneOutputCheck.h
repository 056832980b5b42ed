#pragma once

#include "base/FileFailure.h"

#include <QString>
#include <QStringList>

class SoundOutput;
class ToneCatalogue;

// The sound output as opened at start-up.
struct OutputDeviceStatus
{
    bool available = false;
    QString name;
    bool systemDefault = true; // the system's default output
};

// What the start-up checks found missing for calibrated tone output.
struct ToneOutputProblems
{
    bool noSoundDevice = false;
    // Why the output did not open, in Czech, when the sound output knows it; empty when it simply
    // found no device.
    QString soundDeviceFailure;
    // The output in use when it is not the system's default: tables calibrated on one output are
    // wrong on another.
    QString otherDeviceName;
    QStringList unreadableToneFiles; // file names, in catalogue order
    bool rightTableMissing = false; // missing or not readable
    bool leftTableMissing = false;
    // Zero entries of a table file that exists (a short file's missing tail counts): silent levels.
    int rightUnsetEntries = 0;
    int leftUnsetEntries = 0;
    FileFailure rightTableFailure;  // why, when not readable
    FileFailure leftTableFailure;
    QString tableDirectory; // where the tables were looked for, for the examiner to find them

    bool isEmpty() const
    {
        return !noSoundDevice && otherDeviceName.isEmpty() && unreadableToneFiles.isEmpty() && !rightTableMissing
               && !leftTableMissing && rightUnsetEntries == 0 && leftUnsetEntries == 0;
    }
};

// Looks for everything a tone needs: the sound device, the ten tone files (missing, or not
// readable as sound) and the two calibration table files in tableDirectory, read as the windows
// read them.
ToneOutputProblems findToneOutputProblems(const OutputDeviceStatus &device, const ToneCatalogue &catalogue,
                                          const QString &tableDirectory);

// One short Czech notice naming what is missing and what follows from it, for the examiner to
// read once at start-up; empty when everything is present. The program runs on either way.
QString describeToneOutputProblems(const ToneOutputProblems &problems, const ToneCatalogue &catalogue);

// deviceFailure: why the output did not open, when the sound output says (shown in place of "no
// output").
QString describeMissingToneOutput(const OutputDeviceStatus &device, const ToneCatalogue &catalogue,
                                  const QString &tableDirectory, const QString &deviceFailure = {});

// Before a procedure starts a tone: empty when the sound output plays. Otherwise the Czech notice
// for the examiner (the output is still opening, or it is missing), and a missing output is asked
// to try its device again at once.
QString checkSoundBeforeStart(SoundOutput &sound);
