#include "app/TForm1.h"

#include "patient/PatientFile.h"
#include "patient/PatientRecord.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "base/SteadyClock.h"
#include "app/TonveraApplication.h"
#include "autotests/support/AccessibleNames.h"
#include "autotests/support/VirtualClock.h"

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using Event = RecordingSoundOutput::Event;

class MainWindowFixture : public ::testing::Test
{
protected:
    MainWindowFixture()
        : sound(&clock), form(sound, clock, ToneCatalogue(QStringLiteral("tones")), dir.path())
    {
        form.setAskFunction([this](const QString &title, const QString &text) {
            questions.push_back(title + QLatin1Char('|') + text);
            return answer;
        });
        form.setTellFunction([this](const QString &, const QString &text) { messages.push_back(text); });
        form.setSaveFileFunction([this](const QString &) { return saveChoice; });
        form.setOpenFileFunction([this](const QString &) { return openChoice; });
        for (QDialog *&window : windows) {
            window = new QDialog(&form);
            QObject::connect(window, &QDialog::finished, window, [this, window] { shown.push_back(window); });
        }
        form.setSecondaryWindows(windows[0], windows[1], windows[2], windows[3], windows[4]);
    }

    void showActive()
    {
        form.show();
        QApplication::setActiveWindow(&form);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    VirtualClock clock;
    RecordingSoundOutput sound;
    TForm1 form;
    QDialog *windows[5]{};
    std::vector<QDialog *> shown;
    std::vector<QString> questions;
    std::vector<QString> messages;
    QMessageBox::StandardButton answer = QMessageBox::Cancel;
    QString saveChoice;
    QString openChoice;
};

TEST_F(MainWindowFixture, LayoutCaptionsAndKeyboardOrder)
{
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Tonvera"));
    EXPECT_EQ(form.TlacitkoTest->text(), QStringLiteral("Test"));
    EXPECT_EQ(form.Button4->text(), QStringLiteral("Slyším"));
    EXPECT_EQ(form.Button1->text(), QStringLiteral("Konec testu"));
    EXPECT_EQ(form.Button7->text(), QStringLiteral("Konec"));
    EXPECT_EQ(form.GroupBox3->title(), QStringLiteral("Automatické vyšetření"));
    EXPECT_EQ(form.GroupBox4->title(), QStringLiteral("Výsledky"));
    EXPECT_EQ(form.CheckBox1->text(), QStringLiteral("Křivka vpravo"));
    EXPECT_EQ(form.CheckBox2->text(), QStringLiteral("Křivka vlevo"));
    EXPECT_EQ(form.VysledekSisi->text(), QStringLiteral("X"));
    EXPECT_EQ(form.Button7->geometry(), QRect(952, 752, 76, 24));
    EXPECT_EQ(form.RichEdit1->geometry(), QRect(360, 120, 625, 161));
    EXPECT_EQ(form.ChartAudiogram->geometry(), QRect(152, 8, 761, 401));
    EXPECT_EQ(form.ChartAudiogram->parentWidget(), form.GroupBox4);
    // The instruction labels stand right of the designed width.
    for (QLabel *label : {form.Label1, form.Label2, form.Label3, form.Label4})
        EXPECT_GE(label->x(), form.centralWidget()->width());
    EXPECT_EQ(form.Label2->text(), QStringLiteral("2. Kliknutim na tlačítko \"Test\" spustíte vyšetření"));
    // The chart covers the curve boxes and the two buttons placed under it.
    EXPECT_TRUE(form.ChartAudiogram->geometry().contains(form.CheckBox1->geometry()));
    EXPECT_GT(form.GroupBox4->children().indexOf(form.ChartAudiogram),
              form.GroupBox4->children().indexOf(form.Button10));

    showActive();
    EXPECT_EQ(form.centralWidget()->size(), QSize(1043, 781));
    EXPECT_EQ(QApplication::focusWidget(), form.TlacitkoTest);
    const QList<QWidget *> expected{form.Button4, form.TlacitkoGraf, form.Button7, form.Edit1, form.Edit2};
    for (QWidget *next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == form.Button7 && next != form.Button7)
            QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
}

TEST_F(MainWindowFixture, MenuShortcutsOpenTheirWindows)
{
    showActive();
    struct Case
    {
        QKeyCombination keys;
        int window; // index into windows: form2, form3, form4, form6, form7
    };
    const Case cases[] = {{Qt::CTRL | Qt::ALT | Qt::Key_M, 3}, {Qt::CTRL | Qt::ALT | Qt::Key_S, 0}};
    for (const Case &c : cases) {
        shown.clear();
        QTimer::singleShot(0, windows[c.window], &QDialog::reject);
        QTest::keyClick(QApplication::focusWidget(), c.keys.key(), c.keys.keyboardModifiers());
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], windows[c.window]);
    }
    shown.clear();
    QTimer::singleShot(0, windows[1], &QDialog::reject);
    form.Kalibrace1->trigger();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], windows[1]);
    EXPECT_EQ(form.Novy->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
    EXPECT_EQ(form.Uloz->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    EXPECT_EQ(form.Nati1->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    EXPECT_EQ(form.Exit1->shortcut(), QKeySequence(QStringLiteral("Ctrl+X")));
}

TEST_F(MainWindowFixture, KeyOnTheTestButtonsIsAResponseButTypingInAFieldIsNot)
{
    showActive();
    form.Edit1->setFocus();
    QTest::keyClicks(form.Edit1, QStringLiteral("Nov"));
    EXPECT_EQ(form.automaticTest().heardFlag(), 0);

    form.RadioButtonPraveUcho->click();
    sound.clear();
    form.Button4->setFocus();
    QTest::keyClick(form.Button4, Qt::Key_A);
    EXPECT_EQ(form.automaticTest().heardFlag(), 1);
    EXPECT_EQ(form.ProgressBar1->value(), 10);
    ASSERT_FALSE(sound.events().empty());
    EXPECT_EQ(sound.events().front().kind, Event::Kind::Volume);
    EXPECT_EQ(sound.events().front().word, kVolumeSilent);
}

TEST_F(MainWindowFixture, TestRunsThroughTheWindowAndShowsTheLevel)
{
    form.RadioButtonLeveUcho1->click();
    form.TlacitkoTest->click();
    EXPECT_TRUE(form.dataChanged());
    EXPECT_EQ(form.ProgressBar1->maximum(), 10);
    form.automaticTest().waitForRunEnd();
    QCoreApplication::processEvents();
    EXPECT_EQ(form.test->text(), QStringLiteral("19"));
    EXPECT_EQ(form.automaticTest().threshold(9), 19);

    form.TlacitkoGraf->click();
    EXPECT_EQ(form.chartModel().series(2).count(), 10);
    EXPECT_EQ(form.chartModel().series(1).count(), 10);
}

TEST_F(MainWindowFixture, ExitAsksOnlyWhenDataChanged)
{
    showActive();
    form.Button7->click();
    EXPECT_TRUE(questions.empty());
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(sound.volume(), kVolumeFull);
}

struct ExitCase
{
    QMessageBox::StandardButton answer;
    bool saveSucceeds;
    bool closes;
};

class ExitAnswerTest : public MainWindowFixture, public ::testing::WithParamInterface<ExitCase>
{
};

TEST_P(ExitAnswerTest, ClosesOnlyWhenTheRecordIsSafe)
{
    const ExitCase c = GetParam();
    showActive();
    form.Edit1->setText(QStringLiteral("Novák, Jan"));
    answer = c.answer;
    saveChoice = c.saveSucceeds ? path(QStringLiteral("exit.txt")) : QString();
    form.Exit1->trigger();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], QStringLiteral("Varování|Chcete uložit stávající data?"));
    EXPECT_EQ(form.isVisible(), !c.closes);
    EXPECT_EQ(QFile::exists(path(QStringLiteral("exit.txt"))), c.saveSucceeds);
    EXPECT_EQ(sound.volume(), kVolumeFull);
}

INSTANTIATE_TEST_SUITE_P(Answers, ExitAnswerTest,
                         ::testing::Values(ExitCase{QMessageBox::Cancel, false, false},
                                           ExitCase{QMessageBox::No, false, true},
                                           ExitCase{QMessageBox::Yes, true, true},
                                           // A cancelled save dialog keeps the program and the data.
                                           ExitCase{QMessageBox::Yes, false, false}));

TEST_F(MainWindowFixture, FrameCloseRunsTheExitFlow)
{
    showActive();
    form.Edit2->setText(QStringLiteral("480101/001"));
    answer = QMessageBox::Cancel;
    EXPECT_FALSE(form.close());
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_TRUE(form.isVisible());
    answer = QMessageBox::No;
    EXPECT_TRUE(form.close());
    EXPECT_EQ(questions.size(), 2u);
}

TEST_F(MainWindowFixture, FocusLeavingKonecRunsTheExitFlowButActivationDoesNot)
{
    showActive();
    form.Edit1->setText(QStringLiteral("x"));
    form.Button7->setFocus(Qt::TabFocusReason);
    // Another window taking the activation is no focus loss.
    QFocusEvent deactivation(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(form.Button7, &deactivation);
    QCoreApplication::processEvents();
    EXPECT_TRUE(questions.empty());

    QTest::keyClick(form.Button7, Qt::Key_Tab);
    QCoreApplication::processEvents();
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_TRUE(form.isVisible());
}

// --- The patient commands ------------------------------------------------------------------

TEST_F(MainWindowFixture, NewAndOpenAskOnlyAfterAChange)
{
    form.RichEdit1->setPlainText(QStringLiteral("jen diagnóza"));
    form.NovyClick();
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(form.RichEdit1->toPlainText().isEmpty());
    EXPECT_FALSE(form.dataChanged());
    form.Nati1Click(); // open dialog cancelled
    EXPECT_TRUE(questions.empty());
}

TEST_F(MainWindowFixture, QuestionAnswerTableForNewAndOpen)
{
    PatientRecord stored;
    stored.name = QStringLiteral("Uložený, Pacient");
    ASSERT_TRUE(PatientFile::save(path(QStringLiteral("stored.txt")), stored, nullptr));

    struct Case
    {
        QMessageBox::StandardButton answer;
        bool carriedOut;
    };
    const Case cases[] = {{QMessageBox::Yes, false}, {QMessageBox::No, true}, {QMessageBox::Cancel, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        answer = c.answer;
        saveChoice = path(QStringLiteral("saved.txt"));
        QFile::remove(saveChoice);

        form.Edit1->setText(QStringLiteral("Novák, Jan"));
        form.NovyClick();
        EXPECT_EQ(form.Edit1->text().isEmpty(), c.carriedOut);
        EXPECT_EQ(QFile::exists(saveChoice), c.answer == QMessageBox::Yes);

        QFile::remove(saveChoice);
        form.Edit1->setText(QStringLiteral("Novák, Jan"));
        openChoice = path(QStringLiteral("stored.txt"));
        form.Nati1Click();
        EXPECT_EQ(form.Edit1->text() == stored.name, c.carriedOut);
        EXPECT_EQ(QFile::exists(saveChoice), c.answer == QMessageBox::Yes);
    }
    EXPECT_EQ(questions.size(), 6u);
}

TEST_F(MainWindowFixture, SaveAndOpenRestoreTheWholeRecordAndNewClearsIt)
{
    form.Edit1->setText(QStringLiteral("Dvořáková, Růžena"));
    form.Edit2->setText(QString());
    form.RichEdit1->setHtml(QStringLiteral("<p><b>Percepční</b> nedoslýchavost</p><p><span style='color:red'>vpravo</span></p>"));
    form.VysledekSisi->setText(QStringLiteral("SISI 80 %"));
    form.VysledekLu->setText(QStringLiteral("LU 1,5 dB"));
    std::array<int, 20> thresholds{};
    for (int i = 0; i < 20; ++i)
        thresholds[static_cast<std::size_t>(i)] = i % 19;
    form.automaticTest().setThresholds(thresholds);
    saveChoice = path(QStringLiteral("pacient"));
    ASSERT_TRUE(form.UlozClick());
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("pacient")))); // no extension added

    answer = QMessageBox::No;
    form.TlacitkoGrafClick();
    form.NovyClick();
    EXPECT_TRUE(form.Edit1->text().isEmpty());
    EXPECT_EQ(form.VysledekSisi->text(), QStringLiteral("X"));
    EXPECT_EQ(form.automaticTest().thresholds(), (std::array<int, 20>{}));
    EXPECT_EQ(form.chartModel().pointCount(), 0);

    form.Edit2->setText(QStringLiteral("filled"));
    form.TlacitkoGrafClick();
    openChoice = saveChoice;
    form.Nati1Click();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("Dvořáková, Růžena"));
    EXPECT_TRUE(form.Edit2->text().isEmpty());
    EXPECT_EQ(form.RichEdit1->toPlainText(), QStringLiteral("Percepční nedoslýchavost\nvpravo"));
    EXPECT_EQ(form.VysledekSisi->text(), QStringLiteral("SISI 80 %"));
    EXPECT_EQ(form.VysledekFow->text(), QStringLiteral("X"));
    EXPECT_EQ(form.automaticTest().thresholds(), thresholds); // the right ear survives
    EXPECT_EQ(form.chartModel().pointCount(), 0);
}

TEST_F(MainWindowFixture, OlderFileWithTheLeftEarOnlyLeavesTheRightEarAlone)
{
    PatientRecord older;
    older.name = QStringLiteral("Starší, Soubor");
    older.thresholds.fill(4);
    QByteArray bytes = PatientFile::encode(older);
    bytes.chop(40); // the older form ends after the left ear
    QFile file(path(QStringLiteral("starsi.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    std::array<int, 20> current{};
    current.fill(9);
    form.automaticTest().setThresholds(current);
    openChoice = file.fileName();
    form.Nati1Click();
    ASSERT_TRUE(messages.empty()) << messages[0].toStdString();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(form.automaticTest().threshold(i), i < 10 ? 4 : 9) << i;
}

TEST_F(MainWindowFixture, DamagedFileIsReportedAndChangesNothing)
{
    PatientRecord record;
    record.name = QStringLiteral("Celý, Záznam");
    const QByteArray good = PatientFile::encode(record);
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    const Case cases[] = {{"plain text", QByteArray("Toto je obyčejný text.\r\n")},
                          {"truncated", good.left(good.size() - 20)},
                          {"record cut short", good.left(30)}};
    form.Edit1->setText(QStringLiteral("Stávající, Pacient"));
    answer = QMessageBox::No;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        QFile file(path(QString::fromLatin1(c.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        openChoice = file.fileName();
        form.Nati1Click();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].contains(QString::fromLatin1(c.name)));
        EXPECT_EQ(form.Edit1->text(), QStringLiteral("Stávající, Pacient"));
    }
}

TEST_F(MainWindowFixture, FailedSaveIsReportedAndKeepsTheOldFile)
{
    const QString target = path(QStringLiteral("old.txt"));
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old content");
    old.close();
    // A folder where the file should be: no user, not even root, can replace it with a file.
    saveChoice = path(QStringLiteral("folder"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    EXPECT_FALSE(form.UlozClick());
    ASSERT_EQ(messages.size(), 1u);
    QFile check(target);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("old content"));
}

TEST_F(MainWindowFixture, NewDuringARunStopsItWithoutStoringIntoTheNewRecord)
{
    form.RadioButtonLeveUcho1->click();
    answer = QMessageBox::No;
    clock.scheduleAt(40500, [this] {
        // The examiner begins a new patient while the second frequency is under way.
        QMetaObject::invokeMethod(&form, [this] { form.NovyClick(); }, Qt::BlockingQueuedConnection);
    });
    form.TlacitkoTest->click();
    // The worker blocks on the window until the handler has run.
    while (!form.automaticTest().isReady())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    form.automaticTest().waitForRunEnd();
    EXPECT_EQ(form.automaticTest().thresholds(), (std::array<int, 20>{}));
    EXPECT_EQ(form.automaticTest().testIndex(), 0);
}

} // namespace

namespace {

// Closing the program during a run: the worker's wait is interrupted, nothing more is played and
// no update reaches the destroyed window.
TEST(MainWindowShutdown, ClosingDuringARunEndsItAtOnce)
{
    QTemporaryDir dir;
    for (int round = 0; round < 10; ++round) {
        SteadyClock clock;
        RecordingSoundOutput sound;
        {
            TForm1 form(sound, clock, ToneCatalogue(QStringLiteral("tones")), dir.path());
            form.show();
            form.TlacitkoTest->click();
            QTest::qWait(round * 3);
            form.Button4->click();
        }
        const std::size_t eventsAtClose = sound.events().size();
        EXPECT_EQ(sound.events().back().kind, Event::Kind::Stop);
        QTest::qWait(5); // posted label updates for the closed window are dropped, not delivered
        EXPECT_EQ(sound.events().size(), eventsAtClose);
    }
}

} // namespace

namespace {

// An exception escaping a handler is shown by the application's general error handler and the
// program goes on.
TEST(GeneralErrorHandler, ExceptionInAHandlerIsShownAndTheProgramGoesOn)
{
    std::vector<QString> shown;
    TonveraApplication::setErrorPresenter([&shown](const QString &message) { shown.push_back(message); });
    QPushButton button;
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&clicks] {
        if (++clicks == 1)
            throw std::runtime_error("Soubor nelze otevřít");
    });
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    TonveraApplication::setErrorPresenter({});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], QStringLiteral("Soubor nelze otevřít"));
    EXPECT_EQ(clicks, 2);
}

} // namespace

namespace {

// Screen readers and automation find the patient's fields by the labels the examiner reads.
TEST(MainWindowAccessibility, FieldsAreNamedFromTheirLabels)
{
    QTemporaryDir dir;
    VirtualClock clock;
    RecordingSoundOutput sound(&clock);
    TForm1 form(sound, clock, ToneCatalogue(QStringLiteral("tones")), dir.path());
    EXPECT_EQ(unnamedControls(form).join(QLatin1Char(' ')).toStdString(), "");
    const std::pair<QWidget *, const char *> fields[] = {
        {form.Edit1, "Příjmení, Jméno"}, {form.Edit2, "Rodné číslo"}, {form.RichEdit1, "Diagnóza"}};
    for (const auto &[field, name] : fields)
        EXPECT_EQ(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name).toStdString(), name);
}

} // namespace
