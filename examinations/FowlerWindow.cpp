#include "examinations/FowlerWindow.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace {
// The client area inside the designed outer size of 541 x 291 with a standard frame.
constexpr int kClientWidth = 533;
constexpr int kClientHeight = 257;
// At their designed place (y 56) the two value labels would lie under the intensity and ear
// lists; they stand just below them, at the same x, where the examiner sees them.
constexpr int kValueLabelTop = 80;



// Row 0 "Leve", row 1 "Prave".
Ear earOfRow(int row)
{
    return row == 1 ? Ear::Right : Ear::Left;
}

} // namespace

FowlerWindow::FowlerWindow(SoundOutput &sound, Clock &clock, ToneCatalogue catalogue, const QString &tableDirectory,
               AudiogramChartModel &chart, QWidget *parent)
    : ToneDialog(sound, std::move(catalogue), tableDirectory, QStringLiteral("Fowlerova zkouška"), parent),
      m_chart(chart), m_procedure(sound, clock, m_tables, m_catalogue, static_cast<FowlerView &>(*this))
{
    setObjectName(QStringLiteral("Form4"));
    move(556, 385);
    resize(kClientWidth, kClientHeight);

    m_intensityCaption = addLabel("StaticText1", QStringLiteral("Počáteční intenzita:"), 24, 24);
    m_earCaption = addLabel("StaticText2", QStringLiteral("Ucho:"), 200, 24);
    m_frequencyCaption = addLabel("StaticText3", QStringLiteral("Frekvence:"), 368, 24);

    m_intensityList = addSelectionList("ComboBox1", levelRows(), QRect(24, 48, 152, 21), m_intensityCaption->text());
    m_earList = addSelectionList("ComboBox2", earRows(), QRect(200, 48, 152, 21), m_earCaption->text());
    m_frequencyList =
        addSelectionList("ComboBox3", frequencyRows(), QRect(376, 48, 152, 21), m_frequencyCaption->text());

    m_startButton = addButton("TlacitkoStart", QStringLiteral("Start"), QRect(24, 112, 65, 24));
    m_heardButton = addButton("TlacitkoStop", QStringLiteral("Slyším"), QRect(120, 112, 65, 24));
    m_chartButton = addButton("Button1", QStringLiteral("Graf"), QRect(24, 176, 65, 25));
    m_leaveButton = addButton("Button2", QStringLiteral("Konec"), QRect(112, 176, 75, 25));

    m_wordLabel = addLabel("Label1", QString(), 112, kValueLabelTop);
    m_levelLabel = addLabel("te", QString(), 259, kValueLabelTop);

    const QList<QWidget *> order{m_intensityList, m_earList, m_frequencyList, m_startButton,
                                 m_heardButton, m_chartButton, m_leaveButton};
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);

    connect(m_intensityList, &QComboBox::currentIndexChanged, this,
            [this](int row) { m_procedure.setIntensityRow(row); });
    connect(m_earList, &QComboBox::currentIndexChanged, this,
            [this](int row) { m_procedure.setTestedEar(earOfRow(row)); });
    connect(m_frequencyList, &QComboBox::currentIndexChanged, this, [this](int row) {
        const UncalibratedEntries unset = m_procedure.setFrequency(row);
        if (!unset.isEmpty())
            tell(unset.runEndNotice(QStringLiteral("Fowlerova zkouška byla ukončena")));
    });
    m_procedure.setIntensityRow(m_intensityList->currentIndex());
    m_procedure.setTestedEar(earOfRow(m_earList->currentIndex()));
    m_procedure.setFrequency(m_frequencyList->currentIndex());

    connect(m_startButton, &QPushButton::clicked, this, &FowlerWindow::startRun);
    connect(m_heardButton, &QPushButton::clicked, this, &FowlerWindow::respond);
    connect(m_chartButton, &QPushButton::clicked, this, &FowlerWindow::drawLadder);
    connect(m_leaveButton, &QPushButton::clicked, this, &FowlerWindow::leave);
}

FowlerWindow::~FowlerWindow() = default;

void FowlerWindow::startNewPatient()
{
    m_procedure.startNewPatient();
}

void FowlerWindow::startRun()
{
    // A press while a run is going is ignored: one run at a time drives the device.
    if (!m_procedure.isRunning()) {
        // A start that cannot run as chosen is refused before any question about the output.
        StartGate::Run run{QStringLiteral("Fowlerova zkouška"), [this] { return m_procedure.uncalibratedEntries(); }};
        run.ownRefusal = [this] {
            return m_procedure.startCheck() == FowlerProcedure::StartResult::BeyondTables ? beyondTablesRefusal()
                                                                                          : QString();
        };
        if (!mayStart(std::move(run)))
            return;
    }
    tellRefusal(m_procedure.start());
}

QString FowlerWindow::beyondTablesRefusal() const
{
    const int row = m_intensityList->currentIndex();
    return QStringLiteral("Fowlerova zkouška se nespustí, protože z počáteční intenzity %1 dB HL by intenzita "
                          "během zkoušky stoupla až na %2 dB HL a nejvyšší intenzita je 100 dB HL. Při %3 Hz "
                          "lze zkoušku spustit nejvýše od počáteční intenzity %4 dB HL.")
        .arg(levelToDecibels(2 * row))
        .arg(levelToDecibels(2 * row + FowlerProcedure::kStepsAboveIntensity))
        .arg(m_frequencyList->currentText())
        .arg(levelToDecibels(2 * FowlerProcedure::kHighestIntensityRow));
}

void FowlerWindow::tellRefusal(FowlerProcedure::StartResult result)
{
    switch (result) {
    case FowlerProcedure::StartResult::BeyondTables:
        tell(beyondTablesRefusal());
        break;
    case FowlerProcedure::StartResult::Uncalibrated:
        tell(m_procedure.uncalibratedEntries().startRefusal(QStringLiteral("Fowlerova zkouška")));
        break;
    case FowlerProcedure::StartResult::Failed:
        tell(QStringLiteral("Fowlerovu zkoušku se nepodařilo spustit. Zkuste to prosím znovu."));
        break;
    case FowlerProcedure::StartResult::Started:
    case FowlerProcedure::StartResult::AlreadyRunning:
        break;
    }
}

void FowlerWindow::respond()
{
    if (m_procedure.respond())
        emit findingRecorded();
}

void FowlerWindow::drawLadder()
{
    m_procedure.drawLadder(m_chart);
}

void FowlerWindow::leave()
{
    accept();
}

bool FowlerWindow::endRunForUntrustedOutput()
{
    if (!m_procedure.isRunning())
        return false;
    m_procedure.end();
    ++m_viewEpoch;
    return true;
}

// Every way out of the window comes here: "Konec" (accept), the close box and Escape (reject).
void FowlerWindow::done(int result)
{
    m_procedure.end();
    ++m_viewEpoch;
    ToneDialog::done(result);
}

QString FowlerWindow::endOnOutputLoss()
{
    if (!m_procedure.endOnOutputLoss())
        return {};
    ++m_viewEpoch;
    return QStringLiteral("Fowlerova zkouška byla zastavena; odpovědi, které přišly po výpadku zvukového výstupu, "
                          "se nezapsaly.");
}

void FowlerWindow::showPresentation(VolumeWord word, LevelIndex level)
{
    // Called on the worker thread; the labels are set on the user-interface thread.
    const std::uint64_t epoch = m_viewEpoch.load();
    QMetaObject::invokeMethod(
        m_wordLabel,
        [this, epoch, word, level] {
            if (epoch != m_viewEpoch.load())
                return;
            // The word as a signed 32-bit number: a right-ear word of 0x8000 or more is negative.
            m_wordLabel->setText(QString::number(static_cast<qint32>(word)));
            m_levelLabel->setText(QString::number(level));
            for (QLabel *label : {m_wordLabel, m_levelLabel}) {
                label->adjustSize();
                label->repaint();
            }
        },
        Qt::QueuedConnection);
}
