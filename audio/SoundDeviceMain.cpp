// The sound helper: the program's sound device in a process of its own, so that a device that
// is lost can be given up whole and opened afresh by a new helper. PortAudio cannot always let go
// of a lost device in the same process (its JACK host waits ten minutes for a server that has
// shut down), and it sees a restarted sound server only after a fresh start.
//
// PortAudioSoundOutput starts it and speaks to it in lines of tab-separated fields, UTF-8.
// Arguments: --prefer-host-api TYPE, --lowest-latency, --device NAME --device-host-api TYPE.
//
// Commands, on standard input, carried out in order:
//   play PATH | stop | volume WORD | prepare PATH    the sound device's calls
//   sync ID                                         answered "synced ID" once all before it are done
//   stats ID                                        answered "stats ID CPU-LOAD"
// Reports, on standard output:
//   opened DISPLAY-NAME SYSTEM-DEFAULT RATE FRAMES-PER-BUFFER LATENCY DEVICE-NAME HOST-API-TYPE
//          HOST-API-NAME                           once the stream asks for audio steadily
//   failed PROBLEM                                  no device opened; the helper ends
//   played LAST-CALLBACK-NS CALLBACKS UNDERFLOWS    every kReportMs while the device is sound
//   lost REASON                                     once; the helper then waits to be ended
// The end of standard input ends the helper: the tone fades out and the device closes, unless it
// was lost.
#include "audio/PortAudioDevice.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {
constexpr auto kReportMs = std::chrono::milliseconds(20);
// A stream that has not settled by then is reported opened all the same: the watchdog judges it
// once a tone should sound.
constexpr auto kSteadyLimit = std::chrono::seconds(5);

// Whole lines to standard output, from any thread; a field never holds a tab or a line break.
class Reports
{
public:
    void send(std::initializer_list<QString> fields)
    {
        QString line;
        for (QString field : fields) {
            field.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
            field.replace(QLatin1Char('\r'), QLatin1Char(' '));
            if (!line.isEmpty())
                line += QLatin1Char('\t');
            line += field;
        }
        const QByteArray bytes = line.toUtf8() + '\n';
        std::lock_guard lock(m_mutex);
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
        std::fflush(stdout);
    }

private:
    std::mutex m_mutex;
};

QString number(std::uint64_t value) { return QString::number(value); }
} // namespace

int main(int argc, char **argv)
{
    PortAudioDevice::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--prefer-host-api" && hasValue)
            options.preferredHostApi = std::atoi(argv[++i]);
        else if (argument == "--lowest-latency")
            options.lowestLatency = true;
        else if (argument == "--device" && hasValue)
            options.lastDeviceName = QString::fromUtf8(argv[++i]);
        else if (argument == "--device-host-api" && hasValue)
            options.lastHostApiType = std::atoi(argv[++i]);
    }

    Reports reports;
    PortAudioDevice device(options);
    PortAudioDevice::Opened opened;
    QString problem;
    if (!device.open(&opened, &problem)) {
        reports.send({QStringLiteral("failed"), problem});
        return 0;
    }
    // Opened only once it plays: the first tone after this report must sound at once.
    device.waitUntilSteady(kSteadyLimit);
    reports.send({QStringLiteral("opened"), opened.displayName, QString::number(opened.systemDefault ? 1 : 0),
                  QString::number(opened.sampleRate, 'g', 10), QString::number(opened.framesPerBuffer),
                  QString::number(opened.outputLatency, 'g', 10), opened.deviceName,
                  QString::number(opened.hostApiType), opened.hostApiName});

    std::atomic<bool> lost{false};
    std::atomic<bool> ending{false};
    std::thread watchdog([&] {
        while (!ending.load()) {
            std::this_thread::sleep_for(kReportMs);
            const QString fault = device.fault();
            if (!fault.isEmpty()) {
                lost = true;
                reports.send({QStringLiteral("lost"), fault});
                return;
            }
            const auto last = std::chrono::duration_cast<std::chrono::nanoseconds>(device.lastCallback().time_since_epoch());
            reports.send({QStringLiteral("played"), QString::number(last.count()), number(device.callbackCount()),
                          number(device.underflowCount())});
        }
    });

    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto tab = line.find('\t');
        const std::string command = line.substr(0, tab);
        const QString argument = tab == std::string::npos ? QString() : QString::fromUtf8(line.substr(tab + 1));
        if (command == "play")
            device.play(argument);
        else if (command == "stop")
            device.stop();
        else if (command == "volume")
            device.setVolume(static_cast<VolumeWord>(argument.toULong()));
        else if (command == "prepare")
            device.prepare(argument);
        else if (command == "sync")
            reports.send({QStringLiteral("synced"), argument});
        else if (command == "stats")
            reports.send({QStringLiteral("stats"), argument, QString::number(device.callbackCpuLoad(), 'g', 6)});
    }

    ending = true;
    watchdog.join();
    // A lost stream cannot always be closed (see PortAudioDevice): the end of the process lets go
    // of it.
    if (lost.load())
        std::_Exit(0);
    return 0;
}
