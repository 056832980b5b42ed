#pragma once

#include "audiogram/AudiogramChartModel.h"
#include "audiogram/AudiogramCurves.h"
#include "examinations/AutomaticThresholdTest.h"
#include "audio/CalibrationTable.h"
#include "audio/ToneCatalogue.h"

#include <QMainWindow>
#include <QMessageBox>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTextEdit;
class Clock;
class SoundOutput;
struct PatientRecord;

// The main window: the examiner's desk. The automatic test at the top left, the patient at the
// top middle, the progress bar across, the results and the audiogram below; every other test and
// the calibration open from its menus as modal windows.
class TForm1 final : public QMainWindow, private AutomaticTestView
{
    Q_OBJECT
public:
    TForm1(SoundOutput &sound, Clock &clock, ToneCatalogue catalogue, QString tableDirectory,
           QWidget *parent = nullptr);
    ~TForm1() override;

    // The windows the menus show modally, created after this one.
    void setSecondaryWindows(QDialog *form2, QDialog *form3, QDialog *form4, QDialog *form6, QDialog *form7);

    // Message boxes go through these so that tests can answer them.
    using AskFunction = std::function<QMessageBox::StandardButton(const QString &title, const QString &text)>;
    using TellFunction = std::function<void(const QString &title, const QString &text)>;
    using FileFunction = std::function<QString(const QString &filter)>;
    void setAskFunction(AskFunction ask) { m_ask = std::move(ask); }
    void setTellFunction(TellFunction tell) { m_tell = std::move(tell); }
    void setSaveFileFunction(FileFunction choose) { m_chooseSaveFile = std::move(choose); }
    void setOpenFileFunction(FileFunction choose) { m_chooseOpenFile = std::move(choose); }

    bool dataChanged() const { return m_dataChanged; }
    AutomaticThresholdTest &automaticTest() { return *m_test; }
    const CalibrationTables &tables() const { return m_tables; }
    AudiogramChartModel &chartModel();

    // The record as the controls hold it, and its replacement (used by the patient commands).
    PatientRecord currentRecord() const;

    // Handlers, named after their controls and events.
    void TlacitkoTestClick();
    void Button4Click();
    void testclick();
    void Button1Click();
    void RadioButtonPraveUchoClick();
    void RadioButtonLeveUcho1Click();
    void RadioButtonObeUsiClick();
    void Button2Click();
    void Button7Click();
    void TlacitkoGrafClick();
    void CheckBox1Click();
    void CheckBox2Click();
    void NovyClick();
    // Returns whether the record was written (the exit flow closes only then).
    bool UlozClick();
    void Nati1Click();
    void OpenPatientFile();
    void Kalibrace1Click();
    void Manualnvyeten1Click();
    void SISITEST1Click();
    void Fowlerovazkouka1Click();
    void LUzkouka1Click();
    void Tisk1Click();

    // Controls, with the names of the window layout.
    QLabel *Label1, *Label2, *Label3, *Label4;
    QGroupBox *GroupBox3;
    QLabel *test;
    QRadioButton *RadioButtonPraveUcho, *RadioButtonLeveUcho1, *RadioButtonObeUsi;
    QPushButton *Button1;
    QPushButton *Button7;
    QGroupBox *GroupBox4;
    QLabel *VysledekSisi, *VysledekLu, *VysledekFow;
    QCheckBox *CheckBox1, *CheckBox2;
    QPushButton *Button9, *Button10;
    QWidget *ChartAudiogram;
    QLabel *StaticText1, *StaticText2, *StaticText3;
    QGroupBox *GroupBox2;
    QLabel *StaticText7;
    QLineEdit *Edit1, *Edit2;
    QLabel *StaticText5, *StaticText6;
    QPushButton *TlacitkoTest, *Button4, *TlacitkoGraf;
    QProgressBar *ProgressBar1;
    QPushButton *Button2;
    QTextEdit *RichEdit1;

    QMenu *Pacient1, *Testy1;
    QAction *Novy, *Uloz, *Nati1, *Exit1, *Kalibrace1, *Manualnvyeten1, *SISITEST1, *Fowlerovazkouka1,
        *LUzkouka1, *Tisk1;

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showCurrentLevel(int level) override;
    void buildControls();
    void buildMenus();
    void setKeyboardOrder();
    void setAccessibleNames();
    // Runs the exit flow; returns whether the program may close.
    bool confirmExit();
    // The question before unsaved data is replaced: true to go on, false to stop here.
    bool mayReplaceRecord();
    // Starts a record with the given thresholds: ends a run of the previous one, empties the chart.
    void beginRecord(const std::array<int, 20> &thresholds);
    void showResults(const QString &sisi, const QString &fowler, const QString &lu);
    void applyRecord(const PatientRecord &record);
    void showModally(QDialog *window);
    ThresholdSnapshot thresholdSnapshot() const;

    SoundOutput &m_sound;
    ToneCatalogue m_catalogue;
    CalibrationTables m_tables;
    AudiogramCurves curves();
    std::unique_ptr<AutomaticThresholdTest> m_test;

    bool m_dataChanged = false;
    bool m_closing = false;
    bool m_focusSet = false;

    QDialog *m_form2 = nullptr, *m_form3 = nullptr, *m_form4 = nullptr, *m_form6 = nullptr, *m_form7 = nullptr;

    AskFunction m_ask;
    TellFunction m_tell;
    FileFunction m_chooseSaveFile;
    FileFunction m_chooseOpenFile;
};
