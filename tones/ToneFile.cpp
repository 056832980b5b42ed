#include "tones/ToneFile.h"

#include <QByteArray>
#include <QFile>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

namespace {

// libsndfile reads from memory that Qt has loaded, so paths go through Qt's file layer (and its
// Unicode handling on every platform) rather than through libsndfile's narrow-path open.
struct MemoryReader
{
    const QByteArray *data = nullptr;
    sf_count_t position = 0;
};

sf_count_t memLength(void *user) { return static_cast<MemoryReader *>(user)->data->size(); }

sf_count_t memSeek(sf_count_t offset, int whence, void *user)
{
    auto *reader = static_cast<MemoryReader *>(user);
    const sf_count_t size = reader->data->size();
    sf_count_t target = offset;
    if (whence == SEEK_CUR)
        target = reader->position + offset;
    else if (whence == SEEK_END)
        target = size + offset;
    if (target < 0 || target > size)
        return -1;
    reader->position = target;
    return target;
}

sf_count_t memRead(void *ptr, sf_count_t count, void *user)
{
    auto *reader = static_cast<MemoryReader *>(user);
    const sf_count_t available = reader->data->size() - reader->position;
    const sf_count_t n = std::clamp<sf_count_t>(count, 0, std::max<sf_count_t>(available, 0));
    if (n > 0)
        std::memcpy(ptr, reader->data->constData() + reader->position, static_cast<std::size_t>(n));
    reader->position += n;
    return n;
}

sf_count_t memWrite(const void *, sf_count_t, void *) { return 0; }

sf_count_t memTell(void *user) { return static_cast<MemoryReader *>(user)->position; }

struct SndFileCloser
{
    void operator()(SNDFILE *file) const { sf_close(file); }
};

// The file's frames as interleaved stereo at the file's own rate.
struct Decoded
{
    std::vector<float> stereo;
    std::size_t frames = 0;
    double sampleRate = 0;
};

bool readFile(const QString &path, Decoded *out, QString *problem)
{
    auto fail = [problem](const QString &why) {
        if (problem)
            *problem = why;
        return false;
    };

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    if (file.size() > ToneFile::kMaxFileBytes)
        return fail(QStringLiteral("file too large for a tone file"));
    const QByteArray bytes = file.readAll();
    file.close();

    MemoryReader reader{&bytes, 0};
    SF_VIRTUAL_IO io{memLength, memSeek, memRead, memWrite, memTell};
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndFileCloser> sound(sf_open_virtual(&io, SFM_READ, &info, &reader));
    if (!sound)
        return fail(QString::fromUtf8(sf_strerror(nullptr)));
    if (info.channels < 1 || info.samplerate <= 0)
        return fail(QStringLiteral("no channels or no sample rate"));
    if (info.frames <= 0)
        return fail(QStringLiteral("no sound in the file"));

    // The frame count comes from the header (and is only an estimate for compressed formats):
    // bound it before allocating from it.
    constexpr sf_count_t kMaxSamples = ToneFile::kMaxFileBytes / static_cast<sf_count_t>(sizeof(float));
    if (info.frames > kMaxSamples / info.channels)
        return fail(QStringLiteral("too many frames for a tone file"));
    const sf_count_t claimedFrames = info.frames;

    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<float> interleaved(static_cast<std::size_t>(claimedFrames) * channels);
    const sf_count_t got = sf_readf_float(sound.get(), interleaved.data(), claimedFrames);
    if (got <= 0)
        return fail(QStringLiteral("no sound in the file"));

    out->frames = static_cast<std::size_t>(got);
    out->sampleRate = info.samplerate;
    out->stereo.resize(out->frames * 2);
    for (std::size_t i = 0; i < out->frames; ++i) {
        const float left = interleaved[i * channels];
        const float right = channels >= 2 ? interleaved[i * channels + 1] : left;
        out->stereo[2 * i] = left;
        out->stereo[2 * i + 1] = right;
    }
    return true;
}

double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

// Band-limited resampling of one period of a periodic signal: the source wraps around, so the
// first and last output frames continue each other exactly as the file's own seam does.
// Kaiser-windowed sinc, wide enough that a test tone's level changes by far less than 0.01 dB.
class PeriodicResampler
{
public:
    PeriodicResampler(long long inFrames, long long outFrames)
        : m_in(inFrames), m_out(outFrames),
          m_cutoff(std::min(1.0, static_cast<double>(outFrames) / static_cast<double>(inFrames))),
          m_halfWidth(static_cast<int>(std::ceil(kHalfTaps / m_cutoff))),
          m_step(std::gcd(inFrames, outFrames))
    {
        // Output frame m sits at source position m * in / out; its fractional part takes only
        // out / gcd(in, out) values (147 for 48000 -> 44100), so the weights are computed once per
        // phase when there are few phases.
        const long long phases = m_out / m_step;
        if (phases <= kMaxCachedPhases) {
            m_cache.resize(static_cast<std::size_t>(phases * 2 * m_halfWidth));
            for (long long p = 0; p < phases; ++p)
                computeWeights(static_cast<double>(p * m_step) / static_cast<double>(m_out),
                               &m_cache[static_cast<std::size_t>(p * 2 * m_halfWidth)]);
        }
    }

    void run(const std::vector<float> &source, std::vector<float> *target) const
    {
        target->assign(static_cast<std::size_t>(m_out) * 2, 0.0f);
        std::vector<double> scratch(static_cast<std::size_t>(2 * m_halfWidth));
        for (long long m = 0; m < m_out; ++m) {
            const long long scaled = m * m_in; // exact rational position, so the period maps onto itself
            const long long base = scaled / m_out;
            const long long remainder = scaled % m_out;
            const double *weights = nullptr;
            if (!m_cache.empty()) {
                weights = &m_cache[static_cast<std::size_t>((remainder / m_step) * 2 * m_halfWidth)];
            } else {
                computeWeights(static_cast<double>(remainder) / static_cast<double>(m_out), scratch.data());
                weights = scratch.data();
            }
            double left = 0.0;
            double right = 0.0;
            for (int k = -m_halfWidth + 1; k <= m_halfWidth; ++k) {
                const double w = weights[k + m_halfWidth - 1];
                long long index = (base + k) % m_in;
                if (index < 0)
                    index += m_in;
                left += w * source[static_cast<std::size_t>(2 * index)];
                right += w * source[static_cast<std::size_t>(2 * index + 1)];
            }
            (*target)[static_cast<std::size_t>(2 * m)] = static_cast<float>(left);
            (*target)[static_cast<std::size_t>(2 * m + 1)] = static_cast<float>(right);
        }
    }

private:
    static constexpr int kHalfTaps = 48;
    static constexpr double kBeta = 9.0;
    static constexpr long long kMaxCachedPhases = 4096;

    void computeWeights(double fraction, double *weights) const
    {
        const double windowNorm = 1.0 / besselI0(kBeta);
        for (int k = -m_halfWidth + 1; k <= m_halfWidth; ++k) {
            const double t = static_cast<double>(k) - fraction;
            const double u = t / m_halfWidth;
            double w = 0.0;
            if (std::abs(u) < 1.0) {
                const double x = std::numbers::pi * m_cutoff * t;
                const double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(x) / x;
                w = m_cutoff * sinc * besselI0(kBeta * std::sqrt(1.0 - u * u)) * windowNorm;
            }
            weights[k + m_halfWidth - 1] = w;
        }
    }

    long long m_in;
    long long m_out;
    double m_cutoff;
    int m_halfWidth;
    long long m_step;
    std::vector<double> m_cache;
};

} // namespace

std::unique_ptr<ToneBuffer> ToneFile::decode(const QString &path, double deviceRate, QString *problem)
{
    Decoded decoded;
    if (!readFile(path, &decoded, problem))
        return nullptr;
    auto buffer = std::make_unique<ToneBuffer>();
    if (deviceRate <= 0 || std::abs(decoded.sampleRate - deviceRate) < 1e-9) {
        buffer->frames = decoded.frames;
        buffer->samples = std::move(decoded.stereo);
    } else {
        // A whole period in, a whole period out: the loop stays seamless and the pitch is off by
        // at most half a frame per loop (under 0.001 % for a one-second file).
        const auto inFrames = static_cast<long long>(decoded.frames);
        const long long outFrames = std::max<long long>(
            1, std::llround(static_cast<double>(inFrames) * deviceRate / decoded.sampleRate));
        PeriodicResampler(inFrames, outFrames).run(decoded.stereo, &buffer->samples);
        buffer->frames = static_cast<std::size_t>(outFrames);
    }
    return buffer;
}

bool ToneFile::isReadable(const QString &path)
{
    Decoded decoded;
    return readFile(path, &decoded, nullptr);
}
