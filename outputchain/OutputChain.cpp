#include "outputchain/OutputChain.h"

#include "base/FileReplacement.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#ifdef TONVERA_HOST_MIXERS
#include "outputchain/AlsaMixer.h"
#include "outputchain/PulseAudioMixer.h"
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
    : m_link{std::move(device), std::move(mixer)}
{
}

OutputChain::OutputChain(Following, DeviceSource device, MixerFinder findMixer)
    : m_source(std::move(device)), m_findMixer(std::move(findMixer))
{
}

std::unique_ptr<OutputMixer> OutputChain::hostMixerFor(const OutputDeviceIdentity &device)
{
#ifdef TONVERA_HOST_MIXERS
    if (!device.name.isEmpty())
        return linuxMixerFor(device);
#else
    Q_UNUSED(device);
#endif
    // Elsewhere the device, its host and rate are still guarded; a host's mixer is one more class.
    return nullptr;
}

std::unique_ptr<OutputChain> OutputChain::forDevice(const OutputDeviceIdentity &device)
{
    return std::make_unique<OutputChain>(device, hostMixerFor(device));
}

std::unique_ptr<OutputChain> OutputChain::following(DeviceSource device)
{
    return std::make_unique<OutputChain>(Following{}, std::move(device), &OutputChain::hostMixerFor);
}

OutputChain::Link OutputChain::follow() const
{
    std::lock_guard lock(m_mutex);
    if (m_source) {
        OutputDeviceIdentity now = m_source();
        if (!now.sameDeviceAs(m_link.device)) {
            // The previous device's mixer is let go before another is looked for.
            m_link.mixer.reset();
            if (!now.name.isEmpty() && m_findMixer)
                m_link.mixer = m_findMixer(now);
        }
        m_link.device = std::move(now);
    }
    return m_link;
}

OutputChainFingerprint OutputChain::current() const
{
    const Link link = follow();
    OutputChainFingerprint chain;
    chain.deviceName = link.device.name;
    chain.hostApi = link.device.hostApi;
    chain.sampleRate = link.device.sampleRate;
    if (link.mixer)
        chain.mixer = link.mixer->read();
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
