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

    FowlerProcedure &fowlerTest() { return m_test; }
    QString endOnOutputLoss() override;

    void TlacitkoStartClick();
    void TlacitkoStopClick();
    void Button1Click();

    bool endRunForUntrustedOutput() override;
    void Button2Click();

    void done(int result) override;

private:
    void showPresentation(VolumeWord word, LevelIndex level) override;

    AudiogramChartModel &m_chart;

    QComboBox *ComboBox1;
    QComboBox *ComboBox2;
    QComboBox *ComboBox3;
    QPushButton *TlacitkoStart;
    QPushButton *TlacitkoStop;
    QLabel *StaticText1;
    QLabel *StaticText2;
    QLabel *StaticText3;
    QPushButton *Button1;
    QPushButton *Button2;
    QLabel *Label1;
    QLabel *te;

    // Raised each time the window is left: label updates a stopped run posted before that are
    // dropped, so nothing of the window changes after "Konec".
    std::atomic<std::uint64_t> m_viewEpoch{0};

    // Last, so that its worker is joined before anything it reports to is torn down.
    FowlerProcedure m_test;
};
