#include "app/MainWindow.h"

#include "app/MainWindowDialogs.h"
#include "app/ResponseKeyFilter.h"

#include "audiogram/ChartAudiogram.h"
#include "examinations/OutputChainGate.h"
#include "examinations/ToneDialog.h"
#include "patient/PatientRecord.h"
#include "report/PrintedReport.h"
#include "audio/SoundOutput.h"
#include "audio/ToneOutputCheck.h"
#include "base/AnswerKey.h"
#include "base/WindowFont.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QTimer>

MainWindow::MainWindow(SoundOutput &sound, Clock &clock, ToneCatalogue catalogue, QString tableDirectory, QWidget *parent)
    : QMainWindow(parent), m_sound(sound), m_catalogue(std::move(catalogue))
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
    m_test = std::make_unique<ThresholdProcedure>(m_sound, clock, m_tables, m_catalogue,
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
        switch (m_ask(title, text)) {
        case QMessageBox::Yes:
            return PatientCommands::Answer::Yes;
        case QMessageBox::No:
            return PatientCommands::Answer::No;
        default:
            return PatientCommands::Answer::Cancel;
        }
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
    m_test.reset();
}

void MainWindow::setSecondaryWindows(QDialog *form2, QDialog *form3, QDialog *form4, QDialog *form6, QDialog *form7)
{
    m_form2 = form2;
    m_form3 = form3;
    m_form4 = form4;
    m_form6 = form6;
    m_form7 = form7;
}

void MainWindow::connectControls()
{
    connect(TlacitkoTest, &QPushButton::clicked, this, &MainWindow::TlacitkoTestClick);
    connect(Button4, &QPushButton::clicked, this, &MainWindow::Button4Click);
    connect(Button1, &QPushButton::clicked, this, &MainWindow::Button1Click);
    connect(RadioButtonPraveUcho, &QRadioButton::clicked, this, &MainWindow::RadioButtonPraveUchoClick);
    connect(RadioButtonLeveUcho1, &QRadioButton::clicked, this, &MainWindow::RadioButtonLeveUcho1Click);
    connect(RadioButtonObeUsi, &QRadioButton::clicked, this, &MainWindow::RadioButtonObeUsiClick);
    connect(Button7, &QPushButton::clicked, this, &MainWindow::Button7Click);
    connect(TlacitkoGraf, &QPushButton::clicked, this, &MainWindow::TlacitkoGrafClick);
    connect(CheckBox1, &QCheckBox::toggled, this, &MainWindow::CheckBox1Click);
    connect(CheckBox2, &QCheckBox::toggled, this, &MainWindow::CheckBox2Click);
    connect(Edit1, &QLineEdit::textChanged, this, &MainWindow::Button2Click);
    connect(Edit2, &QLineEdit::textChanged, this, &MainWindow::Button2Click);
    connect(Button2, &QPushButton::clicked, this, &MainWindow::Button2Click);
    connect(RichEdit1, &QTextEdit::textChanged, this, &MainWindow::diagnosisEdited);

    auto *keys = new ResponseKeyFilter([this] { testclick(); }, [this] { return !m_test->isReady(); }, this);
    keys->watch(TlacitkoTest, false);
    keys->watch(Button4, true);
    Button7->installEventFilter(this);
    connect(Novy, &QAction::triggered, this, &MainWindow::NovyClick);
    connect(Uloz, &QAction::triggered, this, [this] { UlozClick(); });
    connect(Nati1, &QAction::triggered, this, &MainWindow::Nati1Click);
    connect(Exit1, &QAction::triggered, this, &MainWindow::Button7Click);
    connect(Kalibrace1, &QAction::triggered, this, &MainWindow::Kalibrace1Click);
    connect(Manualnvyeten1, &QAction::triggered, this, &MainWindow::Manualnvyeten1Click);
    connect(SISITEST1, &QAction::triggered, this, &MainWindow::SISITEST1Click);
    connect(Fowlerovazkouka1, &QAction::triggered, this, &MainWindow::Fowlerovazkouka1Click);
    connect(LUzkouka1, &QAction::triggered, this, &MainWindow::LUzkouka1Click);
    connect(Tisk1, &QAction::triggered, this, &MainWindow::Tisk1Click);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_focusSet) {
        m_focusSet = true;
        TlacitkoTest->setFocus(Qt::OtherFocusReason);
    }
}

// --- The automatic test --------------------------------------------------------------------

void MainWindow::showCurrentLevel(int level)
{
    // Called on the worker thread: the label is only touched on the user-interface thread. A
    // label already destroyed drops the update.
    QMetaObject::invokeMethod(
        test,
        [label = test, level] {
            label->setText(QString::number(level));
            label->adjustSize();
            label->repaint();
        },
        Qt::QueuedConnection);
}

void MainWindow::TlacitkoTestClick()
{
    if (!m_test->isReady()) {
        testclick();
        return;
    }
    if (const QString notice = checkSoundBeforeStart(m_sound); !notice.isEmpty()) {
        m_tell(PatientCommands::warningTitle(), notice);
        return;
    }
    const UncalibratedEntries unset = m_test->uncalibratedEntries();
    if (!unset.isEmpty()) {
        m_tell(PatientCommands::warningTitle(), unset.startRefusal());
        return;
    }
    if (m_chainGate && !m_chainGate->allowsStart(this))
        return;
    m_commands->markChanged();
    ProgressBar1->setRange(0, m_test->progressMaximum());
    if (m_test->start() == ThresholdProcedure::StartResult::Failed)
        m_tell(PatientCommands::warningTitle(), QStringLiteral("Automatické vyšetření se nepodařilo spustit. Zkuste to prosím znovu."));
}

void MainWindow::endRunsForUntrustedOutput(const QString &reason)
{
    bool ended = false;
    if (!m_test->isReady()) {
        // As "Konec testu": silent at once, and the frequency under way stores nothing.
        m_test->requestStop();
        ended = true;
    }
    for (QDialog *window : {m_form2, m_form4, m_form6, m_form7}) {
        if (auto *toneWindow = qobject_cast<ToneDialog *>(window))
            ended = toneWindow->endRunForUntrustedOutput() || ended;
    }
    if (ended)
        m_tell(PatientCommands::warningTitle(), reason);
}

QString MainWindow::endOnOutputLoss()
{
    if (!m_test->endOnOutputLoss())
        return {};
    return QStringLiteral("Automatické vyšetření bylo zastaveno; práh frekvence, která se právě vyšetřovala, "
                          "se neuložil. Prahy dokončených frekvencí zůstávají.");
}

void MainWindow::Button4Click()
{
    testclick();
}

void MainWindow::testclick()
{
    ProgressBar1->setValue(m_test->respond());
}

void MainWindow::Button1Click()
{
    m_test->requestStop();
}

void MainWindow::RadioButtonPraveUchoClick()
{
    tellRunEnded(m_test->chooseRightEar());
}

void MainWindow::RadioButtonLeveUcho1Click()
{
    tellRunEnded(m_test->chooseLeftEar());
}

void MainWindow::RadioButtonObeUsiClick()
{
    tellRunEnded(m_test->chooseBothEars());
}

void MainWindow::tellRunEnded(const UncalibratedEntries &unset)
{
    if (!unset.isEmpty())
        m_tell(PatientCommands::warningTitle(), unset.runEndNotice());
}

void MainWindow::endRunBeforeDialog()
{
    // The patient cannot answer through a dialog, so a run going on behind it would climb on
    // unanswered and store 95 dB: it ends now, as "Konec testu" ends it, whatever the examiner
    // answers afterwards.
    if (!m_test->isReady())
        m_test->requestStop();
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    // A key reaching the window itself (no control took it) is the patient's response.
    if (isAnswerKey(*event) && (!focusWidget() || focusWidget() == this)) {
        testclick();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Button7 && event->type() == QEvent::FocusOut) {
        // Only the keyboard focus moving on to another control of this window is leaving
        // "Konec"; a message box or another window taking the activation is not, or the
        // question would ask itself again while it is shown.
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        QWidget *next = QApplication::focusWidget();
        const bool movedWithinWindow = next && next != Button7 && isAncestorOf(next);
        if (movedWithinWindow && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
                                  || reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason))
            QTimer::singleShot(0, this, &MainWindow::Button7Click);
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- Leaving the program -------------------------------------------------------------------

void MainWindow::Button2Click()
{
    m_commands->markChanged();
}

void MainWindow::diagnosisEdited()
{
    // Only a real change of the text: the editor also reports formatting and empty clears.
    const QString text = RichEdit1->toPlainText();
    if (text != m_diagnosisSeen) {
        m_diagnosisSeen = text;
        m_commands->markChanged();
    }
}

bool MainWindow::confirmExit()
{
    // A run still going ends now, as "Konec testu" ends it, whatever the answer: after "Zrušit"
    // it would otherwise climb on without a tone and store 95 dB.
    if (!m_test->isReady())
        m_test->requestStop();
    m_sound.stop();
    m_sound.setVolume(kVolumeFull);
    return m_commands->mayExit();
}

void MainWindow::Button7Click()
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
    return static_cast<::ChartAudiogram *>(ChartAudiogram)->model();
}

AudiogramCurves MainWindow::curves()
{
    return AudiogramCurves(chartModel());
}

ThresholdSnapshot MainWindow::thresholdSnapshot() const
{
    return m_test->thresholds();
}

void MainWindow::TlacitkoGrafClick()
{
    curves().drawAudiogram(thresholdSnapshot());
}

void MainWindow::CheckBox1Click()
{
    curves().checkBox1Changed(CheckBox1->isChecked(), thresholdSnapshot());
}

void MainWindow::CheckBox2Click()
{
    curves().checkBox2Changed(CheckBox2->isChecked(), thresholdSnapshot());
}

// --- The patient record --------------------------------------------------------------------

PatientRecord MainWindow::currentRecord() const
{
    PatientRecord record;
    const QString diagnosis = RichEdit1->toPlainText();
    if (!diagnosis.isEmpty())
        record.diagnosisLines = diagnosis.split(QLatin1Char('\n'));
    record.name = Edit1->text();
    record.birthNumber = Edit2->text();
    record.sisiResult = VysledekSisi->text();
    record.fowlerResult = VysledekFow->text();
    record.luResult = VysledekLu->text();
    record.thresholds = m_test->thresholds();
    record.hasRightEar = true;
    return record;
}

void MainWindow::showResult(QLabel *label, const QString &text)
{
    // The room left of the chart: a longer result wraps onto further lines instead of running
    // under the chart.
    const int width = ChartAudiogram->x() - label->x() - 4;
    label->setText(text);
    label->resize(width, label->heightForWidth(width));
    label->repaint();
}

void MainWindow::showResults(const QString &sisi, const QString &fowler, const QString &lu)
{
    showResult(VysledekSisi, sisi);
    showResult(VysledekFow, fowler);
    showResult(VysledekLu, lu);
}

void MainWindow::showSisiResult(const QString &text)
{
    showResult(VysledekSisi, text);
    m_commands->markChanged();
}

void MainWindow::showLuResult(const QString &text)
{
    showResult(VysledekLu, text);
    m_commands->markChanged();
}

void MainWindow::clearRecord()
{
    // A run still going belongs to the previous patient: it ends and stores nothing more; the
    // next run starts from the first left-ear frequency.
    m_test->detachFromRecord(ThresholdProcedure::RecordChange::New);
    m_test->setThresholds({});
    // The chart shows the previous patient's curves no more.
    chartModel().clearAll();
    Edit1->setText(QString());
    Edit2->setText(QString());
    RichEdit1->clear();
    const QString none = QStringLiteral("X");
    showResults(none, none, none);
    ProgressBar1->setValue(0);
    emit newPatientStarted();
}

void MainWindow::applyRecord(const PatientRecord &record)
{
    // The whole record is replaced, both ears included: nothing of the previous patient stays.
    m_test->detachFromRecord(ThresholdProcedure::RecordChange::Opened);
    m_test->setThresholds(record.thresholds);
    chartModel().clearAll();
    RichEdit1->setPlainText(record.diagnosisLines.join(QLatin1Char('\n')));
    Edit1->setText(record.name);
    Edit2->setText(record.birthNumber);
    showResults(record.sisiResult, record.fowlerResult, record.luResult);
    emit patientOpened();
}

void MainWindow::NovyClick()
{
    endRunBeforeDialog();
    m_commands->startNew();
}

bool MainWindow::UlozClick()
{
    endRunBeforeDialog();
    return m_commands->save();
}

void MainWindow::Nati1Click()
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
    if (!m_test->isReady())
        m_test->requestStop();
    window->exec();
}

void MainWindow::Kalibrace1Click()
{
    showModally(m_form3);
}

void MainWindow::Manualnvyeten1Click()
{
    showModally(m_form6);
}

void MainWindow::SISITEST1Click()
{
    showModally(m_form2);
}

void MainWindow::Fowlerovazkouka1Click()
{
    showModally(m_form4);
}

void MainWindow::LUzkouka1Click()
{
    showModally(m_form7);
}

void MainWindow::Tisk1Click()
{
    endRunBeforeDialog();
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (!m_choosePrinter(*m_printer))
        return;
    const PrintedReport report({Edit1->text(), Edit2->text(), VysledekSisi->text(), VysledekLu->text(),
                                RichEdit1->toPlainText()},
                               chartModel());
    QString error;
    if (!report.print(*m_printer, &error))
        m_tell(PatientCommands::warningTitle(), error);
}
