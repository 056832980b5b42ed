#include "listening/Levels.h"

namespace listening {

double toDb(double amplitude)
{
    return amplitude > 0 ? 20.0 * std::log10(amplitude) : kSilenceDb;
}

double rms(std::span<const float> samples)
{
    if (samples.empty())
        return 0.0;
    double squares = 0;
    for (const float sample : samples)
        squares += double(sample) * double(sample);
    return std::sqrt(squares / double(samples.size()));
}

} // namespace listening
