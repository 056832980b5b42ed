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
#include "listening/BurstCheck.h"
#include "listening/EarphoneCalibration.h"
#include "listening/EarphoneInputs.h"
#include "listening/Levels.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using listening::kFrequenciesHz;
using listening::kFrequencyCount;
using listening::toDb;

constexpr std::size_t kChunk = 128;       // analysis step, 2.7 ms at 48 kHz
constexpr std::size_t kWindow = 1920;     // 40 ms: whole cycles of every test frequency at 48 kHz
constexpr std::size_t kLag = kWindow;     // a level is steady when the 40 ms before read the same
constexpr double kSteadyDb = 0.005;       // a steady window repeats its level to within this
constexpr double kRiseDetectDb = 0.2;     // a SISI rise is about 0.5 dB with the test's tables
constexpr double kSilencedLimitMs = 500.0;
constexpr std::size_t kGapMargin = 256;   // frames either side of a lost cycle left unjudged
constexpr int kSilentChunks = 8;          // 21 ms of exact silence: longer than a late cycle's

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

// Audio from the process callback to the analysis thread, lock-free: one writer, one reader.
class Ring
{
public:
    // Each sample is kept twice, a capacity apart, so that any stretch of up to a capacity reads
    // as one span.
    explicit Ring(std::size_t frames)
        : m_capacity(frames), m_channels{std::vector<float>(2 * frames), std::vector<float>(2 * frames)}
    {
    }

    void write(const float *left, const float *right, std::size_t frames) noexcept
    {
        std::size_t head = m_written.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < frames; ++i, ++head) {
            const std::size_t slot = head % m_capacity;
            m_channels[0][slot] = m_channels[0][slot + m_capacity] = left ? left[i] : 0.0f;
            m_channels[1][slot] = m_channels[1][slot + m_capacity] = right ? right[i] : 0.0f;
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
    // Frames [from, to) of one ear's channel.
    std::span<const float> frames(int ear, std::size_t from, std::size_t to) const
    {
        return {m_channels[std::size_t(ear)].data() + from % m_capacity, to - from};
    }
    std::size_t capacity() const { return m_capacity; }

private:
    const std::size_t m_capacity;
    std::array<std::vector<float>, 2> m_channels;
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
    Patient(const listening::EarphoneCalibration &calibration, double sampleRate)
        : m_calibration(calibration), m_rate(sampleRate),
          m_burstChecks{listening::BurstCheck(calibration, 0, kSilentChunks),
                        listening::BurstCheck(calibration, 1, kSilentChunks)}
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

        listening::ChannelPeaks chunkPeaks;
        for (int ear = 0; ear < 2; ++ear)
            chunkPeaks.take(ear, ring.frames(ear, end - kChunk, end));

        if (chunkPeaks.sounds(0) && chunkPeaks.sounds(1)) {
            if (!m_bothReported)
                emit("both %.1f %.2f %.2f", now, chunkPeaks.db(0), chunkPeaks.db(1));
            m_bothReported = true;
        } else {
            m_bothReported = false;
        }
        for (int ear = 0; ear < 2; ++ear) {
            const bool loud = chunkPeaks.db(ear) > m_calibration.loudestPeakDb() + 0.5;
            if (loud && !m_loudReported[ear])
                emit("loud %.1f %c %.2f", now, earName(ear), chunkPeaks.db(ear));
            m_loudReported[ear] = loud;
            reportBurst(ear, now,
                        m_burstChecks[std::size_t(ear)].take(chunkPeaks.amplitude[std::size_t(ear)],
                                                            !ring.nearGap(end - kChunk, end)));
        }

        // Silence: both earphones quiet for longer than a cycle that came late.
        m_silentChunks = chunkPeaks.anySounds() ? 0 : m_silentChunks + 1;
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

    void reportBurst(int ear, double now, const std::optional<listening::Burst> &burst) const
    {
        if (burst)
            emit("burst %.1f %c %.2f %.2f", now, earName(ear), burst->peakDb, burst->limitDb);
    }

    void listen(const Ring &ring, std::size_t end, int ear, double now, const Settings &settings)
    {
        ChannelState &state = m_channels[ear];
        const double db = toDb(listening::rms(ring.frames(ear, end - kWindow, end)));
        const double earlierDb = toDb(listening::rms(ring.frames(ear, end - kLag - kWindow, end - kLag)));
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

        const double hz = listening::crossingFrequency(ring.frames(ear, end - kWindow, end), m_rate);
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
        listening::BurstCheck &burstCheck = m_burstChecks[std::size_t(ear)];
        if (state.tone != tone || !burstCheck.holdsLevel())
            reportBurst(ear, now, burstCheck.settled(*f, *level));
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
            if (std::abs(toDb(listening::rms(ring.frames(ear, end - cycle, end))) - db) > 0.05)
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

    const listening::EarphoneCalibration &m_calibration;
    const double m_rate;
    std::array<listening::BurstCheck, 2> m_burstChecks;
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
    listening::EarphoneCalibration calibration;
    if (std::string error; !calibration.load(leftTable, rightTable, tones, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    Ring ring(1 << 16);
    listening::EarphoneInputs inputs;
    const auto record = [&ring](const float *left, const float *right, std::size_t frames, bool continues) {
        // A cycle that did not reach us leaves a seam in the recording.
        if (!continues)
            ring.markGap(ring.written());
        ring.write(left, right, frames);
    };
    if (!inputs.open("patient", {"left", "right"}, record)) {
        std::fprintf(stderr, "%s\n", inputs.error().c_str());
        return 1;
    }
    const double rate = inputs.sampleRate();
    if (rate != 48000) {
        std::fprintf(stderr, "the server runs at %.0f Hz; the 40 ms window needs 48000 Hz\n", rate);
        return 1;
    }
    if (!inputs.activate()) {
        std::fprintf(stderr, "%s\n", inputs.error().c_str());
        return 1;
    }

    Patient patient(calibration, rate);
    std::atomic<bool> quit{false};

    // The ears: the program's two output ports, wired to ours whenever they exist.
    std::thread wiring([&] {
        const std::string sourcePrefix = source + ":out_";
        bool connected = false;
        while (!quit.load()) {
            const bool present = inputs.sourcesPresent(sourcePrefix);
            if (present && !connected) {
                if (inputs.connectTo(sourcePrefix)) {
                    connected = true;
                    emit("connected %.1f", patient.msOf(ring.written()));
                }
            } else if (!present && connected) {
                connected = false;
                emit("disconnected %.1f", patient.msOf(ring.written()));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    std::thread analysis([&] {
        std::size_t done = 0;
        while (!quit.load()) {
            const std::size_t written = ring.written();
            if (written - done > ring.capacity() / 2) {
                emit("error the analysis fell behind by %zu frames", written - done);
                done = written - written % kChunk;
            }
            while (done + kChunk <= written) {
                done += kChunk;
                patient.analyse(ring, done);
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
    // On a loaded machine most overruns leave the audio whole, and a level is judged only when it
    // holds over two windows in a row: they are counted for the report, not judged.
    emit("overruns %zu lost %zu", inputs.overruns(), ring.gapCount());
    inputs.close();
    return 0;
}
