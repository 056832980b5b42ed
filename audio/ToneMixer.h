#pragma once

#include "audio/AudioTypes.h"
#include "audio/ToneBuffer.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

// The real-time heart of the sound device: loops the current tone and applies the volume word,
// per channel, with the gain law. render() is what the audio callback calls (and what the tests
// call offline, sample by sample); it allocates nothing, takes no lock, logs nothing and does no
// I/O. play(), stop() and setVolume() may be called from any thread.
//
// No clicks: every volume change and every start or stop reaches its new value by a raised-cosine
// ramp of kRampSeconds. A tone that replaces another first fades the old one out, then fades the
// new one in from its first frame. A ramp that is still running when a new value arrives
// continues from wherever it has got to.
//
// Hand-over without locks: a new tone is published through one atomic pointer; the callback
// announces the buffer it reads in a second atomic pointer (a hazard pointer) and checks the
// publication again before trusting it. A buffer that is neither published nor announced can no
// longer be reached by the callback and is released by the next control call, never by the
// callback. Buffers are shared with the tone library, which keeps them for the whole run; starting
// the tone that already plays again lets it play on.
class ToneMixer
{
public:
    // 5 ms: short enough that a response silences the tone within a period plus the ramp, and long
    // enough that even at 125 Hz the ramp adds no step larger than the tone's own slope.
    static constexpr double kRampSeconds = 0.005;

    explicit ToneMixer(double sampleRate);
    ~ToneMixer();
    ToneMixer(const ToneMixer &) = delete;
    ToneMixer &operator=(const ToneMixer &) = delete;

    double sampleRate() const { return m_sampleRate; }
    std::size_t rampFrames() const { return m_rampFrames; }

    // Replaces whatever plays. A null buffer (an unreadable file) plays silence.
    void play(std::shared_ptr<const ToneBuffer> tone);
    void stop();
    // Starts silent: no tone sounds before a caller has set a level.
    void setVolume(VolumeWord word) { m_volume.store(word, std::memory_order_release); }
    VolumeWord volume() const { return m_volume.load(std::memory_order_acquire); }

    // Fills frames of interleaved stereo float. Called from one thread at a time.
    void render(float *interleaved, std::size_t frames) noexcept;

    // Buffers still held (playing, fading out or retired but not yet freed); for tests.
    std::size_t heldBufferCount() const;

private:
    struct Ramp
    {
        float from = 0.0f;
        float to = 0.0f;
        float value = 0.0f;
        std::size_t position = 0; // == length: at rest at `to`

        void retarget(float target) noexcept;
        float step(const std::vector<float> &shape) noexcept;
        bool atRest(std::size_t length) const noexcept { return position >= length; }
    };

    void reclaimLocked();
    void adoptPublished() noexcept;
    void applyVolume(VolumeWord word) noexcept;

    const double m_sampleRate;
    const std::size_t m_rampFrames;
    std::vector<float> m_rampShape; // raised cosine, 0 .. 1 over m_rampFrames + 1 points

    std::atomic<VolumeWord> m_volume{kVolumeSilent};
    std::atomic<const ToneBuffer *> m_published{nullptr};
    std::atomic<const ToneBuffer *> m_inUse{nullptr};

    // Control side only.
    mutable std::mutex m_controlMutex;
    std::vector<std::shared_ptr<const ToneBuffer>> m_owned;

    // Callback side only.
    const ToneBuffer *m_voice = nullptr;
    std::size_t m_position = 0;
    Ramp m_envelope;
    Ramp m_left;
    Ramp m_right;
    VolumeWord m_appliedVolume = kVolumeSilent;
};
