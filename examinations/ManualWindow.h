#pragma once

#include "examinations/ManualProcedure.h"
#include "examinations/ToneDialog.h"

class AudiogramChartModel;
class QComboBox;
class QLabel;
class QPushButton;

// The manual examination window "Manualní vyšetření". Created once at start-up and shown
// modally from "Testy" -> "Manualní vyšetření"; the lists keep their selections between showings.
class ManualWindow final : public ToneDialog
{
    Q_OBJECT
public:
    // chart: the main window's audiogram, where "Ulož do grafu" puts its points.
    ManualWindow(SoundOutput &sound, ToneCatalogue catalogue, const QString &tableDirectory, AudiogramChartModel &chart,
           QWidget *parent = nullptr);

    const ManualProcedure &procedure() const { return m_procedure; }
    QString endOnOutputLoss() override;

    // "Start" (Button1)
    void startTone();

    bool endRunForUntrustedOutput() override;
    // "Stop" (Button2)
    void stopTone();
    // "Ulož do grafu" (Button3)
    void saveToChart();
    // "Konec" (Button4): the tone stops and the window closes.
    void leave();

    // The title-bar close box and Escape act as "Konec": no tone is left playing behind a closed
    // window.
    void reject() override;

signals:
    // A point was put into the audiogram: a finding of the patient's that the examiner would miss.
    void findingRecorded();

private:
    ManualProcedure::Selection selection() const;

    ManualProcedure m_procedure;

    QLabel *m_levelLabel;
    QComboBox *m_levelList;
    QLabel *m_earLabel;
    QComboBox *m_earList;
    QLabel *m_frequencyLabel;
    QComboBox *m_frequencyList;
    QPushButton *m_startButton;
    QPushButton *m_stopButton;
    QPushButton *m_saveToChartButton;
    QPushButton *m_leaveButton;
};
