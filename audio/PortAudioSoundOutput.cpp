#include "audio/PortAudioSoundOutput.h"

#include <portaudio.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {
using SteadyTime = std::chrono::steady_clock::time_point;

QString describeDevice(const PaDeviceInfo &info)
{
    return QString::fromUtf8(info.name) + QStringLiteral(" (") + QString::fromUtf8(Pa_GetHostApiInfo(info.hostApi)->name)
           + QLatin1Char(')');
}
} // namespace

PortAudioSoundOutput::Buffering PortAudioSoundOutput::robustBuffering(double deviceLowLatency,
                                                                        double deviceHighLatency)
{
    double latency = kTargetLatency;
    if (deviceHighLatency > 0)
        latency = std::min(latency, deviceHighLatency);
    return {std::max(latency, deviceLowLatency), paFramesPerBufferUnspecified};
}

PortAudioSoundOutput::Buffering PortAudioSoundOutput::lowestLatencyBuffering(double deviceLowLatency, double)
{
    return {deviceLowLatency, 64};
}

PortAudioSoundOutput::PortAudioSoundOutput(int preferredHostApi, BufferingChoice buffering)
    : SoundOutput(State::Opening), m_preferredHostApi(preferredHostApi), m_buffering(buffering)
{
    m_deviceThread = std::jthread([this](std::stop_token stop) { runDevice(stop); });
}

PortAudioSoundOutput::~PortAudioSoundOutput()
{
    m_deviceThread.request_stop();
    m_deviceThread.join();
}

// --- Control calls, any thread --------------------------------------------------------------

void PortAudioSoundOutput::playLooped(const QString &toneFilePath)
{
    m_toneWanted = true;
    std::shared_ptr<ToneMixer> mixer;
    std::shared_ptr<ToneLibrary> library;
    {
        std::lock_guard lock(m_controlMutex);
        mixer = m_mixer;
        library = m_library;
    }
    // An unreadable file replaces the tone with silence. Decoding happens outside the lock, so a
    // first use never holds up a response's mute on another thread.
    if (mixer)
        mixer->play(library->tone(toneFilePath));
}

void PortAudioSoundOutput::stop()
{
    m_toneWanted = false;
    std::lock_guard lock(m_controlMutex);
    if (m_mixer)
        m_mixer->stop();
}

void PortAudioSoundOutput::setVolume(VolumeWord word)
{
    std::lock_guard lock(m_controlMutex);
    if (m_mixer)
        m_mixer->setVolume(word);
}

void PortAudioSoundOutput::retry()
{
    {
        std::lock_guard lock(m_statusMutex);
        m_retryRequested = true;
    }
    m_wake.notify_all();
}

void PortAudioSoundOutput::prepareTones(const QStringList &toneFilePaths)
{
    {
        std::lock_guard lock(m_statusMutex);
        m_preparedTones = toneFilePaths;
    }
    std::shared_ptr<ToneLibrary> library;
    {
        std::lock_guard lock(m_controlMutex);
        library = m_library;
    }
    // Already open: decode now, on the caller's behalf but not on its thread.
    if (library)
        retry();
}

void PortAudioSoundOutput::prepare(const QString &toneFilePath)
{
    std::shared_ptr<ToneLibrary> library;
    {
        std::lock_guard lock(m_controlMutex);
        library = m_library;
    }
    if (library)
        library->tone(toneFilePath);
}

bool PortAudioSoundOutput::waitUntilOpened(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_statusMutex);
    m_opened.wait_for(lock, limit, [this] { return m_firstOpeningDone; });
    return isPlaying();
}

QString PortAudioSoundOutput::deviceProblem() const
{
    std::lock_guard lock(m_statusMutex);
    return m_problem;
}

QString PortAudioSoundOutput::deviceName() const
{
    return isPlaying() ? outputName() : QString();
}

bool PortAudioSoundOutput::isSystemDefaultOutput() const
{
    std::lock_guard lock(m_statusMutex);
    return m_systemDefault;
}

unsigned long PortAudioSoundOutput::framesPerBuffer() const
{
    std::lock_guard lock(m_statusMutex);
    return m_framesPerBuffer;
}

double PortAudioSoundOutput::sampleRate() const
{
    std::lock_guard lock(m_controlMutex);
    return m_mixer ? m_mixer->sampleRate() : 0.0;
}

double PortAudioSoundOutput::outputLatency() const
{
    std::lock_guard lock(m_paMutex);
    const PaStreamInfo *info = m_stream ? Pa_GetStreamInfo(m_stream) : nullptr;
    return info ? info->outputLatency : 0.0;
}

double PortAudioSoundOutput::callbackCpuLoad() const
{
    std::lock_guard lock(m_paMutex);
    return m_stream ? Pa_GetStreamCpuLoad(m_stream) : 0.0;
}

// --- The audio thread -----------------------------------------------------------------------

int PortAudioSoundOutput::callback(const void *, void *output, unsigned long frames,
                                   const PaStreamCallbackTimeInfo *, PaStreamCallbackFlags statusFlags, void *user)
{
    auto *self = static_cast<PortAudioSoundOutput *>(user);
    self->m_callbacks.fetch_add(1, std::memory_order_relaxed);
    if (statusFlags & paOutputUnderflow)
        self->m_underflows.fetch_add(1, std::memory_order_relaxed);
    self->m_callbackMixer->render(static_cast<float *>(output), frames);
    return paContinue;
}

void PortAudioSoundOutput::streamFinished(void *user)
{
    // Called when PortAudio ends the stream on its own (a device error); only noted here, the
    // device thread acts on it.
    static_cast<PortAudioSoundOutput *>(user)->m_streamFinished.store(true);
}

// --- The device thread ----------------------------------------------------------------------

void PortAudioSoundOutput::runDevice(std::stop_token stop)
{
    {
        QString problem;
        const bool opened = openDevice(&problem);
        {
            std::lock_guard lock(m_statusMutex);
            m_problem = problem;
            m_firstOpeningDone = true;
        }
        if (!opened)
            reportLost(problem);
        m_opened.notify_all();
        if (opened)
            decodePreparedTones();
    }

    SteadyTime lastAttempt = std::chrono::steady_clock::now();
    bool retryPending = false;
    std::uint64_t lastProgress = m_callbacks.load();
    SteadyTime lastProgressAt = lastAttempt;
    std::optional<SteadyTime> expectedSince;

    while (!stop.stop_requested()) {
        bool retryNow = false;
        {
            std::unique_lock lock(m_statusMutex);
            m_wake.wait_for(lock, stop, std::chrono::milliseconds(kWatchMs), [this] { return m_retryRequested; });
            retryNow = m_retryRequested;
            m_retryRequested = false;
        }
        if (stop.stop_requested())
            break;
        const SteadyTime now = std::chrono::steady_clock::now();

        if (m_stream && !isPlaying()) {
            // Lost by a cause outside this thread (the output no longer trusted): a fresh stream
            // starts from silence, with nothing of the old one's calls.
            closeStream(false);
            lastAttempt = now - std::chrono::milliseconds(kRetryMs);
            continue;
        }

        if (m_stream) {
            // The watchdog. Progress is judged only while a tone should sound: a quiet stream
            // that a host lets rest is no loss, and a tone's start restarts the count.
            const std::uint64_t progressNow = m_callbacks.load();
            if (progressNow != lastProgress) {
                lastProgress = progressNow;
                lastProgressAt = now;
            }
            const bool expected = m_toneWanted.load() || m_confirming.load() > 0;
            if (!expected)
                expectedSince.reset();
            else if (!expectedSince)
                expectedSince = now;
            QString fault = streamFault();
            if (fault.isEmpty() && expectedSince
                && now - std::max(lastProgressAt, *expectedSince) >= std::chrono::milliseconds(kStallMs))
                fault = QStringLiteral("zařízení přestalo přijímat zvuk");
            if (!fault.isEmpty()) {
                // Runs end first; closing a stream of a server that is gone may take a moment.
                reportLost(fault);
                closeStream(false);
                lastAttempt = now;
            } else if (retryNow) {
                decodePreparedTones();
            }
            continue;
        }

        // A press asks for an attempt at once, but presses in quick succession (a slider dragged
        // while the device is missing) do not start PortAudio over and over.
        retryPending = retryPending || retryNow;
        const auto sinceAttempt = now - lastAttempt;
        if ((retryPending && sinceAttempt >= std::chrono::milliseconds(kMinRetryMs))
            || sinceAttempt >= std::chrono::milliseconds(kRetryMs)) {
            retryPending = false;
            QString problem;
            if (openDevice(&problem)) {
                lastProgress = m_callbacks.load();
                lastProgressAt = std::chrono::steady_clock::now();
                expectedSince.reset();
                decodePreparedTones();
            }
            lastAttempt = std::chrono::steady_clock::now();
        }
    }

    closeStream(true);
    std::lock_guard lock(m_paMutex);
    if (m_initialized)
        Pa_Terminate();
    m_initialized = false;
}

QString PortAudioSoundOutput::streamFault()
{
    if (m_streamFinished.load())
        return QStringLiteral("zvukový server nebo zařízení ukončilo přehrávání");
    // A JACK server that shut down leaves the stream inactive without a finished callback.
    std::lock_guard lock(m_paMutex);
    if (Pa_IsStreamActive(m_stream) != 1)
        return QStringLiteral("zvukový server nebo zařízení ukončilo přehrávání");
    return {};
}

bool PortAudioSoundOutput::openDevice(QString *problem)
{
    {
        std::lock_guard lock(m_paMutex);
        // PortAudio lists the devices only when it starts: a restarted sound server or a card
        // plugged in since is found only after a fresh start.
        if (m_initialized)
            Pa_Terminate();
        m_initialized = false;
        const PaError initError = Pa_Initialize();
        if (initError != paNoError) {
            *problem = QStringLiteral("Zvukový systém se nepodařilo spustit (%1).")
                           .arg(QString::fromUtf8(Pa_GetErrorText(initError)));
            return false;
        }
        m_initialized = true;
    }

    // The device lost last, then the preferred host API's default output, the system default,
    // then every host API's default: an ALSA default without a card must not hide a running
    // JACK server, and the other way round.
    std::vector<int> candidates;
    auto addCandidate = [&candidates](PaDeviceIndex device) {
        if (device >= 0 && std::find(candidates.begin(), candidates.end(), device) == candidates.end())
            candidates.push_back(device);
    };
    if (!m_lastDeviceName.isEmpty()) {
        for (PaDeviceIndex device = 0; device < Pa_GetDeviceCount(); ++device) {
            const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
            if (info && QString::fromUtf8(info->name) == m_lastDeviceName
                && Pa_GetHostApiInfo(info->hostApi)->type == m_lastHostApiType)
                addCandidate(device);
        }
    }
    if (m_preferredHostApi >= 0) {
        const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(static_cast<PaHostApiTypeId>(m_preferredHostApi));
        if (api >= 0)
            addCandidate(Pa_GetHostApiInfo(api)->defaultOutputDevice);
    }
    addCandidate(Pa_GetDefaultOutputDevice());
    for (PaHostApiIndex api = 0; api < Pa_GetHostApiCount(); ++api)
        addCandidate(Pa_GetHostApiInfo(api)->defaultOutputDevice);

    for (int device : candidates) {
        if (tryOpen(device))
            return true;
    }
    *problem = QStringLiteral("Nepodařilo se otevřít žádné zvukové zařízení pro výstup, tóny nezazní.");
    return false;
}

bool PortAudioSoundOutput::tryOpen(int device)
{
    const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
    if (!info || info->maxOutputChannels < 2)
        return false;

    const Buffering chosen = m_buffering(info->defaultLowOutputLatency, info->defaultHighOutputLatency);
    PaStreamParameters output{};
    output.device = device;
    output.channelCount = 2;
    output.sampleFormat = paFloat32;
    output.suggestedLatency = chosen.latency;

    // The tone files' own rate first, so they play without resampling; else the device's rate.
    for (double rate : {kPreferredSampleRate, info->defaultSampleRate}) {
        if (rate <= 0 || Pa_IsFormatSupported(nullptr, &output, rate) != paFormatIsSupported)
            continue;
        // The callback must find a mixer as soon as the stream can call it; a new device starts
        // silent, with no tone.
        auto mixer = std::make_shared<ToneMixer>(rate);
        m_callbackMixer = mixer.get();
        m_streamFinished = false;
        PaStream *stream = nullptr;
        {
            std::lock_guard lock(m_paMutex);
            if (Pa_OpenStream(&stream, nullptr, &output, rate, chosen.framesPerBuffer, paNoFlag,
                              &PortAudioSoundOutput::callback, this)
                != paNoError)
                continue;
            Pa_SetStreamFinishedCallback(stream, &PortAudioSoundOutput::streamFinished);
            if (Pa_StartStream(stream) != paNoError) {
                Pa_CloseStream(stream);
                continue;
            }
            m_stream = stream;
        }
        m_streamMixer = mixer;
        const QString name = describeDevice(*info);
        m_lastDeviceName = QString::fromUtf8(info->name);
        m_lastHostApiType = Pa_GetHostApiInfo(info->hostApi)->type;
        {
            std::lock_guard lock(m_statusMutex);
            m_framesPerBuffer = chosen.framesPerBuffer;
            m_systemDefault = device == Pa_GetDefaultOutputDevice();
            m_problem.clear();
        }
        {
            std::lock_guard lock(m_controlMutex);
            // Tones decoded for this rate are kept; another rate needs them decoded anew.
            if (!m_library || m_libraryRate != rate) {
                m_library = std::make_shared<ToneLibrary>(rate);
                m_libraryRate = rate;
            }
            m_mixer = mixer;
        }
        m_toneWanted = false;
        reportPlaying(name);
        return true;
    }
    return false;
}

void PortAudioSoundOutput::closeStream(bool fadeOut)
{
    std::shared_ptr<ToneMixer> mixer;
    {
        std::lock_guard lock(m_controlMutex);
        mixer = std::move(m_mixer);
    }
    if (!m_stream)
        return;
    if (fadeOut && mixer) {
        // Let the last ramp fade out rather than cut the tone: stop() then wait out the ramp.
        mixer->stop();
        mixer->setVolume(kVolumeSilent);
        Pa_Sleep(static_cast<long>(ToneMixer::kRampSeconds * 2000) + 10);
    }
    std::lock_guard lock(m_paMutex);
    if (fadeOut)
        Pa_StopStream(m_stream);
    else
        Pa_AbortStream(m_stream); // the device is gone: nothing to drain
    Pa_CloseStream(m_stream);
    m_stream = nullptr;
    m_streamMixer.reset();
    m_callbackMixer = nullptr;
}

void PortAudioSoundOutput::decodePreparedTones()
{
    QStringList paths;
    {
        std::lock_guard lock(m_statusMutex);
        paths = m_preparedTones;
    }
    std::shared_ptr<ToneLibrary> library;
    {
        std::lock_guard lock(m_controlMutex);
        library = m_library;
    }
    if (!library)
        return;
    for (const QString &path : paths)
        library->tone(path);
}
