#include "sound/PortAudioDevice.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace {
std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

PortAudioDevice::~PortAudioDevice()
{
    std::lock_guard lock(m_paMutex);
    if (m_stream) {
        // Let the last ramp fade out rather than cut the tone: stop() then wait out the ramp.
        m_mixer->stop();
        m_mixer->setVolume(kVolumeSilent);
        Pa_Sleep(static_cast<long>(ToneMixer::kRampSeconds * 2000) + 10);
        Pa_StopStream(m_stream);
        Pa_CloseStream(m_stream);
    }
    if (m_initialized)
        Pa_Terminate();
}

bool PortAudioDevice::open(Opened *opened, QString *problem)
{
    std::lock_guard lock(m_paMutex);
    const PaError initError = Pa_Initialize();
    if (initError != paNoError) {
        *problem = QStringLiteral("Zvukový systém se nepodařilo spustit (%1). Zkontrolujte, že běží zvukový server.")
                       .arg(QString::fromUtf8(Pa_GetErrorText(initError)));
        return false;
    }
    m_initialized = true;

    // The device that played before, then the preferred host API's default output, the system
    // default, then every host API's default: an ALSA default without a card must not hide a
    // running JACK server, and the other way round.
    std::vector<int> candidates;
    auto addCandidate = [&candidates](PaDeviceIndex device) {
        if (device >= 0 && std::find(candidates.begin(), candidates.end(), device) == candidates.end())
            candidates.push_back(device);
    };
    if (!m_options.lastDeviceName.isEmpty()) {
        for (PaDeviceIndex device = 0; device < Pa_GetDeviceCount(); ++device) {
            const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
            if (info && QString::fromUtf8(info->name) == m_options.lastDeviceName
                && Pa_GetHostApiInfo(info->hostApi)->type == m_options.lastHostApiType)
                addCandidate(device);
        }
    }
    if (m_options.preferredHostApi >= 0) {
        const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(static_cast<PaHostApiTypeId>(m_options.preferredHostApi));
        if (api >= 0)
            addCandidate(Pa_GetHostApiInfo(api)->defaultOutputDevice);
    }
    addCandidate(Pa_GetDefaultOutputDevice());
    for (PaHostApiIndex api = 0; api < Pa_GetHostApiCount(); ++api)
        addCandidate(Pa_GetHostApiInfo(api)->defaultOutputDevice);

    for (int device : candidates) {
        if (tryOpen(device, opened))
            return true;
    }
    *problem = QStringLiteral("Zvukový systém nenabízí žádný výstup, který by šel otevřít pro stereofonní zvuk. "
                              "Zkontrolujte, že je připojena zvuková karta a že běží zvukový server.");
    return false;
}

bool PortAudioDevice::tryOpen(int device, Opened *opened)
{
    const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
    if (!info || info->maxOutputChannels < 2)
        return false;

    const Buffering chosen = m_options.lowestLatency
                                 ? lowestLatencyBuffering(info->defaultLowOutputLatency, info->defaultHighOutputLatency)
                                 : robustBuffering(info->defaultLowOutputLatency, info->defaultHighOutputLatency);
    PaStreamParameters output{};
    output.device = device;
    output.channelCount = 2;
    output.sampleFormat = paFloat32;
    output.suggestedLatency = chosen.latency;

    // The tone files' own rate first, so they play without resampling; else the device's rate.
    for (double rate : {kPreferredSampleRate, info->defaultSampleRate}) {
        if (rate <= 0 || Pa_IsFormatSupported(nullptr, &output, rate) != paFormatIsSupported)
            continue;
        // The callback must find a mixer as soon as the stream can call it.
        m_mixer = std::make_unique<ToneMixer>(rate);
        PaStream *stream = nullptr;
        if (Pa_OpenStream(&stream, nullptr, &output, rate, chosen.framesPerBuffer, paNoFlag,
                          &PortAudioDevice::callback, this)
            != paNoError) {
            m_mixer.reset();
            continue;
        }
        Pa_SetStreamFinishedCallback(stream, &PortAudioDevice::streamFinished);
        if (Pa_StartStream(stream) != paNoError) {
            Pa_CloseStream(stream);
            m_mixer.reset();
            continue;
        }
        m_stream = stream;
        m_library = std::make_unique<ToneLibrary>(rate);
        const PaStreamInfo *streamInfo = Pa_GetStreamInfo(stream);
        opened->displayName = QString::fromUtf8(info->name) + QStringLiteral(" (")
                              + QString::fromUtf8(Pa_GetHostApiInfo(info->hostApi)->name) + QLatin1Char(')');
        opened->systemDefault = device == Pa_GetDefaultOutputDevice();
        opened->sampleRate = rate;
        opened->framesPerBuffer = chosen.framesPerBuffer;
        opened->outputLatency = streamInfo ? streamInfo->outputLatency : 0.0;
        opened->deviceName = QString::fromUtf8(info->name);
        opened->hostApiType = Pa_GetHostApiInfo(info->hostApi)->type;
        opened->hostApiName = QString::fromUtf8(Pa_GetHostApiInfo(info->hostApi)->name);
        return true;
    }
    return false;
}

int PortAudioDevice::callback(const void *, void *output, unsigned long frames, const PaStreamCallbackTimeInfo *,
                              PaStreamCallbackFlags statusFlags, void *user)
{
    auto *self = static_cast<PortAudioDevice *>(user);
    self->m_callbacks.fetch_add(1, std::memory_order_relaxed);
    self->m_lastCallbackNs.store(nowNs(), std::memory_order_release);
    if (statusFlags & paOutputUnderflow)
        self->m_underflows.fetch_add(1, std::memory_order_relaxed);
    self->m_mixer->render(static_cast<float *>(output), frames);
    return paContinue;
}

void PortAudioDevice::streamFinished(void *user)
{
    // PortAudio ended the stream on its own (a device error): only noted here.
    static_cast<PortAudioDevice *>(user)->m_streamFinished.store(true);
}

void PortAudioDevice::play(const QString &toneFilePath)
{
    if (!m_mixer)
        return;
    if (!m_toneWanted.exchange(true))
        m_toneSinceNs = nowNs();
    // An unreadable file replaces the tone with silence.
    m_mixer->play(m_library->tone(toneFilePath));
}

void PortAudioDevice::stop()
{
    m_toneWanted = false;
    if (m_mixer)
        m_mixer->stop();
}

void PortAudioDevice::setVolume(VolumeWord word)
{
    if (m_mixer)
        m_mixer->setVolume(word);
}

void PortAudioDevice::prepare(const QString &toneFilePath)
{
    if (m_library)
        m_library->tone(toneFilePath);
}

bool PortAudioDevice::waitUntilSteady(std::chrono::milliseconds limit)
{
    using namespace std::chrono;
    const auto gap = milliseconds(kSteadyGapMs);
    const auto start = steady_clock::now();
    std::uint64_t seen = callbackCount();
    auto runStart = start; // the first callback of the present run without a long gap
    auto lastSeen = start;
    while (steady_clock::now() - start < limit) {
        std::this_thread::sleep_for(milliseconds(5));
        const auto now = steady_clock::now();
        const std::uint64_t count = callbackCount();
        if (count != seen) {
            if (now - lastSeen > gap)
                runStart = now;
            seen = count;
            lastSeen = now;
        }
        if (now - lastSeen <= gap && lastSeen - runStart >= milliseconds(kSteadyRunMs))
            return true;
        if (m_streamFinished.load())
            return false;
    }
    return false;
}

QString PortAudioDevice::fault()
{
    const QString ended = QStringLiteral("zvukový server nebo zařízení ukončilo přehrávání");
    if (m_streamFinished.load())
        return ended;
    {
        // A JACK server that shut down leaves the stream inactive without a finished callback.
        std::lock_guard lock(m_paMutex);
        if (!m_stream || Pa_IsStreamActive(m_stream) != 1)
            return ended;
    }
    const bool toneWanted = m_toneWanted.load();
    const std::int64_t since = toneWanted ? std::max(m_lastCallbackNs.load(std::memory_order_acquire), m_toneSinceNs.load())
                                          : m_lastCallbackNs.load(std::memory_order_acquire);
    if (nowNs() - since >= std::int64_t{toneWanted ? kStallMs : kIdleStallMs} * 1000000)
        return QStringLiteral("zařízení přestalo přijímat zvuk");
    return {};
}

std::chrono::steady_clock::time_point PortAudioDevice::lastCallback() const
{
    const std::chrono::nanoseconds since(m_lastCallbackNs.load(std::memory_order_acquire));
    return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(since));
}

double PortAudioDevice::callbackCpuLoad() const
{
    std::lock_guard lock(m_paMutex);
    return m_stream ? Pa_GetStreamCpuLoad(m_stream) : 0.0;
}
