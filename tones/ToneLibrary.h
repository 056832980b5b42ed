#pragma once

#include "tones/ToneBuffer.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>

// The tone files as decoded for one device rate. Each file is decoded once, at its first use, and
// kept for the rest of the run: a later start of the same tone costs a lookup, not a decode, so a
// tone starts within one audio period of the call however long its file is, and a test's step
// does not lose the decoding time. A file changed on disk during the run is not read again, and
// neither is one that could not be read (it stays silent, as the start-up notice says).
//
// May be called from any thread. Two first uses of one file at once decode it once; the second
// caller waits for the first. First uses of different files do not wait for each other.
class ToneLibrary
{
public:
    explicit ToneLibrary(double deviceRate) : m_deviceRate(deviceRate) {}
    ToneLibrary(const ToneLibrary &) = delete;
    ToneLibrary &operator=(const ToneLibrary &) = delete;

    // The decoded tone, or nullptr when the file could not be read at its first use. The buffer is
    // never changed, so the audio callback may read it while other callers share it.
    std::shared_ptr<const ToneBuffer> tone(const QString &path);

private:
    struct Entry
    {
        std::once_flag decoded;
        std::shared_ptr<const ToneBuffer> tone;
    };

    const double m_deviceRate;
    std::mutex m_mutex; // guards the map only, never held while decoding
    std::map<QString, std::shared_ptr<Entry>> m_entries;
};
