#pragma once

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTextEdit;
class QString;
class QWidget;
struct PatientRecord;

// The main window's controls and menus, each with its layout name as its object name, and the
// layout itself: places, captions, the stacking of labels beneath windowed controls and the
// keyboard order. The window binds them to its handlers; tests find them by object name.
class MainWindowControls
{
protected:
    // The controls in their places, labels beneath; the chart covers the curve boxes.
    void buildControls(QMainWindow &window);
    // The menu bar with its shortcuts, which act wherever the focus is.
    void buildMenus(QMainWindow &window);
    void setKeyboardOrder();

    // The patient fields and the result labels, read from and shown in the controls; the
    // thresholds and the chart are the window's.
    PatientRecord recordFields() const;
    void showRecordFields(const PatientRecord &record);
    // A new record: empty fields and "X" for every result.
    void clearRecordFields();
    // A result wraps onto further lines within the room left of the chart.
    void showResult(QLabel *label, const QString &text);

    // The four steps of the automatic test, at the right edge.
    QLabel *m_chooseEarHint, *m_startHint, *m_respondHint, *m_chartHint;
    QGroupBox *m_automaticTestBox;
    QLabel *m_levelLabel; // the level being presented
    QRadioButton *m_rightEarButton, *m_leftEarButton, *m_bothEarsButton;
    QPushButton *m_stopButton; // "Konec testu"
    QPushButton *m_exitButton; // "Konec"
    QGroupBox *m_resultsBox;
    QLabel *m_sisiResultLabel, *m_luResultLabel, *m_fowlerResultLabel;
    QCheckBox *m_rightCurveBox, *m_leftCurveBox;
    // "Ulož" and "Tisk" under the chart: reached only with the keyboard, bound to nothing.
    QPushButton *m_saveButton, *m_printButton;
    QWidget *m_chart;
    QLabel *m_sisiCaption, *m_fowlerCaption, *m_luCaption;
    QGroupBox *m_patientBox;
    QLabel *m_diagnosisCaption;
    QLineEdit *m_nameEdit, *m_birthNumberEdit;
    QLabel *m_nameCaption, *m_birthNumberCaption;
    QPushButton *m_testButton, *m_heardButton, *m_chartButton; // "Test", "Slyším", "Graf"
    QProgressBar *m_progressBar;
    // A one-pixel button: clicking it marks the record changed.
    QPushButton *m_changeButton;
    QTextEdit *m_diagnosisEdit;

    QMenu *m_patientMenu, *m_testsMenu;
    QAction *m_newAction, *m_saveAction, *m_openAction, *m_exitAction, *m_calibrationAction, *m_manualAction,
        *m_sisiAction, *m_fowlerAction, *m_luAction, *m_printAction;
};
