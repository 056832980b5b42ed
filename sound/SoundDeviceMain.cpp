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
//   lost REASON                                     once; the helper then waits to be ended, and
//                                                   ends by itself after kLostLimit
// The end of standard input ends the helper: the tone fades out and the device closes, unless it
// was lost or the close does not finish in kCloseLimit (a server that went away can leave a stream
// that never stops). The helper never outlives the program: it ends with it however the program
// ends (on Linux the kernel ends it with its parent), and a lost device leaves it waiting idle.
#include "sound/PortAudioDevice.h"

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {
constexpr auto kReportMs = std::chrono::milliseconds(20);
// A stream that has not settled by then is reported opened all the same: the watchdog judges it
// once a tone should sound.
constexpr auto kSteadyLimit = std::chrono::seconds(5);
// A fade-out and close that take longer than this are not waited for.
constexpr auto kCloseLimit = std::chrono::seconds(1);
// After a loss the program ends the helper at once; a helper not ended by then ends itself, so
// that a stream left running on a server that went away (PortAudio's ALSA host then retries
// without pause) burns no processor.
constexpr auto kLostLimit = std::chrono::seconds(2);

// Ends this process with its parent, the program, however that ends (a crash or SIGKILL too). The
// parent may have ended already, before the request took hold: then it ends at once.
void endWithParent()
{
#ifdef Q_OS_LINUX
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        std::_Exit(0);
#endif
}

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
    endWithParent();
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
    // Owned past main(): a stream that cannot be closed is left to the end of the process.
    auto *device = new PortAudioDevice(options);
    PortAudioDevice::Opened opened;
    QString problem;
    if (!device->open(&opened, &problem)) {
        reports.send({QStringLiteral("failed"), problem});
        std::_Exit(0);
    }
    // Opened only once it plays: the first tone after this report must sound at once.
    device->waitUntilSteady(kSteadyLimit);
    reports.send({QStringLiteral("opened"), opened.displayName, QString::number(opened.systemDefault ? 1 : 0),
                  QString::number(opened.sampleRate, 'g', 10), QString::number(opened.framesPerBuffer),
                  QString::number(opened.outputLatency, 'g', 10), opened.deviceName,
                  QString::number(opened.hostApiType), opened.hostApiName});

    std::atomic<bool> lost{false};
    std::atomic<bool> ending{false};
    std::thread watchdog([&] {
        while (!ending.load()) {
            std::this_thread::sleep_for(kReportMs);
            const QString fault = device->fault();
            if (!fault.isEmpty()) {
                lost = true;
                reports.send({QStringLiteral("lost"), fault});
                const auto reported = std::chrono::steady_clock::now();
                while (!ending.load() && std::chrono::steady_clock::now() - reported < kLostLimit)
                    std::this_thread::sleep_for(kReportMs);
                std::_Exit(0);
            }
            const auto last = std::chrono::duration_cast<std::chrono::nanoseconds>(device->lastCallback().time_since_epoch());
            reports.send({QStringLiteral("played"), QString::number(last.count()), number(device->callbackCount()),
                          number(device->underflowCount())});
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
            device->play(argument);
        else if (command == "stop")
            device->stop();
        else if (command == "volume")
            device->setVolume(static_cast<VolumeWord>(argument.toULong()));
        else if (command == "prepare")
            device->prepare(argument);
        else if (command == "sync")
            reports.send({QStringLiteral("synced"), argument});
        else if (command == "stats")
            reports.send({QStringLiteral("stats"), argument, QString::number(device->callbackCpuLoad(), 'g', 6)});
    }

    ending = true;
    watchdog.join();
    // A lost stream cannot always be closed (see PortAudioDevice): the end of the process lets go
    // of it. Nor can one whose server went away unnoticed: its close is given kCloseLimit.
    if (!lost.load()) {
        auto closed = std::make_shared<std::promise<void>>();
        std::future<void> done = closed->get_future();
        std::thread([device, closed] {
            delete device;
            closed->set_value();
        }).detach();
        if (done.wait_for(kCloseLimit) == std::future_status::ready)
            return 0;
    }
    std::fflush(stdout);
    std::_Exit(0);
}
