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
    // "Zastavit" (Button3): the tone stops, the window closes and the result is written - only
    // for a run whose tone sounded since its "Spustit" in this record and is still in force.
    // Otherwise the examiner is told why nothing was written.
    void stopRun();

    // The title-bar close box and Escape: the tone stops, no result is written.
    void reject() override;

    // "Nový" or "Otevřít" in the main window: the previous patient's run and shift are gone, so
    // that "Zastavit" never writes them into the new record.
    void startNewPatient();

private:
    // Why "Zastavit" finds no run to take a result from.
    enum class NoRun { NotStarted, StartRefused, OutputLost, OutputChanged };

    LuProcedure::Selection selection() const;
    // A refused "Spustit": the tone in force ends before the examiner reads why, and its run
    // is void.
    void refuseStart(const QString &reason);
    void showShift();
    static QString noResultNotice(NoRun why);

    ResultBoard &m_results;
    LuProcedure m_procedure;
    NoRun m_noRun = NoRun::NotStarted;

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
