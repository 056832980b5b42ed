#pragma once

#include "tones/AudioTypes.h"
#include "tones/ToneBuffer.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

// The mixer as it was before voices: one tone, one pair of gains read once per period, 5 ms ramps.
// Kept only as the baseline of the mixer benchmark, so that the cost of the ordered queue and the
// per-voice gains is measured against it in the same run. Not used by the program.
class SingleVoiceMixer
{
public:
    static constexpr double kRampSeconds = 0.005;

    explicit SingleVoiceMixer(double sampleRate);
    ~SingleVoiceMixer();
    SingleVoiceMixer(const SingleVoiceMixer &) = delete;
    SingleVoiceMixer &operator=(const SingleVoiceMixer &) = delete;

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
