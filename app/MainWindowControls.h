#pragma once

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTextEdit;
class QWidget;

// The main window's controls and menus, with the names of the window layout, and the layout
// itself: places, captions, the stacking of labels beneath windowed controls and the keyboard
// order. The window binds them to its handlers.
class MainWindowControls
{
public:
    QLabel *Label1, *Label2, *Label3, *Label4;
    QGroupBox *GroupBox3;
    QLabel *test;
    QRadioButton *RadioButtonPraveUcho, *RadioButtonLeveUcho1, *RadioButtonObeUsi;
    QPushButton *Button1;
    QPushButton *Button7;
    QGroupBox *GroupBox4;
    QLabel *VysledekSisi, *VysledekLu, *VysledekFow;
    QCheckBox *CheckBox1, *CheckBox2;
    QPushButton *Button9, *Button10;
    QWidget *ChartAudiogram;
    QLabel *StaticText1, *StaticText2, *StaticText3;
    QGroupBox *GroupBox2;
    QLabel *StaticText7;
    QLineEdit *Edit1, *Edit2;
    QLabel *StaticText5, *StaticText6;
    QPushButton *TlacitkoTest, *Button4, *TlacitkoGraf;
    QProgressBar *ProgressBar1;
    QPushButton *Button2;
    QTextEdit *RichEdit1;

    QMenu *Pacient1, *Testy1;
    QAction *Novy, *Uloz, *Nati1, *Exit1, *Kalibrace1, *Manualnvyeten1, *SISITEST1, *Fowlerovazkouka1,
        *LUzkouka1, *Tisk1;

protected:
    // The controls in their places, labels beneath; the chart covers the curve boxes.
    void buildControls(QMainWindow &window);
    // The menu bar with its shortcuts, which act wherever the focus is.
    void buildMenus(QMainWindow &window);
    void setKeyboardOrder();
};
