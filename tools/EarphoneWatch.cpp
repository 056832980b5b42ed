// Listens to the program's earphone output and watches its windows on one clock, for the scripts
// that drive the real program under a virtual X server.
//
// A JACK client with two inputs, fed from the program's PortAudio outputs (the prefix of their
// names is the optional argument, "PortAudio:out_" by default), measures every period's peak on
// each channel; an X connection notes the moment a watched window disappears and can close a
// window as a window manager's close box does (the WM_DELETE_WINDOW message), so no window manager
// is needed. After "ready", commands come one per line on standard input, each answered by a line:
//
//   connect MS  wait up to MS for the outputs, connect them       -> "connected" | "noport"
//   watch WIN   note when window WIN (decimal or 0x hex) unmaps   -> "watching WIN"
//   close WIN   send WIN the close box's message                  -> "closed T"
//   gone WIN    when WIN unmapped                                 -> "gone T" | "gone none"
//   sound MS    wait up to MS for a period above the silence floor -> "sound T LEFT RIGHT" | "nosound"
//   last        the last period above the silence floor           -> "last T" | "last none"
//   now         the present time                                  -> "now T"
//   quit
//
// T is CLOCK_MONOTONIC in milliseconds; LEFT and RIGHT are that period's peaks in dBFS. "sound"
// counts only periods that begin after the command arrived.
#include "listening/EarphoneInputs.h"
#include "listening/Levels.h"

#include <X11/Xlib.h>

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

std::int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string ms(std::int64_t ns)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ns) / 1e6);
    return text;
}

std::string dbfs(double peak)
{
    if (peak <= 0.0)
        return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", listening::toDb(peak));
    return text;
}

// Written on the JACK process thread only.
std::atomic<std::int64_t> g_lastSoundNs{0};
std::atomic<std::int64_t> g_lastSoundPeriodStartNs{0};
std::atomic<double> g_lastSoundPeak[2] = {0.0, 0.0};

void notePeriod(const float *left, const float *right, std::size_t frames, bool)
{
    const std::int64_t start = nowNs();
    listening::ChannelPeaks peaks;
    peaks.take(0, {left, frames});
    peaks.take(1, {right, frames});
    if (peaks.anySounds()) {
        g_lastSoundPeak[0].store(peaks.amplitude[0]);
        g_lastSoundPeak[1].store(peaks.amplitude[1]);
        g_lastSoundPeriodStartNs.store(start);
        g_lastSoundNs.store(nowNs());
    }
}

int ignoreXError(Display *, XErrorEvent *)
{
    // A watched window may be gone by the time a request names it.
    return 0;
}

class Watch
{
public:
    explicit Watch(std::string sourcePrefix) : m_sourcePrefix(std::move(sourcePrefix)) {}

    bool open()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display) {
            std::cerr << "earphone_watch: no X display\n";
            return false;
        }
        XSetErrorHandler(ignoreXError);
        if (!m_inputs.open("earphone_watch", {"in_0", "in_1"}, notePeriod) || !m_inputs.activate()) {
            std::cerr << "earphone_watch: " << m_inputs.error() << "\n";
            return false;
        }
        return true;
    }

    void close()
    {
        m_inputs.close();
        if (m_display)
            XCloseDisplay(m_display);
    }

    // Handles the X events that have arrived, and waits for more up to timeoutMs.
    void pump(int timeoutMs)
    {
        pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
        if (XPending(m_display) == 0)
            poll(&fd, 1, timeoutMs);
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            const std::int64_t at = nowNs();
            if (event.type == UnmapNotify && event.xunmap.window == event.xunmap.event)
                m_unmapped.try_emplace(event.xunmap.window, at);
            else if (event.type == DestroyNotify && event.xdestroywindow.window == event.xdestroywindow.event)
                m_unmapped.try_emplace(event.xdestroywindow.window, at);
        }
    }

    std::string run(const std::string &line)
    {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "connect") {
            long timeout = 0;
            words >> timeout;
            const std::int64_t until = nowNs() + timeout * 1'000'000;
            while (!m_inputs.connectTo(m_sourcePrefix)) {
                if (nowNs() > until)
                    return "noport";
                pump(10);
            }
            return "connected";
        }
        if (command == "watch" || command == "close" || command == "gone") {
            std::string name;
            words >> name;
            const Window window = std::strtoul(name.c_str(), nullptr, 0);
            if (command == "watch") {
                XSelectInput(m_display, window, StructureNotifyMask);
                XSync(m_display, False);
                return "watching " + name;
            }
            if (command == "close") {
                sendDeleteWindow(window);
                return "closed " + ms(nowNs());
            }
            pump(0);
            const auto found = m_unmapped.find(window);
            return found == m_unmapped.end() ? "gone none" : "gone " + ms(found->second);
        }
        if (command == "sound") {
            long timeout = 0;
            words >> timeout;
            const std::int64_t asked = nowNs();
            const std::int64_t until = asked + timeout * 1'000'000;
            while (g_lastSoundPeriodStartNs.load() < asked) {
                if (nowNs() > until)
                    return "nosound";
                pump(5);
            }
            return "sound " + ms(g_lastSoundNs.load()) + " " + dbfs(g_lastSoundPeak[0].load()) + " "
                   + dbfs(g_lastSoundPeak[1].load());
        }
        if (command == "last") {
            const std::int64_t last = g_lastSoundNs.load();
            return last == 0 ? "last none" : "last " + ms(last);
        }
        if (command == "now")
            return "now " + ms(nowNs());
        return "unknown " + command;
    }

    Display *display() const { return m_display; }

private:
    void sendDeleteWindow(Window window)
    {
        // What a window manager sends when the close box of the window's frame is pressed.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XFlush(m_display);
    }

    std::string m_sourcePrefix;
    Display *m_display = nullptr;
    listening::EarphoneInputs m_inputs;
    std::map<Window, std::int64_t> m_unmapped;
};

} // namespace

int main(int argc, char **argv)
{
    Watch watch(argc > 1 ? argv[1] : "PortAudio:out_");
    if (!watch.open()) {
        watch.close();
        return 1;
    }
    std::cout << "ready" << std::endl;
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(watch.display()), POLLIN, 0}};
        poll(fds, 2, 100);
        watch.pump(0);
        if (!(fds[0].revents & (POLLIN | POLLHUP)))
            continue;
        char buffer[256];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t end;
        bool quit = false;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line == "quit") {
                quit = true;
                break;
            }
            if (!line.empty())
                std::cout << watch.run(line) << std::endl;
        }
        if (quit)
            break;
    }
    watch.close();
    return 0;
}
