#include "app/MainWindowControls.h"

#include "audiogram/ChartAudiogram.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

namespace {

template <typename T> T *makeControl(QWidget *parent, const char *name, int x, int y, int w, int h)
{
    auto *control = new T(parent);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(x, y, w, h);
    return control;
}

QLabel *makeLabel(QWidget *parent, const char *name, int x, int y, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->move(x, y);
    label->adjustSize();
    return label;
}

QPushButton *makeButton(QWidget *parent, const char *name, int x, int y, int w, int h, const QString &text)
{
    auto *button = makeControl<QPushButton>(parent, name, x, y, w, h);
    button->setText(text);
    button->setAutoDefault(false);
    return button;
}
} // namespace

void MainWindowControls::buildControls(QMainWindow &window)
{
    auto *client = new QWidget(&window);
    client->setObjectName(QStringLiteral("client"));
    window.setCentralWidget(client);

    // The window's own labels first: they lie beneath every windowed control.
    Label1 = makeLabel(client, "Label1", 1088, 24, QStringLiteral("1. Vyberte ucho, které se má vyšetřit"));
    Label2 = makeLabel(client, "Label2", 1088, 40, QStringLiteral("2. Kliknutim na tlačítko \"Test\" spustíte vyšetření"));
    Label3 = makeLabel(client, "Label3", 1088, 56,
                       QStringLiteral("3. Jakmile pacient zaslechne tón stikne tlačítko \"Slyším\" nebo mezerník"));
    Label4 = makeLabel(client, "Label4", 1088, 72,
                       QStringLiteral("4.Na konci vyšetření tlačítkem \"graf\" zobrazíte audiogram"));

    GroupBox3 = makeControl<QGroupBox>(client, "GroupBox3", 0, 16, 329, 273);
    GroupBox3->setTitle(QStringLiteral("Automatické vyšetření"));
    test = makeLabel(GroupBox3, "test", 32, 192, QString());
    test->setMinimumWidth(40);
    RadioButtonPraveUcho = makeControl<QRadioButton>(GroupBox3, "RadioButtonPraveUcho", 16, 40, 113, 17);
    RadioButtonPraveUcho->setText(QStringLiteral("Pravé ucho"));
    RadioButtonLeveUcho1 = makeControl<QRadioButton>(GroupBox3, "RadioButtonLeveUcho1", 16, 56, 113, 17);
    RadioButtonLeveUcho1->setText(QStringLiteral("Levé ucho"));
    RadioButtonObeUsi = makeControl<QRadioButton>(GroupBox3, "RadioButtonObeUsi", 16, 72, 113, 17);
    RadioButtonObeUsi->setText(QStringLiteral("Obě uši"));
    Button1 = makeButton(GroupBox3, "Button1", 16, 168, 169, 25, QStringLiteral("Konec testu"));

    Button7 = makeButton(client, "Button7", 952, 752, 76, 24, QStringLiteral("Konec"));

    GroupBox4 = makeControl<QGroupBox>(client, "GroupBox4", 8, 328, 1025, 417);
    GroupBox4->setTitle(QStringLiteral("Výsledky"));
    VysledekSisi = makeLabel(GroupBox4, "VysledekSisi", 8, 40, QStringLiteral("X"));
    VysledekLu = makeLabel(GroupBox4, "VysledekLu", 8, 144, QStringLiteral("X"));
    VysledekFow = makeLabel(GroupBox4, "VysledekFow", 8, 96, QStringLiteral("X"));
    // A result wraps within the room left of the chart, which would otherwise hide its end.
    for (QLabel *result : {VysledekSisi, VysledekLu, VysledekFow})
        result->setWordWrap(true);
    StaticText1 = makeLabel(GroupBox4, "StaticText1", 8, 24, QStringLiteral("SISI Test:"));
    StaticText2 = makeLabel(GroupBox4, "StaticText2", 8, 80, QStringLiteral("Fowlerova zkouška:"));
    StaticText3 = makeLabel(GroupBox4, "StaticText3", 8, 128, QStringLiteral("LU zkouška:"));
    // The curve boxes and the two buttons lie under the chart, reached only with the keyboard.
    CheckBox1 = makeControl<QCheckBox>(GroupBox4, "CheckBox1", 528, 24, 89, 17);
    CheckBox1->setText(QStringLiteral("Křivka vpravo"));
    CheckBox2 = makeControl<QCheckBox>(GroupBox4, "CheckBox2", 528, 56, 89, 9);
    CheckBox2->setText(QStringLiteral("Křivka vlevo"));
    Button9 = makeButton(GroupBox4, "Button9", 536, 240, 89, 25, QStringLiteral("Ulož"));
    Button10 = makeButton(GroupBox4, "Button10", 536, 352, 89, 25, QStringLiteral("Tisk"));
    auto *chart = new ::ChartAudiogram(GroupBox4);
    chart->setObjectName(QStringLiteral("ChartAudiogram"));
    chart->setGeometry(152, 8, 761, 401);
    ChartAudiogram = chart;

    GroupBox2 = makeControl<QGroupBox>(client, "GroupBox2", 336, 16, 657, 273);
    GroupBox2->setTitle(QStringLiteral("Pacient"));
    StaticText7 = makeLabel(GroupBox2, "StaticText7", 8, 88, QStringLiteral("Diagnóza"));

    StaticText5 = makeLabel(client, "StaticText5", 344, 40, QStringLiteral("Příjmení, Jméno"));
    StaticText6 = makeLabel(client, "StaticText6", 496, 40, QStringLiteral("Rodné číslo"));
    Edit1 = makeControl<QLineEdit>(client, "Edit1", 360, 64, 120, 21);
    Edit2 = makeControl<QLineEdit>(client, "Edit2", 512, 64, 120, 21);
    TlacitkoTest = makeButton(client, "TlacitkoTest", 16, 112, 169, 24, QStringLiteral("Test"));
    Button4 = makeButton(client, "Button4", 16, 144, 169, 25, QStringLiteral("Slyším"));
    TlacitkoGraf = makeButton(client, "TlacitkoGraf", 928, 352, 89, 25, QStringLiteral("Graf"));
    ProgressBar1 = makeControl<QProgressBar>(client, "ProgressBar1", 0, 296, 1033, 25);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    Button2 = makeButton(client, "Button2", 1016, 80, 1, 1, QStringLiteral("Button2"));
    RichEdit1 = makeControl<QTextEdit>(client, "RichEdit1", 360, 120, 625, 161);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setLineWrapMode(QTextEdit::NoWrap);
    // Tab belongs to the window's keyboard order, not to the diagnosis text.
    RichEdit1->setTabChangesFocus(true);

    // Fields without text of their own take the words of the label beside them, so that a screen
    // reader or an automation tool finds them by what the examiner reads.
    Edit1->setAccessibleName(StaticText5->text());
    Edit2->setAccessibleName(StaticText6->text());
    RichEdit1->setAccessibleName(StaticText7->text());

    // Labels stay beneath the windowed controls of their parent.
    for (QLabel *label : client->findChildren<QLabel *>())
        label->lower();
}

void MainWindowControls::buildMenus(QMainWindow &window)
{
    QMenuBar *bar = window.menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    auto makeAction = [](QWidget *container, const char *name, const QString &caption,
                         const QKeySequence &shortcut = QKeySequence()) {
        QAction *action = container->addAction(caption);
        action->setObjectName(QLatin1String(name));
        if (!shortcut.isEmpty())
            action->setShortcut(shortcut);
        return action;
    };

    Pacient1 = bar->addMenu(QStringLiteral("Pacient"));
    Pacient1->setObjectName(QStringLiteral("Pacient1"));
    Novy = makeAction(Pacient1, "Novy", QStringLiteral("Nový"), QKeySequence(Qt::CTRL | Qt::Key_N));
    Uloz = makeAction(Pacient1, "Uloz", QStringLiteral("Ulož"), QKeySequence(Qt::CTRL | Qt::Key_S));
    Nati1 = makeAction(Pacient1, "Nati1", QStringLiteral("Otevřít"), QKeySequence(Qt::CTRL | Qt::Key_O));
    Exit1 = makeAction(Pacient1, "Exit1", QStringLiteral("Exit"), QKeySequence(Qt::CTRL | Qt::Key_X));
    Kalibrace1 = makeAction(bar, "Kalibrace1", QStringLiteral("Kalibrace"));
    Testy1 = bar->addMenu(QStringLiteral("Testy"));
    Testy1->setObjectName(QStringLiteral("Testy1"));
    Manualnvyeten1 = makeAction(Testy1, "Manualnvyeten1", QStringLiteral("Manualní vyšetření"),
                               QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_M));
    SISITEST1 = makeAction(Testy1, "SISITEST1", QStringLiteral("SISI TEST"),
                          QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    Fowlerovazkouka1 = makeAction(Testy1, "Fowlerovazkouka1", QStringLiteral("Fowlerova zkouška"),
                                 QKeySequence());
    LUzkouka1 = makeAction(Testy1, "LUzkouka1", QStringLiteral("LU zkouška"));
    Tisk1 = makeAction(bar, "Tisk1", QStringLiteral("Tisk"));

    // The shortcuts act wherever the focus is in the window, menus closed.
    for (QAction *action : {Novy, Uloz, Nati1, Exit1, Manualnvyeten1, SISITEST1})
        window.addAction(action);
}

void MainWindowControls::setKeyboardOrder()
{
    // Direct children of the window in their keyboard order, with the group boxes' own
    // controls in place of each box.
    const QList<QWidget *> order{TlacitkoTest, Button4, TlacitkoGraf, Button7, Edit1, Edit2,
                                 RadioButtonPraveUcho, RadioButtonLeveUcho1, RadioButtonObeUsi, Button1,
                                 CheckBox1, CheckBox2, Button9, Button10, Button2, RichEdit1};
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
    ChartAudiogram->setFocusPolicy(Qt::NoFocus);
    ProgressBar1->setFocusPolicy(Qt::NoFocus);
}
