#include "calibration/CalibrationWindow.h"

#include "sound/ToneOutputCheck.h"
#include "base/WindowFont.h"

#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kClientWidth = 1073;
constexpr int kClientHeight = 242;
constexpr int kMargin = 16;
constexpr int kTrackBarTop = 72;
constexpr int kTrackBarWidth = 913;
constexpr int kTrackBarHeight = 36;
constexpr int kUpDownWidth = 17;
// Before the first "Spust kalibraci" the up-down stands on its own beside the track bar.
constexpr int kUpDownDesignLeft = kMargin + kTrackBarWidth + 16;
constexpr int kButtonWidth = 121;
constexpr int kButtonHeight = 28;

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &text, int x, int y)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(x, y, kButtonWidth, kButtonHeight);
    // "Uložit" cannot be undone (nothing moves the procedure back), so Enter must never press a
    // button the examiner did not aim at.
    button->setAutoDefault(false);
    return button;
}
} // namespace

CalibrationWindow::CalibrationWindow(SoundOutput &sound, const ToneCatalogue &catalogue, QString tableDirectory, QWidget *parent)
    : QDialog(parent), m_sound(sound), m_procedure(sound, catalogue, std::move(tableDirectory)), m_startGate(sound)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Kalibrace"));
    setFont(windowFont());
    setFixedSize(kClientWidth, kClientHeight);

    m_presenter = [this](QMessageBox::Icon icon, const QString &text) {
        QMessageBox box(icon, windowTitle(), text, QMessageBox::Ok, this);
        box.exec();
    };
    m_ask = [this](const QString &text) {
        QMessageBox box(QMessageBox::Question, windowTitle(), text, QMessageBox::Yes | QMessageBox::No, this);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("Ano"));
        box.button(QMessageBox::No)->setText(QStringLiteral("Ne"));
        // Replacing good files is the step that cannot be undone: Enter keeps them.
        box.setDefaultButton(QMessageBox::No);
        return static_cast<QMessageBox::StandardButton>(box.exec());
    };

    m_earLabel = makeLabel(this, "Sluchatko", QString());
    m_frequencyLabel = makeLabel(this, "Label2", QString());
    m_levelPromptLabel = makeLabel(this, "StaticText1", QStringLiteral("Nastav intenzitu na "));
    m_levelLabel = makeLabel(this, "Label1", QString());
    m_decibelLabel = makeLabel(this, "StaticText2", QStringLiteral("db"));

    m_levelSlider = new QSlider(Qt::Horizontal, this);
    m_levelSlider->setObjectName(QStringLiteral("TrackBar1"));
    m_levelSlider->setGeometry(kMargin, kTrackBarTop, kTrackBarWidth, kTrackBarHeight);
    m_levelSlider->setTickPosition(QSlider::TicksBelow);

    m_upDown = new QWidget(this);
    m_upDown->setObjectName(QStringLiteral("UpDown1"));
    auto *arrows = new QVBoxLayout(m_upDown);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    m_upArrow = new QToolButton(m_upDown);
    m_upArrow->setObjectName(QStringLiteral("UpDown1Up"));
    m_upArrow->setArrowType(Qt::UpArrow);
    m_downArrow = new QToolButton(m_upDown);
    m_downArrow->setObjectName(QStringLiteral("UpDown1Down"));
    m_downArrow->setArrowType(Qt::DownArrow);
    for (QToolButton *arrow : {m_upArrow, m_downArrow}) {
        arrow->setAutoRepeat(true); // held down, the arrow keeps stepping like the slider's keys
        arrow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        arrows->addWidget(arrow);
    }

    m_minimumLabel = makeLabel(this, "StaticText3", QStringLiteral("Min."));
    m_maximumLabel = makeLabel(this, "StaticText4", QStringLiteral("Max."));
    const int underTrackBar = kTrackBarTop + kTrackBarHeight + 2;
    m_minimumLabel->move(kMargin, underTrackBar);
    m_maximumLabel->adjustSize();
    m_maximumLabel->move(kMargin + kTrackBarWidth - m_maximumLabel->width(), underTrackBar);

    const int firstRow = 160;
    const int secondRow = firstRow + kButtonHeight + 10;
    const int rightColumn = kClientWidth - kMargin - kButtonWidth;
    m_startButton = makeButton(this, "Button4", QStringLiteral("Spust kalibraci"), kMargin, firstRow);
    m_storeButton = makeButton(this, "Button1", QStringLiteral("Uložit"), kMargin, secondRow);
    m_saveButton = makeButton(this, "Button3", QStringLiteral("Ulož do souboru"), rightColumn, firstRow);
    m_leaveButton = makeButton(this, "Button2", QStringLiteral("Konec"), rightColumn, secondRow);

    // The slider and the arrows have no text of their own: named after the line above them, which
    // tells the examiner to set the intensity, so that screen readers and automation find them.
    m_levelSlider->setAccessibleName(QStringLiteral("Intenzita"));
    m_upDown->setAccessibleName(QStringLiteral("Jemné nastavení intenzity"));
    m_upArrow->setAccessibleName(QStringLiteral("Zvýšit intenzitu"));
    m_downArrow->setAccessibleName(QStringLiteral("Snížit intenzitu"));

    connect(m_startButton, &QPushButton::clicked, this, &CalibrationWindow::startCalibration);
    connect(m_levelSlider, &QSlider::valueChanged, this, &CalibrationWindow::followSlider);
    connect(m_upArrow, &QToolButton::clicked, this, [this] { stepFinely(+1); });
    connect(m_downArrow, &QToolButton::clicked, this, [this] { stepFinely(-1); });
    connect(m_storeButton, &QPushButton::clicked, this, &CalibrationWindow::storeEntry);
    connect(m_saveButton, &QPushButton::clicked, this, &CalibrationWindow::saveToFiles);
    connect(m_leaveButton, &QPushButton::clicked, this, &CalibrationWindow::leave);

    showProcedureState();
}

void CalibrationWindow::present(QMessageBox::Icon icon, const QString &text)
{
    if (!m_presenter)
        return;
    m_procedure.hold();
    m_presenter(icon, text);
    m_procedure.resume();
}

QMessageBox::StandardButton CalibrationWindow::ask(const QString &question)
{
    if (!m_ask)
        return QMessageBox::No;
    m_procedure.hold();
    const QMessageBox::StandardButton answer = m_ask(question);
    m_procedure.resume();
    return answer;
}

void CalibrationWindow::startCalibration()
{
    StartGate::Run run{QStringLiteral("Kalibrace"), [this] { return m_procedure.unreadableTones(); }};
    run.asksOutputChain = false;
    const StartGate::Answer answer = m_startGate.ask(this, run);
    m_toldNoSound = answer.refusal == StartGate::Refusal::NoSound;
    if (!answer.allowed()) {
        if (!answer.notice.isEmpty())
            present(QMessageBox::Warning, answer.notice);
        return;
    }
    m_interruptedByChainChange = false;
    m_procedure.start();
    showProcedureState();
}

void CalibrationWindow::followSlider()
{
    soundPlays(true);
    m_procedure.moveTrackBar(m_levelSlider->value());
    showProcedureState();
}

void CalibrationWindow::stepFinely(int direction)
{
    soundPlays(true);
    m_procedure.stepUpDown(direction);
    showProcedureState();
}

void CalibrationWindow::storeEntry()
{
    if (!soundPlays())
        return;
    if (m_procedure.needsRestart()) {
        present(QMessageBox::Warning,
                m_interruptedByChainChange
                    ? QStringLiteral("Nastavení zvukového výstupu se během nastavování této položky změnilo, a tak se "
                                     "neuložila. Stiskněte „Spust kalibraci“ a nastavte ji znovu.")
                    : QStringLiteral("Zvuk během nastavování této položky vypadl, a tak se neuložila. "
                                     "Stiskněte „Spust kalibraci“ a nastavte ji znovu."));
        return;
    }
    const QString refused = m_procedure.store();
    if (!refused.isEmpty())
        present(QMessageBox::Warning, refused);
    showProcedureState();
}

void CalibrationWindow::saveToFiles()
{
    // A stray press early in the procedure would put zeros over a complete calibration.
    const QString question = m_procedure.incompleteSaveQuestion();
    if (!question.isEmpty() && ask(question) != QMessageBox::Yes)
        return;
    const CalibrationProcedure::SaveResult result = m_procedure.saveTables();
    present(result.ok ? QMessageBox::Information : QMessageBox::Warning, result.message);
}

void CalibrationWindow::leave()
{
    m_procedure.end();
    accept();
}

void CalibrationWindow::reject()
{
    m_procedure.end();
    QDialog::reject();
}

bool CalibrationWindow::endRunForUntrustedOutput()
{
    if (!m_procedure.interrupt())
        return false;
    m_interruptedByChainChange = true;
    showProcedureState();
    return true;
}

QString CalibrationWindow::endOnOutputLoss()
{
    if (!m_procedure.interrupt())
        return {};
    m_interruptedByChainChange = false;
    showProcedureState();
    return QStringLiteral("Kalibrace byla přerušena a nastavovaná položka se neuložila. Až bude zvuk opět hrát, "
                          "stiskněte „Spust kalibraci“ a nastavte ji znovu.");
}

bool CalibrationWindow::soundPlays(bool onceOnly)
{
    const QString notice = checkSoundBeforeStart(m_sound);
    if (notice.isEmpty()) {
        m_toldNoSound = false;
        return true;
    }
    if (!(onceOnly && m_toldNoSound))
        present(QMessageBox::Warning, notice);
    m_toldNoSound = true;
    return false;
}

void CalibrationWindow::keyPressEvent(QKeyEvent *event)
{
    // A stray Escape would leave the window with the tone still playing; the window is left
    // through "Konec", which stops it.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The controls only mirror the procedure; signals are blocked so that mirroring a position the
// procedure already holds does not run followSlider a second time.
void CalibrationWindow::showProcedureState()
{
    m_earLabel->setText(m_procedure.earCaption());
    m_frequencyLabel->setText(m_procedure.frequencyCaption());
    m_levelLabel->setText(m_procedure.levelCaption());
    placeTextLines();

    {
        const QSignalBlocker blocker(m_levelSlider);
        m_levelSlider->setRange(m_procedure.trackBarMinimum(), m_procedure.trackBarMaximum());
        m_levelSlider->setTickInterval(m_procedure.tickInterval());
        // One page is one tick: about 1 dB with the device's gain law, fine enough to approach a
        // level quickly; the arrows then set it to a fraction of that.
        m_levelSlider->setPageStep(m_procedure.hasStarted() ? m_procedure.tickInterval() : 2);
        m_levelSlider->setValue(m_procedure.trackBarPosition());
    }

    // Once started, the up-down is the track bar's companion and sits at its right end.
    const int upDownLeft = m_procedure.hasStarted() ? kMargin + kTrackBarWidth : kUpDownDesignLeft;
    m_upDown->setGeometry(upDownLeft, kTrackBarTop, kUpDownWidth, kTrackBarHeight);
}

void CalibrationWindow::placeTextLines()
{
    const int firstLine = kMargin;
    const int secondLine = kMargin + 24;
    m_earLabel->adjustSize();
    m_earLabel->move(kMargin, firstLine);
    // The frequency keeps its place whichever ear word stands before it.
    const QFontMetrics metrics(m_earLabel->font());
    const int earColumn = std::max(metrics.horizontalAdvance(QStringLiteral("Pravé sluchátko")),
                                   metrics.horizontalAdvance(QStringLiteral("Levé sluchátko")));
    m_frequencyLabel->adjustSize();
    m_frequencyLabel->move(kMargin + earColumn + 8, firstLine);

    m_levelPromptLabel->adjustSize();
    m_levelPromptLabel->move(kMargin, secondLine);
    m_levelLabel->adjustSize();
    m_levelLabel->move(m_levelPromptLabel->x() + m_levelPromptLabel->width(), secondLine);
    m_decibelLabel->adjustSize();
    m_decibelLabel->move(m_levelLabel->x() + m_levelLabel->width() + metrics.horizontalAdvance(QLatin1Char(' ')),
                         secondLine);
}
