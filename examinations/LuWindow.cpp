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
      m_results(results), m_test(m_sound, m_catalogue, m_tables)
{
    setObjectName(QStringLiteral("Form7"));
    setFixedSize(kClientWidth, kClientHeight);
    move(399, 251);

    Button1 = addButton("Button1", QStringLiteral("Spustit"), QRect(32, 200, 75, 25));
    Button3 = addButton("Button3", QStringLiteral("Zastavit"), QRect(152, 200, 75, 25));
    ComboBox1 = addSelectionList("ComboBox1", levelRows(), QRect(24, 40, 152, 21), QStringLiteral("Intenzita [db]"));
    ComboBox2 = addSelectionList("ComboBox2", earRows(), QRect(208, 40, 152, 21), QStringLiteral("Ucho"));
    ComboBox3 = addSelectionList("ComboBox3", frequencyRows(), QRect(392, 40, 152, 21), QStringLiteral("Frekvence [Hz]"));

    TrackBar1 = new QSlider(Qt::Horizontal, this);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setAccessibleName(QStringLiteral("Modulace o"));
    TrackBar1->setGeometry(24, 96, 641, 45);
    TrackBar1->setRange(LuProcedure::kSliderMinimum, LuProcedure::kSliderMaximum);
    TrackBar1->setValue(0);
    TrackBar1->setTickPosition(QSlider::TicksBothSides);
    TrackBar1->setTickInterval(1);
    TrackBar1->setSingleStep(1);
    TrackBar1->setPageStep(2);

    StaticText1 = addLabel("StaticText1", QStringLiteral("-5 db"), 24, 144);
    StaticText2 = addLabel("StaticText2", QStringLiteral("+5 db"), 640, 144);
    StaticText3 = addLabel("StaticText3", QStringLiteral("0 db"), 335, 144);
    StaticText4 = addLabel("StaticText4", QStringLiteral("Modulace o:"), 23, 72);
    // The shift stands after its caption, which at this font is wider than its designed 63 pixels.
    StaticText5 = addLabel("StaticText5", m_test.shiftCaption(), std::max(88, StaticText4->geometry().right() + 6), 72);

    setTabOrder(Button1, Button3);
    setTabOrder(Button3, ComboBox1);
    setTabOrder(ComboBox1, ComboBox2);
    setTabOrder(ComboBox2, ComboBox3);
    setTabOrder(ComboBox3, TrackBar1);

    connect(Button1, &QPushButton::clicked, this, &LuWindow::Button1Click);
    connect(Button3, &QPushButton::clicked, this, &LuWindow::Button3Click);
    connect(TrackBar1, &QSlider::valueChanged, this, &LuWindow::TrackBar1Change);
}

LuProcedure::Selection LuWindow::selection() const
{
    return {ComboBox1->currentIndex(), ComboBox2->currentIndex() == 1 ? Ear::Right : Ear::Left,
            ComboBox3->currentIndex()};
}

void LuWindow::Button1Click()
{
    if (!soundPlays())
        return;
    if (!outputChainAllowsStart())
        return;
    if (!m_test.start(selection())) {
        tell(LuProcedure::uncalibratedEntries(m_tables, selection()).startRefusal());
        return;
    }
    // The engine has put the shift back to 0; the slider follows without a change of its own.
    const QSignalBlocker blocker(TrackBar1);
    TrackBar1->setValue(m_test.sliderPosition());
    StaticText5->setText(m_test.shiftCaption());
    StaticText5->adjustSize();
}

bool LuWindow::endRunForUntrustedOutput()
{
    // The shift found so far was measured on the changed output: no result is written.
    if (!m_test.isPlaying())
        return false;
    m_test.abandon();
    return true;
}

QString LuWindow::endOnOutputLoss()
{
    if (!m_test.isPlaying())
        return {};
    m_test.abandon();
    return QStringLiteral("LU zkouška byla zastavena a její výsledek se nezapsal.");
}

void LuWindow::TrackBar1Change()
{
    m_test.moveSlider(TrackBar1->value(), selection());
    StaticText5->setText(m_test.shiftCaption());
    StaticText5->adjustSize();
}

void LuWindow::Button3Click()
{
    const QString result = m_test.stop(selection());
    accept();
    m_results.showLuResult(result);
}

void LuWindow::reject()
{
    m_test.abandon();
    ToneDialog::reject();
}
