#pragma once

#include "tones/AudioTypes.h"

#include <QString>
#include <array>

// The ten test frequencies and their recorded tone files. Tones are never synthesised at run
// time: every frequency has a file in the folder "Knihovna zvuku" that is played in a loop.
class ToneCatalogue
{
public:
    static constexpr std::array<int, kFrequencyCount> kFrequenciesHz{125, 250, 500, 1000, 1500,
                                                                     2000, 3000, 4000, 6000, 8000};

    static int frequencyHz(FrequencyIndex frequency);
    // "125" .. "8000": the label every list and the chart show for a frequency.
    static QString frequencyLabel(FrequencyIndex frequency);
    // "125.wav" .. "8000.wav".
    static QString toneFileName(FrequencyIndex frequency);

    // The folder "Knihovna zvuku" of this installation: ../share/tonvera/Knihovna zvuku from the
    // executable's folder (the same in the build tree and an install); on Windows the folder at
    // the root of the current drive, where installed systems keep it.
    static QString defaultToneDirectory();

    explicit ToneCatalogue(QString toneDirectory = defaultToneDirectory());

    const QString &toneDirectory() const { return m_toneDirectory; }
    QString toneFilePath(FrequencyIndex frequency) const;

private:
    QString m_toneDirectory;
};
