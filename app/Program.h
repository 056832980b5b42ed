#pragma once

#include <functional>
#include <initializer_list>
#include <memory>

class OutputChain;
class OutputChainGate;
class OutputChainGuard;
class OutputTrust;
class MainWindow;
class SoundOutputWatch;
class CalibrationWindow;
class FowlerWindow;
class LuWindow;
class ManualWindow;
class ToneDialog;
class TonveraApplication;
class RegisterSession;
class QString;

// The findings the Fowler and manual windows keep for the patient (balance pairs, points in the
// audiogram) belong to the record in the main window: each one marks the record changed, so that
// leaving, "Nový" and "Otevřít" ask before it is lost; both are saved in the patient file and
// shown again when it is opened, and a new record starts without them.
void connectPatientFindings(MainWindow &mainWindow, FowlerWindow &fowlerWindow, ManualWindow &manualWindow);

// The LU window's run and shift belong to the record in the main window: a new or an opened
// record starts the LU window afresh, so that "Zastavit" never writes one patient's shift into
// the next one's record.
void connectLuToRecord(MainWindow &mainWindow, LuWindow &luWindow);

// The register of patients beside the patient files: every save recorded, the open patient's
// lease, and "Najít…" and "Nastavení registru…" in the "Pacient" menu. The database is the one
// the register settings name (the station's own SQLite file by default). TONVERA_STATION names
// the station where one computer runs several; TONVERA_LEASE_SECONDS shortens the lease (tests).
std::unique_ptr<RegisterSession> startRegister(MainWindow &mainWindow, const QString &tableDirectory);

// Keeps the calibration true to its output chain in every window: every start asks about the
// chain (the calibration's only starts watching it), a change during a run withdraws the output's
// trust, which ends the runs entrusted to it (entrustRuns), and a saved calibration records the chain.
void guardOutputChain(const OutputChain &chain, OutputChainGuard &guard, OutputChainGate &gate, OutputTrust &trust,
                      MainWindow &mainWindow, CalibrationWindow &calibrationWindow,
                      std::initializer_list<ToneDialog *> toneWindows);

// The output's start-up checks, from the end of the device's first opening (with or without a
// device): guardChain sets up the guard of the output chain at once; checkChain (none for the
// start-up benchmark) asks about the chain once the start-up notice is out. The main window starts
// no automatic test until both have run.
void checkOutputAtStartUp(MainWindow &mainWindow, SoundOutputWatch &watch, const std::function<void()> &guardChain,
                          const std::function<void()> &checkChain);

// Creates the six windows in their order, shows the main window while the sound device opens
// behind it, tells the examiner once what is missing for calibrated sound, and runs until the
// main window closes. An exception during start-up is shown and ends the program. For the
// start-up benchmark: afterShown, when given, runs once the main window is on screen (and the
// start-up notice is left out); afterOpened once the first opening of the device has ended. For the
// tests' scripted program: attach, when given, runs once the windows and the register are set up.
int runProgram(TonveraApplication &application, const std::function<void()> &afterShown = {},
               const std::function<void(bool)> &afterOpened = {},
               const std::function<void(MainWindow &, RegisterSession &)> &attach = {});
