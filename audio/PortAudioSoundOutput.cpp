#include "audio/PortAudioSoundOutput.h"

#include <portaudio.h>

#include <algorithm>
#include <vector>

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
{
    const PaError initError = Pa_Initialize();
    if (initError != paNoError) {
        m_problem = QStringLiteral("Zvukový systém se nepodařilo spustit (%1).")
                        .arg(QString::fromUtf8(Pa_GetErrorText(initError)));
        return;
    }
    m_initialized = true;

    // The preferred host API's default output, the system default, then every host API's default:
    // an ALSA default without a card must not hide a running JACK server, and the other way round.
    std::vector<int> candidates;
    auto addCandidate = [&candidates](PaDeviceIndex device) {
        if (device >= 0 && std::find(candidates.begin(), candidates.end(), device) == candidates.end())
            candidates.push_back(device);
    };
    if (preferredHostApi >= 0) {
        const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(static_cast<PaHostApiTypeId>(preferredHostApi));
        if (api >= 0)
            addCandidate(Pa_GetHostApiInfo(api)->defaultOutputDevice);
    }
    addCandidate(Pa_GetDefaultOutputDevice());
    for (PaHostApiIndex api = 0; api < Pa_GetHostApiCount(); ++api)
        addCandidate(Pa_GetHostApiInfo(api)->defaultOutputDevice);

    for (int device : candidates) {
        if (tryOpen(device, buffering))
            return;
    }
    m_problem = QStringLiteral("Nepodařilo se otevřít žádné zvukové zařízení pro výstup, tóny nezazní.");
}

bool PortAudioSoundOutput::tryOpen(int device, BufferingChoice buffering)
{
    const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
    if (!info || info->maxOutputChannels < 2)
        return false;

    const Buffering chosen = buffering(info->defaultLowOutputLatency, info->defaultHighOutputLatency);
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
        const PaError error = Pa_OpenStream(&stream, nullptr, &output, rate, chosen.framesPerBuffer, paNoFlag,
                                            &PortAudioSoundOutput::callback, this);
        if (error != paNoError) {
            m_mixer.reset();
            continue;
        }
        if (Pa_StartStream(stream) != paNoError) {
            Pa_CloseStream(stream);
            m_mixer.reset();
            continue;
        }
        m_stream = stream;
        m_library = std::make_unique<ToneLibrary>(rate);
        m_framesPerBuffer = chosen.framesPerBuffer;
        m_outputName = QString::fromUtf8(info->name);
        m_hostApiName = QString::fromUtf8(Pa_GetHostApiInfo(info->hostApi)->name);
        m_deviceName = m_outputName + QStringLiteral(" (") + m_hostApiName + QLatin1Char(')');
        m_systemDefault = device == Pa_GetDefaultOutputDevice();
        return true;
    }
    return false;
}

PortAudioSoundOutput::~PortAudioSoundOutput()
{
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

int PortAudioSoundOutput::callback(const void *, void *output, unsigned long frames,
                                   const PaStreamCallbackTimeInfo *, PaStreamCallbackFlags statusFlags, void *user)
{
    auto *self = static_cast<PortAudioSoundOutput *>(user);
    self->m_callbacks.fetch_add(1, std::memory_order_relaxed);
    if (statusFlags & paOutputUnderflow)
        self->m_underflows.fetch_add(1, std::memory_order_relaxed);
    self->m_mixer->render(static_cast<float *>(output), frames);
    return paContinue;
}

void PortAudioSoundOutput::playLooped(const QString &toneFilePath)
{
    // An unreadable file replaces the tone with silence.
    if (m_stream)
        m_mixer->play(m_library->tone(toneFilePath));
}

void PortAudioSoundOutput::prepare(const QString &toneFilePath)
{
    if (m_stream)
        m_library->tone(toneFilePath);
}

void PortAudioSoundOutput::stop()
{
    if (m_mixer)
        m_mixer->stop();
}

void PortAudioSoundOutput::setVolume(VolumeWord word)
{
    if (m_mixer)
        m_mixer->setVolume(word);
}

double PortAudioSoundOutput::sampleRate() const { return m_mixer ? m_mixer->sampleRate() : 0.0; }

double PortAudioSoundOutput::outputLatency() const
{
    const PaStreamInfo *info = m_stream ? Pa_GetStreamInfo(m_stream) : nullptr;
    return info ? info->outputLatency : 0.0;
}

double PortAudioSoundOutput::callbackCpuLoad() const { return m_stream ? Pa_GetStreamCpuLoad(m_stream) : 0.0; }
