#pragma once

#include "outputchain/OutputChainFingerprint.h"
#include "sound/OutputDeviceIdentity.h"
#include "outputchain/OutputMixer.h"

#include <functional>
#include <memory>
#include <mutex>

// The chain from the program's output to the earphones: the device it plays into, and the host's
// mixer after it where the host has one. Every operation may be called from any thread.
class OutputChain
{
public:
    using DeviceSource = std::function<OutputDeviceIdentity()>;
    using MixerFinder = std::function<std::unique_ptr<OutputMixer>(const OutputDeviceIdentity &)>;

    // A chain that stays as given. mixer may be null: a host without a mixer (JACK), or no device.
    OutputChain(OutputDeviceIdentity device, std::unique_ptr<OutputMixer> mixer);
    // A chain that follows the device the output has open, asked each time the chain is read: a
    // device that comes back in place of a lost one may be another one, and a device may open
    // only after none could. For another device the mixer is found afresh with findMixer.
    struct Following
    {
    };
    OutputChain(Following, DeviceSource device, MixerFinder findMixer);

    // The mixer of a device's host: the PulseAudio sink the program's stream plays into (ALSA
    // "pulse"/"default" and any device whose stream reaches a PulseAudio or PipeWire server), or
    // the card's ALSA mixer for a hardware device ("... (hw:1,0)"); null where there is none.
    static std::unique_ptr<OutputMixer> hostMixerFor(const OutputDeviceIdentity &device);
    // The chain of an open output, with the mixer of its host.
    static std::unique_ptr<OutputChain> forDevice(const OutputDeviceIdentity &device);
    // The chain of whatever device the output has open, with the mixer of its host.
    static std::unique_ptr<OutputChain> following(DeviceSource device);

    // Shared: the chain may move on to another device's mixer while a caller still uses this one.
    std::shared_ptr<OutputMixer> mixer() const { return follow().mixer; }
    // Whether anything of the chain can change while the program runs: the host's mixer, or the
    // device itself when the chain follows it.
    bool canChange() const { return static_cast<bool>(m_source) || mixer(); }

    // The chain now; no date and no tables.
    OutputChainFingerprint current() const;

    // Writes the fingerprint of the chain now, for the two table files just written with these
    // bytes, beside them in the directory: through a temporary file renamed into place. On failure
    // returns false with a Czech message.
    bool saveFingerprint(const QString &directory, const QByteArray &leftTableBytes, const QByteArray &rightTableBytes,
                         QString *errorMessage = nullptr) const;

private:
    struct Link
    {
        OutputDeviceIdentity device;
        std::shared_ptr<OutputMixer> mixer;
    };
    // The device and mixer now, after asking the source.
    Link follow() const;

    const DeviceSource m_source;
    const MixerFinder m_findMixer;
    mutable std::mutex m_mutex;
    mutable Link m_link;
};
