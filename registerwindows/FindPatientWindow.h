#pragma once

#include <QDialog>

class PatientRegister;
struct ExaminationSummary;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// "Najít pacienta": finds patients in the register as the examiner types (surname or name
// without caring for diacritics or case, the birth number with or without the slash, the day of
// an examination) and lists each one's examinations: date, station, and per ear the average of
// 500, 1000, 2000 and 4000 Hz with its grade. "Otevřít" opens the chosen examination in the main
// window; "Porovnat" shows it as the earlier examination over the current record.
class FindPatientWindow final : public QDialog
{
    Q_OBJECT
public:
    // The search runs this long after the last key, so that a name typed quickly asks once.
    static constexpr int kSearchDelayMs = 250;

    explicit FindPatientWindow(PatientRegister &patientRegister, QWidget *parent = nullptr);

    // "Porovnat" is offered only where the audiogram can show an earlier examination.
    void setCompareAvailable(bool available);
    // Searches now for what the field holds (the delay skipped).
    void searchNow();
    // The examination chosen in the list; 0 when a patient row or nothing is chosen.
    qint64 chosenExamination() const;

    // One line of an ear as the list shows it: "25 dB HL, mírná"; "neměřeno" when a frequency
    // of the four is missing.
    static QString earText(const ExaminationSummary &examination, bool rightEar);

signals:
    void openRequested(qint64 examinationId);
    void compareRequested(qint64 examinationId);

private:
    void chosenChanged();
    void openChosen();    // "Otevřít"
    void compareChosen(); // "Porovnat"

    PatientRegister &m_register;
    QLineEdit *m_searchEdit;
    QTreeWidget *m_results;
    QLabel *m_status;
    QPushButton *m_openButton, *m_compareButton, *m_closeButton;
    QTimer *m_searchTimer;
};
