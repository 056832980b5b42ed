#include "sound/SoundOutput.h"

#include "base/Clock.h"

namespace {
// How often confirmPlaying() looks at when the device last played.
constexpr std::uint32_t kConfirmPollMs = 2;
// A device that has not asked for audio for this long is not coming back by itself. The sound
// device's own watchdog ends a stall sooner; this bounds the wait for an output without one.
constexpr std::uint32_t kConfirmLimitMs = 2000;
} // namespace

SoundOutput::State SoundOutput::state() const
{
    return m_state.load();
}

QString SoundOutput::outputName() const
{
    std::lock_guard lock(m_mutex);
    return m_outputName;
}

void SoundOutput::reportLost(const QString &reason)
{
    // The listener's lock first and for the whole report, so listeners hear of the changes in
    // the order they were made.
    std::lock_guard tellLock(m_listenerMutex);
    Change change{Change::Kind::Lost, {}, reason, {}};
    {
        std::lock_guard lock(m_mutex);
        const State before = m_state.load();
        if (before == State::Missing)
            return;
        if (before == State::Opening)
            change.kind = Change::Kind::OpenFailed;
        // Counted before the state changes: a run that sees Missing also sees its loss.
        m_lastPlayedAtLoss = lastPlayed().value_or(std::chrono::steady_clock::time_point{});
        m_losses.fetch_add(1);
        m_state = State::Missing;
        change.device = m_outputName;
    }
    tell(change);
}

void SoundOutput::reportPlaying(const QString &device)
{
    std::lock_guard tellLock(m_listenerMutex);
    Change change{Change::Kind::Back, device, {}, {}};
    {
        std::lock_guard lock(m_mutex);
        const State before = m_state.load();
        if (before == State::Playing)
            return;
        if (before == State::Opening)
            change.kind = Change::Kind::Opened;
        else if (!m_outputName.isEmpty() && m_outputName != device)
            change.lostDevice = m_outputName;
        m_outputName = device;
        m_state = State::Playing;
    }
    tell(change);
}

void SoundOutput::setListener(Listener listener)
{
    std::lock_guard lock(m_listenerMutex);
    m_listener = std::move(listener);
    if (m_listener && m_untoldOpening) {
        m_listener(*m_untoldOpening);
        m_untoldOpening.reset();
    }
}

void SoundOutput::tell(const Change &change)
{
    // Under m_listenerMutex, held by the reporter.
    const bool opening = change.kind == Change::Kind::Opened || change.kind == Change::Kind::OpenFailed;
    if (m_listener)
        m_listener(change);
    else if (opening)
        m_untoldOpening = change;
}

bool SoundOutput::confirmPlaying(std::uint64_t losses, Clock &clock, std::stop_token stop)
{
    if (!playingSince(losses))
        return false;
    if (!lastPlayed())
        return true;
    const auto asked = std::chrono::steady_clock::now();
    std::uint32_t waited = 0;
    for (;;) {
        if (!playingSince(losses))
            return false;
        if (lastPlayed().value_or(asked) > asked)
            return true;
        if (waited >= kConfirmLimitMs) {
            reportLost(QStringLiteral("zařízení přestalo přijímat zvuk"));
            return false;
        }
        if (!clock.waitMs(kConfirmPollMs, stop))
            return false;
        waited += kConfirmPollMs;
    }
}

SoundOutput::Mark SoundOutput::mark() const
{
    std::lock_guard lock(m_mutex);
    return {lossCount(), std::chrono::steady_clock::now(), isPlaying()};
}

bool SoundOutput::playedAfter(const Mark &mark) const
{
    if (!mark.playing)
        return false;
    const std::optional<std::chrono::steady_clock::time_point> last = lastPlayed();
    std::lock_guard lock(m_mutex);
    const std::uint64_t losses = lossCount();
    if (losses == mark.losses && isPlaying())
        return !last || *last > mark.at;
    // Lost once since the mark: whether the device had asked for audio after it before then. A
    // later loss means another device played in between; the mark is too old to judge.
    return last && losses == mark.losses + 1 && m_lastPlayedAtLoss > mark.at;
}
