#include "examinations/TForm4.h"

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {
// The client area inside the designed outer size of 541 x 291 with a standard frame.
constexpr int kClientWidth = 533;
constexpr int kClientHeight = 257;
// At their designed place (y 56) the two value labels would lie under the intensity and ear
// lists; they stand just below them, at the same x, where the examiner sees them.
constexpr int kValueLabelTop = 80;

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, int x, int y, int w, int h)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(x, y, w, h);
    return label;
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &text, int x, int y, int w, int h)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(x, y, w, h);
    // Return must not press a button the examiner did not aim at ("Slyším" records a pair).
    button->setAutoDefault(false);
    return button;
}

// Row 0 "Leve", row 1 "Prave".
Ear earOfRow(int row)
{
    return row == 1 ? Ear::Right : Ear::Left;
}

// A list that accepts only its rows: no typed text can leave it without a selected row.
QComboBox *makeList(QWidget *parent, const char *name, const QStringList &rows, QLabel *caption, int x)
{
    auto *list = new QComboBox(parent);
    list->setObjectName(QLatin1String(name));
    list->setEditable(false);
    list->addItems(rows);
    list->setGeometry(x, 48, 152, 21);
    list->setCurrentIndex(0);
    caption->setBuddy(list);
    list->setAccessibleName(caption->text());
    return list;
}
} // namespace

TForm4::TForm4(SoundOutput &sound, Clock &clock, ToneCatalogue catalogue, const QString &tableDirectory,
               AudiogramChartModel &chart, QWidget *parent)
    : ToneDialog(sound, std::move(catalogue), tableDirectory, QStringLiteral("Fowlerova zkouška"), parent),
      m_chart(chart), m_test(sound, clock, m_tables, m_catalogue, static_cast<FowlerTestView &>(*this))
{
    setObjectName(QStringLiteral("Form4"));
    move(556, 385);
    resize(kClientWidth, kClientHeight);

    StaticText1 = makeLabel(this, "StaticText1", QStringLiteral("Počáteční intenzita:"), 24, 24, 98, 17);
    StaticText2 = makeLabel(this, "StaticText2", QStringLiteral("Ucho:"), 200, 24, 33, 17);
    StaticText3 = makeLabel(this, "StaticText3", QStringLiteral("Frekvence:"), 368, 24, 58, 17);
    for (QLabel *caption : {StaticText1, StaticText2, StaticText3})
        caption->adjustSize();

    QStringList intensities;
    for (int row = 0; row < FowlerTest::kIntensityRows; ++row)
        intensities << QString::number(row * 10);
    QStringList frequencies;
    for (FrequencyIndex f = 0; f < kFrequencyCount; ++f)
        frequencies << ToneCatalogue::frequencyLabel(f);
    ComboBox1 = makeList(this, "ComboBox1", intensities, StaticText1, 24);
    ComboBox2 = makeList(this, "ComboBox2", {QStringLiteral("Leve"), QStringLiteral("Prave")}, StaticText2, 200);
    ComboBox3 = makeList(this, "ComboBox3", frequencies, StaticText3, 376);

    TlacitkoStart = makeButton(this, "TlacitkoStart", QStringLiteral("Start"), 24, 112, 65, 24);
    TlacitkoStop = makeButton(this, "TlacitkoStop", QStringLiteral("Slyším"), 120, 112, 65, 24);
    Button1 = makeButton(this, "Button1", QStringLiteral("Graf"), 24, 176, 65, 25);
    Button2 = makeButton(this, "Button2", QStringLiteral("Konec"), 112, 176, 75, 25);

    Label1 = makeLabel(this, "Label1", QString(), 112, kValueLabelTop, 0, 0);
    te = makeLabel(this, "te", QString(), 259, kValueLabelTop, 0, 0);

    const QList<QWidget *> order{ComboBox1, ComboBox2, ComboBox3, TlacitkoStart, TlacitkoStop, Button1, Button2};
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);

    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this](int row) { m_test.setIntensityRow(row); });
    connect(ComboBox2, &QComboBox::currentIndexChanged, this, [this](int row) { m_test.setTestedEar(earOfRow(row)); });
    connect(ComboBox3, &QComboBox::currentIndexChanged, this, [this](int row) { m_test.setFrequency(row); });
    m_test.setIntensityRow(ComboBox1->currentIndex());
    m_test.setTestedEar(earOfRow(ComboBox2->currentIndex()));
    m_test.setFrequency(ComboBox3->currentIndex());

    connect(TlacitkoStart, &QPushButton::clicked, this, &TForm4::TlacitkoStartClick);
    connect(TlacitkoStop, &QPushButton::clicked, this, &TForm4::TlacitkoStopClick);
    connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm4::Button2Click);
}

TForm4::~TForm4() = default;

void TForm4::startNewPatient()
{
    m_test.startNewPatient();
}

void TForm4::TlacitkoStartClick()
{
    // A press while a run is going is ignored: one run at a time drives the device.
    if (m_test.start() == FowlerTest::StartResult::Failed)
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("Fowlerovu zkoušku se nepodařilo spustit. Zkuste to prosím znovu."));
}

void TForm4::TlacitkoStopClick()
{
    m_test.respond();
}

void TForm4::Button1Click()
{
    m_test.drawLadder(m_chart);
}

void TForm4::Button2Click()
{
    accept();
}

// Every way out of the window comes here: "Konec" (accept), the close box and Escape (reject).
void TForm4::done(int result)
{
    m_test.end();
    ++m_viewEpoch;
    ToneDialog::done(result);
}

void TForm4::showPresentation(VolumeWord word, LevelIndex level)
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
