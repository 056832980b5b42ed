#pragma once

#include "calibration/CalibrationProcedure.h"
#include "startgate/StartGate.h"

#include <QDialog>
#include <QMessageBox>

#include <functional>

class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class OutputChainGate;
class SoundOutput;

// The calibration window "Kalibrace". Created once at start-up and shown modally with
// exec() from the main window's "Kalibrace" menu; the procedure it owns keeps its state between
// showings for the whole run of the program.
class CalibrationWindow : public QDialog
{
    Q_OBJECT

public:
    // Shows a message to the examiner; tests replace it so that nothing blocks.
    using MessagePresenter = std::function<void(QMessageBox::Icon icon, const QString &text)>;
    // Asks a Yes/No question ("Ano"/"Ne"); tests answer it.
    using QuestionAsker = std::function<QMessageBox::StandardButton(const QString &text)>;

    CalibrationWindow(SoundOutput &sound, const ToneCatalogue &catalogue, QString tableDirectory,
           QWidget *parent = nullptr);

    void setMessagePresenter(MessagePresenter presenter) { m_presenter = std::move(presenter); }
    void setQuestionAsker(QuestionAsker ask) { m_ask = std::move(ask); }
    const CalibrationProcedure &procedure() const { return m_procedure; }
    // The output chain a saved calibration holds for.
    void setOutputChain(const OutputChain *chain) { m_procedure.setOutputChain(chain); }
    // Every start goes through the start gate, which watches the output chain from then on. The
    // calibration is not asked about the chain of the previous calibration: it measures its own.
    void setOutputChainGate(OutputChainGate *gate) { m_startGate.setOutputChainGate(gate); }

    // The sound output was lost: the tone stops and the entry being set is not stored until it
    // has been set again. The Czech sentence says so; empty when no tone was playing.
    QString endOnOutputLoss();
    // The output chain changed during the calibration: the tone stops as after a loss and the
    // entry being set is not stored until it has been set again. Returns whether a tone was playing.
    bool endRunForUntrustedOutput();

    // "Spust kalibraci" (Button4)
    void startCalibration();
    // The intensity slider (TrackBar1) moved.
    void followSlider();
    // An arrow of the up-down beside the slider (UpDown1): +1 the up arrow, -1 the down arrow.
    void stepFinely(int direction);
    // "Uložit" (Button1): the entry is stored and the next one comes up.
    void storeEntry();
    // "Ulož do souboru" (Button3)
    void saveToFiles();
    // "Konec" (Button2): the tone stops and the window closes.
    void leave();

    // The close box: the tone stops as with "Konec".
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    // A message or a question over the window; the tone is held silent while it is open.
    void present(QMessageBox::Icon icon, const QString &text);
    QMessageBox::StandardButton ask(const QString &question);
    void showProcedureState();
    void placeTextLines();
    // Before the procedure plays: whether sound plays; the examiner is told when it does not.
    // A slider's move tells it once, not at every step of a drag.
    bool soundPlays(bool onceOnly = false);

    SoundOutput &m_sound;
    CalibrationProcedure m_procedure;
    StartGate m_startGate;
    bool m_toldNoSound = false;
    // The entry being set was interrupted by a change of the output chain, not by a lost device.
    bool m_interruptedByChainChange = false;
    MessagePresenter m_presenter;
    QuestionAsker m_ask;

    QLabel *m_earLabel;
    QLabel *m_frequencyLabel;
    QLabel *m_levelPromptLabel; // "Nastav intenzitu na "
    QLabel *m_levelLabel;
    QLabel *m_decibelLabel;
    QSlider *m_levelSlider;
    QWidget *m_upDown;
    QToolButton *m_upArrow;
    QToolButton *m_downArrow;
    QLabel *m_minimumLabel;
    QLabel *m_maximumLabel;
    QPushButton *m_startButton;
    QPushButton *m_storeButton;
    QPushButton *m_saveButton;
    QPushButton *m_leaveButton;
};
