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

    const LuProcedure &test() const { return m_test; }
    QString endOnOutputLoss() override;

    void Button1Click();

    bool endRunForUntrustedOutput() override;
    void TrackBar1Change();
    void Button3Click();

    // The title-bar close box and Escape: the tone stops, no result is written.
    void reject() override;

private:
    LuProcedure::Selection selection() const;

    ResultBoard &m_results;
    LuProcedure m_test;

    QPushButton *Button1;
    QPushButton *Button3;
    QComboBox *ComboBox1;
    QComboBox *ComboBox2;
    QComboBox *ComboBox3;
    QSlider *TrackBar1;
    QLabel *StaticText1;
    QLabel *StaticText2;
    QLabel *StaticText3;
    QLabel *StaticText4;
    QLabel *StaticText5;
};
