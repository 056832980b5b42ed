#pragma once

#include "tones/ToneCatalogue.h"

#include <QDir>
#include <QFile>

// The tone library of this build: every tone file in it is readable, as a procedure requires
// before it starts. Tests that play nothing real still name these files.
inline ToneCatalogue testToneCatalogue()
{
    return ToneCatalogue(QStringLiteral(TONVERA_TEST_TONE_DIR));
}

// A copy of the tone library in `folder` in which the tone of `frequency` is missing, or is a
// file that is no sound.
inline ToneCatalogue toneCatalogueLacking(const QString &folder, FrequencyIndex frequency, bool leaveAFileThere = false)
{
    const ToneCatalogue library = testToneCatalogue();
    QDir().mkpath(folder);
    for (FrequencyIndex f = 0; f < kFrequencyCount; ++f) {
        const QString target = QDir(folder).filePath(ToneCatalogue::toneFileName(f));
        QFile::remove(target);
        if (f != frequency) {
            QFile::copy(library.toneFilePath(f), target);
        } else if (leaveAFileThere) {
            QFile file(target);
            if (file.open(QIODevice::WriteOnly))
                file.write("RIFF, but no sound");
        }
    }
    return ToneCatalogue(folder);
}
