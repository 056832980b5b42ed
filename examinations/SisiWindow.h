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

    SisiProcedure &test() { return m_test; }
    QString endOnOutputLoss() override;

    // Handlers, named after their controls and events.
    void TlacitkoStartClick();
    void Button2Click();
    void Button1Click();

    bool endRunForUntrustedOutput() override;

    QGroupBox *GroupBox1;
    QLabel *StaticText1, *StaticText2, *StaticText3;
    QComboBox *ComboBox1, *ComboBox2, *ComboBox3;
    QPushButton *TlacitkoStart, *Button2, *Button1;
    QProgressBar *ProgressBar1;
    QLabel *Label1, *Label2, *Label3;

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

    ResultBoard &m_results;
    // Raised each time a run is abandoned; updates posted before carry the old value.
    std::atomic<std::uint64_t> m_viewGeneration{0};
    SisiProcedure m_test;
};
