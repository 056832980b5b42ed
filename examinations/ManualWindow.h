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

    const ManualProcedure &examination() const { return m_examination; }
    QString endOnOutputLoss() override;

    void Button1Click();

    bool endRunForUntrustedOutput() override;
    void Button2Click();
    void Button3Click();
    void Button4Click();

    // The title-bar close box and Escape act as "Konec": no tone is left playing behind a closed
    // window.
    void reject() override;

private:
    ManualProcedure::Selection selection() const;

    ManualProcedure m_examination;

    QLabel *Label1;
    QComboBox *ComboBox1;
    QLabel *Label2;
    QComboBox *ComboBox2;
    QLabel *Label3;
    QComboBox *ComboBox3;
    QPushButton *Button1;
    QPushButton *Button2;
    QPushButton *Button3;
    QPushButton *Button4;
};
