#include "examinations/ManualWindow.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace {
// The designed outer size is 225 x 324; the client area is that less a 4-pixel frame on each side
// and a 23-pixel title bar.
constexpr int kClientWidth = 217;
constexpr int kClientHeight = 297;
constexpr int kMargin = 16;
constexpr int kListWidth = kClientWidth - 2 * kMargin;
constexpr int kButtonWidth = 89;
constexpr int kButtonHeight = 25;

QRect buttonPlace(int column, int y)
{
    return QRect(column == 0 ? kMargin : kClientWidth - kMargin - kButtonWidth, y, kButtonWidth, kButtonHeight);
}





} // namespace

ManualWindow::ManualWindow(SoundOutput &sound, ToneCatalogue catalogue, const QString &tableDirectory, AudiogramChartModel &chart,
               QWidget *parent)
    : ToneDialog(sound, std::move(catalogue), tableDirectory, QStringLiteral("Manualní vyšetření"), parent),
      m_examination(m_sound, m_catalogue, m_tables, chart)
{
    setObjectName(QStringLiteral("Form6"));
    setFixedSize(kClientWidth, kClientHeight);

    Label1 = addLabel("Label1", QStringLiteral("Intenzita [db]:"), kMargin, 16);
    ComboBox1 = addSelectionList("ComboBox1", levelRows(), QRect(kMargin, Label1->y() + 16, kListWidth, 21), Label1->text());
    Label2 = addLabel("Label2", QStringLiteral("Ucho:"), kMargin, 72);
    ComboBox2 = addSelectionList("ComboBox2", earRows(), QRect(kMargin, Label2->y() + 16, kListWidth, 21), Label2->text());
    Label3 = addLabel("Label3", QStringLiteral("Frekvence [Hz]:"), kMargin, 128);
    ComboBox3 = addSelectionList("ComboBox3", frequencyRows(), QRect(kMargin, Label3->y() + 16, kListWidth, 21), Label3->text());

    Button1 = addButton("Button1", QStringLiteral("Start"), buttonPlace(0, 200));
    Button2 = addButton("Button2", QStringLiteral("Stop"), buttonPlace(1, 200));
    Button3 = addButton("Button3", QStringLiteral("Ulož do grafu"), buttonPlace(0, 240));
    Button4 = addButton("Button4", QStringLiteral("Konec"), buttonPlace(1, 240));

    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, ComboBox1);
    setTabOrder(ComboBox1, ComboBox2);
    setTabOrder(ComboBox2, ComboBox3);
    setTabOrder(ComboBox3, Button4);

    connect(Button1, &QPushButton::clicked, this, &ManualWindow::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &ManualWindow::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &ManualWindow::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &ManualWindow::Button4Click);
}

ManualProcedure::Selection ManualWindow::selection() const
{
    return {ComboBox1->currentIndex(), ComboBox2->currentIndex() == 1 ? Ear::Right : Ear::Left,
            ComboBox3->currentIndex()};
}

void ManualWindow::Button1Click()
{
    if (!soundPlays())
        return;
    if (!outputChainAllowsStart())
        return;
    if (!m_examination.start(selection()))
        tell(ManualProcedure::uncalibratedEntries(m_tables, selection()).startRefusal(QStringLiteral("Tón")));
}

bool ManualWindow::endRunForUntrustedOutput()
{
    if (!m_examination.isPlaying())
        return false;
    m_examination.stop();
    return true;
}

QString ManualWindow::endOnOutputLoss()
{
    if (!m_examination.isPlaying())
        return {};
    m_examination.stop();
    return QStringLiteral("Tón manuálního vyšetření byl zastaven.");
}

void ManualWindow::Button2Click()
{
    m_examination.stop();
}

void ManualWindow::Button3Click()
{
    m_examination.saveToChart(selection());
}

void ManualWindow::Button4Click()
{
    m_examination.stop();
    accept();
}

void ManualWindow::reject()
{
    m_examination.stop();
    ToneDialog::reject();
}
