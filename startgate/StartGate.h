#pragma once

#include "tones/UncalibratedEntries.h"

#include <QString>

#include <functional>

class OutputChainGate;
class QWidget;
class SoundOutput;

// Every start of a run asks the same questions in the same order, here: whether sound plays;
// whether starts are held until the start-up checks; whether the window has a reason of its own
// not to start (the Fowler run's climb past the tables); what the run would present that cannot
// sound as calibrated; whether the output chain still holds for the calibration (the one question
// the examiner answers); and, after that question, whether sound still plays. Nothing of the run
// may reach the device before the answer allows it. A window only says what its run would present
// and shows the answer.
class StartGate
{
public:
    enum class Refusal {
        None,
        NoSound,            // the output is missing or still opening
        Held,               // the program's start-up checks of the output have not run yet
        OwnCheck,           // the window's own reason
        Uncalibrated,       // a level not calibrated or a tone file that cannot be read
        OutputChain,        // the examiner cancelled the question about the output chain
        SoundLostMeanwhile, // the output was lost while the question was open
    };

    struct Run
    {
        Run(QString runName, std::function<UncalibratedEntries()> unset)
            : name(std::move(runName)), uncalibrated(std::move(unset))
        {
        }

        // How a refusal names the run ("SISI test", "Fowlerova zkouška").
        QString name;
        // Everything the run would present that cannot sound as calibrated.
        std::function<UncalibratedEntries()> uncalibrated;
        // The window's own reason not to start, in Czech; empty, or none given: it may start.
        std::function<QString()> ownRefusal;
        // Ends what the window still plays (a manual or LU tone) before the question is shown.
        std::function<void()> silence;
        // The calibration measures the chain as it is: it is not asked about the old calibration's
        // chain, but a change while it runs still ends it.
        bool asksOutputChain = true;
    };

    struct Answer
    {
        Refusal refusal = Refusal::None;
        // What the window tells the examiner; empty when the examiner has been asked already.
        QString notice;
        bool allowed() const { return refusal == Refusal::None; }
    };

    explicit StartGate(SoundOutput &sound) : m_sound(sound) {}

    // The question about the output chain; none until the device's first opening has ended.
    void setOutputChainGate(OutputChainGate *gate) { m_chainGate = gate; }

    // From the program's creation until the start-up checks of the output have run, no run starts:
    // it would go unchecked, and their question would open over it. notice says so.
    void holdStarts(QString notice) { m_heldNotice = std::move(notice); }
    void releaseStarts() { m_heldNotice.clear(); }

    // parent: the window over which the question opens.
    Answer ask(QWidget *parent, const Run &run) const;

private:
    SoundOutput &m_sound;
    OutputChainGate *m_chainGate = nullptr;
    QString m_heldNotice; // empty: starts are not held
};
