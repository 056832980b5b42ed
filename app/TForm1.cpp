#include "app/TForm1.h"

#include "audiogram/ChartAudiogram.h"
#include "patient/PatientFile.h"
#include "patient/PatientRecord.h"
#include "audio/SoundOutput.h"
#include "base/WindowFont.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QTimer>

namespace {
const QString kWarningTitle = QStringLiteral("Varování");
const QString kSaveQuestion = QStringLiteral("Chcete uložit stávající data?");

template <typename T> T *makeControl(QWidget *parent, const char *name, int x, int y, int w, int h)
{
    auto *control = new T(parent);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(x, y, w, h);
    return control;
}

QLabel *makeLabel(QWidget *parent, const char *name, int x, int y, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->move(x, y);
    label->adjustSize();
    return label;
}

QPushButton *makeButton(QWidget *parent, const char *name, int x, int y, int w, int h, const QString &text)
{
    auto *button = makeControl<QPushButton>(parent, name, x, y, w, h);
    button->setText(text);
    button->setAutoDefault(false);
    return button;
}
} // namespace

TForm1::TForm1(SoundOutput &sound, Clock &clock, ToneCatalogue catalogue, QString tableDirectory, QWidget *parent)
    : QMainWindow(parent), m_sound(sound), m_catalogue(std::move(catalogue))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tonvera"));
    setFont(windowFont());

    buildControls();
    buildMenus();
    setKeyboardOrder();

    // The designed client area is 1043 x 781 below the menu bar.
    move(406, 146);
    resize(1043, 781 + menuBar()->sizeHint().height());

    m_tables.loadFromDirectory(tableDirectory);
    m_test = std::make_unique<AutomaticThresholdTest>(m_sound, clock, m_tables, m_catalogue,
                                                      static_cast<AutomaticTestView &>(*this));

    m_ask = [this](const QString &title, const QString &text) {
        QMessageBox box(QMessageBox::NoIcon, title, text,
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
        return static_cast<QMessageBox::StandardButton>(box.exec());
    };
    m_tell = [this](const QString &title, const QString &text) { QMessageBox::warning(this, title, text); };
    m_chooseSaveFile = [this](const QString &filter) {
        return QFileDialog::getSaveFileName(this, QString(), QString(), filter, nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };
    m_chooseOpenFile = [this](const QString &filter) {
        return QFileDialog::getOpenFileName(this, QString(), QString(), filter);
    };
    setAccessibleNames();
}

TForm1::~TForm1()
{
    // The worker may still be reporting to this window: end it before anything is torn down.
    m_test.reset();
}

void TForm1::setSecondaryWindows(QDialog *form2, QDialog *form3, QDialog *form4, QDialog *form6, QDialog *form7)
{
    m_form2 = form2;
    m_form3 = form3;
    m_form4 = form4;
    m_form6 = form6;
    m_form7 = form7;
}

void TForm1::buildControls()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);

    // The window's own labels first: they lie beneath every windowed control.
    Label1 = makeLabel(client, "Label1", 1088, 24, QStringLiteral("1. Vyberte ucho, které se má vyšetřit"));
    Label2 = makeLabel(client, "Label2", 1088, 40, QStringLiteral("2. Kliknutim na tlačítko \"Test\" spustíte vyšetření"));
    Label3 = makeLabel(client, "Label3", 1088, 56,
                       QStringLiteral("3. Jakmile pacient zaslechne tón stikne tlačítko \"Slyším\" nebo mezerník"));
    Label4 = makeLabel(client, "Label4", 1088, 72,
                       QStringLiteral("4.Na konci vyšetření tlačítkem \"graf\" zobrazíte audiogram"));

    GroupBox3 = makeControl<QGroupBox>(client, "GroupBox3", 0, 16, 329, 273);
    GroupBox3->setTitle(QStringLiteral("Automatické vyšetření"));
    test = makeLabel(GroupBox3, "test", 32, 192, QString());
    test->setMinimumWidth(40);
    RadioButtonPraveUcho = makeControl<QRadioButton>(GroupBox3, "RadioButtonPraveUcho", 16, 40, 113, 17);
    RadioButtonPraveUcho->setText(QStringLiteral("Pravé ucho"));
    RadioButtonLeveUcho1 = makeControl<QRadioButton>(GroupBox3, "RadioButtonLeveUcho1", 16, 56, 113, 17);
    RadioButtonLeveUcho1->setText(QStringLiteral("Levé ucho"));
    RadioButtonObeUsi = makeControl<QRadioButton>(GroupBox3, "RadioButtonObeUsi", 16, 72, 113, 17);
    RadioButtonObeUsi->setText(QStringLiteral("Obě uši"));
    Button1 = makeButton(GroupBox3, "Button1", 16, 168, 169, 25, QStringLiteral("Konec testu"));

    Button7 = makeButton(client, "Button7", 952, 752, 76, 24, QStringLiteral("Konec"));

    GroupBox4 = makeControl<QGroupBox>(client, "GroupBox4", 8, 328, 1025, 417);
    GroupBox4->setTitle(QStringLiteral("Výsledky"));
    VysledekSisi = makeLabel(GroupBox4, "VysledekSisi", 8, 40, QStringLiteral("X"));
    VysledekLu = makeLabel(GroupBox4, "VysledekLu", 8, 144, QStringLiteral("X"));
    VysledekFow = makeLabel(GroupBox4, "VysledekFow", 8, 96, QStringLiteral("X"));
    for (QLabel *result : {VysledekSisi, VysledekLu, VysledekFow})
        result->setMinimumWidth(140);
    StaticText1 = makeLabel(GroupBox4, "StaticText1", 8, 24, QStringLiteral("SISI Test:"));
    StaticText2 = makeLabel(GroupBox4, "StaticText2", 8, 80, QStringLiteral("Fowlerova zkouška:"));
    StaticText3 = makeLabel(GroupBox4, "StaticText3", 8, 128, QStringLiteral("LU zkouška:"));
    // The curve boxes and the two buttons lie under the chart, reached only with the keyboard.
    CheckBox1 = makeControl<QCheckBox>(GroupBox4, "CheckBox1", 528, 24, 89, 17);
    CheckBox1->setText(QStringLiteral("Křivka vpravo"));
    CheckBox2 = makeControl<QCheckBox>(GroupBox4, "CheckBox2", 528, 56, 89, 9);
    CheckBox2->setText(QStringLiteral("Křivka vlevo"));
    Button9 = makeButton(GroupBox4, "Button9", 536, 240, 89, 25, QStringLiteral("Ulož"));
    Button10 = makeButton(GroupBox4, "Button10", 536, 352, 89, 25, QStringLiteral("Tisk"));
    auto *chart = new ::ChartAudiogram(GroupBox4);
    chart->setObjectName(QStringLiteral("ChartAudiogram"));
    chart->setGeometry(152, 8, 761, 401);
    ChartAudiogram = chart;

    GroupBox2 = makeControl<QGroupBox>(client, "GroupBox2", 336, 16, 657, 273);
    GroupBox2->setTitle(QStringLiteral("Pacient"));
    StaticText7 = makeLabel(GroupBox2, "StaticText7", 8, 88, QStringLiteral("Diagnóza"));

    StaticText5 = makeLabel(client, "StaticText5", 344, 40, QStringLiteral("Příjmení, Jméno"));
    StaticText6 = makeLabel(client, "StaticText6", 496, 40, QStringLiteral("Rodné číslo"));
    Edit1 = makeControl<QLineEdit>(client, "Edit1", 360, 64, 120, 21);
    Edit2 = makeControl<QLineEdit>(client, "Edit2", 512, 64, 120, 21);
    TlacitkoTest = makeButton(client, "TlacitkoTest", 16, 112, 169, 24, QStringLiteral("Test"));
    Button4 = makeButton(client, "Button4", 16, 144, 169, 25, QStringLiteral("Slyším"));
    TlacitkoGraf = makeButton(client, "TlacitkoGraf", 928, 352, 89, 25, QStringLiteral("Graf"));
    ProgressBar1 = makeControl<QProgressBar>(client, "ProgressBar1", 0, 296, 1033, 25);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    Button2 = makeButton(client, "Button2", 1016, 80, 1, 1, QStringLiteral("Button2"));
    RichEdit1 = makeControl<QTextEdit>(client, "RichEdit1", 360, 120, 625, 161);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setLineWrapMode(QTextEdit::NoWrap);

    // Labels stay beneath the windowed controls of their parent.
    for (QLabel *label : client->findChildren<QLabel *>())
        label->lower();

    connect(TlacitkoTest, &QPushButton::clicked, this, &TForm1::TlacitkoTestClick);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(RadioButtonPraveUcho, &QRadioButton::clicked, this, &TForm1::RadioButtonPraveUchoClick);
    connect(RadioButtonLeveUcho1, &QRadioButton::clicked, this, &TForm1::RadioButtonLeveUcho1Click);
    connect(RadioButtonObeUsi, &QRadioButton::clicked, this, &TForm1::RadioButtonObeUsiClick);
    connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    connect(TlacitkoGraf, &QPushButton::clicked, this, &TForm1::TlacitkoGrafClick);
    connect(CheckBox1, &QCheckBox::toggled, this, &TForm1::CheckBox1Click);
    connect(CheckBox2, &QCheckBox::toggled, this, &TForm1::CheckBox2Click);
    connect(Edit1, &QLineEdit::textChanged, this, &TForm1::Button2Click);
    connect(Edit2, &QLineEdit::textChanged, this, &TForm1::Button2Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);

    TlacitkoTest->installEventFilter(this);
    Button4->installEventFilter(this);
    Button7->installEventFilter(this);
}

void TForm1::buildMenus()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    auto makeAction = [this](QWidget *container, const char *name, const QString &caption,
                             const QKeySequence &shortcut, void (TForm1::*handler)()) {
        QAction *action = container->addAction(caption);
        action->setObjectName(QLatin1String(name));
        if (!shortcut.isEmpty())
            action->setShortcut(shortcut);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };

    Pacient1 = bar->addMenu(QStringLiteral("Pacient"));
    Pacient1->setObjectName(QStringLiteral("Pacient1"));
    Novy = makeAction(Pacient1, "Novy", QStringLiteral("Nový"), QKeySequence(Qt::CTRL | Qt::Key_N),
                     &TForm1::NovyClick);
    Uloz = Pacient1->addAction(QStringLiteral("Ulož"));
    Uloz->setObjectName(QStringLiteral("Uloz"));
    Uloz->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(Uloz, &QAction::triggered, this, [this] { UlozClick(); });
    Nati1 = makeAction(Pacient1, "Nati1", QStringLiteral("Otevřít"), QKeySequence(Qt::CTRL | Qt::Key_O),
                      &TForm1::Nati1Click);
    Exit1 = makeAction(Pacient1, "Exit1", QStringLiteral("Exit"), QKeySequence(Qt::CTRL | Qt::Key_X),
                      &TForm1::Button7Click);
    Kalibrace1 = makeAction(bar, "Kalibrace1", QStringLiteral("Kalibrace"), QKeySequence(),
                           &TForm1::Kalibrace1Click);
    Testy1 = bar->addMenu(QStringLiteral("Testy"));
    Testy1->setObjectName(QStringLiteral("Testy1"));
    Manualnvyeten1 = makeAction(Testy1, "Manualnvyeten1", QStringLiteral("Manualní vyšetření"),
                               QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_M), &TForm1::Manualnvyeten1Click);
    SISITEST1 = makeAction(Testy1, "SISITEST1", QStringLiteral("SISI TEST"),
                          QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S), &TForm1::SISITEST1Click);
    Fowlerovazkouka1 = makeAction(Testy1, "Fowlerovazkouka1", QStringLiteral("Fowlerova zkouška"),
                                 QKeySequence(), &TForm1::Fowlerovazkouka1Click);
    LUzkouka1 = makeAction(Testy1, "LUzkouka1", QStringLiteral("LU zkouška"), QKeySequence(),
                          &TForm1::LUzkouka1Click);
    Tisk1 = makeAction(bar, "Tisk1", QStringLiteral("Tisk"), QKeySequence(), &TForm1::Tisk1Click);

    // The shortcuts act wherever the focus is in the window, menus closed.
    for (QAction *action : {Novy, Uloz, Nati1, Exit1, Manualnvyeten1, SISITEST1})
        QWidget::addAction(action);
}

void TForm1::setKeyboardOrder()
{
    // Direct children of the window in their keyboard order, with the group boxes' own
    // controls in place of each box.
    const QList<QWidget *> order{TlacitkoTest, Button4, TlacitkoGraf, Button7, Edit1, Edit2,
                                 RadioButtonPraveUcho, RadioButtonLeveUcho1, RadioButtonObeUsi, Button1,
                                 CheckBox1, CheckBox2, Button9, Button10, Button2, RichEdit1};
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
    ChartAudiogram->setFocusPolicy(Qt::NoFocus);
    ProgressBar1->setFocusPolicy(Qt::NoFocus);
}

void TForm1::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_focusSet) {
        m_focusSet = true;
        TlacitkoTest->setFocus(Qt::OtherFocusReason);
    }
}

// --- The automatic test --------------------------------------------------------------------

void TForm1::showCurrentLevel(int level)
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

void TForm1::TlacitkoTestClick()
{
    if (!m_test->isReady()) {
        testclick();
        return;
    }
    m_dataChanged = true;
    ProgressBar1->setRange(0, m_test->progressMaximum());
    if (m_test->start() == AutomaticThresholdTest::StartResult::Failed)
        m_tell(kWarningTitle, QStringLiteral("Automatické vyšetření se nepodařilo spustit. Zkuste to prosím znovu."));
}

void TForm1::Button4Click()
{
    testclick();
}

void TForm1::testclick()
{
    ProgressBar1->setValue(m_test->respond());
}

void TForm1::Button1Click()
{
    m_test->requestStop();
}

void TForm1::RadioButtonPraveUchoClick()
{
    m_test->chooseRightEar();
}

void TForm1::RadioButtonLeveUcho1Click()
{
    m_test->chooseLeftEar();
}

void TForm1::RadioButtonObeUsiClick()
{
    m_test->chooseBothEars();
}

void TForm1::keyPressEvent(QKeyEvent *event)
{
    // A key reaching the window itself (no control took it) is the patient's response.
    if (!event->text().isEmpty() && (!focusWidget() || focusWidget() == this)) {
        testclick();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == TlacitkoTest || watched == Button4) && event->type() == QEvent::KeyPress) {
        // Any key that gives a character counts; the key still goes on to the button.
        if (!static_cast<QKeyEvent *>(event)->text().isEmpty())
            testclick();
    } else if (watched == Button7 && event->type() == QEvent::FocusOut) {
        // Only the keyboard focus moving on to another control of this window is leaving
        // "Konec"; a message box or another window taking the activation is not, or the
        // question would ask itself again while it is shown.
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        QWidget *next = QApplication::focusWidget();
        const bool movedWithinWindow = next && next != Button7 && isAncestorOf(next);
        if (movedWithinWindow && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
                                  || reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason))
            QTimer::singleShot(0, this, &TForm1::Button7Click);
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- Leaving the program -------------------------------------------------------------------

void TForm1::Button2Click()
{
    m_dataChanged = true;
}

bool TForm1::confirmExit()
{
    m_sound.stop();
    m_sound.setVolume(kVolumeFull);
    if (!m_dataChanged)
        return true;
    switch (m_ask(kWarningTitle, kSaveQuestion)) {
    case QMessageBox::Yes:
        // Closing after a cancelled or failed save would lose the record.
        return UlozClick();
    case QMessageBox::No:
        return true;
    default:
        return false;
    }
}

void TForm1::Button7Click()
{
    if (m_closing)
        return;
    if (confirmExit()) {
        m_closing = true;
        close();
    }
}

void TForm1::closeEvent(QCloseEvent *event)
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

AudiogramChartModel &TForm1::chartModel()
{
    return static_cast<::ChartAudiogram *>(ChartAudiogram)->model();
}

AudiogramCurves TForm1::curves()
{
    return AudiogramCurves(chartModel());
}

ThresholdSnapshot TForm1::thresholdSnapshot() const
{
    return m_test->thresholds();
}

void TForm1::TlacitkoGrafClick()
{
    curves().drawAudiogram(thresholdSnapshot());
}

void TForm1::CheckBox1Click()
{
    curves().checkBox1Changed(CheckBox1->isChecked(), thresholdSnapshot());
}

void TForm1::CheckBox2Click()
{
    curves().checkBox2Changed(CheckBox2->isChecked(), thresholdSnapshot());
}

// --- The patient record --------------------------------------------------------------------

PatientRecord TForm1::currentRecord() const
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

void TForm1::beginRecord(const std::array<int, 20> &thresholds)
{
    // A run still going belongs to the previous record: it stops and can store nothing more.
    // The chart shows the previous record's curves no more; the new thresholds are drawn with
    // "Graf".
    m_test->detachFromRecord();
    m_test->setThresholds(thresholds);
    chartModel().clearAll();
}

void TForm1::showResults(const QString &sisi, const QString &fowler, const QString &lu)
{
    VysledekSisi->setText(sisi);
    VysledekFow->setText(fowler);
    VysledekLu->setText(lu);
    for (QLabel *result : {VysledekSisi, VysledekFow, VysledekLu})
        result->adjustSize();
}

void TForm1::applyRecord(const PatientRecord &record)
{
    beginRecord(PatientFile::thresholdsAfterOpen(m_test->thresholds(), record));
    RichEdit1->setPlainText(record.diagnosisLines.join(QLatin1Char('\n')));
    Edit1->setText(record.name);
    Edit2->setText(record.birthNumber);
    showResults(record.sisiResult, record.fowlerResult, record.luResult);
}

bool TForm1::mayReplaceRecord()
{
    if (!m_dataChanged)
        return true;
    switch (m_ask(kWarningTitle, kSaveQuestion)) {
    case QMessageBox::Yes:
        // Saved (or not): the examiner chooses the command again.
        UlozClick();
        return false;
    case QMessageBox::No:
        return true;
    default:
        return false;
    }
}

void TForm1::NovyClick()
{
    if (!mayReplaceRecord())
        return;
    // A new patient starts with no results of the previous one.
    beginRecord({});
    Edit1->setText(QString());
    Edit2->setText(QString());
    RichEdit1->clear();
    const QString none = QStringLiteral("X");
    showResults(none, none, none);
    ProgressBar1->setValue(0);
}

bool TForm1::UlozClick()
{
    const QString path = m_chooseSaveFile(QStringLiteral("Textové soubory (*.txt)"));
    if (path.isEmpty())
        return false;
    QString error;
    if (!PatientFile::save(path, currentRecord(), &error)) {
        m_tell(kWarningTitle, error);
        return false;
    }
    return true;
}

void TForm1::Nati1Click()
{
    if (mayReplaceRecord())
        OpenPatientFile();
}

void TForm1::OpenPatientFile()
{
    const QString path = m_chooseOpenFile(QStringLiteral("Textové soubory -  (*.txt);;Vše (*)"));
    if (path.isEmpty())
        return;
    QString error;
    const std::optional<PatientRecord> record = PatientFile::load(path, &error);
    if (!record) {
        m_tell(kWarningTitle, error);
        return;
    }
    applyRecord(*record);
}

// --- The other windows ---------------------------------------------------------------------

void TForm1::showModally(QDialog *window)
{
    if (window)
        window->exec();
}

void TForm1::Kalibrace1Click()
{
    showModally(m_form3);
}

void TForm1::Manualnvyeten1Click()
{
    showModally(m_form6);
}

void TForm1::SISITEST1Click()
{
    showModally(m_form2);
}

void TForm1::Fowlerovazkouka1Click()
{
    showModally(m_form4);
}

void TForm1::LUzkouka1Click()
{
    showModally(m_form7);
}

void TForm1::Tisk1Click()
{
    // The printed report comes with its own piece of work.
}

// Fields without text of their own take the words of the label beside them, so that a screen
// reader or an automation tool finds them by what the examiner reads.
void TForm1::setAccessibleNames()
{
    Edit1->setAccessibleName(StaticText5->text());
    Edit2->setAccessibleName(StaticText6->text());
    RichEdit1->setAccessibleName(StaticText7->text());
}
