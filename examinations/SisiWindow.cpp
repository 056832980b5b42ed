#include "examinations/SisiWindow.h"

#include "examinations/ResultBoard.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {
constexpr int kClientWidth = 529;
constexpr int kClientHeight = 318;
constexpr int kColumns[] = {24, 200, 376};
constexpr int kListWidth = 129;
constexpr int kButtonWidth = 121;
constexpr int kButtonHeight = 33;

QRect listPlace(int column)
{
    return QRect(kColumns[column], 44, kListWidth, 21);
}

QRect buttonPlace(int column)
{
    return QRect(kColumns[column], 96, kButtonWidth, kButtonHeight);
}



} // namespace

SisiWindow::SisiWindow(SoundOutput &sound, Clock &clock, ToneCatalogue catalogue, const QString &tableDirectory,
               ResultBoard &results, QWidget *parent)
    : ToneDialog(sound, std::move(catalogue), tableDirectory, QStringLiteral("Short Increment Intensity Test"), parent,
                 // The caption is the test's English name; its warnings are headed in Czech.
                 QStringLiteral("Tonvera")),
      m_results(results), m_procedure(sound, clock, tables(), m_catalogue, static_cast<SisiView &>(*this))
{
    setObjectName(QStringLiteral("Form2"));
    setFixedSize(kClientWidth, kClientHeight);

    // The frame first, so that it is drawn behind the lists and their captions.
    m_settingsFrame = new QGroupBox(QStringLiteral("Nastavení"), this);
    m_settingsFrame->setObjectName(QStringLiteral("GroupBox1"));
    m_settingsFrame->setGeometry(4, 4, 521, 73);

    m_levelCaption = addLabel("StaticText1", QStringLiteral("Intenzita:"), kColumns[0], 26);
    m_earCaption = addLabel("StaticText2", QStringLiteral("Ucho:"), kColumns[1], 26);
    m_frequencyCaption = addLabel("StaticText3", QStringLiteral("Frekvence:"), kColumns[2], 26);

    m_levelList = addSelectionList("ComboBox1", levelRows(), listPlace(0), m_levelCaption->text());
    m_earList = addSelectionList("ComboBox2", earRows(), listPlace(1), m_earCaption->text());
    m_frequencyList = addSelectionList("ComboBox3", frequencyRows(), listPlace(2), m_frequencyCaption->text());

    m_startButton = addButton("TlacitkoStart", QStringLiteral("Spustit"), buttonPlace(0));
    m_heardButton = addButton("Button2", QStringLiteral("Slyšim"), buttonPlace(1));
    m_leaveButton = addButton("Button1", QStringLiteral("Konec"), buttonPlace(2));

    // The labels lie inside the progress bar's rectangle, which is drawn over them.
    m_intensityLabel = addLabel("Label1", QStringLiteral("Intenzita"), 112, 256);
    m_reactionTimeLabel = addLabel("Label2", QStringLiteral("Label2"), 200, 256);
    m_countLabel = addLabel("Label3", QStringLiteral("Label3"), 272, 256);
    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("ProgressBar1"));
    m_progressBar->setGeometry(8, 256, 505, 17);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    m_progressBar->setFocusPolicy(Qt::NoFocus);
    m_progressBar->setAccessibleName(QStringLiteral("Průběh testu"));

    // The run reads the rows from the engine, never from the lists.
    connect(m_levelList, &QComboBox::currentIndexChanged, this, [this](int row) { m_procedure.setLevelRow(row); });
    connect(m_earList, &QComboBox::currentIndexChanged, this, [this](int row) { m_procedure.setEarRow(row); });
    connect(m_frequencyList, &QComboBox::currentIndexChanged, this,
            [this](int row) { m_procedure.setFrequencyRow(row); });
    m_procedure.setLevelRow(m_levelList->currentIndex());
    m_procedure.setEarRow(m_earList->currentIndex());
    m_procedure.setFrequencyRow(m_frequencyList->currentIndex());

    connect(m_startButton, &QPushButton::clicked, this, &SisiWindow::startRun);
    connect(m_heardButton, &QPushButton::clicked, this, &SisiWindow::respond);
    connect(m_leaveButton, &QPushButton::clicked, this, &SisiWindow::leave);
}

SisiWindow::~SisiWindow()
{
    // The engine, destroyed next, abandons a run still going and silences its tone.
    ++m_viewGeneration;
}

// A "Spustit" during a run is ignored by the engine, which runs one run at a time.
void SisiWindow::startRun()
{
    if (m_procedure.isRunning()
        || !mayStart({QStringLiteral("SISI test"), [this] { return m_procedure.uncalibratedEntries(); }}))
        return;
    m_progressBar->setRange(0, SisiProcedure::kPresentationCount);
    m_procedure.start();
}

void SisiWindow::respond()
{
    const SisiProcedure::Response response = m_procedure.respond();
    m_reactionTimeLabel->setText(QString::number(response.reactionMs));
    m_reactionTimeLabel->adjustSize();
    m_countLabel->setText(QString::number(response.count));
    m_countLabel->adjustSize();
}

void SisiWindow::leave()
{
    endRun();
    accept();
}

bool SisiWindow::endRunForUntrustedOutput()
{
    if (!m_procedure.isRunning())
        return false;
    endRun();
    return true;
}

void SisiWindow::closeEvent(QCloseEvent *event)
{
    // The title bar's close box is "Konec": the earphones are left silent and the run ends.
    endRun();
    QDialog::closeEvent(event);
}

void SisiWindow::keyPressEvent(QKeyEvent *event)
{
    // A stray Escape would leave the window with the tone playing and the run going on unseen;
    // the window is left through "Konec" or the close box, which end both.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QString SisiWindow::endOnOutputLoss()
{
    if (!m_procedure.endOnOutputLoss())
        return {};
    ++m_viewGeneration;
    return QStringLiteral("SISI test byl zastaven a jeho výsledek se nezapsal.");
}

void SisiWindow::endRun()
{
    m_procedure.end();
    ++m_viewGeneration;
}

void SisiWindow::post(std::function<void()> update)
{
    const std::uint64_t generation = m_viewGeneration.load();
    QMetaObject::invokeMethod(
        this,
        [this, generation, update = std::move(update)] {
            if (generation == m_viewGeneration.load())
                update();
        },
        Qt::QueuedConnection);
}

void SisiWindow::showIntensity(const QString &text)
{
    post([this, text] {
        m_intensityLabel->setText(text);
        m_intensityLabel->adjustSize();
    });
}

void SisiWindow::showProgress(int position)
{
    post([this, position] { m_progressBar->setValue(position); });
}

void SisiWindow::showResult(const QString &text)
{
    post([this, text] { m_results.showSisiResult(text); });
}
