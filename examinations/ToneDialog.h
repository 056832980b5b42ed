#pragma once

#include "startgate/StartGate.h"
#include "tones/CalibrationTable.h"
#include "tones/ToneCatalogue.h"

#include <QDialog>
#include <QRect>
#include <QStringList>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;

class OutputChainGate;
class SoundOutput;

// A window that plays tones: it reads its own pair of calibration tables once, when it is
// created (right ear first), and keeps them for the whole run of the program, so a calibration
// saved meanwhile reaches it at the next start.
class ToneDialog : public QDialog
{
    Q_OBJECT
public:
    // messageTitle heads the window's warnings; empty: the caption, where it is Czech.
    ToneDialog(SoundOutput &sound, ToneCatalogue catalogue, const QString &tableDirectory,
               const QString &caption, QWidget *parent, const QString &messageTitle = {});

    const QString &messageTitle() const { return m_messageTitle; }

    const CalibrationTables &tables() const { return m_tables; }

    // A warning for the examiner (why a test did not start, what a lost output stopped); tests
    // answer it in place of the box.
    using TellFunction = std::function<void(const QString &text)>;
    void setTellFunction(TellFunction tell) { m_tell = std::move(tell); }
    // Asked before each run whether the output chain still holds for the calibration.
    void setOutputChainGate(OutputChainGate *gate) { m_startGate.setOutputChainGate(gate); }
    // The sound output can no longer be trusted: the run going (if any) ends at once through the
    // window's own stop path, silent and storing nothing more. Returns whether one was going.
    virtual bool endRunForUntrustedOutput() = 0;
    // The sound output was lost: the window's procedure ends as its stop does, and the returned
    // Czech sentence says what was stopped and not stored; empty when nothing was running.
    virtual QString endOnOutputLoss() = 0;

protected:
    // Before a run starts, ahead of any device call for it: the start gate's answer. A tone the
    // window still plays ends before the question about the output (unless run.silence says how).
    StartGate::Answer askToStart(StartGate::Run run);
    // The same for a window with nothing more to do on a refusal than to tell it: true when the
    // run may start.
    bool mayStart(StartGate::Run run);

    // The rows of the level, ear and frequency lists every test window shares: "0" .. "100" dB in
    // steps of 10 (row r is LevelIndex 2r), "Leve"/"Prave", "125" .. "8000".
    static QStringList levelRows();
    static QStringList earRows();
    static QStringList frequencyRows();

    // A caption sized to its text.
    QLabel *addLabel(const char *name, const QString &text, int x, int y);
    // A button that Return does not press: a stray Return must not start, stop or answer.
    QPushButton *addButton(const char *name, const QString &text, const QRect &place);
    // A list that accepts only its rows, showing row 0: a typed text could name no level, ear or
    // frequency. Screen readers find it by the caption beside it (without its colon).
    QComboBox *addSelectionList(const char *name, const QStringList &rows, const QRect &place,
                                const QString &caption);
    void tell(const QString &text) const { m_tell(text); }

    SoundOutput &m_sound;
    ToneCatalogue m_catalogue;
    CalibrationTables m_tables;

private:
    QString m_messageTitle;
    TellFunction m_tell;
    StartGate m_startGate;
};
