#include "outputchain/OutputChainFingerprint.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kFormat = 1;

QString quoted(const QString &text)
{
    return QStringLiteral("„%1“").arg(text);
}

QString side(const QString &now, const QString &referenceWord, const QString &reference)
{
    return QStringLiteral("nyní %1, %2 %3").arg(now, referenceWord, reference);
}

QString deviceText(const OutputChainFingerprint &chain)
{
    if (chain.deviceName.isEmpty())
        return QStringLiteral("žádné");
    return QStringLiteral("%1 (%2)").arg(quoted(chain.deviceName), chain.hostApi);
}

QString rateText(double rate)
{
    QLocale czech(QLocale::Czech);
    czech.setNumberOptions(QLocale::OmitGroupSeparator);
    return QStringLiteral("%1 Hz").arg(czech.toString(rate, 'f', rate == std::round(rate) ? 0 : 1));
}

// Two percentages in as few decimals as tell them apart, so that a small difference never reads
// "nyní 74 %, při kalibraci 74 %".
QPair<QString, QString> percentPair(double now, double reference)
{
    const QLocale czech(QLocale::Czech);
    int decimals = 0;
    while (decimals < 3 && now != reference
           && czech.toString(now, 'f', decimals) == czech.toString(reference, 'f', decimals))
        ++decimals;
    return {czech.toString(now, 'f', decimals) + QStringLiteral(" %"),
            czech.toString(reference, 'f', decimals) + QStringLiteral(" %")};
}

QString channelName(const QString &position)
{
    if (position == QLatin1String("front-left"))
        return QStringLiteral("levý kanál");
    if (position == QLatin1String("front-right"))
        return QStringLiteral("pravý kanál");
    return QStringLiteral("kanál %1").arg(position);
}

QString controlSuffix(const MixerControl &control)
{
    return control.name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(control.name);
}

QString muteText(const std::optional<bool> &muted)
{
    if (!muted)
        return QStringLiteral("nezjištěno");
    return *muted ? QStringLiteral("zapnuto") : QStringLiteral("vypnuto");
}

QString mixerHostText(const std::optional<MixerSetting> &mixer)
{
    return mixer ? mixer->host : QStringLiteral("žádný");
}

const MixerChannel *findChannel(const MixerControl &control, const QString &position)
{
    for (const MixerChannel &channel : control.channels) {
        if (channel.position == position)
            return &channel;
    }
    return nullptr;
}

bool balanced(const MixerControl &control)
{
    for (const MixerChannel &channel : control.channels) {
        if (channel.value != control.channels.front().value)
            return false;
    }
    return true;
}

void compareControl(const MixerControl &reference, const MixerControl &now, const QString &referenceWord,
                    QList<OutputChainDifference> &differences)
{
    using Kind = OutputChainDifference::Kind;
    const QString volume = QStringLiteral("Hlasitost výstupu") + controlSuffix(reference);
    bool sameChannels = reference.channels.size() == now.channels.size();
    for (const MixerChannel &channel : reference.channels)
        sameChannels = sameChannels && findChannel(now, channel.position);
    if (sameChannels && !reference.channels.isEmpty() && balanced(reference) && balanced(now)) {
        // Both channels alike on both sides, as a volume key leaves them: one line.
        if (reference.channels.front().value != now.channels.front().value) {
            const auto [nowText, referenceText] =
                percentPair(now.channels.front().percent, reference.channels.front().percent);
            differences.append({Kind::Volume, QStringLiteral("%1: %2").arg(volume, side(nowText, referenceWord, referenceText))});
        }
    } else {
        for (const MixerChannel &channel : reference.channels) {
            const MixerChannel *current = findChannel(now, channel.position);
            if (current && current->value == channel.value)
                continue;
            const auto [nowText, referenceText] = percentPair(current ? current->percent : 0.0, channel.percent);
            differences.append({Kind::Volume, QStringLiteral("%1, %2: %3")
                                                  .arg(volume, channelName(channel.position),
                                                       side(current ? nowText : QStringLiteral("chybí"),
                                                            referenceWord, referenceText))});
        }
    }
    if (reference.muted != now.muted) {
        differences.append({Kind::Mute, QStringLiteral("Ztlumení výstupu%1: %2")
                                            .arg(controlSuffix(reference),
                                                 side(muteText(now.muted), referenceWord, muteText(reference.muted)))});
    }
}

void compareMixers(const std::optional<MixerSetting> &reference, const std::optional<MixerSetting> &now,
                   const QString &referenceWord, QList<OutputChainDifference> &differences)
{
    using Kind = OutputChainDifference::Kind;
    if (!reference && !now)
        return;
    if (!reference || !now || reference->host != now->host) {
        differences.append({Kind::Mixer, QStringLiteral("Systémový mixér: %1")
                                             .arg(side(mixerHostText(now), referenceWord, mixerHostText(reference)))});
        return;
    }
    if (!reference->readable || !now->readable) {
        // Without the settings of one side nothing can be compared: that alone is a difference.
        // "Reaguje", not "odpovídá": next to settings that were compared, "neodpovídá" would read as
        // "does not match".
        const QString nowAnswer = now->readable ? QStringLiteral("reaguje") : QStringLiteral("nereaguje");
        const QString referenceAnswer = reference->readable ? QStringLiteral("reagoval") : QStringLiteral("nereagoval");
        if (reference->readable != now->readable || !reference->readable)
            differences.append({Kind::Mixer, QStringLiteral("Systémový mixér %1: %2")
                                                 .arg(now->host, side(nowAnswer, referenceWord, referenceAnswer))});
        return;
    }
    if (reference->output != now->output) {
        // Another sink or card: its volume says nothing about the calibrated one.
        auto name = [](const MixerSetting &mixer) {
            return quoted(mixer.outputDescription.isEmpty() ? mixer.output : mixer.outputDescription);
        };
        differences.append({Kind::Output, QStringLiteral("Výstup: %1").arg(side(name(*now), referenceWord, name(*reference)))});
        return;
    }
    if (reference->port != now->port) {
        auto name = [](const MixerSetting &mixer) {
            if (mixer.port.isEmpty())
                return QStringLiteral("žádný");
            return quoted(mixer.portDescription.isEmpty() ? mixer.port : mixer.portDescription);
        };
        differences.append({Kind::Port, QStringLiteral("Konektor výstupu: %1").arg(side(name(*now), referenceWord, name(*reference)))});
    }
    for (const MixerControl &control : reference->controls) {
        auto found = std::find_if(now->controls.begin(), now->controls.end(),
                                  [&control](const MixerControl &c) { return c.name == control.name; });
        if (found == now->controls.end()) {
            differences.append({Kind::Mixer, QStringLiteral("Ovladač mixéru %1: %2")
                                                 .arg(quoted(control.name), side(QStringLiteral("chybí"), referenceWord,
                                                                                 QStringLiteral("byl")))});
            continue;
        }
        compareControl(control, *found, referenceWord, differences);
    }
    for (const MixerControl &control : now->controls) {
        auto found = std::find_if(reference->controls.begin(), reference->controls.end(),
                                  [&control](const MixerControl &c) { return c.name == control.name; });
        if (found == reference->controls.end())
            differences.append({Kind::Mixer, QStringLiteral("Ovladač mixéru %1: %2")
                                                 .arg(quoted(control.name), side(QStringLiteral("je"), referenceWord,
                                                                                 QStringLiteral("nebyl")))});
    }
}

// --- JSON ------------------------------------------------------------------------------------

QJsonObject mixerToJson(const MixerSetting &mixer)
{
    QJsonArray controls;
    for (const MixerControl &control : mixer.controls) {
        QJsonArray channels;
        for (const MixerChannel &channel : control.channels)
            channels.append(QJsonObject{{QStringLiteral("position"), channel.position},
                                        {QStringLiteral("value"), channel.value},
                                        {QStringLiteral("percent"), channel.percent}});
        controls.append(QJsonObject{
            {QStringLiteral("name"), control.name},
            {QStringLiteral("channels"), channels},
            {QStringLiteral("muted"), control.muted ? QJsonValue(*control.muted) : QJsonValue(QJsonValue::Null)}});
    }
    return QJsonObject{{QStringLiteral("host"), mixer.host},
                       {QStringLiteral("readable"), mixer.readable},
                       {QStringLiteral("output"), mixer.output},
                       {QStringLiteral("outputDescription"), mixer.outputDescription},
                       {QStringLiteral("port"), mixer.port},
                       {QStringLiteral("portDescription"), mixer.portDescription},
                       {QStringLiteral("controls"), controls}};
}

// Each reader fails with a Czech reason when a field is missing or of the wrong kind.
class JsonReader
{
public:
    QString error;

    QString string(const QJsonObject &object, const char *key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString())
            fail(key);
        return value.toString();
    }
    double number(const QJsonObject &object, const char *key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isDouble())
            fail(key);
        return value.toDouble();
    }
    bool boolean(const QJsonObject &object, const char *key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isBool())
            fail(key);
        return value.toBool();
    }
    QJsonObject object(const QJsonObject &object, const char *key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isObject())
            fail(key);
        return value.toObject();
    }
    QJsonArray array(const QJsonObject &object, const char *key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isArray())
            fail(key);
        return value.toArray();
    }
    void fail(const char *key)
    {
        if (error.isEmpty())
            error = QStringLiteral("chybí nebo je chybná položka „%1“").arg(QLatin1String(key));
    }
};

MixerSetting mixerFromJson(const QJsonObject &object, JsonReader &reader)
{
    MixerSetting mixer;
    mixer.host = reader.string(object, "host");
    mixer.readable = reader.boolean(object, "readable");
    mixer.output = reader.string(object, "output");
    mixer.outputDescription = reader.string(object, "outputDescription");
    mixer.port = reader.string(object, "port");
    mixer.portDescription = reader.string(object, "portDescription");
    for (const QJsonValue &controlValue : reader.array(object, "controls")) {
        const QJsonObject controlObject = controlValue.toObject();
        MixerControl control;
        control.name = reader.string(controlObject, "name");
        const QJsonValue muted = controlObject.value(QLatin1String("muted"));
        if (muted.isBool())
            control.muted = muted.toBool();
        else if (!muted.isNull())
            reader.fail("muted");
        for (const QJsonValue &channelValue : reader.array(controlObject, "channels")) {
            const QJsonObject channelObject = channelValue.toObject();
            MixerChannel channel;
            channel.position = reader.string(channelObject, "position");
            channel.value = static_cast<qint64>(reader.number(channelObject, "value"));
            channel.percent = reader.number(channelObject, "percent");
            control.channels.append(channel);
        }
        mixer.controls.append(control);
    }
    return mixer;
}
} // namespace

QByteArray OutputChainFingerprint::toJson() const
{
    QJsonObject root{{QStringLiteral("format"), kFormat},
                     {QStringLiteral("calibratedAt"), calibratedAt.toString(Qt::ISODateWithMs)},
                     {QStringLiteral("tables"), QString::fromLatin1(tablesDigest.toHex())},
                     {QStringLiteral("device"), QJsonObject{{QStringLiteral("name"), deviceName},
                                                            {QStringLiteral("hostApi"), hostApi},
                                                            {QStringLiteral("sampleRate"), sampleRate}}}};
    if (mixer)
        root.insert(QStringLiteral("mixer"), mixerToJson(*mixer));
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<OutputChainFingerprint> OutputChainFingerprint::fromJson(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    auto failed = [error](const QString &reason) {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    if (!document.isObject())
        return failed(QStringLiteral("není to platný zápis JSON"));
    const QJsonObject root = document.object();
    JsonReader reader;
    if (reader.number(root, "format") != kFormat)
        return failed(QStringLiteral("neznámá verze záznamu"));

    OutputChainFingerprint fingerprint;
    fingerprint.calibratedAt = QDateTime::fromString(reader.string(root, "calibratedAt"), Qt::ISODateWithMs);
    const QString digest = reader.string(root, "tables");
    fingerprint.tablesDigest = QByteArray::fromHex(digest.toLatin1());
    const QJsonObject device = reader.object(root, "device");
    fingerprint.deviceName = reader.string(device, "name");
    fingerprint.hostApi = reader.string(device, "hostApi");
    fingerprint.sampleRate = reader.number(device, "sampleRate");
    if (root.contains(QLatin1String("mixer")))
        fingerprint.mixer = mixerFromJson(reader.object(root, "mixer"), reader);
    if (!reader.error.isEmpty())
        return failed(reader.error);
    if (!fingerprint.calibratedAt.isValid())
        return failed(QStringLiteral("chybné datum kalibrace"));
    if (fingerprint.tablesDigest.size() != 32)
        return failed(QStringLiteral("chybný otisk kalibračních tabulek"));
    return fingerprint;
}

QByteArray OutputChainFingerprint::digestOf(const QByteArray &leftFileBytes, const QByteArray &rightFileBytes)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(leftFileBytes);
    hash.addData(rightFileBytes);
    return hash.result();
}

QList<OutputChainDifference> compareOutputChains(const OutputChainFingerprint &reference,
                                                 const OutputChainFingerprint &now, const QString &referenceWord)
{
    using Kind = OutputChainDifference::Kind;
    QList<OutputChainDifference> differences;
    if (reference.deviceName != now.deviceName || reference.hostApi != now.hostApi) {
        // Another device: its mixer and rate belong to it, and comparing them would only confuse.
        differences.append({Kind::Device, QStringLiteral("Zvukové zařízení: %1")
                                              .arg(side(deviceText(now), referenceWord, deviceText(reference)))});
        return differences;
    }
    if (reference.sampleRate != now.sampleRate)
        differences.append({Kind::SampleRate, QStringLiteral("Vzorkovací frekvence: %1")
                                                  .arg(side(rateText(now.sampleRate), referenceWord,
                                                            rateText(reference.sampleRate)))});
    compareMixers(reference.mixer, now.mixer, referenceWord, differences);
    return differences;
}
