#pragma once

#include <cstddef>
#include <vector>

// A tone ready for the audio callback: interleaved stereo float frames at the device rate, played
// from frame 0 and wrapped at the end. Prepared once, outside the callback, and never changed
// afterwards, so the callback and every caller that shares it read it without a lock.
struct ToneBuffer
{
    std::vector<float> samples; // left, right, left, right, ...
    std::size_t frames = 0;
};
