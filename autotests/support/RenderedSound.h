#pragma once

#include "tones/AudioTypes.h"
#include "autotests/support/RecordingSoundOutput.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// What recorded device calls sound like: the calls replayed through the real mixer, each at the
// moment it was made, with every tone file a steady full-scale signal (1.0 in both channels). A
// sample's size is then exactly the gain the mixer gave the tone at that moment (its envelope
// times its channel gain), and a sample held steady is the gain of one volume word. Calls made at
// the same moment take effect at the same sample, in their order, as calls within one audio
// period do.
class RenderedSound
{
public:
    static constexpr double kRate = 4000.0;

    // Renders until untilMs (300 ms past the last call when 0). onlyTone: every other tone file
    // renders as silence; the mixer is linear, so that is this tone's own part. initialWord: the
    // word in force before the first call; full volume by default, as another window's end or
    // the end of a run leaves it.
    explicit RenderedSound(const std::vector<RecordingSoundOutput::Event> &events, std::uint32_t untilMs = 0,
                           const QString &onlyTone = {}, VolumeWord initialWord = kVolumeFull);

    std::size_t frames() const { return m_left.size(); }
    double msOf(std::size_t frame) const { return static_cast<double>(frame) * 1000.0 / kRate; }
    std::size_t frameAt(double ms) const;
    float sample(Ear ear, std::size_t frame) const { return (ear == Ear::Left ? m_left : m_right)[frame]; }

    // The largest sample of the ear in [fromMs, toMs).
    float peak(Ear ear, double fromMs, double toMs) const;
    // The last moment at which the ear is not exactly silent; -1 when it never sounds.
    double lastSoundMs(Ear ear) const;
    // Whether both ears are exactly silent from that moment to the end.
    bool silentFrom(double ms) const { return lastSoundMs(Ear::Left) < ms && lastSoundMs(Ear::Right) < ms; }

    // Stretches over which the ear holds one nonzero gain for at least minFrames frames, with the
    // channel value of the word that gives that gain.
    struct Steady
    {
        double fromMs;
        double toMs;
        std::uint16_t channelValue;
    };
    std::vector<Steady> steadyStretches(Ear ear, std::size_t minFrames = 8) const;

    // Silence first, on the samples: every start of a tone file (other than the one playing, which
    // plays on) must begin in silence, so that within its first 2 ms it stays 40 dB below the
    // level it holds next. Returns a line for each start that does not, empty when all do.
    static std::vector<std::string> loudStarts(const std::vector<RecordingSoundOutput::Event> &events);

    // The channel value whose gain is this sample (the inverse of the gain law).
    static std::uint16_t channelValueOf(float gain);

private:
    std::vector<float> m_left;
    std::vector<float> m_right;
};
