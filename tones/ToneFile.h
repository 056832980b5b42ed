#pragma once

#include "tones/ToneBuffer.h"

#include <QString>
#include <memory>

// Decodes a tone file with libsndfile into a ToneBuffer at the device rate. Runs on the caller's
// thread: decoding and resampling allocate and take time, which the audio callback must not.
//
// A mono file feeds both channels; a stereo file keeps left on left and right on right (a file
// with more channels uses its first two). A file at another rate is resampled as one period of
// a periodic signal, so the pitch is right and the loop seam stays as seamless as in the file.
class ToneFile
{
public:
    // Files larger than this are refused rather than read into memory: a tone file is a few
    // seconds at most, so anything this large is not one.
    static constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

    // Returns nullptr when the file cannot be read or holds no frames; problem then says why.
    static std::unique_ptr<ToneBuffer> decode(const QString &path, double deviceRate, QString *problem = nullptr);

    // Whether libsndfile can open the file as sound with at least one frame.
    static bool isReadable(const QString &path);
};
