#pragma once

#include "tones/AudioTypes.h"
#include "tones/ToneBuffer.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The real-time heart of the sound device: loops tones and applies the volume word, per channel,
// with the gain law. render() is what the audio callback calls (and what the tests call offline);
// it allocates nothing, takes no lock, logs nothing and does no I/O. play(), stop() and
// setVolume() may be called from any thread and return at once.
//
// What reaches the ears. At every sample:
// - each ear carries only the tone that was started last, at a gain no higher than that of a word
//   set while that tone was playing, or of the word in force when it started; between two such
//   gains it moves smoothly;
// - a stopped or replaced tone fades out at the gain it had: a word set after the stop or the new
//   start never reaches it ("stop, then full volume" fades the old tone, full volume reaches only a
//   tone started later);
// - a tone started after silence begins in silence, whatever was set before;
// - calls take effect in the order they were made, even several within one audio period: each
//   call goes into an ordered queue that the callback applies, in order, at the start of its next
//   period.
// So each voice (a tone from its start until its fade has ended) carries its own envelope and its
// own pair of channel gains; several voices may overlap while one fades out and the next fades in.
//
// Switching, as clinical audiometers do: a tone's onset and offset, and a channel going to or from
// silence within a tone, follow a raised cosine over kRampSeconds, a rise and fall time (-20 dB to
// -1 dB of the envelope) of 29 ms; onset and gain rise together (silence, start, word in one
// period) give 23 ms. A level change within a sounding tone glides over kGlideSeconds, without a
// step. A response still silences at once: its fade begins at the next period.
//
// Buffers are shared with the tone library, which keeps them for the whole run. The callback only
// reads a buffer that a queued call or a live voice names; the control side frees a buffer once
// the callback has consumed every call that names it and no voice holds it. Starting the tone that
// already plays again lets it play on.
class ToneMixer
{
public:
    static constexpr double kRampSeconds = 0.050;
    static constexpr double kGlideSeconds = 0.020;
    // Calls waiting for the callback; only a stalled device lets them pile up this far (see
    // overflow handling in the .cpp).
    static constexpr std::size_t kQueueCapacity = 4096;
    // Voices that may sound at once: one starting, the rest fading out.
    static constexpr std::size_t kVoiceCount = 8;

    explicit ToneMixer(double sampleRate);
    ~ToneMixer();
    ToneMixer(const ToneMixer &) = delete;
    ToneMixer &operator=(const ToneMixer &) = delete;

    double sampleRate() const { return m_sampleRate; }
    std::size_t rampFrames() const { return m_rampFrames; }
    std::size_t glideFrames() const { return m_glideFrames; }

    // Starts the tone, replacing whatever plays. A null buffer (an unreadable file) plays silence.
    void play(std::shared_ptr<const ToneBuffer> tone);
    void stop();
    // Starts silent: no tone sounds before a caller has set a level.
    void setVolume(VolumeWord word);
    // The last word set.
    VolumeWord volume() const;

    // Fills frames of interleaved stereo float. Called from one thread at a time.
    void render(float *interleaved, std::size_t frames) noexcept;

    // Buffers still held (playing, fading out, queued, or retired but not yet freed); for tests.
    std::size_t heldBufferCount() const;

private:
    struct Command
    {
        enum class Kind : std::uint8_t { Play, Stop, Volume };
        Kind kind = Kind::Stop;
        const ToneBuffer *tone = nullptr;
        VolumeWord word = 0;
        std::uint64_t sequence = 0;
    };

    // A raised-cosine move from one value to another; at rest when position == length.
    struct Ramp
    {
        float from = 0.0f;
        float to = 0.0f;
        float value = 0.0f;
        std::size_t position = 0;
        const std::vector<float> *shape = nullptr;

        void moveTo(float target, const std::vector<float> &withShape) noexcept;
        void settle(float at) noexcept;
        float step() noexcept;
        bool atRest() const noexcept { return !shape || position + 1 >= shape->size(); }
    };

    struct Voice
    {
        const ToneBuffer *tone = nullptr; // null: slot free
        std::size_t position = 0;
        bool fading = false;
        Ramp envelope;
        Ramp left;
        Ramp right;
    };

    // Control side (under m_controlMutex).
    void pushLocked(Command command);
    void reclaimLocked();

    // Callback side.
    void apply(const Command &command) noexcept;
    void startVoice(const ToneBuffer *tone) noexcept;
    void fadeOut(std::size_t voice) noexcept;
    void glideTo(Voice &voice, VolumeWord word) noexcept;
    std::size_t freeVoiceSlot() noexcept;
    void releaseVoice(std::size_t voice) noexcept;

    const double m_sampleRate;
    const std::size_t m_rampFrames;
    const std::size_t m_glideFrames;
    std::vector<float> m_rampShape;  // raised cosine, 0 .. 1 over m_rampFrames + 1 points
    std::vector<float> m_glideShape; // the same over m_glideFrames + 1 points

    // The queue: single producer (the control side, serialised by its mutex), single consumer.
    std::array<Command, kQueueCapacity> m_queue{};
    std::atomic<std::size_t> m_queueHead{0}; // next slot the callback reads
    std::atomic<std::size_t> m_queueTail{0}; // next slot the control side writes
    // kQueueFlowing; kQueueOverflowed, set by the control side when the queue was full;
    // kQueueSilenced, set by the callback once it has drained the queue and silenced every voice.
    // The control side moves 0 -> 1 and 2 -> 0, the callback 1 -> 2.
    static constexpr int kQueueFlowing = 0;
    static constexpr int kQueueOverflowed = 1;
    static constexpr int kQueueSilenced = 2;
    std::atomic<int> m_queueState{kQueueFlowing};
    // The last command sequence the callback has applied, and the tone each voice holds.
    std::atomic<std::uint64_t> m_consumed{0};
    std::array<std::atomic<const ToneBuffer *>, kVoiceCount> m_voiceTones{};

    // Control side only.
    mutable std::mutex m_controlMutex;
    struct Owned
    {
        std::shared_ptr<const ToneBuffer> buffer;
        std::uint64_t lastSequence = 0;
    };
    std::vector<Owned> m_owned;
    std::uint64_t m_sequence = 0;
    VolumeWord m_word = kVolumeSilent;               // the last word set
    std::shared_ptr<const ToneBuffer> m_playingTone; // what the last play/stop left playing
    bool m_playing = false;

    // Callback side only.
    std::array<Voice, kVoiceCount> m_voices{};
    std::size_t m_current = kVoiceCount; // the voice started last and not stopped; none when kVoiceCount
    VolumeWord m_appliedWord = kVolumeSilent;
};
