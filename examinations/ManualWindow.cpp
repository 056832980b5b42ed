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
      m_procedure(m_sound, m_catalogue, m_tables, chart)
{
    setObjectName(QStringLiteral("Form6"));
    setFixedSize(kClientWidth, kClientHeight);

    m_levelLabel = addLabel("Label1", QStringLiteral("Intenzita [db]:"), kMargin, 16);
    m_levelList = addSelectionList("ComboBox1", levelRows(), QRect(kMargin, m_levelLabel->y() + 16, kListWidth, 21),
                                   m_levelLabel->text());
    m_earLabel = addLabel("Label2", QStringLiteral("Ucho:"), kMargin, 72);
    m_earList = addSelectionList("ComboBox2", earRows(), QRect(kMargin, m_earLabel->y() + 16, kListWidth, 21),
                                 m_earLabel->text());
    m_frequencyLabel = addLabel("Label3", QStringLiteral("Frekvence [Hz]:"), kMargin, 128);
    m_frequencyList = addSelectionList("ComboBox3", frequencyRows(),
                                       QRect(kMargin, m_frequencyLabel->y() + 16, kListWidth, 21),
                                       m_frequencyLabel->text());

    m_startButton = addButton("Button1", QStringLiteral("Start"), buttonPlace(0, 200));
    m_stopButton = addButton("Button2", QStringLiteral("Stop"), buttonPlace(1, 200));
    m_saveToChartButton = addButton("Button3", QStringLiteral("Ulož do grafu"), buttonPlace(0, 240));
    m_leaveButton = addButton("Button4", QStringLiteral("Konec"), buttonPlace(1, 240));

    setTabOrder(m_startButton, m_stopButton);
    setTabOrder(m_stopButton, m_saveToChartButton);
    setTabOrder(m_saveToChartButton, m_levelList);
    setTabOrder(m_levelList, m_earList);
    setTabOrder(m_earList, m_frequencyList);
    setTabOrder(m_frequencyList, m_leaveButton);

    connect(m_startButton, &QPushButton::clicked, this, &ManualWindow::startTone);
    connect(m_stopButton, &QPushButton::clicked, this, &ManualWindow::stopTone);
    connect(m_saveToChartButton, &QPushButton::clicked, this, &ManualWindow::saveToChart);
    connect(m_leaveButton, &QPushButton::clicked, this, &ManualWindow::leave);
}

ManualProcedure::Selection ManualWindow::selection() const
{
    return {m_levelList->currentIndex(), m_earList->currentIndex() == 1 ? Ear::Right : Ear::Left,
            m_frequencyList->currentIndex()};
}

void ManualWindow::startTone()
{
    // A refused start ends the tone in force first, so that it does not sound on behind the message.
    if (const StartGate::Answer answer = askToStart(
            {QStringLiteral("Tón"),
             [this] { return ManualProcedure::uncalibratedEntries(m_tables, m_catalogue, selection()); }});
        !answer.allowed()) {
        endRunForUntrustedOutput();
        if (!answer.notice.isEmpty())
            tell(answer.notice);
        return;
    }
    if (!m_procedure.start(selection())) {
        endRunForUntrustedOutput();
        tell(ManualProcedure::uncalibratedEntries(m_tables, m_catalogue, selection()).startRefusal(QStringLiteral("Tón")));
    }
}

bool ManualWindow::endRunForUntrustedOutput()
{
    if (!m_procedure.isPlaying())
        return false;
    m_procedure.stop();
    return true;
}

QString ManualWindow::endOnOutputLoss()
{
    if (!m_procedure.isPlaying())
        return {};
    m_procedure.stop();
    return QStringLiteral("Tón manuálního vyšetření byl zastaven.");
}

void ManualWindow::stopTone()
{
    m_procedure.stop();
}

void ManualWindow::saveToChart()
{
    m_procedure.saveToChart(selection());
    emit findingRecorded();
}

void ManualWindow::leave()
{
    m_procedure.stop();
    accept();
}

void ManualWindow::reject()
{
    m_procedure.stop();
    ToneDialog::reject();
}
