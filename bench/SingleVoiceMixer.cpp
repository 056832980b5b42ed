#include "bench/SingleVoiceMixer.h"

#include "tones/GainLaw.h"

#include <algorithm>
#include <cmath>
#include <numbers>

SingleVoiceMixer::SingleVoiceMixer(double sampleRate)
    : m_sampleRate(sampleRate),
      m_rampFrames(std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(kRampSeconds * sampleRate))))
{
    m_rampShape.resize(m_rampFrames + 1);
    for (std::size_t k = 0; k <= m_rampFrames; ++k)
        m_rampShape[k] = static_cast<float>(
            0.5 * (1.0 - std::cos(std::numbers::pi * static_cast<double>(k) / static_cast<double>(m_rampFrames))));
    m_envelope.position = m_rampFrames;
    m_left.position = m_rampFrames;
    m_right.position = m_rampFrames;
}

SingleVoiceMixer::~SingleVoiceMixer() = default;

void SingleVoiceMixer::play(std::shared_ptr<const ToneBuffer> tone)
{
    if (tone && tone->frames == 0)
        tone.reset();
    std::lock_guard lock(m_controlMutex);
    const ToneBuffer *raw = tone.get();
    if (tone && std::find(m_owned.begin(), m_owned.end(), tone) == m_owned.end())
        m_owned.push_back(std::move(tone));
    m_published.store(raw, std::memory_order_seq_cst);
    reclaimLocked();
}

void SingleVoiceMixer::stop()
{
    std::lock_guard lock(m_controlMutex);
    m_published.store(nullptr, std::memory_order_seq_cst);
    reclaimLocked();
}

std::size_t SingleVoiceMixer::heldBufferCount() const
{
    std::lock_guard lock(m_controlMutex);
    return m_owned.size();
}

void SingleVoiceMixer::reclaimLocked()
{
    // Published before inspected: if the callback announced an older buffer after this load, its
    // own re-check of the publication fails and it never reads that buffer.
    const ToneBuffer *inUse = m_inUse.load(std::memory_order_seq_cst);
    const ToneBuffer *published = m_published.load(std::memory_order_seq_cst);
    std::erase_if(m_owned, [&](const std::shared_ptr<const ToneBuffer> &buffer) {
        return buffer.get() != inUse && buffer.get() != published;
    });
}

void SingleVoiceMixer::Ramp::retarget(float target) noexcept
{
    if (target == to)
        return;
    from = value;
    to = target;
    position = 0;
}

float SingleVoiceMixer::Ramp::step(const std::vector<float> &shape) noexcept
{
    const std::size_t length = shape.size() - 1;
    if (position < length) {
        ++position;
        // The last point lands exactly on the target, so silence is exact zero.
        value = position == length ? to : from + (to - from) * shape[position];
    }
    return value;
}

void SingleVoiceMixer::adoptPublished() noexcept
{
    // Announce, then confirm the announcement still matches the publication. A control call in
    // between may free the buffer we loaded, and then the confirmation fails; a few tries always
    // suffice in practice, and a miss only delays the start to the next block.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ToneBuffer *candidate = m_published.load(std::memory_order_seq_cst);
        m_inUse.store(candidate, std::memory_order_seq_cst);
        if (m_published.load(std::memory_order_seq_cst) == candidate) {
            m_voice = candidate;
            m_position = 0;
            if (m_voice)
                m_envelope.retarget(1.0f);
            return;
        }
    }
    m_inUse.store(nullptr, std::memory_order_seq_cst);
    m_voice = nullptr;
}

void SingleVoiceMixer::applyVolume(VolumeWord word) noexcept
{
    m_appliedVolume = word;
    m_left.retarget(static_cast<float>(GainLaw::leftGain(word)));
    m_right.retarget(static_cast<float>(GainLaw::rightGain(word)));
}

void SingleVoiceMixer::render(float *interleaved, std::size_t frames) noexcept
{
    const VolumeWord word = m_volume.load(std::memory_order_acquire);
    if (word != m_appliedVolume)
        applyVolume(word);

    if (!m_voice)
        adoptPublished();
    else if (m_published.load(std::memory_order_acquire) != m_voice)
        m_envelope.retarget(0.0f); // a new start or a stop: fade out what plays first

    for (std::size_t i = 0; i < frames; ++i) {
        float left = 0.0f;
        float right = 0.0f;
        if (m_voice) {
            left = m_voice->samples[2 * m_position];
            right = m_voice->samples[2 * m_position + 1];
            if (++m_position == m_voice->frames)
                m_position = 0;
        }
        const float envelope = m_envelope.step(m_rampShape);
        const float leftGain = m_left.step(m_rampShape);
        const float rightGain = m_right.step(m_rampShape);
        interleaved[2 * i] = left * envelope * leftGain;
        interleaved[2 * i + 1] = right * envelope * rightGain;

        // The outgoing tone has faded out: let it go and start the published one.
        if (m_voice && m_envelope.to == 0.0f && m_envelope.atRest(m_rampFrames)) {
            m_voice = nullptr;
            adoptPublished();
        }
    }
}
