#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The calibration tables give a word for the program's own gain; the level at the earphone also
// depends on everything after the program: the sound device, its rate, and the system mixer's
// volume and mute for that output. These types record that chain as it was when the tables were
// measured, so that the program can tell when it no longer is.

// One channel of a mixer control, as the host reports it. The value is compared; the percentage
// (of the control's range, 100 % being the host's nominal full volume) is for the examiner.
struct MixerChannel
{
    QString position; // the host's channel name: "front-left", "front-right", "mono"
    qint64 value = 0;
    double percent = 0.0;

    bool operator==(const MixerChannel &other) const
    {
        return position == other.position && value == other.value;
    }
};

// A volume control after the program: a PulseAudio sink's volume and mute, or one ALSA simple
// mixer control. Only the channels the stereo output plays on are kept.
struct MixerControl
{
    QString name; // empty for a PulseAudio sink, which has one volume; "Master", "PCM" for ALSA
    QList<MixerChannel> channels;
    std::optional<bool> muted; // none when the control has no mute switch

    bool operator==(const MixerControl &other) const = default;
};

// The host mixer's settings for the output in use.
struct MixerSetting
{
    QString host;              // "PulseAudio", "ALSA"
    bool readable = true;      // false: the host has a mixer for this output, but it did not answer
    QString output;            // the sink's or the card's name, as the host names it
    QString outputDescription; // the same for people; may be empty
    QString port;              // the sink's active port (headphones, speakers); empty without ports
    QString portDescription;
    QList<MixerControl> controls;

    bool operator==(const MixerSetting &other) const
    {
        return host == other.host && readable == other.readable && output == other.output && port == other.port
               && controls == other.controls;
    }
};

// One thing in which the chain now differs from a reference (the calibration, or the chain as it
// was when a run started), in Czech, both values side by side.
struct OutputChainDifference
{
    enum class Kind { Device, SampleRate, Mixer, Output, Port, Volume, Mute };
    Kind kind;
    QString text;

    // Whether putting the mixer's controls back can mend it.
    bool isMixerSetting() const { return kind == Kind::Volume || kind == Kind::Mute; }
};

struct OutputChainFingerprint
{
    // Beside the two table files, with a fixed name.
    static QString fileName() { return QStringLiteral("HlasitostVystup2.json"); }

    QString deviceName; // as the sound library names the output: "default", "system"
    QString hostApi;    // "ALSA", "JACK Audio Connection Kit"
    double sampleRate = 0.0;
    std::optional<MixerSetting> mixer; // none where the host has no mixer (JACK)
    QDateTime calibratedAt;
    // SHA-256 of the left table file's bytes followed by the right one's: a fingerprint describes
    // only the tables it was saved with, not tables written later by another program.
    QByteArray tablesDigest;

    // The chain itself, without the date and the tables it belongs to.
    bool sameChainAs(const OutputChainFingerprint &other) const
    {
        return deviceName == other.deviceName && hostApi == other.hostApi && sampleRate == other.sampleRate
               && mixer == other.mixer;
    }

    QByteArray toJson() const;
    // Nothing, with a Czech reason, when the text is not a fingerprint this program wrote.
    static std::optional<OutputChainFingerprint> fromJson(const QByteArray &json, QString *error = nullptr);

    // The digest of two table files as they lie on disk.
    static QByteArray digestOf(const QByteArray &leftFileBytes, const QByteArray &rightFileBytes);
};

// What differs between a reference chain and the chain now; empty when they are the same.
// referenceWord names the reference in the texts: "při kalibraci", "při spuštění vyšetření".
QList<OutputChainDifference> compareOutputChains(const OutputChainFingerprint &reference,
                                                 const OutputChainFingerprint &now,
                                                 const QString &referenceWord = QStringLiteral("při kalibraci"));
