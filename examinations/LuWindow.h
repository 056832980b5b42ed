#pragma once

#include "examinations/LuProcedure.h"
#include "examinations/ToneDialog.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class ResultBoard;

// The LU test window "Lu Zkouška". Created once at start-up and shown modally from
// "Testy" -> "LU zkouška"; the lists and the slider keep their state between showings.
class LuWindow final : public ToneDialog
{
    Q_OBJECT
public:
    // results: where "Zastavit" writes the result (the main window's VysledekLu).
    LuWindow(SoundOutput &sound, ToneCatalogue catalogue, const QString &tableDirectory, ResultBoard &results,
           QWidget *parent = nullptr);

    const LuProcedure &procedure() const { return m_procedure; }
    QString endOnOutputLoss() override;

    // "Spustit" (Button1)
    void startRun();

    bool endRunForUntrustedOutput() override;
    // The slider "Modulace o" (TrackBar1) moved: the tone follows it and the shift is shown.
    void applyShift();
    // "Zastavit" (Button3): the tone stops, the window closes and the result is written - unless
    // the run was ended because the output was lost or changed, which the examiner was told
    // stores nothing: then no result is written until the next "Spustit".
    void stopRun();

    // The title-bar close box and Escape: the tone stops, no result is written.
    void reject() override;

private:
    LuProcedure::Selection selection() const;

    ResultBoard &m_results;
    LuProcedure m_procedure;
    bool m_runVoided = false; // the last run ended on an output that could not be trusted

    QPushButton *m_startButton;
    QPushButton *m_stopButton;
    QComboBox *m_levelList;
    QComboBox *m_earList;
    QComboBox *m_frequencyList;
    QSlider *m_shiftSlider;
    QLabel *m_minimumShiftLabel;
    QLabel *m_maximumShiftLabel;
    QLabel *m_zeroShiftLabel;
    QLabel *m_shiftCaptionLabel;
    // The shift in force, "0.7 db".
    QLabel *m_shiftLabel;
};
