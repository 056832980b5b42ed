#pragma once

#include <functional>

class TForm1;
class TForm4;
class TonveraApplication;

// The findings the Fowler window keeps for the patient (its balance pairs) belong to the record
// in the main window: a new or an opened record starts them afresh.
void connectPatientFindings(TForm1 &form1, TForm4 &form4);

// Creates the six windows in their order, shows the main window, tells the examiner once what
// is missing for calibrated sound, and runs until the main window closes. An exception during
// start-up is shown and ends the program. afterShown, when given, runs once the main window is on
// screen (the start-up benchmark uses it to stop there).
int runProgram(TonveraApplication &application, const std::function<void()> &afterShown = {});
