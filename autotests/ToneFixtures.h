#pragma once

// Small tone files and signal measurements shared by the tone-output tests.

#include <QString>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace ToneFixtures {

// Writes a WAV file with one sine per channel (frequency 0 = silent channel), peak `peak`.
inline bool writeSineFile(const QString &path, int sampleRate, std::vector<double> channelHz, double seconds,
                          double peak = 0.99, int subFormat = SF_FORMAT_PCM_24)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = static_cast<int>(channelHz.size());
    info.format = SF_FORMAT_WAV | subFormat;
    SNDFILE *file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const auto frames = static_cast<std::size_t>(std::llround(seconds * sampleRate));
    std::vector<double> data(frames * channelHz.size());
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channelHz.size(); ++c)
            data[i * channelHz.size() + c] =
                peak * std::sin(2.0 * std::numbers::pi * channelHz[c] * static_cast<double>(i) / sampleRate);
    const sf_count_t written = sf_writef_double(file, data.data(), static_cast<sf_count_t>(frames));
    return sf_close(file) == 0 && written == static_cast<sf_count_t>(frames);
}

// One channel (0 left, 1 right) of interleaved stereo.
inline std::vector<float> channel(const std::vector<float> &interleaved, int which, std::size_t from = 0,
                                  std::size_t count = static_cast<std::size_t>(-1))
{
    std::vector<float> out;
    const std::size_t frames = interleaved.size() / 2;
    for (std::size_t i = from; i < frames && out.size() < count; ++i)
        out.push_back(interleaved[2 * i + static_cast<std::size_t>(which)]);
    return out;
}

inline double rms(const std::vector<float> &x)
{
    double sum = 0;
    for (float v : x)
        sum += static_cast<double>(v) * v;
    return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

inline double decibels(double ratio) { return 20.0 * std::log10(ratio); }

// Largest step between neighbouring samples.
inline double maxJump(const std::vector<float> &x)
{
    double jump = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
        jump = std::max(jump, std::abs(static_cast<double>(x[i]) - x[i - 1]));
    return jump;
}

// Frequency from the mean spacing of upward zero crossings, interpolated between samples.
inline double zeroCrossingFrequency(const std::vector<float> &x, double sampleRate)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0)
                first = at;
            else
                ++crossings;
            last = at;
        }
    }
    return crossings > 0 ? crossings * sampleRate / (last - first) : 0.0;
}

} // namespace ToneFixtures
