#pragma once

#include "app/MainWindowControls.h"
#include "audiogram/AudiogramChartModel.h"
#include "audiogram/AudiogramCurves.h"
#include "examinations/ThresholdProcedure.h"
#include "examinations/ResultBoard.h"
#include "patient/PatientCommands.h"
#include "startgate/StartGate.h"
#include "tones/CalibrationTable.h"
#include "tones/ToneCatalogue.h"

#include <QMainWindow>
#include <QMessageBox>

#include <atomic>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPrinter;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTextEdit;
class Clock;
class OutputChainGate;
class SoundOutput;
struct PatientRecord;

// The main window: the examiner's desk. The automatic test at the top left, the patient at the
// top middle, the progress bar across, the results and the audiogram below; every other test and
// the calibration open from its menus as modal windows.
class MainWindow final : public QMainWindow,
                     public MainWindowControls,
                     public ResultBoard,
                     private ThresholdView
{
    Q_OBJECT
public:
    MainWindow(SoundOutput &sound, Clock &clock, ToneCatalogue catalogue, QString tableDirectory,
           QWidget *parent = nullptr);
    ~MainWindow() override;

    // The windows the menus show modally, created after this one.
    void setSecondaryWindows(QDialog *sisiWindow, QDialog *calibrationWindow, QDialog *fowlerWindow,
                             QDialog *manualWindow, QDialog *luWindow);
    // Asked before each automatic run whether the output chain still holds for the calibration.
    void setOutputChainGate(OutputChainGate *gate) { m_startGate.setOutputChainGate(gate); }
    // No automatic run starts between the two: the program holds starts from its creation until
    // the start-up checks of the output have run. "Test" meanwhile says so and starts nothing.
    void holdStartsUntilStartUpChecks();
    void startUpChecksDone();
    static QString startsHeldNotice();

    // Message boxes go through these so that tests can answer them.
    using AskFunction = std::function<QMessageBox::StandardButton(const QString &title, const QString &text)>;
    using TellFunction = std::function<void(const QString &title, const QString &text)>;
    using FileFunction = std::function<QString(const QString &filter)>;
    void setAskFunction(AskFunction ask) { m_ask = std::move(ask); }
    void setTellFunction(TellFunction tell) { m_tell = std::move(tell); }
    void setSaveFileFunction(FileFunction choose) { m_chooseSaveFile = std::move(choose); }
    void setOpenFileFunction(FileFunction choose) { m_chooseOpenFile = std::move(choose); }
    // The print dialog PrintDialog1: sets up the printer, false when cancelled.
    using PrintDialogFunction = std::function<bool(QPrinter &printer)>;
    void setPrintDialogFunction(PrintDialogFunction choose) { m_choosePrinter = std::move(choose); }

    // An entry of the "Pacient" menu from elsewhere (the register's), placed before "Exit".
    void addPatientMenuEntry(QAction *action);
    bool dataChanged() const { return m_commands->dataChanged(); }
    PatientCommands &patientCommands() { return *m_commands; }
    ThresholdProcedure &thresholdProcedure() { return *m_procedure; }
    const CalibrationTables &tables() const { return m_tables; }
    AudiogramChartModel &chartModel();

    // The record as the controls hold it.
    PatientRecord currentRecord() const;

    // The sound output was lost: a running automatic test ends as "Konec testu" ends it. The
    // Czech sentence says what was not stored; empty when no run was going.
    QString endOnOutputLoss();

    // The results area: a result written here is a change of the record.
    void showSisiResult(const QString &text) override;
    void showLuResult(const QString &text) override;

    // Handlers of the controls and menus.
    // "Test" (TlacitkoTest): starts a run; during a run it is the patient's response.
    void startTest();
    void heard(); // "Slyším" (Button4)
    // The patient's response, from "Slyším", "Test" during a run or an answer key.
    void respond();
    void stopTest(); // "Konec testu" (Button1)
    void chooseRightEar();
    void chooseLeftEar();
    void chooseBothEars();
    // An edit of the name or the birth number, or the one-pixel Button2.
    void markChanged();
    // "Konec" (Button7), "Exit" and leaving "Konec" with the keyboard: the exit flow.
    void leave();
    void drawAudiogram(); // "Graf" (TlacitkoGraf)
    // "Křivka vpravo" (CheckBox1) and "Křivka vlevo" (CheckBox2) on the chart: ticked adds the
    // box's curve (the first one the left ear's, the second the right's), unticked clears the chart.
    void applyRightCurveBox();
    void applyLeftCurveBox();
    void newPatient();
    // Returns whether the record was written (the exit flow closes only then).
    bool save();
    void open();
    // "Kalibrace" and the "Testy" menu's items: a running automatic test ends first.
    void showModally(QDialog *window);
    void print();

    // The sound output can no longer be trusted: a running automatic test ends as "Konec testu"
    // ends it, silent and storing nothing more. Returns whether one was going.
    bool endRunForUntrustedOutput();
    // A warning over this window, headed as its other warnings.
    void warn(const QString &text);

signals:
    // "Nový" has replaced the record with an empty one: windows that keep findings of their own
    // for the patient (the Fowler pairs) start afresh.
    void newPatientStarted();
    // "Otevřít" has replaced the record with another patient's.
    void patientOpened();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void showCurrentLevel(int level) override;
    void thresholdStored(int index) override;
    void connectControls();
    // Runs the exit flow; returns whether the program may close.
    bool confirmExit();
    void clearRecord();
    void applyRecord(const PatientRecord &record);
    void diagnosisEdited();
    void endRunBeforeDialog();
    // After an ear choice: why it ended a run going, or the bar's range for the run going on.
    void earChosen(const UncalibratedEntries &unset);
    ThresholdSnapshot thresholdSnapshot() const;

    SoundOutput &m_sound;
    ToneCatalogue m_catalogue;
    CalibrationTables m_tables;
    AudiogramCurves curves();
    std::unique_ptr<ThresholdProcedure> m_procedure;
    // Counts the records replaced ("Nový", "Otevřít"): what a run stored into the previous record
    // must not touch the next one's manual points when it reaches the user-interface thread.
    std::atomic<unsigned> m_recordNumber{0};

    std::unique_ptr<PatientCommands> m_commands;
    QString m_diagnosisSeen;
    bool m_closing = false;
    bool m_focusSet = false;

    StartGate m_startGate;
    QDialog *m_sisiWindow = nullptr, *m_calibrationWindow = nullptr, *m_fowlerWindow = nullptr,
            *m_manualWindow = nullptr, *m_luWindow = nullptr;

    AskFunction m_ask;
    TellFunction m_tell;
    FileFunction m_chooseSaveFile;
    FileFunction m_chooseOpenFile;
    PrintDialogFunction m_choosePrinter;
    // Kept between reports, so the dialog offers the examiner's last choice.
    std::unique_ptr<QPrinter> m_printer;
};
