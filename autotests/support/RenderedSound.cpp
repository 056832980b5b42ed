#include "autotests/support/RenderedSound.h"

#include "tones/GainLaw.h"
#include "sound/ToneMixer.h"

#include <algorithm>
#include <cmath>
#include <map>

RenderedSound::RenderedSound(const std::vector<RecordingSoundOutput::Event> &events, std::uint32_t untilMs,
                             const QString &onlyTone, VolumeWord initialWord)
{
    using Event = RecordingSoundOutput::Event;
    if (untilMs == 0)
        untilMs = (events.empty() ? 0 : events.back().renderMs) + 300;

    ToneMixer mixer(kRate);
    mixer.setVolume(initialWord);
    // One steady buffer per file, so that a file started again plays on as it does in the device.
    std::map<QString, std::shared_ptr<const ToneBuffer>> tones;
    auto toneFor = [&](const QString &path) {
        auto &tone = tones[path];
        if (!tone) {
            auto buffer = std::make_shared<ToneBuffer>();
            buffer->frames = 64;
            const float value = onlyTone.isEmpty() || path == onlyTone ? 1.0f : 0.0f;
            buffer->samples.assign(2 * buffer->frames, value);
            tone = buffer;
        }
        return tone;
    };

    const std::size_t total = frameAt(untilMs);
    std::vector<float> block;
    auto renderTo = [&](std::size_t frame) {
        while (m_left.size() < frame) {
            const std::size_t n = std::min<std::size_t>(256, frame - m_left.size());
            block.resize(2 * n);
            mixer.render(block.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                m_left.push_back(block[2 * i]);
                m_right.push_back(block[2 * i + 1]);
            }
        }
    };
    for (const Event &e : events) {
        renderTo(std::min(total, frameAt(e.renderMs)));
        switch (e.kind) {
        case Event::Kind::Play: mixer.play(toneFor(e.path)); break;
        case Event::Kind::Stop: mixer.stop(); break;
        case Event::Kind::Volume: mixer.setVolume(e.word); break;
        }
    }
    renderTo(total);
}

std::size_t RenderedSound::frameAt(double ms) const
{
    return ms <= 0.0 ? 0 : static_cast<std::size_t>(std::llround(std::min(ms, 1e9) * kRate / 1000.0));
}

float RenderedSound::peak(Ear ear, double fromMs, double toMs) const
{
    const auto &channel = ear == Ear::Left ? m_left : m_right;
    const std::size_t from = std::min(frameAt(fromMs), channel.size());
    const std::size_t to = std::min(frameAt(toMs), channel.size());
    float largest = 0.0f;
    for (std::size_t i = from; i < to; ++i)
        largest = std::max(largest, std::abs(channel[i]));
    return largest;
}

double RenderedSound::lastSoundMs(Ear ear) const
{
    const auto &channel = ear == Ear::Left ? m_left : m_right;
    for (std::size_t i = channel.size(); i-- > 0;) {
        if (channel[i] != 0.0f)
            return msOf(i);
    }
    return -1.0;
}

std::vector<RenderedSound::Steady> RenderedSound::steadyStretches(Ear ear, std::size_t minFrames) const
{
    const auto &channel = ear == Ear::Left ? m_left : m_right;
    std::vector<Steady> stretches;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= channel.size(); ++i) {
        if (i < channel.size() && channel[i] == channel[start])
            continue;
        if (channel[start] != 0.0f && i - start >= minFrames)
            stretches.push_back({msOf(start), msOf(i), channelValueOf(channel[start])});
        start = i;
    }
    return stretches;
}

std::uint16_t RenderedSound::channelValueOf(float gain)
{
    if (gain <= 0.0f)
        return 0;
    const double db = 20.0 * std::log10(static_cast<double>(gain));
    const double value = GainLaw::kFullScaleValue * (1.0 + db / GainLaw::kRangeDb);
    return static_cast<std::uint16_t>(std::clamp(std::lround(value), 1L, 65535L));
}

std::vector<std::string> RenderedSound::loudStarts(const std::vector<RecordingSoundOutput::Event> &events)
{
    using Event = RecordingSoundOutput::Event;
    std::map<QString, RenderedSound> alone;
    std::vector<std::string> loud;
    QString playing;
    for (const Event &e : events) {
        if (e.kind == Event::Kind::Stop)
            playing.clear();
        if (e.kind != Event::Kind::Play)
            continue;
        const bool playsOn = e.path == playing;
        playing = e.path;
        if (playsOn)
            continue;
        auto rendered = alone.find(e.path);
        if (rendered == alone.end())
            rendered = alone.emplace(e.path, RenderedSound(events, 0, e.path)).first;
        const RenderedSound &sound = rendered->second;
        for (Ear ear : {Ear::Left, Ear::Right}) {
            float held = 0.0f;
            for (const Steady &steady : sound.steadyStretches(ear)) {
                if (steady.fromMs >= e.renderMs) {
                    held = sound.sample(ear, sound.frameAt(steady.fromMs));
                    break;
                }
            }
            const float onset = sound.peak(ear, e.renderMs, e.renderMs + 2.0);
            if (held > 0.0f && onset > 0.01f * held)
                loud.push_back(e.path.toStdString() + " started at " + std::to_string(e.renderMs) + " ms in the "
                               + (ear == Ear::Left ? "left" : "right") + " ear at " + std::to_string(onset / held)
                               + " of its level");
        }
    }
    return loud;
}
