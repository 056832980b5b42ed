#include "startgate/StartGate.h"

#include "outputchain/OutputChainGuard.h"
#include "sound/ToneOutputCheck.h"
#include "startgate/OutputChainGate.h"

StartGate::Answer StartGate::ask(QWidget *parent, const Run &run) const
{
    if (QString notice = checkSoundBeforeStart(m_sound); !notice.isEmpty())
        return {Refusal::NoSound, std::move(notice)};
    if (!m_heldNotice.isEmpty())
        return {Refusal::Held, m_heldNotice};
    if (run.ownRefusal) {
        if (QString own = run.ownRefusal(); !own.isEmpty())
            return {Refusal::OwnCheck, std::move(own)};
    }
    // Told before any question about the output: no answer to it could make these sound.
    if (run.uncalibrated) {
        if (const UncalibratedEntries unset = run.uncalibrated(); !unset.isEmpty())
            return {Refusal::Uncalibrated, unset.startRefusal(run.name)};
    }
    if (!m_chainGate)
        return {};
    if (!run.asksOutputChain) {
        // Not asked, but watched: a change of the chain during the run ends it.
        m_chainGate->guard().watchFromNow();
        return {};
    }
    if (!m_chainGate->allowsStart(parent, run.silence))
        return {Refusal::OutputChain, {}};
    // The device may have been lost while the examiner answered: nothing starts on it then.
    if (QString notice = checkSoundBeforeStart(m_sound); !notice.isEmpty())
        return {Refusal::SoundLostMeanwhile, std::move(notice)};
    return {};
}
