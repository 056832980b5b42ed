#include "outputchain/AlsaMixer.h"
#include "outputchain/OutputChain.h"
#include "sound/PortAudioSoundOutput.h"
#include "outputchain/PulseAudioMixer.h"
#include "autotests/support/PulseServer.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

// The host mixers against a real PulseAudio server of the test's own: the server's sink through
// libpulse, and the same volume as the ALSA mixer control that the pulse plug-in offers, through
// alsa-lib.

namespace {

using namespace std::chrono_literals;

using HostMixerAudioTest = PulseServerTest;

const MixerControl &onlyControl(const MixerSetting &setting)
{
    static const MixerControl none;
    EXPECT_EQ(setting.controls.size(), 1);
    return setting.controls.isEmpty() ? none : setting.controls.front();
}

TEST_F(HostMixerAudioTest, PulseAudioSinkIsReadAndPutBack)
{
    auto mixer = PulseAudioMixer::connect();
    ASSERT_NE(mixer, nullptr);
    const MixerSetting calibrated = mixer->read();
    ASSERT_TRUE(calibrated.readable);
    EXPECT_EQ(calibrated.host, QStringLiteral("PulseAudio"));
    EXPECT_EQ(calibrated.output, PulseServer::sink());
    const MixerControl &full = onlyControl(calibrated);
    ASSERT_EQ(full.channels.size(), 2);
    EXPECT_EQ(full.channels[0].position, QStringLiteral("front-left"));
    EXPECT_EQ(full.channels[1].position, QStringLiteral("front-right"));
    EXPECT_DOUBLE_EQ(full.channels[0].percent, 100.0);
    EXPECT_EQ(full.muted, std::optional<bool>(false));

    server().setVolume(QStringLiteral("74%"));
    server().setMuted(true);
    const MixerSetting changed = mixer->read();
    EXPECT_NEAR(onlyControl(changed).channels[1].percent, 74.0, 0.01);
    EXPECT_EQ(onlyControl(changed).muted, std::optional<bool>(true));
    EXPECT_NE(changed, calibrated);

    QString error;
    ASSERT_TRUE(mixer->restore(calibrated, &error)) << error.toStdString();
    EXPECT_EQ(server().volumePercent(), 100);
    EXPECT_FALSE(server().muted());
    EXPECT_EQ(mixer->read(), calibrated);
}

TEST_F(HostMixerAudioTest, PulseAudioChangeWakesTheWaitAtOnce)
{
    auto mixer = PulseAudioMixer::connect();
    ASSERT_NE(mixer, nullptr);
    mixer->waitForChange(0ms); // what happened before this test
    QElapsedTimer elapsed;
    server().setVolume(QStringLiteral("60%"));
    elapsed.start();
    mixer->waitForChange(5000ms);
    EXPECT_LT(elapsed.elapsed(), 1000);
    EXPECT_NEAR(onlyControl(mixer->read()).channels[0].percent, 60.0, 0.01);
}

TEST_F(HostMixerAudioTest, SinkOfTheProgramsOwnStreamIsGuardedNotTheDefaultOne)
{
    const QString other = QStringLiteral("tonvera_other");
    const QString module = server().pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                           QStringLiteral("sink_name=%1").arg(other)}).trimmed();
    {
        // The program's stream plays into the default sink first.
        PortAudioSoundOutput sound(paALSA);
        sound.waitUntilOpened();
        ASSERT_TRUE(sound.deviceAvailable()) << sound.deviceProblem().toStdString();
        const std::unique_ptr<OutputChain> chain =
            OutputChain::forDevice({sound.portAudioDeviceName(), sound.hostApiName(), sound.sampleRate()});
        ASSERT_NE(chain->mixer(), nullptr);
        EXPECT_EQ(chain->current().mixer->output, PulseServer::sink());

        // Moved to the other sink (another headphone), it is that sink the chain now reports. PipeWire's
        // session manager does not always carry out a move of an ALSA plug-in's stream (it may
        // restore the stream to its remembered sink): there only the first half holds.
        if (server().isPipeWire()) {
            server().pactl({QStringLiteral("unload-module"), module});
            GTEST_SKIP() << "moving the stream is not reliable on PipeWire's PulseAudio interface";
        }
        const QStringList streams = server().pactl({QStringLiteral("list"), QStringLiteral("short"),
                                                    QStringLiteral("sink-inputs")}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(streams.size(), 1);
        server().pactl({QStringLiteral("move-sink-input"), streams[0].section(QLatin1Char('\t'), 0, 0), other});
        // PipeWire's session manager moves the stream a moment after the command has returned.
        QElapsedTimer moving;
        moving.start();
        while (chain->current().mixer->output != other && moving.elapsed() < PulseServer::kServerDeadlineMs)
            QThread::msleep(20);
        EXPECT_EQ(chain->current().mixer->output, other);
        EXPECT_EQ(server().pactl({QStringLiteral("get-default-sink")}).trimmed(), PulseServer::sink());
    }
    server().pactl({QStringLiteral("unload-module"), module});
}

TEST_F(HostMixerAudioTest, AlsaMixerControlIsReadAndPutBack)
{
    // The pulse plug-in's control device: a real ALSA mixer whose "Master" is the sink's volume.
    auto mixer = AlsaMixer::open(QStringLiteral("pulse"));
    ASSERT_NE(mixer, nullptr);
    const MixerSetting calibrated = mixer->read();
    ASSERT_TRUE(calibrated.readable);
    EXPECT_EQ(calibrated.host, QStringLiteral("ALSA"));
    EXPECT_EQ(calibrated.output, QStringLiteral("pulse"));
    const auto master = std::find_if(calibrated.controls.begin(), calibrated.controls.end(),
                                     [](const MixerControl &c) { return c.name == QLatin1String("Master"); });
    ASSERT_NE(master, calibrated.controls.end());
    ASSERT_FALSE(master->channels.isEmpty());
    EXPECT_NEAR(master->channels[0].percent, 100.0, 0.5);
    EXPECT_EQ(master->muted, std::optional<bool>(false));

    mixer->waitForChange(0ms);
    QElapsedTimer elapsed;
    server().setVolume(QStringLiteral("74%"));
    server().setMuted(true);
    elapsed.start();
    mixer->waitForChange(5000ms);
    EXPECT_LT(elapsed.elapsed(), 1000);
    const MixerSetting changed = mixer->read();
    const auto changedMaster = std::find_if(changed.controls.begin(), changed.controls.end(),
                                            [](const MixerControl &c) { return c.name == QLatin1String("Master"); });
    ASSERT_NE(changedMaster, changed.controls.end());
    EXPECT_NEAR(changedMaster->channels[0].percent, 74.0, 0.5);
    EXPECT_EQ(changedMaster->muted, std::optional<bool>(true));

    QString error;
    ASSERT_TRUE(mixer->restore(calibrated, &error)) << error.toStdString();
    EXPECT_EQ(server().volumePercent(), 100);
    EXPECT_FALSE(server().muted());
}

TEST_F(HostMixerAudioTest, NoServerNoPulseAudioMixer)
{
    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/tonvera/native");
    EXPECT_EQ(PulseAudioMixer::connect(), nullptr);
    qputenv("PULSE_SERVER", server);
}

} // namespace
