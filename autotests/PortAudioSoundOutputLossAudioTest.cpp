// The sound device lost and found again, on a JACK server of the test's own that is ended,
// crashed or frozen under the output while it plays.
#include "sound/PortAudioSoundOutput.h"
#include "autotests/ToneFixtures.h"
#include "autotests/support/JackRecorder.h"
#include "autotests/support/PrivateJackServer.h"
#include "base/SteadyClock.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = SoundOutput::Change::Kind;

void sleepFor(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The output's reports, each with the moment it came.
class Changes
{
public:
    SoundOutput::Listener listener()
    {
        return [this](const SoundOutput::Change &change) {
            std::lock_guard lock(m_mutex);
            m_seen.push_back({change, Clock::now()});
            m_changed.notify_all();
        };
    }

    // The first report of that kind after `from` reports, within the limit.
    std::optional<std::pair<SoundOutput::Change, Clock::time_point>> waitFor(Kind kind, std::chrono::milliseconds limit,
                                                                              std::size_t from = 0)
    {
        std::unique_lock lock(m_mutex);
        std::optional<std::pair<SoundOutput::Change, Clock::time_point>> found;
        m_changed.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < m_seen.size(); ++i)
                if (m_seen[i].first.kind == kind) {
                    found = m_seen[i];
                    return true;
                }
            return false;
        });
        return found;
    }

    std::size_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_seen.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<SoundOutput::Change, Clock::time_point>> m_seen;
};

class OutputLossTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(ToneFixtures::writeSineFile(tone(), 48000, {1000.0}, 1.0));
    }

    void TearDown() override { m_output.reset(); }

    void openOutput()
    {
        m_output = std::make_unique<PortAudioSoundOutput>(paJACK);
        m_output->setListener(m_changes.listener());
    }

    QString tone() const { return m_dir.filePath(QStringLiteral("1000.wav")); }

    // What the output plays now, recorded for a while on the server.
    double recordedLevel(std::chrono::milliseconds time)
    {
        JackRecorder recorder;
        if (!recorder.start("PortAudio"))
            return -1.0;
        sleepFor(time);
        EXPECT_GT(recorder.frames(), 0u) << "the recorder heard nothing at all";
        return recorder.rms(0);
    }

    PrivateJackServer m_server; // first: it names the server before PortAudio starts
    QTemporaryDir m_dir;
    Changes m_changes;
    std::unique_ptr<PortAudioSoundOutput> m_output;
};

struct Fault
{
    const char *name;
    void (PrivateJackServer::*inflict)();
};

void PrintTo(const Fault &fault, std::ostream *os) { *os << fault.name; }

class OutputLostWhilePlaying : public OutputLossTest, public testing::WithParamInterface<Fault>
{
};

// PortAudio learns of a server that ends or crashes (its stream is no longer active); a frozen
// server only stops asking for audio, which the watchdog sees while the tone plays.
TEST_P(OutputLostWhilePlaying, IsNoticedWithinASecondAndTheDeviceComesBackSilentWhenTheServerDoes)
{
    ASSERT_TRUE(m_server.start());
    openOutput();
    ASSERT_TRUE(m_output->waitUntilOpened());
    m_output->setVolume(kVolumeFull);
    m_output->playLooped(tone());
    ASSERT_GT(recordedLevel(300ms), 0.1) << "the tone did not play before the fault";

    const std::size_t before = m_changes.count();
    const Clock::time_point faultAt = Clock::now();
    (m_server.*GetParam().inflict)();
    const auto lost = m_changes.waitFor(Kind::Lost, 5s, before);
    ASSERT_TRUE(lost) << "the loss was never reported";
    const double detection = milliseconds(lost->second - faultAt);
    std::printf("%s: loss reported %.0f ms after the fault (%s)\n", GetParam().name, detection,
                lost->first.reason.toStdString().c_str());
    EXPECT_LT(detection, 1000.0);
    EXPECT_EQ(m_output->state(), SoundOutput::State::Missing);
    EXPECT_EQ(m_output->lossCount(), 1u);
    EXPECT_NE(lost->first.device.indexOf(QStringLiteral("JACK")), -1) << lost->first.device.toStdString();

    // Calls made while the device is missing are accepted at once and sound nowhere.
    const Clock::time_point callsAt = Clock::now();
    m_output->setVolume(kVolumeFull);
    m_output->playLooped(tone());
    EXPECT_LT(milliseconds(Clock::now() - callsAt), 50.0);

    // A hung server is not coming back: it is replaced, as the examiner would restart it.
    m_server.thaw();
    m_server.crash();
    ASSERT_TRUE(m_server.start());
    const auto back = m_changes.waitFor(Kind::Back, std::chrono::milliseconds(PortAudioSoundOutput::kRetryMs + 5000), before);
    ASSERT_TRUE(back) << "the device was not opened again after the server returned";
    EXPECT_TRUE(back->first.lostDevice.isEmpty()) << "another device: " << back->first.device.toStdString();
    EXPECT_TRUE(m_output->isPlaying());

    // Nothing of before the loss resumes by itself: the tone started while it was missing, at full
    // volume, stays unheard until a procedure starts one.
    EXPECT_EQ(recordedLevel(300ms), 0.0);
    m_output->setVolume(kVolumeFull);
    m_output->playLooped(tone());
    EXPECT_GT(recordedLevel(300ms), 0.1) << "the device opened again plays nothing";
}

INSTANTIATE_TEST_SUITE_P(ServerFault, OutputLostWhilePlaying,
                         testing::Values(Fault{"ended", &PrivateJackServer::end},
                                         Fault{"crashed", &PrivateJackServer::crash},
                                         Fault{"frozen", &PrivateJackServer::freeze}),
                         [](const testing::TestParamInfo<Fault> &info) { return std::string(info.param.name); });

// A stream that a host lets rest while it plays silence is no loss: the watchdog judges progress
// only while a tone should sound, and then from the tone's start.
TEST_F(OutputLossTest, AStreamThatRestsWhileNoToneSoundsIsNoLoss)
{
    ASSERT_TRUE(m_server.start());
    openOutput();
    ASSERT_TRUE(m_output->waitUntilOpened());
    const std::size_t before = m_changes.count();
    m_server.freeze();
    sleepFor(1500ms);
    m_server.thaw();
    sleepFor(200ms);
    m_output->setVolume(kVolumeFull);
    m_output->playLooped(tone());
    EXPECT_GT(recordedLevel(500ms), 0.1);
    EXPECT_FALSE(m_changes.waitFor(Kind::Lost, 200ms, before));
    EXPECT_EQ(m_output->lossCount(), 0u);
}

// A device missing at start-up is told, and one that appears later is opened the same way as one
// that came back.
TEST_F(OutputLossTest, NoDeviceAtStartIsToldAndOneThatAppearsLaterIsOpened)
{
    openOutput();
    ASSERT_FALSE(m_output->waitUntilOpened()) << "opened " << m_output->deviceName().toStdString()
                                              << " although the JACK server is not running";
    ASSERT_TRUE(m_changes.waitFor(Kind::OpenFailed, 1s));
    EXPECT_FALSE(m_output->deviceProblem().isEmpty());

    ASSERT_TRUE(m_server.start());
    const auto back = m_changes.waitFor(Kind::Back, std::chrono::milliseconds(PortAudioSoundOutput::kRetryMs + 5000));
    ASSERT_TRUE(back);
    EXPECT_NE(back->first.device.indexOf(QStringLiteral("JACK")), -1) << back->first.device.toStdString();
    m_output->setVolume(kVolumeFull);
    m_output->playLooped(tone());
    EXPECT_GT(recordedLevel(300ms), 0.1);
}

// The program ending its own output is no loss: a listener still set hears nothing of it.
TEST_F(OutputLossTest, AnOutputTheProgramEndsReportsNoLoss)
{
    ASSERT_TRUE(m_server.start());
    openOutput();
    ASSERT_TRUE(m_output->waitUntilOpened());
    m_output->setVolume(kVolumeFull);
    m_output->playLooped(tone());
    sleepFor(100ms);
    const std::size_t before = m_changes.count();
    m_output.reset();
    EXPECT_EQ(m_changes.count(), before);
    EXPECT_FALSE(m_changes.waitFor(Kind::Lost, 0ms));
}

// A result is stored only once the device has played past it: on a device that plays, that is a
// period away; on one that has stopped, the wait ends with the loss, not with a store.
TEST_F(OutputLossTest, ConfirmationWaitsForTheDeviceAndFailsWhenItHasStopped)
{
    ASSERT_TRUE(m_server.start());
    openOutput();
    ASSERT_TRUE(m_output->waitUntilOpened());
    SteadyClock clock;
    m_output->setVolume(kVolumeFull);
    m_output->playLooped(tone());
    sleepFor(100ms);

    Clock::time_point askedAt = Clock::now();
    EXPECT_TRUE(m_output->confirmPlaying(0, clock, {}));
    const double confirmed = milliseconds(Clock::now() - askedAt);
    EXPECT_LT(confirmed, 100.0);

    m_server.freeze();
    askedAt = Clock::now();
    EXPECT_FALSE(m_output->confirmPlaying(0, clock, {}));
    const double refused = milliseconds(Clock::now() - askedAt);
    std::printf("confirmed after %.1f ms; on a frozen server refused after %.0f ms\n", confirmed, refused);
    EXPECT_LT(refused, 1000.0);
    EXPECT_EQ(m_output->state(), SoundOutput::State::Missing);
    m_server.thaw();
}
} // namespace
