#pragma once

#include "audio/OutputChainFingerprint.h"
#include "audio/OutputMixer.h"

#include <memory>

// The sound output as the sound library opened it.
struct OutputDeviceIdentity
{
    QString name;    // empty: no device is open
    QString hostApi;
    double sampleRate = 0.0;
};

// The chain from the program's output to the earphones: the device it plays into, and the host's
// mixer after it where the host has one. Every operation may be called from any thread.
class OutputChain
{
public:
    // mixer may be null: a host without a mixer (JACK), or no device.
    OutputChain(OutputDeviceIdentity device, std::unique_ptr<OutputMixer> mixer);
    // The chain of an open output, with the mixer of its host: the PulseAudio sink the program's
    // stream plays into (ALSA "pulse"/"default" and any device whose stream reaches a PulseAudio
    // or PipeWire server), or the card's ALSA mixer for a hardware device ("... (hw:1,0)").
    static std::unique_ptr<OutputChain> forDevice(const OutputDeviceIdentity &device);

    bool hasDevice() const { return !m_device.name.isEmpty(); }
    const OutputDeviceIdentity &device() const { return m_device; }
    OutputMixer *mixer() const { return m_mixer.get(); }

    // The chain now; no date and no tables.
    OutputChainFingerprint current() const;

    // Writes the fingerprint of the chain now, for the two table files just written with these
    // bytes, beside them in the directory: through a temporary file renamed into place. On failure
    // returns false with a Czech message.
    bool saveFingerprint(const QString &directory, const QByteArray &leftTableBytes, const QByteArray &rightTableBytes,
                         QString *errorMessage = nullptr) const;

private:
    OutputDeviceIdentity m_device;
    std::unique_ptr<OutputMixer> m_mixer;
};
