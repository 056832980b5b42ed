#pragma once

#include "tones/AudioTypes.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

class Clock;

// The one sound device of the process. Level and ear come only from the volume word; the tone
// comes only from a tone file played in a loop. Every operation returns at once, may be called
// from any thread, and the last volume set wins.
//
// Whether the output can be trusted is kept here, for every implementation alike. A test heard in
// silence measures nothing: a patient who hears nothing does not answer, and every level would be
// stored as "no response". So a run takes lossCount() when it starts and stores nothing once it
// has changed, and a result is stored only after confirmPlaying() has seen the device play on.
class SoundOutput
{
public:
    enum class State {
        Opening, // the device is being opened at start-up: nothing sounds yet
        Playing,
        Missing, // none could be opened, or it was lost: nothing sounds until it is back
    };

    struct Change
    {
        enum class Kind {
            Opened,     // the first opening succeeded
            OpenFailed, // the first opening found no device (reason says why)
            Lost,       // the output stopped, or can no longer be trusted (reason says why)
            Back,       // an output plays again after a loss or a failed opening
        };
        Kind kind;
        QString device;       // the output concerned: the lost one, or the one that plays now
        QString reason;       // Czech, for Lost and OpenFailed
        QString lostDevice;   // for Back: the output that was lost, when another one plays now
    };
    using Listener = std::function<void(const Change &)>;

    virtual ~SoundOutput() = default;

    // Starts the file playing over and over, replacing whatever was playing. The volume in force
    // stays in force. A file that cannot be read plays silence.
    virtual void playLooped(const QString &toneFilePath) = 0;
    // Stops the tone; nothing happens when none plays.
    virtual void stop() = 0;
    // Acts at once on what plays and stays in force for later tones until set again.
    virtual void setVolume(VolumeWord word) = 0;

    State state() const;
    bool isPlaying() const { return state() == State::Playing; }
    // Grows by one each time the output is lost. A run compares it with the value at its start.
    std::uint64_t lossCount() const { return m_losses.load(); }
    // Whether the output has played without a loss since a run took lossCount() as `losses`.
    bool playingSince(std::uint64_t losses) const { return isPlaying() && lossCount() == losses; }
    // The output that plays, or the one that was lost; empty before the first opening.
    QString outputName() const;

    // The output can no longer be trusted: the device went away, stopped asking for audio, or
    // another check found that what it plays is no longer what was calibrated. Every run ends and
    // stores nothing more; the listener is told once. Any thread; nothing happens while Missing.
    void reportLost(const QString &reason);
    // Sound plays again (or, after Opening, for the first time) on `device`.
    void reportPlaying(const QString &device);
    // Asks the implementation to try to open the device again now (a press of a start button
    // while Missing). Returns at once.
    virtual void retry() {}

    // Told of every change, on the thread that reported it; it must neither block nor report.
    // Setting another (or none) waits for a call in progress, so after it returns the old one is
    // never called. The outcome of the first opening, when it came before any listener, is told
    // to the first listener set, at once: however fast the device opens, it is never missed.
    void setListener(Listener listener);

    // Waits until the device has asked for audio after this call, so that a result about to be
    // stored was presented while the device played: a device that stopped since the last step
    // is found out before its silence is stored. False when the output is lost since `losses`,
    // or lost while waiting, or a stop is requested. An output that cannot tell when its device
    // last played answers at once.
    bool confirmPlaying(std::uint64_t losses, Clock &clock, std::stop_token stop);

    // A moment in the output's life, for results taken where nothing may wait (a response on the
    // user-interface thread): later, playedAfter() tells whether the device was still asking for
    // audio after that moment, even if it has been lost since, so the result was presented while
    // it played. An output that cannot tell answers whether it has not been lost since.
    struct Mark
    {
        std::uint64_t losses = 0;
        std::chrono::steady_clock::time_point at;
        bool playing = false;
    };
    Mark mark() const;
    bool playedAfter(const Mark &mark) const;

protected:
    explicit SoundOutput(State initial = State::Playing) : m_state(initial) {}

    // When the device last asked for audio, or nothing for an output that cannot tell; such an
    // output is trusted until reportLost().
    virtual std::optional<std::chrono::steady_clock::time_point> lastPlayed() const { return std::nullopt; }

private:
    void tell(const Change &change);

    std::atomic<State> m_state;
    std::atomic<std::uint64_t> m_losses{0};
    mutable std::mutex m_mutex; // the fields below, and the state's changes
    QString m_outputName;
    // lastPlayed() when the latest loss was reported.
    std::chrono::steady_clock::time_point m_lastPlayedAtLoss;
    std::mutex m_listenerMutex;
    Listener m_listener;
    std::optional<Change> m_untoldOpening; // under m_listenerMutex
};
