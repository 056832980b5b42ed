#pragma once

#include "examinations/FowlerProcedure.h"
#include "examinations/ToneDialog.h"

#include <atomic>
#include <cstdint>

class AudiogramChartModel;
class Clock;
class QComboBox;
class QLabel;
class QPushButton;

// The Fowler loudness-balance window "Fowlerova zkouška". Created once at start-up and shown
// modally from "Testy" -> "Fowlerova zkouška"; its lists, labels and recorded pairs stay as left
// between showings. Leaving it in any way ("Konec", the close box, Escape) ends a running run at
// once, stops the tone and sets the device volume to full.
class FowlerWindow final : public ToneDialog, private FowlerView
{
    Q_OBJECT
public:
    FowlerWindow(SoundOutput &sound, Clock &clock, ToneCatalogue catalogue, const QString &tableDirectory,
           AudiogramChartModel &chart, QWidget *parent = nullptr);
    ~FowlerWindow() override;

    // "Nový" in the main window: the next patient starts with an empty pair table.
    void startNewPatient();

    FowlerProcedure &procedure() { return m_procedure; }
    QString endOnOutputLoss() override;

    // The buttons' handlers.
    void startRun();   // "Start" (TlacitkoStart)
    void respond();    // "Slyším" (TlacitkoStop)
    void drawLadder(); // "Graf" (Button1)
    void leave();      // "Konec" (Button2)

    bool endRunForUntrustedOutput() override;

    void done(int result) override;

signals:
    // A balance pair was recorded: a finding of the patient's that the examiner would miss.
    void findingRecorded();

private:
    void showPresentation(VolumeWord word, LevelIndex level) override;
    // Tells the examiner why a start was refused; nothing for a run that started or is going.
    void tellRefusal(FowlerProcedure::StartResult result);
    // Why a run from the chosen intensity would climb past the tables, and the highest that runs.
    QString beyondTablesRefusal() const;

    AudiogramChartModel &m_chart;

    QComboBox *m_intensityList;
    QComboBox *m_earList;
    QComboBox *m_frequencyList;
    QPushButton *m_startButton;
    QPushButton *m_heardButton;
    QLabel *m_intensityCaption;
    QLabel *m_earCaption;
    QLabel *m_frequencyCaption;
    QPushButton *m_chartButton;
    QPushButton *m_leaveButton;
    // The last presentation: its volume word and its level.
    QLabel *m_wordLabel;
    QLabel *m_levelLabel;

    // Raised each time the window is left: label updates a stopped run posted before that are
    // dropped, so nothing of the window changes after "Konec".
    std::atomic<std::uint64_t> m_viewEpoch{0};

    // Last, so that its worker is joined before anything it reports to is torn down.
    FowlerProcedure m_procedure;
};
