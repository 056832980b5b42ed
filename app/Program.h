#pragma once

#include <functional>
#include <initializer_list>

class OutputChain;
class OutputChainGate;
class OutputChainGuard;
class MainWindow;
class CalibrationWindow;
class FowlerWindow;
class ToneDialog;
class TonveraApplication;

// The findings the Fowler window keeps for the patient (its balance pairs) belong to the record
// in the main window: a new or an opened record starts them afresh.
void connectPatientFindings(MainWindow &mainWindow, FowlerWindow &fowlerWindow);

// Keeps the calibration true to its output chain in every window: the chain is asked about
// before each run, a change during a run ends it, and a saved calibration records the chain.
void guardOutputChain(const OutputChain &chain, OutputChainGuard &guard, OutputChainGate &gate, MainWindow &mainWindow,
                      CalibrationWindow &calibrationWindow, std::initializer_list<ToneDialog *> toneWindows);

// Creates the six windows in their order, shows the main window while the sound device opens
// behind it, tells the examiner once what is missing for calibrated sound, and runs until the
// main window closes. An exception during start-up is shown and ends the program. For the
// start-up benchmark: afterShown, when given, runs once the main window is on screen (and the
// start-up notice is left out); afterOpened once the first opening of the device has ended.
int runProgram(TonveraApplication &application, const std::function<void()> &afterShown = {},
               const std::function<void(bool)> &afterOpened = {});
