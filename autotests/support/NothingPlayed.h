#pragma once

#include "autotests/support/RecordingSoundOutput.h"
#include "autotests/support/RenderedSound.h"

#include <algorithm>

// Whether the earphones stayed silent over everything the recorder holds: no tone was started,
// and on the samples (the calls rendered through the real mixer) both ears are exactly silent.
inline bool nothingPlayed(const RecordingSoundOutput &sound)
{
    const auto events = sound.events();
    const bool noStart = std::none_of(events.begin(), events.end(), [](const RecordingSoundOutput::Event &e) {
        return e.kind == RecordingSoundOutput::Event::Kind::Play;
    });
    return noStart && RenderedSound(events).silentFrom(0.0);
}
