#pragma once

#include <functional>

class TonveraApplication;

// Creates the six windows in their order, shows the main window, tells the examiner once what
// is missing for calibrated sound, and runs until the main window closes. An exception during
// start-up is shown and ends the program. afterShown, when given, runs once the main window is on
// screen (the start-up benchmark uses it to stop there).
int runProgram(TonveraApplication &application, const std::function<void()> &afterShown = {});
