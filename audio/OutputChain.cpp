#include "audio/OutputChain.h"

#include "base/FileReplacement.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#ifdef TONVERA_HOST_MIXERS
#include "audio/AlsaMixer.h"
#include "audio/PulseAudioMixer.h"
#endif

namespace {
#ifdef TONVERA_HOST_MIXERS
std::unique_ptr<OutputMixer> linuxMixerFor(const OutputDeviceIdentity &device)
{
    if (device.hostApi != QLatin1String("ALSA"))
        return nullptr; // JACK has no mixer of its own; the ports carry what the program plays
    static const QRegularExpression hardware(QStringLiteral("\\(hw:(\\d+),\\d+\\)$"));
    const QRegularExpressionMatch card = hardware.match(device.name);
    if (card.hasMatch())
        return AlsaMixer::open(QStringLiteral("hw:%1").arg(card.captured(1)));
    // A plug-in device. Where a PulseAudio (or PipeWire) server carries this process's stream, or
    // the device is the server's own, the server's sink is what a volume key changes.
    if (auto pulse = PulseAudioMixer::connect()) {
        if (device.name == QLatin1String("pulse") || pulse->hasOwnStream())
            return pulse;
    }
    return AlsaMixer::open(QStringLiteral("default"));
}
#endif
} // namespace

OutputChain::OutputChain(OutputDeviceIdentity device, std::unique_ptr<OutputMixer> mixer)
    : m_device(std::move(device)), m_mixer(std::move(mixer))
{
}

std::unique_ptr<OutputChain> OutputChain::forDevice(const OutputDeviceIdentity &device)
{
    std::unique_ptr<OutputMixer> mixer;
#ifdef TONVERA_HOST_MIXERS
    if (!device.name.isEmpty())
        mixer = linuxMixerFor(device);
#endif
    // Elsewhere the device, its host and rate are still guarded; a host's mixer is one more class.
    return std::make_unique<OutputChain>(device, std::move(mixer));
}

OutputChainFingerprint OutputChain::current() const
{
    OutputChainFingerprint chain;
    chain.deviceName = m_device.name;
    chain.hostApi = m_device.hostApi;
    chain.sampleRate = m_device.sampleRate;
    if (m_mixer)
        chain.mixer = m_mixer->read();
    return chain;
}

bool OutputChain::saveFingerprint(const QString &directory, const QByteArray &leftTableBytes,
                                  const QByteArray &rightTableBytes, QString *errorMessage) const
{
    OutputChainFingerprint fingerprint = current();
    fingerprint.calibratedAt = QDateTime::currentDateTime();
    fingerprint.tablesDigest = OutputChainFingerprint::digestOf(leftTableBytes, rightTableBytes);
    const QString path = QDir(directory).absoluteFilePath(OutputChainFingerprint::fileName());
    const FileReplacement::Result result = FileReplacement::write(path, fingerprint.toJson());
    if (!result.ok() && errorMessage)
        *errorMessage = QStringLiteral("Záznam o zvukovém výstupu „%1“ se nepodařilo zapsat: %2.")
                            .arg(QDir::toNativeSeparators(path), result.failure.czech());
    return result.ok();
}
