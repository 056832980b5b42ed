#include "calibration/CalibrationWindow.h"

#include "audio/ToneOutputCheck.h"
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
    : QDialog(parent), m_sound(sound), m_procedure(sound, catalogue, std::move(tableDirectory))
{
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

    Sluchatko = makeLabel(this, "Sluchatko", QString());
    Label2 = makeLabel(this, "Label2", QString());
    StaticText1 = makeLabel(this, "StaticText1", QStringLiteral("Nastav intenzitu na "));
    Label1 = makeLabel(this, "Label1", QString());
    StaticText2 = makeLabel(this, "StaticText2", QStringLiteral("db"));

    TrackBar1 = new QSlider(Qt::Horizontal, this);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setGeometry(kMargin, kTrackBarTop, kTrackBarWidth, kTrackBarHeight);
    TrackBar1->setTickPosition(QSlider::TicksBelow);

    UpDown1 = new QWidget(this);
    UpDown1->setObjectName(QStringLiteral("UpDown1"));
    auto *arrows = new QVBoxLayout(UpDown1);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    m_upArrow = new QToolButton(UpDown1);
    m_upArrow->setObjectName(QStringLiteral("UpDown1Up"));
    m_upArrow->setArrowType(Qt::UpArrow);
    m_downArrow = new QToolButton(UpDown1);
    m_downArrow->setObjectName(QStringLiteral("UpDown1Down"));
    m_downArrow->setArrowType(Qt::DownArrow);
    for (QToolButton *arrow : {m_upArrow, m_downArrow}) {
        arrow->setAutoRepeat(true); // held down, the arrow keeps stepping like the slider's keys
        arrow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        arrows->addWidget(arrow);
    }

    StaticText3 = makeLabel(this, "StaticText3", QStringLiteral("Min."));
    StaticText4 = makeLabel(this, "StaticText4", QStringLiteral("Max."));
    const int underTrackBar = kTrackBarTop + kTrackBarHeight + 2;
    StaticText3->move(kMargin, underTrackBar);
    StaticText4->adjustSize();
    StaticText4->move(kMargin + kTrackBarWidth - StaticText4->width(), underTrackBar);

    const int firstRow = 160;
    const int secondRow = firstRow + kButtonHeight + 10;
    const int rightColumn = kClientWidth - kMargin - kButtonWidth;
    Button4 = makeButton(this, "Button4", QStringLiteral("Spust kalibraci"), kMargin, firstRow);
    Button1 = makeButton(this, "Button1", QStringLiteral("Uložit"), kMargin, secondRow);
    Button3 = makeButton(this, "Button3", QStringLiteral("Ulož do souboru"), rightColumn, firstRow);
    Button2 = makeButton(this, "Button2", QStringLiteral("Konec"), rightColumn, secondRow);

    // The slider and the arrows have no text of their own: named after the line above them, which
    // tells the examiner to set the intensity, so that screen readers and automation find them.
    TrackBar1->setAccessibleName(QStringLiteral("Intenzita"));
    UpDown1->setAccessibleName(QStringLiteral("Jemné nastavení intenzity"));
    m_upArrow->setAccessibleName(QStringLiteral("Zvýšit intenzitu"));
    m_downArrow->setAccessibleName(QStringLiteral("Snížit intenzitu"));

    connect(Button4, &QPushButton::clicked, this, &CalibrationWindow::Button4Click);
    connect(TrackBar1, &QSlider::valueChanged, this, &CalibrationWindow::TrackBar1Change);
    connect(m_upArrow, &QToolButton::clicked, this, [this] { UpDown1Click(+1); });
    connect(m_downArrow, &QToolButton::clicked, this, [this] { UpDown1Click(-1); });
    connect(Button1, &QPushButton::clicked, this, &CalibrationWindow::Button1Click);
    connect(Button3, &QPushButton::clicked, this, &CalibrationWindow::Button3Click);
    connect(Button2, &QPushButton::clicked, this, &CalibrationWindow::Button2Click);

    showProcedureState();
}

void CalibrationWindow::Button4Click()
{
    if (!soundPlays())
        return;
    m_procedure.start();
    showProcedureState();
}

void CalibrationWindow::TrackBar1Change()
{
    soundPlays(true);
    m_procedure.moveTrackBar(TrackBar1->value());
    showProcedureState();
}

void CalibrationWindow::UpDown1Click(int direction)
{
    soundPlays(true);
    m_procedure.stepUpDown(direction);
    showProcedureState();
}

void CalibrationWindow::Button1Click()
{
    if (!soundPlays())
        return;
    if (m_procedure.needsRestart()) {
        if (m_presenter)
            m_presenter(QMessageBox::Warning,
                        QStringLiteral("Zvuk během nastavování této položky vypadl, a tak se neuložila. "
                                       "Stiskněte „Spust kalibraci“ a nastavte ji znovu."));
        return;
    }
    m_procedure.store();
    showProcedureState();
}

void CalibrationWindow::Button3Click()
{
    // A stray press early in the procedure would put zeros over a complete calibration.
    const QString question = m_procedure.incompleteSaveQuestion();
    if (!question.isEmpty() && (!m_ask || m_ask(question) != QMessageBox::Yes))
        return;
    const CalibrationProcedure::SaveResult result = m_procedure.saveTables();
    if (m_presenter)
        m_presenter(result.ok ? QMessageBox::Information : QMessageBox::Warning, result.message);
}

void CalibrationWindow::Button2Click()
{
    m_procedure.end();
    accept();
}

void CalibrationWindow::reject()
{
    m_procedure.end();
    QDialog::reject();
}

QString CalibrationWindow::endOnOutputLoss()
{
    if (!m_procedure.interrupt())
        return {};
    showProcedureState();
    return QStringLiteral("Kalibrace byla přerušena a nastavovaná položka se neuložila. Až zvuk opět hraje, "
                          "stiskněte „Spust kalibraci“ a nastavte ji znovu.");
}

bool CalibrationWindow::soundPlays(bool onceOnly)
{
    const QString notice = checkSoundBeforeStart(m_sound);
    if (notice.isEmpty()) {
        m_toldNoSound = false;
        return true;
    }
    if (!(onceOnly && m_toldNoSound) && m_presenter)
        m_presenter(QMessageBox::Warning, notice);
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
// procedure already holds does not run TrackBar1Change a second time.
void CalibrationWindow::showProcedureState()
{
    Sluchatko->setText(m_procedure.earCaption());
    Label2->setText(m_procedure.frequencyCaption());
    Label1->setText(m_procedure.levelCaption());
    placeTextLines();

    {
        const QSignalBlocker blocker(TrackBar1);
        TrackBar1->setRange(m_procedure.trackBarMinimum(), m_procedure.trackBarMaximum());
        TrackBar1->setTickInterval(m_procedure.tickInterval());
        // One page is one tick: about 1 dB with the device's gain law, fine enough to approach a
        // level quickly; the arrows then set it to a fraction of that.
        TrackBar1->setPageStep(m_procedure.hasStarted() ? m_procedure.tickInterval() : 2);
        TrackBar1->setValue(m_procedure.trackBarPosition());
    }

    // Once started, the up-down is the track bar's companion and sits at its right end.
    const int upDownLeft = m_procedure.hasStarted() ? kMargin + kTrackBarWidth : kUpDownDesignLeft;
    UpDown1->setGeometry(upDownLeft, kTrackBarTop, kUpDownWidth, kTrackBarHeight);
}

void CalibrationWindow::placeTextLines()
{
    const int firstLine = kMargin;
    const int secondLine = kMargin + 24;
    Sluchatko->adjustSize();
    Sluchatko->move(kMargin, firstLine);
    // The frequency keeps its place whichever ear word stands before it.
    const QFontMetrics metrics(Sluchatko->font());
    const int earColumn = std::max(metrics.horizontalAdvance(QStringLiteral("Pravé sluchátko")),
                                   metrics.horizontalAdvance(QStringLiteral("Levé sluchátko")));
    Label2->adjustSize();
    Label2->move(kMargin + earColumn + 8, firstLine);

    StaticText1->adjustSize();
    StaticText1->move(kMargin, secondLine);
    Label1->adjustSize();
    Label1->move(StaticText1->x() + StaticText1->width(), secondLine);
    StaticText2->adjustSize();
    StaticText2->move(Label1->x() + Label1->width() + metrics.horizontalAdvance(QLatin1Char(' ')), secondLine);
}
