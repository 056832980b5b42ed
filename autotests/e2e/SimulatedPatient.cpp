// The simulated patient of the whole-examination test: a JACK client that listens to the program's
// real output and answers like a person.
//
// It measures each channel every 128 frames (2.7 ms at 48 kHz) over the last 40 ms, a whole number
// of cycles of every test frequency, so a steady tone reads exactly its level whatever the phase;
// a level counts as steady when the 40 ms before read the same. A steady level is matched against
// the calibration tables the test wrote: the channel names the ear, the zero crossings the
// frequency, and the level must be one of that ear's and frequency's table words seen through the
// gain law and the tone file's own level. What is not one of them, a tone in both earphones at
// once, or a peak louder than any calibrated level, is reported as a fault. So is any sample above
// the calibrated level in force in its ear: from the moment a tone starts, every sample must stay
// within the peak of the level it settles at, and while it holds a level, within the level one
// step above (the automatic test climbs a step a second, and a SISI rise is a fraction of one).
//
// Answering: in threshold mode the patient presses once a steady tone reaches the hidden threshold
// of its ear and frequency, and reports how soon the tone fell silent after the press. In SISI
// mode it presses after every short rise over the steady level and reports the rise's height and
// length.
//
// Commands on standard input, one per line:
//   mode threshold|sisi|deaf
//   audiogram T0 .. T19        hidden thresholds as LevelIndex per test index (0..9 left ear,
//                              10..19 right); a level above 20 is never heard
//   reaction MS                delay between perceiving and pressing
//   answer PROGRAM ARGS...     what a press runs (xdotool through the X server)
//   quit
// Events on standard output, one per line, times in milliseconds of audio since the start:
//   connected T | disconnected T
//   tone T EAR HZ LEVEL ONSET  a steady calibrated level is heard (EAR L or R, LEVEL a LevelIndex);
//                              ONSET: when it began
//   silence T                  both earphones fell silent
//   answer T
//   silenced T MS              the tone fell silent MS after the press
//   unsilenced T MS            still sounding MS after the press
//   rise T EAR HZ LEVEL DB MS  a SISI rise over the calibrated LEVEL: its height ("-" when a lost
//                              cycle left its top unread) and length
//   uncalibrated T EAR HZ DB   a steady level that is no calibrated word of that ear and frequency
//   both T DBL DBR             both earphones sounded in the same 2.7 ms
//   loud T EAR DB              a peak above the loudest calibrated level
//   burst T EAR DB LIMIT       a peak above the calibrated level in force in that ear (its limit)
//   overruns N lost M          at the end: the server's overruns, and the cycles that never reached
//                              this client (around which nothing was judged)
#include <jack/jack.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr int kFrequencyCount = 10;
constexpr int kLevelCount = 21;
constexpr std::array<int, kFrequencyCount> kFrequenciesHz{125, 250, 500, 1000, 1500, 2000, 3000, 4000, 6000, 8000};
constexpr std::size_t kChunk = 128;       // analysis step, 2.7 ms at 48 kHz
constexpr std::size_t kWindow = 1920;     // 40 ms: whole cycles of every test frequency at 48 kHz
constexpr std::size_t kLag = kWindow;     // a level is steady when the 40 ms before read the same
constexpr double kSilentPeak = 1e-6;      // -120 dBFS: exact digital silence lies far below
constexpr double kSteadyDb = 0.005;       // a steady window repeats its level to within this
constexpr double kMatchDb = 0.03;         // the test's table words lie at least 0.1 dB apart
constexpr double kRiseDetectDb = 0.2;     // a SISI rise is about 0.5 dB with the test's tables
constexpr double kSilencedLimitMs = 500.0;
constexpr std::size_t kGapMargin = 256;   // frames either side of a lost cycle left unjudged
constexpr int kSilentChunks = 8;          // 21 ms of exact silence: longer than a late cycle's
constexpr double kBurstMarginDb = 0.5;    // a peak read from samples may exceed the file's by this

// The volume-word gain law, written out here on purpose rather than taken from the program: a
// 16-bit channel value is linear in decibels from -120 dB to full scale, 0 is silence.
double channelDb(std::uint32_t value)
{
    return -120.0 * (1.0 - static_cast<double>(value) / 65535.0);
}

double toDb(double amplitude)
{
    return amplitude > 0 ? 20.0 * std::log10(amplitude) : -400.0;
}

std::mutex g_outputMutex;
void emit(const char *format, ...)
{
    std::lock_guard lock(g_outputMutex);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stdout, format, arguments);
    va_end(arguments);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::optional<std::array<std::uint32_t, kFrequencyCount * kLevelCount>> readTable(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::array<unsigned char, kFrequencyCount * kLevelCount * 4> bytes{};
    if (!file.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return std::nullopt;
    std::array<std::uint32_t, kFrequencyCount * kLevelCount> words{};
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = std::uint32_t(bytes[4 * i]) | std::uint32_t(bytes[4 * i + 1]) << 8
                   | std::uint32_t(bytes[4 * i + 2]) << 16 | std::uint32_t(bytes[4 * i + 3]) << 24;
    return words;
}

// RMS and peak of a tone file's first channel, in dBFS.
std::optional<std::pair<double, double>> toneLevel(const std::string &path)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return std::nullopt;
    std::vector<double> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_double(file, frames.data(), info.frames);
    sf_close(file);
    if (read != info.frames || read == 0)
        return std::nullopt;
    double squares = 0, peak = 0;
    for (sf_count_t i = 0; i < read; ++i) {
        const double x = frames[static_cast<std::size_t>(i * info.channels)];
        squares += x * x;
        peak = std::max(peak, std::abs(x));
    }
    return std::make_pair(toDb(std::sqrt(squares / static_cast<double>(read))), toDb(peak));
}

// What the patient knows of the program's calibration: the level of each ear, frequency and
// LevelIndex in dBFS at the earphone, or nothing where the word leaves that ear silent.
struct Calibration
{
    // [ear][frequency][level]; ear 0 left (channel 0), 1 right (channel 1).
    std::array<std::array<std::array<std::optional<double>, kLevelCount>, kFrequencyCount>, 2> levelDb{};
    std::array<std::array<std::array<std::uint32_t, kLevelCount>, kFrequencyCount>, 2> channelValue{};
    std::array<double, kFrequencyCount> toneRmsDb{};
    std::array<double, kFrequencyCount> tonePeakDb{};
    double loudestPeakDb = -400;

    // The peak of a tone at a calibrated level, in dBFS.
    double peakDb(int ear, int f, int level) const { return tonePeakDb[f] + channelDb(channelValue[ear][f][level]); }

    bool load(const std::string &leftTable, const std::string &rightTable, const std::string &toneDirectory)
    {
        for (int f = 0; f < kFrequencyCount; ++f) {
            const auto level = toneLevel(toneDirectory + "/" + std::to_string(kFrequenciesHz[f]) + ".wav");
            if (!level) {
                std::fprintf(stderr, "cannot read the tone file of %d Hz in %s\n", kFrequenciesHz[f],
                             toneDirectory.c_str());
                return false;
            }
            toneRmsDb[f] = level->first;
            tonePeakDb[f] = level->second;
        }
        const std::array<std::string, 2> paths{leftTable, rightTable};
        for (int ear = 0; ear < 2; ++ear) {
            const auto table = readTable(paths[ear]);
            if (!table) {
                std::fprintf(stderr, "cannot read %s\n", paths[ear].c_str());
                return false;
            }
            for (int f = 0; f < kFrequencyCount; ++f)
                for (int level = 0; level < kLevelCount; ++level) {
                    const std::uint32_t word = (*table)[f * kLevelCount + level];
                    const std::uint32_t own = ear == 0 ? word & 0xFFFFu : word >> 16;
                    const std::uint32_t other = ear == 0 ? word >> 16 : word & 0xFFFFu;
                    channelValue[ear][f][level] = own;
                    if (other != 0) {
                        std::fprintf(stderr, "table word of ear %d, %d Hz, level %d drives the other ear\n", ear,
                                     kFrequenciesHz[f], level);
                        return false;
                    }
                    if (own != 0) {
                        levelDb[ear][f][level] = toneRmsDb[f] + channelDb(own);
                        loudestPeakDb = std::max(loudestPeakDb, tonePeakDb[f] + channelDb(own));
                    }
                }
        }
        return true;
    }

    std::optional<int> frequencyIndex(double hz) const
    {
        for (int f = 0; f < kFrequencyCount; ++f)
            if (std::abs(hz - kFrequenciesHz[f]) < 0.02 * kFrequenciesHz[f])
                return f;
        return std::nullopt;
    }

    std::optional<int> levelIndex(int ear, int f, double db) const
    {
        for (int level = 0; level < kLevelCount; ++level)
            if (levelDb[ear][f][level] && std::abs(*levelDb[ear][f][level] - db) < kMatchDb)
                return level;
        return std::nullopt;
    }

    // The SISI rise over a level: a fifth of the channel step to the level above, in whole units
    // of the channel, as the examiner's table prescribes; in dB through the gain law.
    double sisiRiseDb(int ear, int f, int level) const
    {
        const int lower = level < kLevelCount - 1 ? level : level - 1;
        const int step = int(channelValue[ear][f][lower + 1]) - int(channelValue[ear][f][lower]);
        const std::uint32_t raised = channelValue[ear][f][level] + std::uint32_t(step / 5);
        return channelDb(raised) - channelDb(channelValue[ear][f][level]);
    }
};

// Audio from the process callback to the analysis thread, lock-free: one writer, one reader.
class Ring
{
public:
    explicit Ring(std::size_t frames) : m_left(frames), m_right(frames) {}

    void write(const float *left, const float *right, std::size_t frames) noexcept
    {
        std::size_t head = m_written.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < frames; ++i, ++head) {
            m_left[head % m_left.size()] = left ? left[i] : 0.0f;
            m_right[head % m_right.size()] = right ? right[i] : 0.0f;
        }
        m_written.store(head, std::memory_order_release);
    }

    std::size_t written() const { return m_written.load(std::memory_order_acquire); }

    // A moment where the recording may be broken: a cycle the server skipped for us or for the
    // program (an overloaded machine), noted as the frame position it happened near.
    void markGap(std::size_t frame) noexcept
    {
        const std::size_t slot = m_gapCount.fetch_add(1, std::memory_order_acq_rel);
        m_gaps[slot % m_gaps.size()].store(frame, std::memory_order_release);
    }

    // Whether frames [from, to) lie near a gap: a level measured over them proves nothing.
    bool nearGap(std::size_t from, std::size_t to) const
    {
        const std::size_t count = std::min(m_gapCount.load(std::memory_order_acquire), m_gaps.size());
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t gap = m_gaps[i].load(std::memory_order_acquire);
            if (gap + kGapMargin > from && gap < to + kGapMargin)
                return true;
        }
        return false;
    }

    std::size_t gapCount() const { return m_gapCount.load(std::memory_order_acquire); }
    float left(std::size_t frame) const { return m_left[frame % m_left.size()]; }
    float right(std::size_t frame) const { return m_right[frame % m_right.size()]; }
    std::size_t capacity() const { return m_left.size(); }

private:
    std::vector<float> m_left;
    std::vector<float> m_right;
    std::atomic<std::size_t> m_written{0};
    std::array<std::atomic<std::size_t>, 32> m_gaps{};
    std::atomic<std::size_t> m_gapCount{0};
};

struct Settings
{
    enum class Mode { Deaf, Threshold, Sisi } mode = Mode::Deaf;
    std::array<int, 20> audiogram{};
    double reactionMs = 150;
    std::vector<std::string> answerCommand;
};

class Patient
{
public:
    Patient(const Calibration &calibration, double sampleRate)
        : m_calibration(calibration), m_rate(sampleRate)
    {
        m_settings.audiogram.fill(99);
    }

    void apply(const std::string &line)
    {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::lock_guard lock(m_settingsMutex);
        if (command == "mode") {
            std::string mode;
            words >> mode;
            m_settings.mode = mode == "threshold" ? Settings::Mode::Threshold
                              : mode == "sisi"    ? Settings::Mode::Sisi
                                                  : Settings::Mode::Deaf;
        } else if (command == "audiogram") {
            for (int &threshold : m_settings.audiogram)
                words >> threshold;
        } else if (command == "reaction") {
            words >> m_settings.reactionMs;
        } else if (command == "answer") {
            m_settings.answerCommand.clear();
            for (std::string word; words >> word;)
                m_settings.answerCommand.push_back(word);
        }
    }

    // One analysis step over frames [end - kChunk, end) of the ring.
    void analyse(const Ring &ring, std::size_t end)
    {
        Settings settings;
        {
            std::lock_guard lock(m_settingsMutex);
            settings = m_settings;
        }
        const double now = msOf(end);
        reapPresses();

        std::array<double, 2> chunkPeak{};
        for (std::size_t i = end - kChunk; i < end; ++i) {
            chunkPeak[0] = std::max(chunkPeak[0], double(std::abs(ring.left(i))));
            chunkPeak[1] = std::max(chunkPeak[1], double(std::abs(ring.right(i))));
        }
        const bool leftSounds = chunkPeak[0] > kSilentPeak;
        const bool rightSounds = chunkPeak[1] > kSilentPeak;

        if (leftSounds && rightSounds) {
            if (!m_bothReported)
                emit("both %.1f %.2f %.2f", now, toDb(chunkPeak[0]), toDb(chunkPeak[1]));
            m_bothReported = true;
        } else {
            m_bothReported = false;
        }
        for (int ear = 0; ear < 2; ++ear) {
            const bool loud = toDb(chunkPeak[ear]) > m_calibration.loudestPeakDb + 0.5;
            if (loud && !m_loudReported[ear])
                emit("loud %.1f %c %.2f", now, earName(ear), toDb(chunkPeak[ear]));
            m_loudReported[ear] = loud;
            checkLevelInForce(ear, chunkPeak[ear], now, !ring.nearGap(end - kChunk, end));
        }

        // Silence: both earphones quiet for longer than a cycle that came late.
        m_silentChunks = (leftSounds || rightSounds) ? 0 : m_silentChunks + 1;
        const bool silent = m_silentChunks >= kSilentChunks;
        if (silent && !m_silent) {
            emit("silence %.1f", now);
            for (auto &channel : m_channels)
                channel = ChannelState{};
            if (m_pressedAt) {
                emit("silenced %.1f %.1f", now, now - *m_pressedAt);
                m_pressedAt.reset();
            }
        }
        m_silent = silent;
        if (m_pressedAt && now - *m_pressedAt > kSilencedLimitMs && !m_unsilencedReported) {
            emit("unsilenced %.1f %.1f", now, now - *m_pressedAt);
            m_unsilencedReported = true;
        }

        if (end >= kWindow + kLag) {
            for (int ear = 0; ear < 2; ++ear)
                listen(ring, end, ear, now, settings);
        }

        if (m_pendingPress && now >= *m_pendingPress) {
            m_pendingPress.reset();
            press(now, settings);
        }
    }

    double msOf(std::size_t frame) const { return 1000.0 * static_cast<double>(frame) / m_rate; }

private:
    struct ChannelState
    {
        std::optional<std::array<int, 2>> tone; // frequency index, level of the last steady calibrated level
        double toneDb = 0;
        bool answered = false;          // this tone has had its press
        bool uncalibratedReported = false;
        // SISI
        std::optional<double> riseStart;
        double riseTopDb = -400;
        bool riseHeld = false; // a steady window read the rise's top
    };

    static char earName(int ear) { return ear == 0 ? 'L' : 'R'; }

    // Every sample against the calibrated level in force in its ear. Until a tone in that ear has
    // settled at a level, its peak is kept and judged against that level once it is known; a
    // stretch of exact silence in the ear ends what is in force.
    void checkLevelInForce(int ear, double peak, double now, bool judged)
    {
        InForce &state = m_inForce[ear];
        state.quietChunks = peak > kSilentPeak ? 0 : state.quietChunks + 1;
        if (state.quietChunks >= kSilentChunks) {
            state = InForce{};
            state.quietChunks = kSilentChunks;
            return;
        }
        if (!judged || peak <= kSilentPeak)
            return;
        const double db = toDb(peak);
        if (!state.limitDb) {
            state.onsetPeakDb = std::max(state.onsetPeakDb, db);
            return;
        }
        if (db > *state.limitDb + kBurstMarginDb)
            emit("burst %.1f %c %.2f %.2f", now, earName(ear), db, *state.limitDb);
    }

    // A tone has settled at a calibrated level in the ear: its onset must have stayed within that
    // level, and from now on a step above it is the most the ear may carry.
    void settled(int ear, int f, int level, double now)
    {
        InForce &state = m_inForce[ear];
        const double ownDb = m_calibration.peakDb(ear, f, level);
        if (!state.limitDb && state.onsetPeakDb > ownDb + kBurstMarginDb)
            emit("burst %.1f %c %.2f %.2f", now, earName(ear), state.onsetPeakDb, ownDb);
        state.limitDb = m_calibration.peakDb(ear, f, std::min(level + 1, kLevelCount - 1));
        state.onsetPeakDb = -400;
    }

    struct InForce
    {
        std::optional<double> limitDb; // the peak the ear may reach while its tone holds its level
        double onsetPeakDb = -400;     // the loudest sample since the ear last fell silent
        int quietChunks = kSilentChunks;
    };
    std::array<InForce, 2> m_inForce{};

    static double rms(const Ring &ring, std::size_t end, int ear)
    {
        double squares = 0;
        for (std::size_t i = end - kWindow; i < end; ++i) {
            const double x = ear == 0 ? ring.left(i) : ring.right(i);
            squares += x * x;
        }
        return std::sqrt(squares / double(kWindow));
    }

    // Rising zero crossings, interpolated between samples, over the window; the median period,
    // so that one seam where a late cycle broke the phase does not move the reading.
    double frequency(const Ring &ring, std::size_t end, int ear) const
    {
        std::vector<double> periods;
        double previous = -1;
        for (std::size_t i = end - kWindow + 1; i < end; ++i) {
            const double a = ear == 0 ? ring.left(i - 1) : ring.right(i - 1);
            const double b = ear == 0 ? ring.left(i) : ring.right(i);
            if (a < 0 && b >= 0) {
                const double at = double(i - 1) + a / (a - b);
                if (previous >= 0)
                    periods.push_back(at - previous);
                previous = at;
            }
        }
        if (periods.empty())
            return 0.0;
        std::nth_element(periods.begin(), periods.begin() + std::ptrdiff_t(periods.size() / 2), periods.end());
        return m_rate / periods[periods.size() / 2];
    }

    void listen(const Ring &ring, std::size_t end, int ear, double now, const Settings &settings)
    {
        ChannelState &state = m_channels[ear];
        const double db = toDb(rms(ring, end, ear));
        const double earlierDb = toDb(rms(ring, end - kLag, ear));
        if (db < -200)
            return;
        const bool steady = std::abs(db - earlierDb) < kSteadyDb && !ring.nearGap(end - kWindow - kLag, end);

        // A SISI rise: the level climbs over the steady calibrated one and comes back.
        if (settings.mode == Settings::Mode::Sisi && state.tone) {
            if (!state.riseStart && db > state.toneDb + kRiseDetectDb) {
                state.riseStart = now;
                state.riseTopDb = db;
                state.riseHeld = false;
                m_pendingPress = now + settings.reactionMs;
            } else if (state.riseStart) {
                if (steady) {
                    state.riseTopDb = std::max(state.riseTopDb, db);
                    state.riseHeld = true;
                }
                if (db < state.toneDb + kRiseDetectDb) {
                    // A rise whose top no steady window read (a lost server cycle inside it) has
                    // no measured height: "-".
                    char height[32] = "-";
                    if (state.riseHeld)
                        std::snprintf(height, sizeof height, "%.3f", state.riseTopDb - state.toneDb);
                    emit("rise %.1f %c %d %d %s %.1f", *state.riseStart, earName(ear),
                         kFrequenciesHz[(*state.tone)[0]], (*state.tone)[1], height, now - *state.riseStart);
                    state.riseStart.reset();
                }
                return;
            }
        }
        if (!steady)
            return;

        const double hz = frequency(ring, end, ear);
        const std::optional<int> f = m_calibration.frequencyIndex(hz);
        const std::optional<int> level = f ? m_calibration.levelIndex(ear, *f, db) : std::nullopt;
        if (!level) {
            if (!state.uncalibratedReported && !state.riseStart)
                emit("uncalibrated %.1f %c %.1f %.3f", now, earName(ear), hz, db);
            state.uncalibratedReported = true;
            return;
        }
        state.uncalibratedReported = false;
        const std::array<int, 2> tone{*f, *level};
        if (state.tone != tone || !m_inForce[ear].limitDb)
            settled(ear, *f, *level, now);
        if (state.tone != tone) {
            state.tone = tone;
            state.toneDb = db;
            state.answered = false;
            emit("tone %.1f %c %d %d %.1f", now, earName(ear), kFrequenciesHz[*f], *level,
                 msOf(onset(ring, end - kWindow - kLag, ear, *f, db)));
        }
        if (settings.mode == Settings::Mode::Threshold && !state.answered && !m_pressedAt
            && *level >= settings.audiogram[std::size_t(ear * kFrequencyCount + *f)]) {
            state.answered = true;
            if (!m_pendingPress)
                m_pendingPress = now + settings.reactionMs;
        }
    }

    // Where a steady level began, to a few milliseconds: scanning back from a frame known to lie
    // within it, the first window of one whole cycle that reads another level ends just after
    // the change. Heard 60 ms or more after it began (the 40 ms window and the check that it holds),
    // a level is timed by its onset, which an overloaded server does not delay.
    std::size_t onset(const Ring &ring, std::size_t within, int ear, int f, double db) const
    {
        const std::size_t cycle = static_cast<std::size_t>(m_rate) / std::size_t(kFrequenciesHz[f]);
        const std::size_t oldest = ring.written() > ring.capacity() / 2 ? ring.written() - ring.capacity() / 2 : cycle;
        for (std::size_t end = within; end >= oldest + 48 && end > cycle; end -= 48) {
            if (ring.nearGap(end - cycle, end))
                continue;
            double squares = 0;
            for (std::size_t i = end - cycle; i < end; ++i) {
                const double x = ear == 0 ? ring.left(i) : ring.right(i);
                squares += x * x;
            }
            if (std::abs(toDb(std::sqrt(squares / double(cycle))) - db) > 0.05)
                return end - cycle;
        }
        return oldest;
    }

    void press(double now, const Settings &settings)
    {
        if (settings.answerCommand.empty() || settings.mode == Settings::Mode::Deaf)
            return;
        std::vector<char *> argv;
        for (const std::string &word : settings.answerCommand)
            argv.push_back(const_cast<char *>(word.c_str()));
        argv.push_back(nullptr);
        pid_t child = 0;
        if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            emit("error cannot run %s", argv[0]);
            return;
        }
        m_children.push_back(child);
        emit("answer %.1f", now);
        if (settings.mode == Settings::Mode::Threshold) {
            m_pressedAt = now;
            m_unsilencedReported = false;
        }
    }

    void reapPresses()
    {
        std::erase_if(m_children, [](pid_t child) {
            int status = 0;
            return waitpid(child, &status, WNOHANG) != 0;
        });
    }

    const Calibration &m_calibration;
    const double m_rate;
    std::mutex m_settingsMutex;
    Settings m_settings;

    std::array<ChannelState, 2> m_channels{};
    bool m_bothReported = false;
    std::array<bool, 2> m_loudReported{};
    int m_silentChunks = 0;
    bool m_silent = true;
    std::optional<double> m_pendingPress;
    std::optional<double> m_pressedAt;
    bool m_unsilencedReported = false;
    std::vector<pid_t> m_children;
};

struct Client
{
    jack_client_t *client = nullptr;
    std::array<jack_port_t *, 2> inputs{};
    Ring ring{1 << 16};
    std::optional<jack_nframes_t> nextCycle; // process callback only
};

int process(jack_nframes_t frames, void *user)
{
    auto *client = static_cast<Client *>(user);
    // A cycle that did not reach us leaves a seam in the recording.
    const jack_nframes_t cycle = jack_last_frame_time(client->client);
    if (client->nextCycle && *client->nextCycle != cycle)
        client->ring.markGap(client->ring.written());
    client->nextCycle = cycle + frames;
    const auto *left = static_cast<const float *>(jack_port_get_buffer(client->inputs[0], frames));
    const auto *right = static_cast<const float *>(jack_port_get_buffer(client->inputs[1], frames));
    client->ring.write(left, right, frames);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string leftTable = "HlasitostLeve2.dat", rightTable = "HlasitostPrave2.dat", tones, source = "PortAudio";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--left")
            leftTable = argv[i + 1];
        else if (option == "--right")
            rightTable = argv[i + 1];
        else if (option == "--tones")
            tones = argv[i + 1];
        else if (option == "--source")
            source = argv[i + 1];
    }
    if (tones.empty()) {
        std::fprintf(stderr, "usage: %s --tones TONE_DIR [--left TABLE] [--right TABLE] [--source CLIENT]\n", argv[0]);
        return 2;
    }
    Calibration calibration;
    if (!calibration.load(leftTable, rightTable, tones))
        return 1;

    Client client;
    jack_status_t status{};
    client.client = jack_client_open("patient", JackNoStartServer, &status);
    if (!client.client) {
        std::fprintf(stderr, "no JACK server (status 0x%x)\n", unsigned(status));
        return 1;
    }
    client.inputs[0] = jack_port_register(client.client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    client.inputs[1] = jack_port_register(client.client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!client.inputs[0] || !client.inputs[1]) {
        std::fprintf(stderr, "cannot register the input ports\n");
        return 1;
    }
    jack_set_process_callback(client.client, process, &client);
    // Overruns anywhere in the graph, counted for the report: on a loaded machine most leave the
    // audio whole, and a level is judged only when it holds over two windows in a row.
    static std::atomic<std::size_t> overruns{0};
    jack_set_xrun_callback(
        client.client,
        [](void *) {
            overruns.fetch_add(1);
            return 0;
        },
        nullptr);
    const double rate = jack_get_sample_rate(client.client);
    if (rate != 48000) {
        std::fprintf(stderr, "the server runs at %.0f Hz; the 40 ms window needs 48000 Hz\n", rate);
        return 1;
    }
    if (jack_activate(client.client) != 0) {
        std::fprintf(stderr, "cannot activate the client\n");
        return 1;
    }

    Patient patient(calibration, rate);
    std::atomic<bool> quit{false};

    // The ears: the program's two output ports, wired to ours whenever they exist.
    std::thread wiring([&] {
        const std::array<std::string, 2> sources{source + ":out_0", source + ":out_1"};
        bool connected = false;
        while (!quit.load()) {
            bool present = true;
            for (const std::string &name : sources)
                present = present && jack_port_by_name(client.client, name.c_str()) != nullptr;
            if (present && !connected) {
                bool ok = true;
                for (int c = 0; c < 2; ++c) {
                    const int result = jack_connect(client.client, sources[c].c_str(), jack_port_name(client.inputs[c]));
                    ok = ok && (result == 0 || result == EEXIST);
                }
                if (ok) {
                    connected = true;
                    emit("connected %.1f", patient.msOf(client.ring.written()));
                }
            } else if (!present && connected) {
                connected = false;
                emit("disconnected %.1f", patient.msOf(client.ring.written()));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    std::thread analysis([&] {
        std::size_t done = 0;
        while (!quit.load()) {
            const std::size_t written = client.ring.written();
            if (written - done > client.ring.capacity() / 2) {
                emit("error the analysis fell behind by %zu frames", written - done);
                done = written - written % kChunk;
            }
            while (done + kChunk <= written) {
                done += kChunk;
                patient.analyse(client.ring, done);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    emit("ready");
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "quit")
            break;
        patient.apply(line);
    }
    quit = true;
    analysis.join();
    wiring.join();
    emit("overruns %zu lost %zu", overruns.load(), client.ring.gapCount());
    jack_client_close(client.client);
    return 0;
}
