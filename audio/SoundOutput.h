#pragma once

#include "audio/AudioTypes.h"

#include <QString>

// The one sound device of the process. Level and ear come only from the volume word; the tone
// comes only from a tone file played in a loop. Every operation returns at once, may be called
// from any thread, and the last volume set wins.
class SoundOutput
{
public:
    virtual ~SoundOutput() = default;

    // Starts the file playing over and over, replacing whatever was playing. The volume in force
    // stays in force. A file that cannot be read plays silence.
    virtual void playLooped(const QString &toneFilePath) = 0;
    // Stops the tone; nothing happens when none plays.
    virtual void stop() = 0;
    // Acts at once on what plays and stays in force for later tones until set again.
    virtual void setVolume(VolumeWord word) = 0;
};
