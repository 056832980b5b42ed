#pragma once

#include "autotests/support/RecordingSoundOutput.h"

#include <algorithm>

// Whether the earphones stayed silent over everything the recorder holds: no tone was started.
// The tests ask it here, in one place, so that the question can move to the rendered samples.
inline bool nothingPlayed(const RecordingSoundOutput &sound)
{
    const auto events = sound.events();
    return std::none_of(events.begin(), events.end(), [](const RecordingSoundOutput::Event &e) {
        return e.kind == RecordingSoundOutput::Event::Kind::Play;
    });
}
