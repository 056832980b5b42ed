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
    : ToneDialog(sound, std::move(catalogue), tableDirectory, QStringLiteral("Short Increment Intensity Test"), parent),
      m_results(results), m_test(sound, clock, tables(), m_catalogue, static_cast<SisiView &>(*this))
{
    setObjectName(QStringLiteral("Form2"));
    setFixedSize(kClientWidth, kClientHeight);

    // The frame first, so that it is drawn behind the lists and their captions.
    GroupBox1 = new QGroupBox(QStringLiteral("Nastavení"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(4, 4, 521, 73);

    StaticText1 = addLabel("StaticText1", QStringLiteral("Intenzita:"), kColumns[0], 26);
    StaticText2 = addLabel("StaticText2", QStringLiteral("Ucho:"), kColumns[1], 26);
    StaticText3 = addLabel("StaticText3", QStringLiteral("Frekvence:"), kColumns[2], 26);

    ComboBox1 = addSelectionList("ComboBox1", levelRows(), listPlace(0), StaticText1->text());
    ComboBox2 = addSelectionList("ComboBox2", earRows(), listPlace(1), StaticText2->text());
    ComboBox3 = addSelectionList("ComboBox3", frequencyRows(), listPlace(2), StaticText3->text());

    TlacitkoStart = addButton("TlacitkoStart", QStringLiteral("Spustit"), buttonPlace(0));
    Button2 = addButton("Button2", QStringLiteral("Slyšim"), buttonPlace(1));
    Button1 = addButton("Button1", QStringLiteral("Konec"), buttonPlace(2));

    // The labels lie inside the progress bar's rectangle, which is drawn over them.
    Label1 = addLabel("Label1", QStringLiteral("Intenzita"), 112, 256);
    Label2 = addLabel("Label2", QStringLiteral("Label2"), 200, 256);
    Label3 = addLabel("Label3", QStringLiteral("Label3"), 272, 256);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(8, 256, 505, 17);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setFocusPolicy(Qt::NoFocus);
    ProgressBar1->setAccessibleName(QStringLiteral("Průběh testu"));

    // The run reads the rows from the engine, never from the lists.
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this](int row) { m_test.setLevelRow(row); });
    connect(ComboBox2, &QComboBox::currentIndexChanged, this, [this](int row) { m_test.setEarRow(row); });
    connect(ComboBox3, &QComboBox::currentIndexChanged, this, [this](int row) { m_test.setFrequencyRow(row); });
    m_test.setLevelRow(ComboBox1->currentIndex());
    m_test.setEarRow(ComboBox2->currentIndex());
    m_test.setFrequencyRow(ComboBox3->currentIndex());

    connect(TlacitkoStart, &QPushButton::clicked, this, &SisiWindow::TlacitkoStartClick);
    connect(Button2, &QPushButton::clicked, this, &SisiWindow::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &SisiWindow::Button1Click);
}

SisiWindow::~SisiWindow()
{
    // The engine, destroyed next, abandons a run still going and silences its tone.
    ++m_viewGeneration;
}

// A "Spustit" during a run is ignored by the engine, which runs one run at a time.
void SisiWindow::TlacitkoStartClick()
{
    if (m_test.isRunning() || !soundPlays())
        return;
    const UncalibratedEntries unset = m_test.uncalibratedEntries();
    if (!unset.isEmpty()) {
        tell(unset.startRefusal());
        return;
    }
    if (!outputChainAllowsStart())
        return;
    ProgressBar1->setRange(0, SisiProcedure::kPresentationCount);
    m_test.start();
}

void SisiWindow::Button2Click()
{
    const SisiProcedure::Response response = m_test.respond();
    Label2->setText(QString::number(response.reactionMs));
    Label2->adjustSize();
    Label3->setText(QString::number(response.count));
    Label3->adjustSize();
}

void SisiWindow::Button1Click()
{
    endRun();
    accept();
}

bool SisiWindow::endRunForUntrustedOutput()
{
    if (!m_test.isRunning())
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
    if (!m_test.endOnOutputLoss())
        return {};
    ++m_viewGeneration;
    return QStringLiteral("SISI test byl zastaven a jeho výsledek se nezapsal.");
}

void SisiWindow::endRun()
{
    m_test.end();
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
        Label1->setText(text);
        Label1->adjustSize();
    });
}

void SisiWindow::showProgress(int position)
{
    post([this, position] { ProgressBar1->setValue(position); });
}

void SisiWindow::showResult(const QString &text)
{
    post([this, text] { m_results.showSisiResult(text); });
}
