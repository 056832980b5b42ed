#include "sound/ToneMixer.h"

#include "tones/GainLaw.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

std::size_t framesFor(double seconds, double sampleRate)
{
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(seconds * sampleRate)));
}

std::vector<float> raisedCosine(std::size_t frames)
{
    std::vector<float> shape(frames + 1);
    for (std::size_t k = 0; k <= frames; ++k)
        shape[k] = static_cast<float>(
            0.5 * (1.0 - std::cos(std::numbers::pi * static_cast<double>(k) / static_cast<double>(frames))));
    return shape;
}

} // namespace

ToneMixer::ToneMixer(double sampleRate)
    : m_sampleRate(sampleRate),
      m_rampFrames(framesFor(kRampSeconds, sampleRate)),
      m_glideFrames(framesFor(kGlideSeconds, sampleRate)),
      m_rampShape(raisedCosine(m_rampFrames)),
      m_glideShape(raisedCosine(m_glideFrames))
{
    for (auto &tone : m_voiceTones)
        tone.store(nullptr, std::memory_order_relaxed);
}

ToneMixer::~ToneMixer() = default;

// ---- Control side ----------------------------------------------------------------------------

void ToneMixer::play(std::shared_ptr<const ToneBuffer> tone)
{
    if (tone && tone->frames == 0)
        tone.reset();
    std::lock_guard lock(m_controlMutex);
    m_playingTone = tone;
    m_playing = true;
    Command command;
    command.kind = Command::Kind::Play;
    command.tone = tone.get();
    pushLocked(command);
    reclaimLocked();
}

void ToneMixer::stop()
{
    std::lock_guard lock(m_controlMutex);
    m_playingTone.reset();
    m_playing = false;
    Command command;
    command.kind = Command::Kind::Stop;
    pushLocked(command);
    reclaimLocked();
}

void ToneMixer::setVolume(VolumeWord word)
{
    std::lock_guard lock(m_controlMutex);
    m_word = word;
    Command command;
    command.kind = Command::Kind::Volume;
    command.word = word;
    pushLocked(command);
}

VolumeWord ToneMixer::volume() const
{
    std::lock_guard lock(m_controlMutex);
    return m_word;
}

std::size_t ToneMixer::heldBufferCount() const
{
    std::lock_guard lock(m_controlMutex);
    return m_owned.size();
}

void ToneMixer::pushLocked(Command command)
{
    // Overflow: the callback has not run for thousands of calls, so the device has stalled. Calls
    // are then only remembered (m_word, m_playingTone); once the callback has drained the queue
    // and silenced every voice, the remembered state is replayed as a fresh start: silence, the
    // tone, its word. Order is never broken, and nothing sounds at a stale word.
    const int state = m_queueState.load(std::memory_order_acquire);
    if (state == kQueueOverflowed)
        return;
    if (state == kQueueSilenced) {
        m_queueState.store(kQueueFlowing, std::memory_order_release);
        Command replay;
        replay.kind = Command::Kind::Stop;
        pushLocked(replay);
        replay.kind = Command::Kind::Volume;
        replay.word = kVolumeSilent;
        pushLocked(replay);
        if (m_playing && m_playingTone) {
            replay.kind = Command::Kind::Play;
            replay.tone = m_playingTone.get();
            pushLocked(replay);
        }
        replay.kind = Command::Kind::Volume;
        replay.word = m_word;
        replay.tone = nullptr;
        pushLocked(replay);
        return;
    }

    const std::size_t tail = m_queueTail.load(std::memory_order_relaxed);
    const std::size_t head = m_queueHead.load(std::memory_order_acquire);
    if (tail - head >= kQueueCapacity) {
        m_queueState.store(kQueueOverflowed, std::memory_order_release);
        return;
    }
    command.sequence = ++m_sequence;
    if (command.kind == Command::Kind::Play && command.tone) {
        auto owned = std::find_if(m_owned.begin(), m_owned.end(),
                                  [&](const Owned &o) { return o.buffer.get() == command.tone; });
        if (owned == m_owned.end())
            m_owned.push_back({m_playingTone, command.sequence});
        else
            owned->lastSequence = command.sequence;
    }
    m_queue[tail % kQueueCapacity] = command;
    m_queueTail.store(tail + 1, std::memory_order_release);
}

void ToneMixer::reclaimLocked()
{
    // Consumed before inspected: the callback names a buffer in its voice before it publishes the
    // sequence of the call that started the voice, so a buffer whose calls are all consumed and
    // that no voice names can no longer be reached.
    const std::uint64_t consumed = m_consumed.load(std::memory_order_acquire);
    std::array<const ToneBuffer *, kVoiceCount> inUse{};
    for (std::size_t v = 0; v < kVoiceCount; ++v)
        inUse[v] = m_voiceTones[v].load(std::memory_order_acquire);
    std::erase_if(m_owned, [&](const Owned &owned) {
        return owned.lastSequence <= consumed && owned.buffer != m_playingTone
               && std::find(inUse.begin(), inUse.end(), owned.buffer.get()) == inUse.end();
    });
}

// ---- Callback side ---------------------------------------------------------------------------

void ToneMixer::Ramp::moveTo(float target, const std::vector<float> &withShape) noexcept
{
    if (target == to && shape)
        return;
    from = value;
    to = target;
    shape = &withShape;
    position = 0;
}

void ToneMixer::Ramp::settle(float at) noexcept
{
    from = to = value = at;
    shape = nullptr;
    position = 0;
}

float ToneMixer::Ramp::step() noexcept
{
    if (!atRest()) {
        ++position;
        // The last point lands exactly on the target, so silence is exact zero.
        value = position + 1 == shape->size() ? to : from + (to - from) * (*shape)[position];
    }
    return value;
}

void ToneMixer::apply(const Command &command) noexcept
{
    switch (command.kind) {
    case Command::Kind::Volume:
        m_appliedWord = command.word;
        if (m_current < kVoiceCount)
            glideTo(m_voices[m_current], command.word);
        break;
    case Command::Kind::Stop:
        if (m_current < kVoiceCount)
            fadeOut(m_current);
        m_current = kVoiceCount;
        break;
    case Command::Kind::Play:
        if (m_current < kVoiceCount && command.tone && m_voices[m_current].tone == command.tone)
            break; // the tone that plays was started again: it plays on
        if (m_current < kVoiceCount)
            fadeOut(m_current);
        m_current = kVoiceCount;
        if (command.tone)
            startVoice(command.tone);
        break;
    }
}

void ToneMixer::glideTo(Voice &voice, VolumeWord word) noexcept
{
    // To or from silence is a switch of that ear and takes the switching ramp; between two levels
    // the shorter glide.
    auto move = [this](Ramp &ramp, float gain) {
        const bool switching = gain == 0.0f || ramp.value == 0.0f;
        ramp.moveTo(gain, switching ? m_rampShape : m_glideShape);
    };
    move(voice.left, static_cast<float>(GainLaw::leftGain(word)));
    move(voice.right, static_cast<float>(GainLaw::rightGain(word)));
}

void ToneMixer::startVoice(const ToneBuffer *tone) noexcept
{
    const std::size_t slot = freeVoiceSlot();
    Voice &voice = m_voices[slot];
    voice.tone = tone;
    voice.position = 0;
    voice.fading = false;
    voice.envelope.settle(0.0f);
    voice.envelope.moveTo(1.0f, m_rampShape);
    // The word in force when the tone starts; after "silence" that is silence.
    voice.left.settle(static_cast<float>(GainLaw::leftGain(m_appliedWord)));
    voice.right.settle(static_cast<float>(GainLaw::rightGain(m_appliedWord)));
    m_voiceTones[slot].store(tone, std::memory_order_release);
    m_current = slot;
}

void ToneMixer::fadeOut(std::size_t index) noexcept
{
    Voice &voice = m_voices[index];
    voice.fading = true;
    voice.envelope.moveTo(0.0f, m_rampShape);
    // Its gains stay where they are: no later word reaches a fading tone.
    voice.left.settle(voice.left.value);
    voice.right.settle(voice.right.value);
}

std::size_t ToneMixer::freeVoiceSlot() noexcept
{
    for (std::size_t v = 0; v < kVoiceCount; ++v) {
        if (!m_voices[v].tone)
            return v;
    }
    // Every slot fading (starts faster than the fades): the quietest fading voice gives way.
    std::size_t quietest = 0;
    for (std::size_t v = 1; v < kVoiceCount; ++v) {
        if (m_voices[v].envelope.value < m_voices[quietest].envelope.value)
            quietest = v;
    }
    releaseVoice(quietest);
    return quietest;
}

void ToneMixer::releaseVoice(std::size_t index) noexcept
{
    m_voices[index].tone = nullptr;
    m_voiceTones[index].store(nullptr, std::memory_order_release);
    if (m_current == index)
        m_current = kVoiceCount;
}

void ToneMixer::render(float *interleaved, std::size_t frames) noexcept
{
    // The calls made since the last period, in the order they were made.
    std::size_t head = m_queueHead.load(std::memory_order_relaxed);
    const std::size_t tail = m_queueTail.load(std::memory_order_acquire);
    if (head != tail) {
        std::uint64_t last = 0;
        for (; head != tail; ++head) {
            const Command &command = m_queue[head % kQueueCapacity];
            apply(command);
            last = command.sequence;
        }
        m_queueHead.store(head, std::memory_order_release);
        m_consumed.store(last, std::memory_order_release);
    }
    if (m_queueState.load(std::memory_order_acquire) == kQueueOverflowed) {
        for (std::size_t v = 0; v < kVoiceCount; ++v) {
            if (m_voices[v].tone && !m_voices[v].fading)
                fadeOut(v);
        }
        m_current = kVoiceCount;
        m_queueState.store(kQueueSilenced, std::memory_order_release);
    }

    std::fill(interleaved, interleaved + 2 * frames, 0.0f);
    for (std::size_t v = 0; v < kVoiceCount; ++v) {
        Voice &voice = m_voices[v];
        if (!voice.tone)
            continue;
        const float *samples = voice.tone->samples.data();
        const std::size_t length = voice.tone->frames;
        for (std::size_t i = 0; i < frames; ++i) {
            const float envelope = voice.envelope.step();
            const float left = voice.left.step();
            const float right = voice.right.step();
            interleaved[2 * i] += samples[2 * voice.position] * envelope * left;
            interleaved[2 * i + 1] += samples[2 * voice.position + 1] * envelope * right;
            if (++voice.position == length)
                voice.position = 0;
            if (voice.fading && voice.envelope.atRest()) {
                releaseVoice(v);
                break;
            }
        }
    }
}
