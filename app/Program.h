#pragma once

#include <functional>

class TonveraApplication;

// Creates the six windows in their order, shows the main window while the sound device opens
// behind it, tells the examiner once what is missing for calibrated sound, and runs until the
// main window closes. An exception during start-up is shown and ends the program. For the
// start-up benchmark: afterShown, when given, runs once the main window is on screen (and the
// start-up notice is left out); afterOpened once the first opening of the device has ended.
int runProgram(TonveraApplication &application, const std::function<void()> &afterShown = {},
               const std::function<void(bool)> &afterOpened = {});
