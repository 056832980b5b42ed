#include "app/MainWindowControls.h"

#include "audiogram/ChartAudiogram.h"
#include "patient/PatientRecord.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

namespace {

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

void MainWindowControls::buildControls(QMainWindow &window)
{
    auto *client = new QWidget(&window);
    client->setObjectName(QStringLiteral("client"));
    window.setCentralWidget(client);

    // The window's own labels first: they lie beneath every windowed control.
    m_chooseEarHint = makeLabel(client, "Label1", 1088, 24, QStringLiteral("1. Vyberte ucho, které se má vyšetřit"));
    m_startHint = makeLabel(client, "Label2", 1088, 40, QStringLiteral("2. Kliknutim na tlačítko \"Test\" spustíte vyšetření"));
    m_respondHint = makeLabel(client, "Label3", 1088, 56,
                       QStringLiteral("3. Jakmile pacient zaslechne tón stikne tlačítko \"Slyším\" nebo mezerník"));
    m_chartHint = makeLabel(client, "Label4", 1088, 72,
                       QStringLiteral("4.Na konci vyšetření tlačítkem \"graf\" zobrazíte audiogram"));

    m_automaticTestBox = makeControl<QGroupBox>(client, "GroupBox3", 0, 16, 329, 273);
    m_automaticTestBox->setTitle(QStringLiteral("Automatické vyšetření"));
    m_levelLabel = makeLabel(m_automaticTestBox, "test", 32, 192, QString());
    m_levelLabel->setMinimumWidth(40);
    m_rightEarButton = makeControl<QRadioButton>(m_automaticTestBox, "RadioButtonPraveUcho", 16, 40, 113, 17);
    m_rightEarButton->setText(QStringLiteral("Pravé ucho"));
    m_leftEarButton = makeControl<QRadioButton>(m_automaticTestBox, "RadioButtonLeveUcho1", 16, 56, 113, 17);
    m_leftEarButton->setText(QStringLiteral("Levé ucho"));
    m_bothEarsButton = makeControl<QRadioButton>(m_automaticTestBox, "RadioButtonObeUsi", 16, 72, 113, 17);
    m_bothEarsButton->setText(QStringLiteral("Obě uši"));
    m_stopButton = makeButton(m_automaticTestBox, "Button1", 16, 168, 169, 25, QStringLiteral("Konec testu"));

    m_exitButton = makeButton(client, "Button7", 952, 752, 76, 24, QStringLiteral("Konec"));

    m_resultsBox = makeControl<QGroupBox>(client, "GroupBox4", 8, 328, 1025, 417);
    m_resultsBox->setTitle(QStringLiteral("Výsledky"));
    m_sisiResultLabel = makeLabel(m_resultsBox, "VysledekSisi", 8, 40, QStringLiteral("X"));
    m_luResultLabel = makeLabel(m_resultsBox, "VysledekLu", 8, 144, QStringLiteral("X"));
    m_fowlerResultLabel = makeLabel(m_resultsBox, "VysledekFow", 8, 96, QStringLiteral("X"));
    // A result wraps within the room left of the chart, which would otherwise hide its end.
    for (QLabel *result : {m_sisiResultLabel, m_luResultLabel, m_fowlerResultLabel})
        result->setWordWrap(true);
    m_sisiCaption = makeLabel(m_resultsBox, "StaticText1", 8, 24, QStringLiteral("SISI Test:"));
    m_fowlerCaption = makeLabel(m_resultsBox, "StaticText2", 8, 80, QStringLiteral("Fowlerova zkouška:"));
    m_luCaption = makeLabel(m_resultsBox, "StaticText3", 8, 128, QStringLiteral("LU zkouška:"));
    // The curve boxes and the two buttons lie under the chart, reached only with the keyboard.
    m_rightCurveBox = makeControl<QCheckBox>(m_resultsBox, "CheckBox1", 528, 24, 89, 17);
    m_rightCurveBox->setText(QStringLiteral("Křivka vpravo"));
    m_leftCurveBox = makeControl<QCheckBox>(m_resultsBox, "CheckBox2", 528, 56, 89, 9);
    m_leftCurveBox->setText(QStringLiteral("Křivka vlevo"));
    m_saveButton = makeButton(m_resultsBox, "Button9", 536, 240, 89, 25, QStringLiteral("Ulož"));
    m_printButton = makeButton(m_resultsBox, "Button10", 536, 352, 89, 25, QStringLiteral("Tisk"));
    auto *chart = new ::ChartAudiogram(m_resultsBox);
    chart->setObjectName(QStringLiteral("ChartAudiogram"));
    chart->setGeometry(152, 8, 761, 401);
    m_chart = chart;

    m_patientBox = makeControl<QGroupBox>(client, "GroupBox2", 336, 16, 657, 273);
    m_patientBox->setTitle(QStringLiteral("Pacient"));
    m_diagnosisCaption = makeLabel(m_patientBox, "StaticText7", 8, 88, QStringLiteral("Diagnóza"));

    m_nameCaption = makeLabel(client, "StaticText5", 344, 40, QStringLiteral("Příjmení, Jméno"));
    m_birthNumberCaption = makeLabel(client, "StaticText6", 496, 40, QStringLiteral("Rodné číslo"));
    m_nameEdit = makeControl<QLineEdit>(client, "Edit1", 360, 64, 120, 21);
    m_birthNumberEdit = makeControl<QLineEdit>(client, "Edit2", 512, 64, 120, 21);
    m_testButton = makeButton(client, "TlacitkoTest", 16, 112, 169, 24, QStringLiteral("Test"));
    m_heardButton = makeButton(client, "Button4", 16, 144, 169, 25, QStringLiteral("Slyším"));
    m_chartButton = makeButton(client, "TlacitkoGraf", 928, 352, 89, 25, QStringLiteral("Graf"));
    m_progressBar = makeControl<QProgressBar>(client, "ProgressBar1", 0, 296, 1033, 25);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    m_changeButton = makeButton(client, "Button2", 1016, 80, 1, 1, QStringLiteral("Button2"));
    m_diagnosisEdit = makeControl<QTextEdit>(client, "RichEdit1", 360, 120, 625, 161);
    m_diagnosisEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_diagnosisEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_diagnosisEdit->setLineWrapMode(QTextEdit::NoWrap);
    // Tab belongs to the window's keyboard order, not to the diagnosis text.
    m_diagnosisEdit->setTabChangesFocus(true);

    // Fields without text of their own take the words of the label beside them, so that a screen
    // reader or an automation tool finds them by what the examiner reads.
    m_nameEdit->setAccessibleName(m_nameCaption->text());
    m_birthNumberEdit->setAccessibleName(m_birthNumberCaption->text());
    m_diagnosisEdit->setAccessibleName(m_diagnosisCaption->text());

    // Labels stay beneath the windowed controls of their parent.
    for (QLabel *label : client->findChildren<QLabel *>())
        label->lower();
}

void MainWindowControls::buildMenus(QMainWindow &window)
{
    QMenuBar *bar = window.menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    auto makeAction = [](QWidget *container, const char *name, const QString &caption,
                         const QKeySequence &shortcut = QKeySequence()) {
        QAction *action = container->addAction(caption);
        action->setObjectName(QLatin1String(name));
        if (!shortcut.isEmpty())
            action->setShortcut(shortcut);
        return action;
    };

    m_patientMenu = bar->addMenu(QStringLiteral("Pacient"));
    m_patientMenu->setObjectName(QStringLiteral("Pacient1"));
    m_newAction = makeAction(m_patientMenu, "Novy", QStringLiteral("Nový"), QKeySequence(Qt::CTRL | Qt::Key_N));
    m_saveAction = makeAction(m_patientMenu, "Uloz", QStringLiteral("Ulož"), QKeySequence(Qt::CTRL | Qt::Key_S));
    m_openAction = makeAction(m_patientMenu, "Nati1", QStringLiteral("Otevřít"), QKeySequence(Qt::CTRL | Qt::Key_O));
    m_exitAction = makeAction(m_patientMenu, "Exit1", QStringLiteral("Exit"), QKeySequence(Qt::CTRL | Qt::Key_X));
    m_calibrationAction = makeAction(bar, "Kalibrace1", QStringLiteral("Kalibrace"));
    m_testsMenu = bar->addMenu(QStringLiteral("Testy"));
    m_testsMenu->setObjectName(QStringLiteral("Testy1"));
    m_manualAction = makeAction(m_testsMenu, "Manualnvyeten1", QStringLiteral("Manualní vyšetření"),
                               QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_M));
    m_sisiAction = makeAction(m_testsMenu, "SISITEST1", QStringLiteral("SISI TEST"),
                          QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    m_fowlerAction = makeAction(m_testsMenu, "Fowlerovazkouka1", QStringLiteral("Fowlerova zkouška"),
                                 QKeySequence());
    m_luAction = makeAction(m_testsMenu, "LUzkouka1", QStringLiteral("LU zkouška"));
    m_printAction = makeAction(bar, "Tisk1", QStringLiteral("Tisk"));

    // The shortcuts act wherever the focus is in the window, menus closed.
    for (QAction *action : {m_newAction, m_saveAction, m_openAction, m_exitAction, m_manualAction, m_sisiAction})
        window.addAction(action);
}

void MainWindowControls::setKeyboardOrder()
{
    // Direct children of the window in their keyboard order, with the group boxes' own
    // controls in place of each box.
    const QList<QWidget *> order{m_testButton, m_heardButton, m_chartButton, m_exitButton,
                                 m_nameEdit, m_birthNumberEdit, m_rightEarButton, m_leftEarButton,
                                 m_bothEarsButton, m_stopButton, m_rightCurveBox, m_leftCurveBox,
                                 m_saveButton, m_printButton, m_changeButton, m_diagnosisEdit};
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
    m_chart->setFocusPolicy(Qt::NoFocus);
    m_progressBar->setFocusPolicy(Qt::NoFocus);
}

PatientRecord MainWindowControls::recordFields() const
{
    PatientRecord record;
    const QString diagnosis = m_diagnosisEdit->toPlainText();
    if (!diagnosis.isEmpty())
        record.diagnosisLines = diagnosis.split(QLatin1Char('\n'));
    record.name = m_nameEdit->text();
    record.birthNumber = m_birthNumberEdit->text();
    record.sisiResult = m_sisiResultLabel->text();
    record.fowlerResult = m_fowlerResultLabel->text();
    record.luResult = m_luResultLabel->text();
    return record;
}

void MainWindowControls::showRecordFields(const PatientRecord &record)
{
    m_diagnosisEdit->setPlainText(record.diagnosisLines.join(QLatin1Char('\n')));
    m_nameEdit->setText(record.name);
    m_birthNumberEdit->setText(record.birthNumber);
    showResult(m_sisiResultLabel, record.sisiResult);
    showResult(m_fowlerResultLabel, record.fowlerResult);
    showResult(m_luResultLabel, record.luResult);
}

void MainWindowControls::clearRecordFields()
{
    m_nameEdit->setText(QString());
    m_birthNumberEdit->setText(QString());
    m_diagnosisEdit->clear();
    for (QLabel *label : {m_sisiResultLabel, m_fowlerResultLabel, m_luResultLabel})
        showResult(label, QStringLiteral("X"));
}

void MainWindowControls::showResult(QLabel *label, const QString &text)
{
    // The room left of the chart: a longer result wraps onto further lines instead of running
    // under the chart.
    const int width = m_chart->x() - label->x() - 4;
    label->setText(text);
    label->resize(width, label->heightForWidth(width));
    label->repaint();
}
