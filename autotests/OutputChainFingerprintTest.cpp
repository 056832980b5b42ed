#include "outputchain/OutputChainFingerprint.h"

#include "autotests/support/ScriptedMixer.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Kind = OutputChainDifference::Kind;

// The chain a clinic calibrates on: the ALSA "default" device into a PulseAudio sink at 100 %.
OutputChainFingerprint calibratedChain()
{
    OutputChainFingerprint chain;
    chain.deviceName = QStringLiteral("default");
    chain.hostApi = QStringLiteral("ALSA");
    chain.sampleRate = 48000;
    chain.mixer = ScriptedMixer::sinkAt(100);
    chain.mixer->outputDescription = QStringLiteral("Vestavěný zvuk");
    chain.mixer->port = QStringLiteral("analog-output-headphones");
    chain.mixer->portDescription = QStringLiteral("Sluchátka");
    return chain;
}

MixerControl &sinkControl(OutputChainFingerprint &chain)
{
    return chain.mixer->controls.front();
}

MixerControl alsaControl(const QString &name, qint64 value, double percent)
{
    return {name, {{QStringLiteral("front-left"), value, percent}, {QStringLiteral("front-right"), value, percent}}, false};
}

struct DifferenceCase
{
    const char *name;
    std::function<void(OutputChainFingerprint &)> change;
    QList<Kind> kinds;
    QString text; // the whole text of the first difference, or empty for none
};

void PrintTo(const DifferenceCase &c, std::ostream *os)
{
    *os << c.name;
}

class ChainDifferences : public ::testing::TestWithParam<DifferenceCase>
{
};

TEST_P(ChainDifferences, NameWhatDiffersWithBothValues)
{
    const DifferenceCase &c = GetParam();
    OutputChainFingerprint now = calibratedChain();
    c.change(now);
    const QList<OutputChainDifference> differences = compareOutputChains(calibratedChain(), now);
    QList<Kind> kinds;
    for (const OutputChainDifference &difference : differences)
        kinds << difference.kind;
    EXPECT_EQ(kinds, c.kinds);
    if (!c.text.isEmpty()) {
        ASSERT_FALSE(differences.isEmpty());
        EXPECT_EQ(differences.front().text, c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    OutputChain, ChainDifferences,
    ::testing::Values(
        DifferenceCase{"Same", [](OutputChainFingerprint &) {}, {}, {}},
        // The percentage shown is for people; only the host's value counts.
        DifferenceCase{"PercentShownOnlyDiffers",
                       [](OutputChainFingerprint &c) { sinkControl(c).channels[0].percent = 99.9; }, {}, {}},
        DifferenceCase{"VolumeOfBothChannels", [](OutputChainFingerprint &c) { c.mixer = ScriptedMixer::sinkAt(74);
                                                                               c.mixer->port = QStringLiteral("analog-output-headphones"); },
                       {Kind::Volume}, QStringLiteral("Hlasitost výstupu: nyní 74 %, při kalibraci 100 %")},
        DifferenceCase{"VolumeOfOneChannel",
                       [](OutputChainFingerprint &c) {
                           sinkControl(c).channels[1].value = 48497;
                           sinkControl(c).channels[1].percent = 74.0;
                       },
                       {Kind::Volume},
                       QStringLiteral("Hlasitost výstupu, pravý kanál: nyní 74 %, při kalibraci 100 %")},
        DifferenceCase{"VolumeCloserThanAPercent",
                       [](OutputChainFingerprint &c) {
                           for (MixerChannel &channel : sinkControl(c).channels) {
                               channel.value = 65339;
                               channel.percent = 99.7;
                           }
                       },
                       {Kind::Volume}, QStringLiteral("Hlasitost výstupu: nyní 99,7 %, při kalibraci 100,0 %")},
        DifferenceCase{"Mute", [](OutputChainFingerprint &c) { sinkControl(c).muted = true; }, {Kind::Mute},
                       QStringLiteral("Ztlumení výstupu: nyní zapnuto, při kalibraci vypnuto")},
        DifferenceCase{"VolumeAndMute",
                       [](OutputChainFingerprint &c) {
                           sinkControl(c).muted = true;
                           for (MixerChannel &channel : sinkControl(c).channels)
                               channel.value = 1;
                       },
                       {Kind::Volume, Kind::Mute}, {}},
        DifferenceCase{"DeviceName", [](OutputChainFingerprint &c) { c.deviceName = QStringLiteral("pulse"); },
                       {Kind::Device},
                       QStringLiteral("Zvukové zařízení: nyní „pulse“ (ALSA), při kalibraci „default“ (ALSA)")},
        DifferenceCase{"HostApi",
                       [](OutputChainFingerprint &c) { c.hostApi = QStringLiteral("JACK Audio Connection Kit"); },
                       {Kind::Device}, {}},
        DifferenceCase{"NoDeviceNow", [](OutputChainFingerprint &c) { c = OutputChainFingerprint(); }, {Kind::Device},
                       QStringLiteral("Zvukové zařízení: nyní žádné, při kalibraci „default“ (ALSA)")},
        DifferenceCase{"SampleRate", [](OutputChainFingerprint &c) { c.sampleRate = 44100; }, {Kind::SampleRate},
                       QStringLiteral("Vzorkovací frekvence: nyní 44100 Hz, při kalibraci 48000 Hz")},
        // Another sink's volume says nothing about the calibrated one's: only the sink is named.
        DifferenceCase{"AnotherSink",
                       [](OutputChainFingerprint &c) {
                           c.mixer->output = QStringLiteral("usb");
                           c.mixer->outputDescription = QStringLiteral("USB sluchátka");
                           sinkControl(c).muted = true;
                       },
                       {Kind::Output}, QStringLiteral("Výstup: nyní „USB sluchátka“, při kalibraci „Vestavěný zvuk“")},
        DifferenceCase{"AnotherPort",
                       [](OutputChainFingerprint &c) {
                           c.mixer->port = QStringLiteral("analog-output-speaker");
                           c.mixer->portDescription = QStringLiteral("Reproduktory");
                       },
                       {Kind::Port}, QStringLiteral("Konektor výstupu: nyní „Reproduktory“, při kalibraci „Sluchátka“")},
        DifferenceCase{"MixerNotAnswering", [](OutputChainFingerprint &c) { c.mixer->readable = false; },
                       {Kind::Mixer}, QStringLiteral("Systémový mixér PulseAudio: nyní nereaguje, při kalibraci reagoval")},
        DifferenceCase{"NoMixerNow", [](OutputChainFingerprint &c) { c.mixer.reset(); }, {Kind::Mixer},
                       QStringLiteral("Systémový mixér: nyní žádný, při kalibraci PulseAudio")}),
    [](const ::testing::TestParamInfo<DifferenceCase> &info) { return std::string(info.param.name); });

TEST(OutputChainDifferencesTest, AlsaControlsAreComparedByName)
{
    OutputChainFingerprint calibrated = calibratedChain();
    calibrated.mixer = MixerSetting{QStringLiteral("ALSA"), true, QStringLiteral("hw:0"), {}, {}, {},
                                    {alsaControl(QStringLiteral("Master"), 87, 100.0), alsaControl(QStringLiteral("PCM"), 255, 100.0)}};
    OutputChainFingerprint now = calibrated;
    now.mixer->controls = {alsaControl(QStringLiteral("Master"), 64, 73.6)};

    const QList<OutputChainDifference> differences = compareOutputChains(calibrated, now);
    ASSERT_EQ(differences.size(), 2);
    EXPECT_EQ(differences[0].text, QStringLiteral("Hlasitost výstupu (Master): nyní 74 %, při kalibraci 100 %"));
    EXPECT_EQ(differences[0].kind, Kind::Volume);
    EXPECT_EQ(differences[1].text, QStringLiteral("Ovladač mixéru „PCM“: nyní chybí, při kalibraci byl"));
    EXPECT_FALSE(differences[1].isMixerSetting());
}

TEST(OutputChainDifferencesTest, ReferenceIsNamedAsGiven)
{
    OutputChainFingerprint now = calibratedChain();
    sinkControl(now).muted = true;
    const QList<OutputChainDifference> differences =
        compareOutputChains(calibratedChain(), now, QStringLiteral("při spuštění vyšetření"));
    ASSERT_EQ(differences.size(), 1);
    EXPECT_EQ(differences[0].text, QStringLiteral("Ztlumení výstupu: nyní zapnuto, při spuštění vyšetření vypnuto"));
}

TEST(OutputChainFingerprintJsonTest, RoundTripKeepsChainDateAndTables)
{
    OutputChainFingerprint fingerprint = calibratedChain();
    fingerprint.calibratedAt = QDateTime(QDate(2024, 3, 5), QTime(9, 41, 7, 250), QTimeZone(3600));
    fingerprint.tablesDigest = OutputChainFingerprint::digestOf(QByteArray(840, '\1'), QByteArray(840, '\2'));
    sinkControl(fingerprint).muted.reset(); // a control without a mute switch
    fingerprint.mixer->controls.append(alsaControl(QStringLiteral("PCM,1"), 3, 1.5));

    QString error;
    const auto read = OutputChainFingerprint::fromJson(fingerprint.toJson(), &error);
    ASSERT_TRUE(read.has_value()) << error.toStdString();
    EXPECT_TRUE(read->sameChainAs(fingerprint));
    EXPECT_EQ(read->mixer->outputDescription, fingerprint.mixer->outputDescription);
    EXPECT_EQ(read->mixer->portDescription, fingerprint.mixer->portDescription);
    EXPECT_DOUBLE_EQ(read->mixer->controls[0].channels[0].percent, 100.0);
    EXPECT_EQ(read->calibratedAt, fingerprint.calibratedAt);
    EXPECT_EQ(read->tablesDigest, fingerprint.tablesDigest);
}

TEST(OutputChainFingerprintJsonTest, JackChainHasNoMixer)
{
    OutputChainFingerprint fingerprint;
    fingerprint.deviceName = QStringLiteral("system");
    fingerprint.hostApi = QStringLiteral("JACK Audio Connection Kit");
    fingerprint.sampleRate = 48000;
    fingerprint.calibratedAt = QDateTime::currentDateTime();
    fingerprint.tablesDigest = QByteArray(32, 'x');
    const QByteArray json = fingerprint.toJson();
    EXPECT_FALSE(json.contains("mixer"));
    const auto read = OutputChainFingerprint::fromJson(json);
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->mixer.has_value());
    EXPECT_TRUE(compareOutputChains(*read, fingerprint).isEmpty());
}

TEST(OutputChainFingerprintJsonTest, RejectsWhatItDidNotWrite)
{
    OutputChainFingerprint fingerprint = calibratedChain();
    fingerprint.calibratedAt = QDateTime::currentDateTime();
    fingerprint.tablesDigest = QByteArray(32, 'x');
    const QByteArray good = fingerprint.toJson();
    ASSERT_TRUE(OutputChainFingerprint::fromJson(good).has_value());

    const struct
    {
        const char *what;
        QByteArray json;
    } cases[] = {
        {"not JSON", good.left(good.size() / 2)},
        {"another format", QByteArray(good).replace("\"format\": 1", "\"format\": 2")},
        {"a field missing", QByteArray(good).replace("\"hostApi\"", "\"host_api\"")},
        {"a field of another kind", QByteArray(good).replace("\"sampleRate\": 48000", "\"sampleRate\": \"48000\"")},
        {"a short digest", QByteArray(good).replace(QByteArray(32, 'x').toHex(), "abcd")},
        {"a mute that is no switch", QByteArray(good).replace("\"muted\": false", "\"muted\": 0")},
    };
    for (const auto &c : cases) {
        QString error;
        EXPECT_FALSE(OutputChainFingerprint::fromJson(c.json, &error).has_value()) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
}

} // namespace
