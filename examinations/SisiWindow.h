#pragma once

#include "examinations/SisiProcedure.h"
#include "examinations/ToneDialog.h"

#include <atomic>
#include <cstdint>
#include <functional>

class Clock;
class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class ResultBoard;

// The SISI window. Created once at start-up and shown modally from the main window's
// "Testy" menu; the lists, labels and progress bar keep their state between showings.
class SisiWindow final : public ToneDialog, private SisiView
{
    Q_OBJECT
public:
    SisiWindow(SoundOutput &sound, Clock &clock, ToneCatalogue catalogue, const QString &tableDirectory,
           ResultBoard &results, QWidget *parent = nullptr);
    ~SisiWindow() override;

    SisiProcedure &procedure() { return m_procedure; }
    QString endOnOutputLoss() override;

    // The buttons' handlers.
    void startRun(); // "Spustit" (TlacitkoStart)
    void respond();  // "Slyšim" (Button2)
    void leave();    // "Konec" (Button1)

    bool endRunForUntrustedOutput() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showIntensity(const QString &text) override;
    void showProgress(int position) override;
    void showResult(const QString &text) override;
    // Hands an update from the worker to the user-interface thread. An update still on its way
    // when the run is abandoned is dropped, so a closed window's run changes nothing more.
    void post(std::function<void()> update);
    void endRun();

    QGroupBox *m_settingsFrame;
    QLabel *m_levelCaption, *m_earCaption, *m_frequencyCaption;
    QComboBox *m_levelList, *m_earList, *m_frequencyList;
    QPushButton *m_startButton, *m_heardButton, *m_leaveButton;
    QProgressBar *m_progressBar;
    QLabel *m_intensityLabel, *m_reactionTimeLabel, *m_countLabel;

    ResultBoard &m_results;
    // Raised each time a run is abandoned; updates posted before carry the old value.
    std::atomic<std::uint64_t> m_viewGeneration{0};
    SisiProcedure m_procedure;
};
