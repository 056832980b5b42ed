// Writes the tone library: "125.wav" ... "8000.wav", one steady sine per test frequency.
//
// Each file is one second at 48 kHz, so every test frequency fits a whole number of cycles and the
// file loops without a seam. 24-bit PCM keeps the quantisation far below the quietest level the
// gain law reaches relative to the tone. The peak sits just below full scale so that nothing
// downstream clips; the calibration tables absorb the level.
#include <sndfile.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace {
constexpr int kSampleRate = 48000;
constexpr int kFrames = kSampleRate; // one second
constexpr double kPeak = 0.99;       // about -0.09 dBFS
constexpr std::array<int, 10> kFrequenciesHz{125, 250, 500, 1000, 1500, 2000, 3000, 4000, 6000, 8000};

bool writeTone(const std::filesystem::path &path, int frequencyHz)
{
    static_assert(kFrames % kSampleRate == 0, "a whole number of seconds gives whole cycles");
    std::vector<double> samples(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        // The phase is reduced to whole cycles in integers, so the last sample before the seam is
        // computed as accurately as the first.
        const long long cyclesTimesRate = static_cast<long long>(i) * frequencyHz % kSampleRate;
        samples[static_cast<std::size_t>(i)] =
            kPeak * std::sin(2.0 * std::numbers::pi * static_cast<double>(cyclesTimesRate) / kSampleRate);
    }

    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE *file = sf_open(path.string().c_str(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "cannot create %s: %s\n", path.string().c_str(), sf_strerror(nullptr));
        return false;
    }
    const sf_count_t written = sf_writef_double(file, samples.data(), kFrames);
    const int closeError = sf_close(file);
    if (written != kFrames || closeError != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "cannot create %s: %s\n", folder.string().c_str(), error.message().c_str());
        return 1;
    }
    for (int frequency : kFrequenciesHz) {
        if (!writeTone(folder / (std::to_string(frequency) + ".wav"), frequency))
            return 1;
    }
    return 0;
}
