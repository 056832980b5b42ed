#pragma once

#include "base/FileFailure.h"

#include <QString>
#include <QStringList>

class ToneCatalogue;

// What the start-up checks found missing for calibrated tone output.
struct ToneOutputProblems
{
    bool noSoundDevice = false;
    QStringList unreadableToneFiles; // file names, in catalogue order
    bool rightTableMissing = false; // missing or not readable
    bool leftTableMissing = false;
    FileFailure rightTableFailure;  // why, when not readable
    FileFailure leftTableFailure;

    bool isEmpty() const
    {
        return !noSoundDevice && unreadableToneFiles.isEmpty() && !rightTableMissing && !leftTableMissing;
    }
};

// Looks for everything a tone needs: the sound device, the ten tone files (missing, or not
// readable as sound) and the two calibration table files in tableDirectory.
ToneOutputProblems findToneOutputProblems(bool soundDeviceAvailable, const ToneCatalogue &catalogue,
                                          const QString &tableDirectory);

// One short Czech notice naming what is missing and what follows from it, for the examiner to
// read once at start-up; empty when everything is present. The program runs on either way.
QString describeToneOutputProblems(const ToneOutputProblems &problems, const ToneCatalogue &catalogue);

QString describeMissingToneOutput(bool soundDeviceAvailable, const ToneCatalogue &catalogue,
                                  const QString &tableDirectory);
