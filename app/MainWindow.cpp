#include "app/MainWindow.h"

#include "app/ExitFocusFilter.h"
#include "app/MainWindowDialogs.h"
#include "app/ResponseKeyFilter.h"

#include "audiogram/ChartAudiogram.h"
#include "patient/PatientRecord.h"
#include "sound/SoundOutput.h"
#include "base/AnswerKey.h"
#include "base/WindowFont.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

MainWindow::MainWindow(SoundOutput &sound, Clock &clock, ToneCatalogue catalogue, QString tableDirectory, QWidget *parent)
    : QMainWindow(parent), m_sound(sound), m_catalogue(std::move(catalogue)), m_startGate(sound)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tonvera"));
    setFont(windowFont());

    buildControls(*this);
    buildMenus(*this);
    setKeyboardOrder();
    connectControls();

    // The designed client area is 1043 x 781 below the menu bar.
    move(406, 146);
    resize(1043, 781 + menuBar()->sizeHint().height());

    m_tables.loadFromDirectory(tableDirectory);
    m_procedure = std::make_unique<ThresholdProcedure>(m_sound, clock, m_tables, m_catalogue,
                                                      static_cast<ThresholdView &>(*this));

    m_ask = [this](const QString &title, const QString &text) {
        return MainWindowDialogs::askYesNoCancel(this, title, text);
    };
    m_tell = [this](const QString &title, const QString &text) { MainWindowDialogs::tell(this, title, text); };
    m_chooseSaveFile = [this](const QString &filter) { return MainWindowDialogs::chooseSaveFile(this, filter); };
    m_chooseOpenFile = [this](const QString &filter) { return MainWindowDialogs::chooseOpenFile(this, filter); };
    m_choosePrinter = [this](QPrinter &printer) { return MainWindowDialogs::choosePrinter(this, printer); };

    PatientCommands::Seams seams;
    seams.ask = [this](const QString &title, const QString &text) {
        return MainWindowDialogs::patientAnswer(m_ask(title, text));
    };
    seams.tell = [this](const QString &title, const QString &text) { m_tell(title, text); };
    seams.chooseSaveFile = [this](const QString &filter) { return m_chooseSaveFile(filter); };
    seams.chooseOpenFile = [this](const QString &filter) { return m_chooseOpenFile(filter); };
    seams.currentRecord = [this] { return currentRecord(); };
    seams.clearRecord = [this] { clearRecord(); };
    seams.showRecord = [this](const PatientRecord &record) { applyRecord(record); };
    m_commands = std::make_unique<PatientCommands>(std::move(seams));
}

MainWindow::~MainWindow()
{
    // The worker may still be reporting to this window: end it before anything is torn down.
    m_procedure.reset();
}

void MainWindow::setSecondaryWindows(QDialog *sisiWindow, QDialog *calibrationWindow, QDialog *fowlerWindow,
                                     QDialog *manualWindow, QDialog *luWindow)
{
    m_sisiWindow = sisiWindow;
    m_calibrationWindow = calibrationWindow;
    m_fowlerWindow = fowlerWindow;
    m_manualWindow = manualWindow;
    m_luWindow = luWindow;
}

void MainWindow::addPatientMenuEntry(QAction *action)
{
    m_patientMenu->insertAction(m_exitAction, action);
}

void MainWindow::connectControls()
{
    connect(m_testButton, &QPushButton::clicked, this, &MainWindow::startTest);
    connect(m_heardButton, &QPushButton::clicked, this, &MainWindow::heard);
    connect(m_stopButton, &QPushButton::clicked, this, &MainWindow::stopTest);
    connect(m_rightEarButton, &QRadioButton::clicked, this, &MainWindow::chooseRightEar);
    connect(m_leftEarButton, &QRadioButton::clicked, this, &MainWindow::chooseLeftEar);
    connect(m_bothEarsButton, &QRadioButton::clicked, this, &MainWindow::chooseBothEars);
    connect(m_exitButton, &QPushButton::clicked, this, &MainWindow::leave);
    connect(m_chartButton, &QPushButton::clicked, this, &MainWindow::drawAudiogram);
    connect(m_rightCurveBox, &QCheckBox::toggled, this, &MainWindow::applyRightCurveBox);
    connect(m_leftCurveBox, &QCheckBox::toggled, this, &MainWindow::applyLeftCurveBox);
    connect(m_nameEdit, &QLineEdit::textChanged, this, &MainWindow::markChanged);
    connect(m_birthNumberEdit, &QLineEdit::textChanged, this, &MainWindow::markChanged);
    connect(m_changeButton, &QPushButton::clicked, this, &MainWindow::markChanged);
    connect(m_diagnosisEdit, &QTextEdit::textChanged, this, &MainWindow::diagnosisEdited);

    auto *keys = new ResponseKeyFilter([this] { respond(); }, [this] { return !m_procedure->isReady(); }, this);
    keys->watch(m_testButton, false);
    keys->watch(m_heardButton, true);
    new ExitFocusFilter(m_exitButton, [this] { leave(); });
    connect(m_newAction, &QAction::triggered, this, &MainWindow::newPatient);
    connect(m_saveAction, &QAction::triggered, this, [this] { save(); });
    connect(m_openAction, &QAction::triggered, this, &MainWindow::open);
    connect(m_exitAction, &QAction::triggered, this, &MainWindow::leave);
    // "Kalibrace" and the "Testy" menu: each shows its window modally.
    for (auto [action, window] : {std::pair{m_calibrationAction, &MainWindow::m_calibrationWindow},
                                  {m_manualAction, &MainWindow::m_manualWindow}, {m_sisiAction, &MainWindow::m_sisiWindow},
                                  {m_fowlerAction, &MainWindow::m_fowlerWindow}, {m_luAction, &MainWindow::m_luWindow}})
        connect(action, &QAction::triggered, this, [this, window = window] { showModally(this->*window); });
    connect(m_printAction, &QAction::triggered, this, &MainWindow::print);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_focusSet) {
        m_focusSet = true;
        m_testButton->setFocus(Qt::OtherFocusReason);
    }
}

// --- The automatic test --------------------------------------------------------------------

void MainWindow::showCurrentLevel(int level)
{
    // Called on the worker thread: the label is only touched on the user-interface thread. A
    // label already destroyed drops the update.
    QMetaObject::invokeMethod(
        m_levelLabel,
        [label = m_levelLabel, level] {
            label->setText(QString::number(level));
            label->adjustSize();
            label->repaint();
        },
        Qt::QueuedConnection);
}

void MainWindow::thresholdStored(int index)
{
    // On the worker thread, under the procedure's lock. The newer measurement takes the place of
    // a manual point of its ear and frequency, but only in the record it was measured for.
    QMetaObject::invokeMethod(
        this,
        [this, index, record = m_recordNumber.load()] {
            if (record == m_recordNumber.load())
                chartModel().automaticThresholdStored(index);
        },
        Qt::QueuedConnection);
}

void MainWindow::startTest()
{
    if (!m_procedure->isReady()) {
        respond();
        return;
    }
    const StartGate::Run run{QStringLiteral("Automatické vyšetření"), [this] { return m_procedure->uncalibratedEntries(); }};
    if (const StartGate::Answer answer = m_startGate.ask(this, run); !answer.allowed()) {
        if (!answer.notice.isEmpty())
            warn(answer.notice);
        return;
    }
    m_commands->markChanged();
    m_progressBar->setRange(0, m_procedure->progressMaximum());
    if (m_procedure->start() == ThresholdProcedure::StartResult::Failed)
        m_tell(PatientCommands::warningTitle(), QStringLiteral("Automatické vyšetření se nepodařilo spustit. Zkuste to prosím znovu."));
}

bool MainWindow::endRunForUntrustedOutput()
{
    if (m_procedure->isReady())
        return false;
    // As "Konec testu": silent at once, and the frequency under way stores nothing.
    m_procedure->requestStop();
    return true;
}

void MainWindow::warn(const QString &text)
{
    m_tell(PatientCommands::warningTitle(), text);
}

QString MainWindow::endOnOutputLoss()
{
    if (!m_procedure->endOnOutputLoss())
        return {};
    return QStringLiteral("Automatické vyšetření bylo zastaveno; práh slyšení na frekvenci, která se právě "
                          "vyšetřovala, se neuložil. Prahy slyšení dokončených frekvencí zůstávají.");
}

void MainWindow::heard()
{
    respond();
}

void MainWindow::respond()
{
    m_progressBar->setValue(m_procedure->respond());
}

void MainWindow::stopTest()
{
    m_procedure->requestStop();
}

void MainWindow::chooseRightEar()
{
    earChosen(m_procedure->chooseRightEar());
}

void MainWindow::chooseLeftEar()
{
    earChosen(m_procedure->chooseLeftEar());
}

void MainWindow::chooseBothEars()
{
    earChosen(m_procedure->chooseBothEars());
}

void MainWindow::earChosen(const UncalibratedEntries &unset)
{
    if (!unset.isEmpty()) {
        m_tell(PatientCommands::warningTitle(),
               unset.runEndNotice(QStringLiteral("Automatické vyšetření bylo ukončeno")));
        return;
    }
    // A run going on with the new ears moves the bar over their range.
    if (!m_procedure->isReady())
        m_progressBar->setRange(0, m_procedure->progressMaximum());
}

void MainWindow::holdStartsUntilStartUpChecks()
{
    m_startGate.holdStarts(startsHeldNotice());
}

void MainWindow::startUpChecksDone()
{
    m_startGate.releaseStarts();
}

QString MainWindow::startsHeldNotice()
{
    return QStringLiteral("Automatické vyšetření zatím nelze spustit: program ještě kontroluje zvukový výstup "
                          "a kalibraci. Zkuste to prosím za okamžik.");
}

void MainWindow::endRunBeforeDialog()
{
    // The patient cannot answer through a dialog, so a run going on behind it would climb on
    // unanswered and store 95 dB: it ends now, as "Konec testu" ends it, whatever the examiner
    // answers afterwards.
    if (!m_procedure->isReady())
        m_procedure->requestStop();
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    // A key reaching the window itself (no control took it) is the patient's response.
    if (isAnswerKey(*event) && (!focusWidget() || focusWidget() == this)) {
        respond();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// --- Leaving the program -------------------------------------------------------------------

void MainWindow::markChanged()
{
    m_commands->markChanged();
}

void MainWindow::diagnosisEdited()
{
    // Only a real change of the text: the editor also reports formatting and empty clears.
    const QString text = m_diagnosisEdit->toPlainText();
    if (text != m_diagnosisSeen) {
        m_diagnosisSeen = text;
        m_commands->markChanged();
    }
}

bool MainWindow::confirmExit()
{
    // A run still going ends now, as "Konec testu" ends it, whatever the answer: after "Zrušit"
    // it would otherwise climb on without a tone and store 95 dB.
    if (!m_procedure->isReady())
        m_procedure->requestStop();
    m_sound.stop();
    m_sound.setVolume(kVolumeFull);
    return m_commands->mayExit();
}

void MainWindow::leave()
{
    if (m_closing)
        return;
    if (confirmExit()) {
        m_closing = true;
        close();
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closing through the frame runs the same exit flow as "Konec": unsaved data is never
    // discarded without the question.
    if (m_closing || confirmExit()) {
        m_closing = true;
        event->accept();
    } else {
        event->ignore();
    }
}

// --- The audiogram -------------------------------------------------------------------------

AudiogramChartModel &MainWindow::chartModel()
{
    return static_cast<::ChartAudiogram *>(m_chart)->model();
}

AudiogramCurves MainWindow::curves()
{
    return AudiogramCurves(chartModel());
}

ThresholdSnapshot MainWindow::thresholdSnapshot() const
{
    return m_procedure->thresholds();
}

void MainWindow::drawAudiogram()
{
    curves().drawAudiogram(thresholdSnapshot());
}

void MainWindow::applyRightCurveBox()
{
    curves().rightCurveBoxChanged(m_rightCurveBox->isChecked(), thresholdSnapshot());
}

void MainWindow::applyLeftCurveBox()
{
    curves().leftCurveBoxChanged(m_leftCurveBox->isChecked(), thresholdSnapshot());
}

// --- The patient record --------------------------------------------------------------------

PatientRecord MainWindow::currentRecord() const
{
    PatientRecord record = recordFields();
    record.thresholds = m_procedure->thresholds();
    record.hasRightEar = true;
    return record;
}

void MainWindow::showSisiResult(const QString &text)
{
    showResult(m_sisiResultLabel, text);
    m_commands->markChanged();
}

void MainWindow::showLuResult(const QString &text)
{
    showResult(m_luResultLabel, text);
    m_commands->markChanged();
}

void MainWindow::clearRecord()
{
    // A run still going belongs to the previous patient: it ends and stores nothing more. The
    // next run tests the ears shown.
    m_procedure->detachFromRecord();
    ++m_recordNumber;
    m_procedure->setThresholds({});
    // The chart shows the previous patient's curves no more.
    chartModel().clearAll();
    clearRecordFields();
    m_progressBar->setValue(0);
    emit newPatientStarted();
}

void MainWindow::applyRecord(const PatientRecord &record)
{
    // The whole record is replaced, both ears included: nothing of the previous patient stays.
    m_procedure->detachFromRecord();
    ++m_recordNumber;
    m_procedure->setThresholds(record.thresholds);
    chartModel().clearAll();
    showRecordFields(record);
    emit patientOpened();
}

void MainWindow::newPatient()
{
    endRunBeforeDialog();
    m_commands->startNew();
}

bool MainWindow::save()
{
    endRunBeforeDialog();
    return m_commands->save();
}

void MainWindow::open()
{
    endRunBeforeDialog();
    m_commands->open();
}

// --- The other windows ---------------------------------------------------------------------

void MainWindow::showModally(QDialog *window)
{
    if (!window)
        return;
    // One procedure drives the earphones at a time: a running automatic test ends first, as
    // "Konec testu" ends it, or it would store thresholds measured with the other window's tones.
    if (!m_procedure->isReady())
        m_procedure->requestStop();
    window->exec();
}
