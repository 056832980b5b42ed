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
      m_chart(chart), m_test(sound, clock, m_tables, m_catalogue, static_cast<FowlerView &>(*this))
{
    setObjectName(QStringLiteral("Form4"));
    move(556, 385);
    resize(kClientWidth, kClientHeight);

    StaticText1 = addLabel("StaticText1", QStringLiteral("Počáteční intenzita:"), 24, 24);
    StaticText2 = addLabel("StaticText2", QStringLiteral("Ucho:"), 200, 24);
    StaticText3 = addLabel("StaticText3", QStringLiteral("Frekvence:"), 368, 24);

    ComboBox1 = addSelectionList("ComboBox1", levelRows(), QRect(24, 48, 152, 21), StaticText1->text());
    ComboBox2 = addSelectionList("ComboBox2", earRows(), QRect(200, 48, 152, 21), StaticText2->text());
    ComboBox3 = addSelectionList("ComboBox3", frequencyRows(), QRect(376, 48, 152, 21), StaticText3->text());

    TlacitkoStart = addButton("TlacitkoStart", QStringLiteral("Start"), QRect(24, 112, 65, 24));
    TlacitkoStop = addButton("TlacitkoStop", QStringLiteral("Slyším"), QRect(120, 112, 65, 24));
    Button1 = addButton("Button1", QStringLiteral("Graf"), QRect(24, 176, 65, 25));
    Button2 = addButton("Button2", QStringLiteral("Konec"), QRect(112, 176, 75, 25));

    Label1 = addLabel("Label1", QString(), 112, kValueLabelTop);
    te = addLabel("te", QString(), 259, kValueLabelTop);

    const QList<QWidget *> order{ComboBox1, ComboBox2, ComboBox3, TlacitkoStart, TlacitkoStop, Button1, Button2};
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);

    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this](int row) { m_test.setIntensityRow(row); });
    connect(ComboBox2, &QComboBox::currentIndexChanged, this, [this](int row) { m_test.setTestedEar(earOfRow(row)); });
    connect(ComboBox3, &QComboBox::currentIndexChanged, this, [this](int row) {
        const UncalibratedEntries unset = m_test.setFrequency(row);
        if (!unset.isEmpty())
            tell(unset.runEndNotice());
    });
    m_test.setIntensityRow(ComboBox1->currentIndex());
    m_test.setTestedEar(earOfRow(ComboBox2->currentIndex()));
    m_test.setFrequency(ComboBox3->currentIndex());

    connect(TlacitkoStart, &QPushButton::clicked, this, &FowlerWindow::TlacitkoStartClick);
    connect(TlacitkoStop, &QPushButton::clicked, this, &FowlerWindow::TlacitkoStopClick);
    connect(Button1, &QPushButton::clicked, this, &FowlerWindow::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &FowlerWindow::Button2Click);
}

FowlerWindow::~FowlerWindow() = default;

void FowlerWindow::startNewPatient()
{
    m_test.startNewPatient();
}

void FowlerWindow::TlacitkoStartClick()
{
    // A press while a run is going is ignored: one run at a time drives the device.
    if (!m_test.isRunning() && !soundPlays())
        return;
    if (!m_test.isRunning() && !outputChainAllowsStart())
        return;
    switch (m_test.start()) {
    case FowlerProcedure::StartResult::Uncalibrated:
        tell(m_test.uncalibratedEntries().startRefusal());
        break;
    case FowlerProcedure::StartResult::Failed:
        tell(QStringLiteral("Fowlerovu zkoušku se nepodařilo spustit. Zkuste to prosím znovu."));
        break;
    case FowlerProcedure::StartResult::Started:
    case FowlerProcedure::StartResult::AlreadyRunning:
        break;
    }
}

void FowlerWindow::TlacitkoStopClick()
{
    m_test.respond();
}

void FowlerWindow::Button1Click()
{
    m_test.drawLadder(m_chart);
}

void FowlerWindow::Button2Click()
{
    accept();
}

bool FowlerWindow::endRunForUntrustedOutput()
{
    if (!m_test.isRunning())
        return false;
    m_test.end();
    ++m_viewEpoch;
    return true;
}

// Every way out of the window comes here: "Konec" (accept), the close box and Escape (reject).
void FowlerWindow::done(int result)
{
    m_test.end();
    ++m_viewEpoch;
    ToneDialog::done(result);
}

QString FowlerWindow::endOnOutputLoss()
{
    if (!m_test.endOnOutputLoss())
        return {};
    ++m_viewEpoch;
    return QStringLiteral("Fowlerova zkouška byla zastavena; odpovědi, které přišly po výpadku zvuku, se nezapsaly.");
}

void FowlerWindow::showPresentation(VolumeWord word, LevelIndex level)
{
    // Called on the worker thread; the labels are set on the user-interface thread.
    const std::uint64_t epoch = m_viewEpoch.load();
    QMetaObject::invokeMethod(
        Label1,
        [this, epoch, word, level] {
            if (epoch != m_viewEpoch.load())
                return;
            // The word as a signed 32-bit number: a right-ear word of 0x8000 or more is negative.
            Label1->setText(QString::number(static_cast<qint32>(word)));
            te->setText(QString::number(level));
            for (QLabel *label : {Label1, te}) {
                label->adjustSize();
                label->repaint();
            }
        },
        Qt::QueuedConnection);
}
