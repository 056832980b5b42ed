#include "examinations/TForm6.h"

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

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, int y)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->move(kMargin, y);
    label->adjustSize();
    return label;
}

QComboBox *makeList(QWidget *parent, const char *name, QLabel *label, const QStringList &rows)
{
    // Not editable: Start and "Ulož do grafu" always find a selected row.
    auto *list = new QComboBox(parent);
    list->setObjectName(QLatin1String(name));
    list->addItems(rows);
    list->setCurrentIndex(0);
    list->setGeometry(kMargin, label->y() + 16, kListWidth, 21);
    QString accessibleName = label->text();
    accessibleName.chop(1); // without the colon
    list->setAccessibleName(accessibleName);
    label->setBuddy(list);
    return list;
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &text, int column, int y)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(column == 0 ? kMargin : kClientWidth - kMargin - kButtonWidth, y, kButtonWidth,
                        kButtonHeight);
    button->setAutoDefault(false);
    return button;
}

QStringList levelRows()
{
    QStringList rows;
    for (int decibels = 0; decibels <= 100; decibels += 10)
        rows << QString::number(decibels);
    return rows;
}

QStringList frequencyRows()
{
    QStringList rows;
    for (FrequencyIndex f = 0; f < kFrequencyCount; ++f)
        rows << ToneCatalogue::frequencyLabel(f);
    return rows;
}
} // namespace

TForm6::TForm6(SoundOutput &sound, ToneCatalogue catalogue, const QString &tableDirectory, AudiogramChartModel &chart,
               QWidget *parent)
    : ToneDialog(sound, std::move(catalogue), tableDirectory, QStringLiteral("Manualní vyšetření"), parent),
      m_examination(m_sound, m_catalogue, m_tables, chart)
{
    setObjectName(QStringLiteral("Form6"));
    setFixedSize(kClientWidth, kClientHeight);

    Label1 = makeLabel(this, "Label1", QStringLiteral("Intenzita [db]:"), 16);
    ComboBox1 = makeList(this, "ComboBox1", Label1, levelRows());
    Label2 = makeLabel(this, "Label2", QStringLiteral("Ucho:"), 72);
    ComboBox2 = makeList(this, "ComboBox2", Label2, {QStringLiteral("Leve"), QStringLiteral("Prave")});
    Label3 = makeLabel(this, "Label3", QStringLiteral("Frekvence [Hz]:"), 128);
    ComboBox3 = makeList(this, "ComboBox3", Label3, frequencyRows());

    Button1 = makeButton(this, "Button1", QStringLiteral("Start"), 0, 200);
    Button2 = makeButton(this, "Button2", QStringLiteral("Stop"), 1, 200);
    Button3 = makeButton(this, "Button3", QStringLiteral("Ulož do grafu"), 0, 240);
    Button4 = makeButton(this, "Button4", QStringLiteral("Konec"), 1, 240);

    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, ComboBox1);
    setTabOrder(ComboBox1, ComboBox2);
    setTabOrder(ComboBox2, ComboBox3);
    setTabOrder(ComboBox3, Button4);

    connect(Button1, &QPushButton::clicked, this, &TForm6::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm6::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm6::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm6::Button4Click);
}

ManualExamination::Selection TForm6::selection() const
{
    return {ComboBox1->currentIndex(), ComboBox2->currentIndex() == 1 ? Ear::Right : Ear::Left,
            ComboBox3->currentIndex()};
}

void TForm6::Button1Click()
{
    m_examination.start(selection());
}

void TForm6::Button2Click()
{
    m_examination.stop();
}

void TForm6::Button3Click()
{
    m_examination.saveToChart(selection());
}

void TForm6::Button4Click()
{
    m_examination.stop();
    accept();
}

void TForm6::reject()
{
    m_examination.stop();
    ToneDialog::reject();
}
