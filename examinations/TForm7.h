#pragma once

#include "examinations/LuTest.h"
#include "examinations/ToneDialog.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class ResultBoard;

// Unit7: the LU test window "Lu Zkouška". Created once at start-up and shown modally from
// "Testy" -> "LU zkouška"; the lists and the slider keep their state between showings.
class TForm7 final : public ToneDialog
{
    Q_OBJECT
public:
    // results: where "Zastavit" writes the result (the main window's VysledekLu).
    TForm7(SoundOutput &sound, ToneCatalogue catalogue, const QString &tableDirectory, ResultBoard &results,
           QWidget *parent = nullptr);

    const LuTest &test() const { return m_test; }
    QString endOnOutputLoss() override;

    void Button1Click();

    bool endRunForUntrustedOutput() override;
    void TrackBar1Change();
    void Button3Click();

    // The title-bar close box and Escape: the tone stops, no result is written.
    void reject() override;

private:
    LuTest::Selection selection() const;

    ResultBoard &m_results;
    LuTest m_test;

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
