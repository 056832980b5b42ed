#include "examinations/LuWindow.h"

#include "examinations/ResultBoard.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>

namespace {
// The designed outer size is 690 x 322 at (399, 251); the client area is that less a 4-pixel
// frame on each side and a 23-pixel title bar.
constexpr int kClientWidth = 682;
constexpr int kClientHeight = 295;





} // namespace

LuWindow::LuWindow(SoundOutput &sound, ToneCatalogue catalogue, const QString &tableDirectory, ResultBoard &results,
               QWidget *parent)
    : ToneDialog(sound, std::move(catalogue), tableDirectory, QStringLiteral("Lu Zkouška"), parent),
      m_results(results), m_procedure(m_sound, m_catalogue, m_tables)
{
    setObjectName(QStringLiteral("Form7"));
    setFixedSize(kClientWidth, kClientHeight);
    move(399, 251);

    m_startButton = addButton("Button1", QStringLiteral("Spustit"), QRect(32, 200, 75, 25));
    m_stopButton = addButton("Button3", QStringLiteral("Zastavit"), QRect(152, 200, 75, 25));
    m_levelList = addSelectionList("ComboBox1", levelRows(), QRect(24, 40, 152, 21), QStringLiteral("Intenzita [db]"));
    m_earList = addSelectionList("ComboBox2", earRows(), QRect(208, 40, 152, 21), QStringLiteral("Ucho"));
    m_frequencyList =
        addSelectionList("ComboBox3", frequencyRows(), QRect(392, 40, 152, 21), QStringLiteral("Frekvence [Hz]"));

    m_shiftSlider = new QSlider(Qt::Horizontal, this);
    m_shiftSlider->setObjectName(QStringLiteral("TrackBar1"));
    m_shiftSlider->setAccessibleName(QStringLiteral("Modulace o"));
    m_shiftSlider->setGeometry(24, 96, 641, 45);
    m_shiftSlider->setRange(LuProcedure::kSliderMinimum, LuProcedure::kSliderMaximum);
    m_shiftSlider->setValue(0);
    m_shiftSlider->setTickPosition(QSlider::TicksBothSides);
    m_shiftSlider->setTickInterval(1);
    m_shiftSlider->setSingleStep(1);
    m_shiftSlider->setPageStep(2);

    m_minimumShiftLabel = addLabel("StaticText1", QStringLiteral("-5 db"), 24, 144);
    m_maximumShiftLabel = addLabel("StaticText2", QStringLiteral("+5 db"), 640, 144);
    m_zeroShiftLabel = addLabel("StaticText3", QStringLiteral("0 db"), 335, 144);
    m_shiftCaptionLabel = addLabel("StaticText4", QStringLiteral("Modulace o:"), 23, 72);
    // The shift stands after its caption, which at this font is wider than its designed 63 pixels.
    m_shiftLabel = addLabel("StaticText5", m_procedure.shiftCaption(),
                            std::max(88, m_shiftCaptionLabel->geometry().right() + 6), 72);

    setTabOrder(m_startButton, m_stopButton);
    setTabOrder(m_stopButton, m_levelList);
    setTabOrder(m_levelList, m_earList);
    setTabOrder(m_earList, m_frequencyList);
    setTabOrder(m_frequencyList, m_shiftSlider);

    connect(m_startButton, &QPushButton::clicked, this, &LuWindow::startRun);
    connect(m_stopButton, &QPushButton::clicked, this, &LuWindow::stopRun);
    connect(m_shiftSlider, &QSlider::valueChanged, this, &LuWindow::applyShift);
}

LuProcedure::Selection LuWindow::selection() const
{
    return {m_levelList->currentIndex(), m_earList->currentIndex() == 1 ? Ear::Right : Ear::Left,
            m_frequencyList->currentIndex()};
}

void LuWindow::startRun()
{
    if (const StartGate::Answer answer = askToStart(
            {QStringLiteral("LU zkouška"),
             [this] { return LuProcedure::uncalibratedEntries(m_tables, m_catalogue, selection()); }});
        !answer.allowed()) {
        refuseStart(answer.notice);
        return;
    }
    if (!m_procedure.start(selection())) {
        refuseStart(LuProcedure::uncalibratedEntries(m_tables, m_catalogue, selection())
                        .startRefusal(QStringLiteral("LU zkouška")));
        return;
    }
    // The procedure has put the shift back to 0; the slider follows without a change of its own.
    showShift();
}

void LuWindow::refuseStart(const QString &reason)
{
    if (m_procedure.isPlaying())
        m_procedure.abandon();
    m_noRun = NoRun::StartRefused;
    if (!reason.isEmpty())
        tell(reason);
}

void LuWindow::showShift()
{
    const QSignalBlocker blocker(m_shiftSlider);
    m_shiftSlider->setValue(m_procedure.sliderPosition());
    m_shiftLabel->setText(m_procedure.shiftCaption());
    m_shiftLabel->adjustSize();
}

bool LuWindow::endRunForUntrustedOutput()
{
    // The shift found so far was measured on the changed output: no result is written.
    if (!m_procedure.isPlaying())
        return false;
    m_procedure.abandon();
    m_noRun = NoRun::OutputChanged;
    return true;
}

QString LuWindow::endOnOutputLoss()
{
    if (!m_procedure.isPlaying())
        return {};
    m_procedure.abandon();
    m_noRun = NoRun::OutputLost;
    return QStringLiteral("LU zkouška byla zastavena a její výsledek se nezapsal.");
}

void LuWindow::applyShift()
{
    m_procedure.moveSlider(m_shiftSlider->value(), selection());
    m_shiftLabel->setText(m_procedure.shiftCaption());
    m_shiftLabel->adjustSize();
}

void LuWindow::stopRun()
{
    // A tone in force whose output was lost meanwhile, before anyone told this window.
    const bool lostMeanwhile = m_procedure.isPlaying() && !m_procedure.playedOn();
    const std::optional<QString> result = m_procedure.stop();
    if (!result)
        tell(noResultNotice(lostMeanwhile ? NoRun::OutputLost : m_noRun));
    // A result is written once: a further "Zastavit" has no run behind it.
    m_noRun = NoRun::NotStarted;
    accept();
    if (result)
        m_results.showLuResult(*result);
}

QString LuWindow::noResultNotice(NoRun why)
{
    switch (why) {
    case NoRun::StartRefused:
        return QStringLiteral("Výsledek LU zkoušky se nezapsal, protože poslední spuštění bylo odmítnuto a tón "
                              "nezazněl. Spusťte zkoušku znovu tlačítkem „Spustit“.");
    case NoRun::OutputLost:
        return QStringLiteral("Výsledek LU zkoušky se nezapsal, protože zkoušku ukončil výpadek zvukového výstupu. "
                              "Až bude zvuk opět hrát, spusťte zkoušku znovu tlačítkem „Spustit“.");
    case NoRun::OutputChanged:
        return QStringLiteral("Výsledek LU zkoušky se nezapsal, protože se během zkoušky změnil zvukový výstup. "
                              "Spusťte zkoušku znovu tlačítkem „Spustit“.");
    case NoRun::NotStarted:
        break;
    }
    return QStringLiteral("Výsledek LU zkoušky se nezapsal, protože neprobíhala žádná zkouška. Spusťte ji "
                          "tlačítkem „Spustit“; výsledek se zapíše, až ji zastavíte.");
}

void LuWindow::reject()
{
    m_procedure.abandon();
    ToneDialog::reject();
}

void LuWindow::startNewPatient()
{
    m_procedure.startNewRecord();
    m_noRun = NoRun::NotStarted;
    showShift();
}
