#pragma once

#include <cstddef>
#include <vector>

// A tone ready for the audio callback: interleaved stereo float frames at the device rate, played
// from frame 0 and wrapped at the end. Prepared on the caller's thread and never changed after it
// has been handed to the mixer, so the callback reads it without a lock.
struct ToneBuffer
{
    std::vector<float> samples; // left, right, left, right, ...
    std::size_t frames = 0;
};
