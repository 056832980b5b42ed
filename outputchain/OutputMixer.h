#pragma once

#include "outputchain/OutputChainFingerprint.h"

#include <chrono>
#include <optional>

// The host's mixer for the output the program plays into: what sits between the program's gain
// and the earphones and is one volume key away. One class per host (PulseAudio, ALSA; the
// Windows endpoint volume would be one more). Every operation may be called from any thread.
class OutputMixer
{
public:
    virtual ~OutputMixer() = default;

    // "PulseAudio", "ALSA": the host, as the fingerprint names it.
    virtual QString host() const = 0;
    // The settings in force now; readable is false when the host does not answer.
    virtual MixerSetting read() = 0;
    // Puts the controls of the setting back (volumes and mutes), on the same output only. On
    // failure returns false with a Czech reason.
    virtual bool restore(const MixerSetting &setting, QString *error) = 0;
    // Returns when the host reports a change of the output's controls, or after the timeout;
    // a host without change events just waits, and the caller reads again (polling).
    virtual void waitForChange(std::chrono::milliseconds timeout) = 0;
};
