#include "app/MainWindow.h"

#include "app/Program.h"
#include "app/SoundOutputWatch.h"
#include "sound/ToneMixer.h"
#include "autotests/support/RenderedSound.h"
#include "outputchain/OutputChain.h"
#include "outputchain/OutputChainGuard.h"
#include "startgate/OutputChainGate.h"
#include "autotests/support/ScriptedMixer.h"
#include "examinations/FowlerWindow.h"
#include "examinations/LuWindow.h"
#include "examinations/ManualWindow.h"
#include "patient/PatientFile.h"
#include "patient/PatientRecord.h"
#include "autotests/support/FormFixture.h"
#include "autotests/support/IdentifiableTables.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "base/SteadyClock.h"
#include "app/TonveraApplication.h"
#include "autotests/support/AccessibleNames.h"
#include "autotests/support/NothingPlayed.h"
#include "autotests/support/VirtualClock.h"
#include "autotests/support/TestTones.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Event = RecordingSoundOutput::Event;

// The words of identifiableTables(): 1 + 32 f + l in the ear's own channel.
VolumeWord leftWord(int frequency, int level)
{
    return makeVolumeWord(static_cast<std::uint16_t>(1 + frequency * 32 + level), 0);
}

VolumeWord rightWord(int frequency, int level)
{
    return makeVolumeWord(0, static_cast<std::uint16_t>(1 + frequency * 32 + level));
}

QString writeTables(const QTemporaryDir &dir)
{
    writeTableFiles(identifiableTables(), dir.path());
    return dir.path();
}

class MainWindowFixture : public ::testing::Test
{
protected:
    MainWindowFixture()
        : sound(&clock), form(sound, clock, testToneCatalogue(), writeTables(dir))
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

    // Runs fn on the user-interface thread when the worker's virtual time reaches atMs, as the
    // examiner would act at that moment; the worker waits until it has run.
    void atTime(std::uint32_t atMs, std::function<void()> fn)
    {
        clock.scheduleAt(atMs, [this, fn] { QMetaObject::invokeMethod(&form, fn, Qt::BlockingQueuedConnection); });
    }

    void waitForRunEnd()
    {
        while (!form.thresholdProcedure().isReady())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        form.thresholdProcedure().waitForRunEnd();
    }

    int silentVolumes() const
    {
        const auto events = sound.events();
        return int(std::count_if(events.begin(), events.end(), [](const Event &e) {
            return e.kind == Event::Kind::Volume && e.word == kVolumeSilent;
        }));
    }

    QString path(const QString &name) const { return dir.filePath(name); }
    // The window's control or menu action of that layout name.
    template <typename T> T *control(const char *name) { return findControl<T>(form, name); }

    QTemporaryDir dir;
    VirtualClock clock;
    RecordingSoundOutput sound;
    MainWindow form;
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
    EXPECT_EQ(control<QPushButton>("TlacitkoTest")->text(), QStringLiteral("Test"));
    EXPECT_EQ(control<QPushButton>("Button4")->text(), QStringLiteral("Slyším"));
    EXPECT_EQ(control<QPushButton>("Button1")->text(), QStringLiteral("Konec testu"));
    EXPECT_EQ(control<QPushButton>("Button7")->text(), QStringLiteral("Konec"));
    EXPECT_EQ(control<QGroupBox>("GroupBox3")->title(), QStringLiteral("Automatické vyšetření"));
    EXPECT_EQ(control<QGroupBox>("GroupBox4")->title(), QStringLiteral("Výsledky"));
    EXPECT_EQ(control<QCheckBox>("CheckBox1")->text(), QStringLiteral("Křivka vpravo"));
    EXPECT_EQ(control<QCheckBox>("CheckBox2")->text(), QStringLiteral("Křivka vlevo"));
    EXPECT_EQ(control<QLabel>("VysledekSisi")->text(), QStringLiteral("X"));
    EXPECT_EQ(control<QPushButton>("Button7")->geometry(), QRect(952, 752, 76, 24));
    EXPECT_EQ(control<QTextEdit>("RichEdit1")->geometry(), QRect(360, 120, 625, 161));
    EXPECT_EQ(control<QWidget>("ChartAudiogram")->geometry(), QRect(152, 8, 761, 401));
    EXPECT_EQ(control<QWidget>("ChartAudiogram")->parentWidget(), control<QGroupBox>("GroupBox4"));
    // The instruction labels stand right of the designed width.
    for (const char *name : {"Label1", "Label2", "Label3", "Label4"}) {
        QLabel *label = control<QLabel>(name);
        EXPECT_GE(label->x(), form.centralWidget()->width());
    }
    EXPECT_EQ(control<QLabel>("Label2")->text(), QStringLiteral("2. Kliknutim na tlačítko \"Test\" spustíte vyšetření"));
    // The chart covers the curve boxes and the two buttons placed under it.
    EXPECT_TRUE(control<QWidget>("ChartAudiogram")->geometry().contains(control<QCheckBox>("CheckBox1")->geometry()));
    EXPECT_GT(control<QGroupBox>("GroupBox4")->children().indexOf(control<QWidget>("ChartAudiogram")),
              control<QGroupBox>("GroupBox4")->children().indexOf(control<QPushButton>("Button10")));

    showActive();
    EXPECT_EQ(form.centralWidget()->size(), QSize(1043, 781));
    EXPECT_EQ(QApplication::focusWidget(), control<QPushButton>("TlacitkoTest"));
    const QList<QWidget *> expected{control<QPushButton>("Button4"), control<QPushButton>("TlacitkoGraf"),
                                    control<QPushButton>("Button7"), control<QLineEdit>("Edit1"),
                                    control<QLineEdit>("Edit2")};
    for (QWidget *next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == control<QPushButton>("Button7") && next != control<QPushButton>("Button7"))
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
        int window; // index into windows: SISI, calibration, Fowler, manual, LU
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
    control<QAction>("Kalibrace1")->trigger();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], windows[1]);
    EXPECT_EQ(control<QAction>("Novy")->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
    EXPECT_EQ(control<QAction>("Uloz")->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    EXPECT_EQ(control<QAction>("Nati1")->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    EXPECT_EQ(control<QAction>("Exit1")->shortcut(), QKeySequence(QStringLiteral("Ctrl+X")));
}

// Which keys are the patient's answer, on "Test", on "Slyším" and with no control focused.
TEST_F(MainWindowFixture, OnlyFreshCharacterKeysAreAnswers)
{
    showActive();
    struct Case
    {
        const char *name;
        Qt::Key key;
        bool autoRepeat;
        bool answer;
    };
    const Case keys[] = {{"letter", Qt::Key_A, false, true},        {"space", Qt::Key_Space, false, true},
                         {"Tab", Qt::Key_Tab, false, false},        {"Shift+Tab", Qt::Key_Backtab, false, false},
                         {"Return", Qt::Key_Return, false, false},
                         {"Enter", Qt::Key_Enter, false, false},    {"Escape", Qt::Key_Escape, false, false},
                         {"held letter", Qt::Key_A, true, false}};
    QWidget *const targets[] = {control<QPushButton>("TlacitkoTest"), control<QPushButton>("Button4"), &form};
    for (QWidget *target : targets) {
        for (const Case &c : keys) {
            // Space on "Test" also presses the button, which starts a run when none goes.
            if (target == control<QPushButton>("TlacitkoTest") && c.key == Qt::Key_Space)
                continue;
            SCOPED_TRACE(std::string(c.name) + " on " + target->objectName().toStdString());
            if (target == &form) {
                if (QWidget *focused = QApplication::focusWidget())
                    focused->clearFocus();
            } else {
                target->setFocus();
            }
            sound.clear();
            const Qt::KeyboardModifiers modifiers = c.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier;
            QKeyEvent press(QEvent::KeyPress, c.key, modifiers,
                            c.key == Qt::Key_A ? QStringLiteral("a")
                            : c.key == Qt::Key_Space ? QStringLiteral(" ")
                            : c.key == Qt::Key_Tab || c.key == Qt::Key_Backtab ? QStringLiteral("\t")
                            : c.key == Qt::Key_Escape ? QStringLiteral("\x1b")
                                                      : QStringLiteral("\r"),
                            c.autoRepeat);
            QApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, c.key, modifiers, press.text(), c.autoRepeat);
            QApplication::sendEvent(target, &release);
            EXPECT_EQ(silentVolumes(), c.answer ? 1 : 0);
        }
    }
    // Typing in a field is no answer.
    control<QLineEdit>("Edit1")->setFocus();
    sound.clear();
    QTest::keyClicks(control<QLineEdit>("Edit1"), QStringLiteral("Nov"));
    EXPECT_EQ(silentVolumes(), 0);
    // Tab on "Test" still moves the focus on.
    control<QPushButton>("TlacitkoTest")->setFocus();
    QTest::keyClick(control<QPushButton>("TlacitkoTest"), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), control<QPushButton>("Button4"));
}

struct EarCase
{
    const char *button;
    int start, end, maximum;
};

class EarChoiceTest : public MainWindowFixture, public ::testing::WithParamInterface<EarCase>
{
};

// An ear button sets where the next run starts and ends, and the progress bar's range.
TEST_P(EarChoiceTest, ButtonSetsTheRunsRange)
{
    const EarCase c = GetParam();
    control<QRadioButton>("RadioButtonObeUsi")->click();
    form.findChild<QRadioButton *>(QLatin1String(c.button))->click();
    EXPECT_EQ(form.thresholdProcedure().testIndex(), c.start);
    EXPECT_EQ(form.thresholdProcedure().testEndIndex(), c.end);
    // One response during every step at level 2: each frequency run stores 2 at its own index.
    std::vector<int> stored;
    control<QPushButton>("TlacitkoTest")->click();
    EXPECT_EQ(control<QProgressBar>("ProgressBar1")->maximum(), c.maximum);
    waitForRunEnd();
    for (int i = 0; i < 20; ++i)
        stored.push_back(form.thresholdProcedure().threshold(i));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(stored[std::size_t(i)], i >= c.start && i < c.end ? 19 : 0) << i;
}

std::string earCaseName(const EarCase &c)
{
    return c.start == 10 ? "RightEar" : c.end == 10 ? "LeftEar" : "BothEars";
}
void PrintTo(const EarCase &c, std::ostream *os) { *os << earCaseName(c); }

INSTANTIATE_TEST_SUITE_P(Ears, EarChoiceTest,
                         ::testing::Values(EarCase{"RadioButtonPraveUcho", 10, 20, 20},
                                           EarCase{"RadioButtonLeveUcho1", 0, 10, 10},
                                           EarCase{"RadioButtonObeUsi", 0, 20, 20}),
                         [](const ::testing::TestParamInfo<EarCase> &info) { return earCaseName(info.param); });

TEST_F(MainWindowFixture, TestDuringARunIsAResponseAndStartsNoSecondRun)
{
    control<QRadioButton>("RadioButtonLeveUcho1")->click();
    // 2500 ms: the step at level 2 of the first trial.
    atTime(2500, [this] { control<QPushButton>("TlacitkoTest")->click(); });
    control<QPushButton>("TlacitkoTest")->click();
    waitForRunEnd();
    const auto events = sound.events();
    std::vector<VolumeWord> wordsFrom2500;
    for (const Event &e : events)
        if (e.kind == Event::Kind::Volume && e.atMs >= 2500 && e.atMs <= 3000)
            wordsFrom2500.push_back(e.word);
    // Muted at once, then the second trial starts two steps below the response.
    ASSERT_GE(wordsFrom2500.size(), 2u);
    EXPECT_EQ(wordsFrom2500[0], kVolumeSilent);
    EXPECT_EQ(wordsFrom2500[1], leftWord(0, 0));
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const Event &e) { return e.kind == Event::Kind::Play && e.atMs == 0; }), 1);
}

TEST_F(MainWindowFixture, TestRunsThroughTheWindowAndShowsTheLevel)
{
    control<QRadioButton>("RadioButtonLeveUcho1")->click();
    control<QPushButton>("TlacitkoTest")->click();
    EXPECT_TRUE(form.dataChanged());
    EXPECT_EQ(control<QProgressBar>("ProgressBar1")->maximum(), 10);
    form.thresholdProcedure().waitForRunEnd();
    QCoreApplication::processEvents();
    EXPECT_EQ(control<QLabel>("test")->text(), QStringLiteral("19"));
    EXPECT_EQ(form.thresholdProcedure().threshold(9), 19);

    control<QPushButton>("TlacitkoGraf")->click();
    EXPECT_EQ(form.chartModel().series(2).count(), 10);
    EXPECT_EQ(form.chartModel().series(1).count(), 10);
}

// However a run ended, the next "Test" runs the ears shown: with "Pravé ucho" chosen it is the
// right ear only, and the left ear's thresholds are never measured over.
TEST_F(MainWindowFixture, TheNextTestRunsTheEarShownHoweverTheRunEnded)
{
    OutputTrust trust;
    entrustRuns(trust, form, {}, nullptr);
    struct Case
    {
        const char *name;
        std::function<void()> endRun; // 20.5 s into the first run
    };
    const Case cases[] = {
        {"run finished", nullptr},
        {"Konec testu", [this] { control<QPushButton>("Button1")->click(); }},
        {"Nový, Zrušit",
         [this] {
             answer = QMessageBox::Cancel;
             control<QAction>("Novy")->trigger();
         }},
        {"a test window opened",
         [this] {
             QTimer::singleShot(0, windows[0], &QDialog::reject);
             control<QAction>("SISITEST1")->trigger();
         }},
        {"sound output lost and back",
         [this] {
             sound.reportLost(QStringLiteral("zařízení odpojeno"));
             form.endOnOutputLoss();
             sound.reportPlaying(QStringLiteral("test"));
         }},
        {"output chain changed", [&trust] { trust.outputChainChanged(QStringLiteral("Hlasitost se změnila.")); }},
    };
    std::array<int, 20> previous{};
    previous.fill(7);
    control<QRadioButton>("RadioButtonPraveUcho")->click();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        form.thresholdProcedure().setThresholds(previous);
        if (c.endRun)
            atTime(clock.now() + 20500, c.endRun);
        control<QPushButton>("TlacitkoTest")->click();
        waitForRunEnd();
        ASSERT_TRUE(control<QRadioButton>("RadioButtonPraveUcho")->isChecked());

        const std::uint32_t secondStart = clock.now();
        control<QPushButton>("TlacitkoTest")->click();
        waitForRunEnd();
        std::vector<Event> second;
        for (const Event &e : sound.events())
            if (e.atMs >= secondStart)
                second.push_back(e);
        ASSERT_FALSE(second.empty());
        const RenderedSound rendered(second);
        EXPECT_EQ(rendered.peak(Ear::Left, 0, 1e9), 0.0f) << "the left ear sounded";
        EXPECT_GT(rendered.peak(Ear::Right, secondStart, secondStart + 1000), 0.0f);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(form.thresholdProcedure().threshold(i), i < 10 ? 7 : 19) << "entry " << i;
    }
}

// "Pravé ucho" clicked in the middle of a left-ear run: the left frequency under way falls silent
// and stores nothing, and the run goes on with the right ear's 125 Hz, begun afresh.
TEST_F(MainWindowFixture, AnEarClickedDuringARunBeginsThatEarAfresh)
{
    std::array<int, 20> previous{};
    previous.fill(7);
    form.thresholdProcedure().setThresholds(previous);
    control<QRadioButton>("RadioButtonLeveUcho1")->click();
    // Unanswered, the left 125 Hz is stored at 36 s; at 40.5 s the 250 Hz climbs at level 4.
    atTime(40500, [this] { control<QRadioButton>("RadioButtonPraveUcho")->click(); });
    control<QPushButton>("TlacitkoTest")->click();
    EXPECT_EQ(control<QProgressBar>("ProgressBar1")->maximum(), 10);
    waitForRunEnd();

    EXPECT_EQ(control<QProgressBar>("ProgressBar1")->maximum(), 20) << "the bar spans the ears now tested";
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(form.thresholdProcedure().threshold(i), i == 0 || i >= 10 ? 19 : 7) << "entry " << i;
    const auto events = sound.events();
    const auto next = std::find_if(events.begin(), events.end(), [](const Event &e) {
        return e.atMs > 40500 && e.kind == Event::Kind::Volume && e.word != kVolumeSilent;
    });
    ASSERT_NE(next, events.end());
    EXPECT_EQ(next->word, rightWord(0, 0));
    EXPECT_EQ(next->atMs, 41000u);
    const RenderedSound rendered(events);
    EXPECT_GT(rendered.peak(Ear::Left, 40000, 40500), 0.0f);
    EXPECT_EQ(rendered.peak(Ear::Left, 40500 + ToneMixer::kRampSeconds * 1000 + 1, 1e9), 0.0f);
    EXPECT_EQ(rendered.peak(Ear::Right, 40500, 41000), 0.0f);
}

// "Test" in the first moment after start-up, with the device already playing but the start-up
// checks of the output not yet run, starts nothing and says why: neither before the first opening
// has been handled nor in the moment between it and the checks. Once they have run, it starts.
TEST_F(MainWindowFixture, NoRunStartsBeforeTheStartUpChecksHaveRun)
{
    SoundOutputWatch watch(sound, testToneCatalogue(), dir.path(), &form,
                           [] { return OutputDeviceStatus{true, QStringLiteral("test"), true}; });
    watch.setPresenter([](const QString &) {});
    bool guarded = false;
    bool checked = false;
    bool runningWhileChecked = false;
    checkOutputAtStartUp(
        form, watch, [&] { guarded = true; },
        [&] {
            checked = true;
            runningWhileChecked = !form.thresholdProcedure().isReady();
        });
    auto *test = control<QPushButton>("TlacitkoTest");

    test->click();
    watch.outputChanged({SoundOutput::Change::Kind::Opened, QStringLiteral("test"), {}, {}});
    EXPECT_TRUE(guarded);
    EXPECT_FALSE(checked);
    test->click();
    EXPECT_EQ(messages, (std::vector<QString>{MainWindow::startsHeldNotice(), MainWindow::startsHeldNotice()}));
    EXPECT_TRUE(form.thresholdProcedure().isReady());
    EXPECT_FALSE(form.dataChanged()) << "nothing was examined";
    EXPECT_TRUE(nothingPlayed(sound));

    QCoreApplication::processEvents();
    ASSERT_TRUE(checked);
    EXPECT_FALSE(runningWhileChecked);
    test->click();
    // In virtual time the whole run may be over already: that it started shows in the record, not
    // in whether it still goes.
    EXPECT_TRUE(form.dataChanged()) << "the run started";
    form.thresholdProcedure().requestStop();
    waitForRunEnd();
    EXPECT_EQ(messages.size(), 2u);
}

// --- Leaving the program -------------------------------------------------------------------

TEST_F(MainWindowFixture, ExitWithoutChangesAsksNothingAndLeavesTheEarphonesSilent)
{
    showActive();
    sound.playLooped(QStringLiteral("tones/1000.wav"));
    sound.setVolume(leftWord(3, 8));
    const std::size_t leftAt = sound.events().size();
    control<QPushButton>("Button7")->click();
    EXPECT_TRUE(questions.empty());
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(sound.playingTone().isEmpty());
    EXPECT_TRUE(sound.fallsSilentFrom(leftAt));
    EXPECT_EQ(sound.volume(), kVolumeFull);
}

struct ExitCase
{
    const char *trigger; // "button", "menu" or "frame"
    QMessageBox::StandardButton answer;
    bool closes;
};

class ExitTriggerTest : public MainWindowFixture, public ::testing::WithParamInterface<ExitCase>
{
};

// Every way out runs the same flow; a run going on meanwhile ends as "Konec testu" ends it and
// stores nothing for the frequency in progress, whatever the answer.
TEST_P(ExitTriggerTest, EveryTriggerAsksAndEndsARun)
{
    const ExitCase c = GetParam();
    showActive();
    answer = c.answer;
    control<QRadioButton>("RadioButtonLeveUcho1")->click();
    bool closed = false;
    // 40.5 s: the first frequency is stored (at 36 s), the second under way.
    atTime(40500, [&] {
        if (qstrcmp(c.trigger, "button") == 0)
            control<QPushButton>("Button7")->click();
        else if (qstrcmp(c.trigger, "menu") == 0)
            control<QAction>("Exit1")->trigger();
        else
            form.close();
        closed = !form.isVisible();
    });
    control<QPushButton>("TlacitkoTest")->click();
    waitForRunEnd();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], QStringLiteral("Varování|Chcete uložit stávající data?"));
    EXPECT_EQ(closed, c.closes);
    EXPECT_EQ(form.thresholdProcedure().threshold(0), 19);
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(form.thresholdProcedure().threshold(i), 0) << i;
    EXPECT_LT(clock.now(), 45000u) << "the run ended at its current step";
    EXPECT_TRUE(sound.playingTone().isEmpty());
    if (!c.closes) {
        // The examiner can start again.
        EXPECT_TRUE(form.thresholdProcedure().isReady());
        EXPECT_TRUE(form.isVisible());
    }
}

std::string exitCaseName(const ExitCase &c)
{
    std::string trigger = c.trigger;
    trigger[0] = static_cast<char>(std::toupper(trigger[0]));
    return trigger + (c.answer == QMessageBox::Cancel ? "_Cancel" : "_No");
}
void PrintTo(const ExitCase &c, std::ostream *os) { *os << exitCaseName(c); }

INSTANTIATE_TEST_SUITE_P(Triggers, ExitTriggerTest,
                         ::testing::Values(ExitCase{"button", QMessageBox::Cancel, false},
                                           ExitCase{"menu", QMessageBox::Cancel, false},
                                           ExitCase{"frame", QMessageBox::Cancel, false},
                                           ExitCase{"button", QMessageBox::No, true},
                                           ExitCase{"menu", QMessageBox::No, true},
                                           ExitCase{"frame", QMessageBox::No, true}),
                         [](const ::testing::TestParamInfo<ExitCase> &info) { return exitCaseName(info.param); });

TEST_F(MainWindowFixture, FocusLeavingKonecRunsTheExitFlowButActivationDoesNot)
{
    showActive();
    control<QLineEdit>("Edit1")->setText(QStringLiteral("x"));
    control<QPushButton>("Button7")->setFocus(Qt::TabFocusReason);
    // Another window taking the activation is no focus loss.
    QFocusEvent deactivation(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(control<QPushButton>("Button7"), &deactivation);
    QCoreApplication::processEvents();
    EXPECT_TRUE(questions.empty());

    QTest::keyClick(control<QPushButton>("Button7"), Qt::Key_Tab);
    QCoreApplication::processEvents();
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_TRUE(form.isVisible());
}

// --- The record ----------------------------------------------------------------------------

// What sets the data-changed flag: every change the examiner would miss, and nothing else.
TEST_F(MainWindowFixture, EveryChangeOfTheRecordSetsTheFlag)
{
    answer = QMessageBox::No;
    form.newPatient();
    control<QTextEdit>("RichEdit1")->setPlainText(QString());
    EXPECT_FALSE(form.dataChanged()) << "an empty record replaced by an empty one is no change";

    struct Case
    {
        const char *name;
        std::function<void(MainWindow &)> change;
    };
    const Case cases[] = {
        {"diagnosis typed",
         [](MainWindow &f) { QTest::keyClicks(findControl<QTextEdit>(f, "RichEdit1"), QStringLiteral("Dg")); }},
        {"name typed", [](MainWindow &f) { QTest::keyClicks(findControl<QLineEdit>(f, "Edit1"), QStringLiteral("N")); }},
        {"birth number typed",
         [](MainWindow &f) { QTest::keyClicks(findControl<QLineEdit>(f, "Edit2"), QStringLiteral("4")); }},
        {"SISI result", [](MainWindow &f) { f.showSisiResult(QStringLiteral("50% na 1000 Hz")); }},
        {"LU result", [](MainWindow &f) { f.showLuResult(QStringLiteral("Leve ucho 0db na 125 Hz")); }},
        {"test started", [](MainWindow &f) { findControl<QPushButton>(f, "TlacitkoTest")->click(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow fresh(sound, clock, testToneCatalogue(), dir.path());
        EXPECT_FALSE(fresh.dataChanged());
        c.change(fresh);
        EXPECT_TRUE(fresh.dataChanged());
        fresh.thresholdProcedure().requestStop();
        fresh.thresholdProcedure().waitForRunEnd();
    }
    // Results shown, and the flag kept after a save.
    form.showSisiResult(QStringLiteral("50% na 1000 Hz"));
    EXPECT_EQ(control<QLabel>("VysledekSisi")->text(), QStringLiteral("50% na 1000 Hz"));
    saveChoice = path(QStringLiteral("ulozeno.txt"));
    ASSERT_TRUE(form.save());
    EXPECT_TRUE(form.dataChanged());
}

// A result longer than the room left of the chart wraps there instead of running under the chart.
TEST_F(MainWindowFixture, ALongResultWrapsLeftOfTheChart)
{
    form.showLuResult(QStringLiteral("Prave ucho -1,2db na 8000 Hz"));
    EXPECT_LE(control<QLabel>("VysledekLu")->geometry().right(), control<QWidget>("ChartAudiogram")->x());
    EXPECT_GT(control<QLabel>("VysledekLu")->height(), control<QLabel>("VysledekLu")->fontMetrics().height() * 3 / 2);
    EXPECT_EQ(control<QLabel>("VysledekLu")->text(), QStringLiteral("Prave ucho -1,2db na 8000 Hz"));
}

TEST_F(MainWindowFixture, TabInTheDiagnosisMovesTheFocusOn)
{
    showActive();
    control<QTextEdit>("RichEdit1")->setFocus();
    QTest::keyClicks(control<QTextEdit>("RichEdit1"), QStringLiteral("Dg"));
    QTest::keyClick(control<QTextEdit>("RichEdit1"), Qt::Key_Tab);
    EXPECT_EQ(control<QTextEdit>("RichEdit1")->toPlainText(), QStringLiteral("Dg"));
    EXPECT_NE(QApplication::focusWidget(), control<QTextEdit>("RichEdit1"));
}

TEST_F(MainWindowFixture, SaveAndOpenRestoreTheWholeRecordAndNewClearsIt)
{
    control<QLineEdit>("Edit1")->setText(QStringLiteral("Dvořáková, Růžena"));
    control<QLineEdit>("Edit2")->setText(QString());
    control<QTextEdit>("RichEdit1")->setHtml(QStringLiteral("<p><b>Percepční</b> nedoslýchavost</p><p><span style='color:red'>vpravo</span></p>"));
    form.showSisiResult(QStringLiteral("SISI 80 %"));
    form.showLuResult(QStringLiteral("LU 1,5 dB"));
    std::array<int, 20> thresholds{};
    for (int i = 0; i < 20; ++i)
        thresholds[static_cast<std::size_t>(i)] = i % 19;
    form.thresholdProcedure().setThresholds(thresholds);
    saveChoice = path(QStringLiteral("pacient"));
    ASSERT_TRUE(form.save());

    answer = QMessageBox::No;
    form.drawAudiogram();
    int newPatients = 0;
    QObject::connect(&form, &MainWindow::newPatientStarted, [&newPatients] { ++newPatients; });
    form.newPatient();
    EXPECT_EQ(newPatients, 1);
    EXPECT_TRUE(control<QLineEdit>("Edit1")->text().isEmpty());
    EXPECT_TRUE(control<QTextEdit>("RichEdit1")->toPlainText().isEmpty());
    EXPECT_EQ(control<QLabel>("VysledekSisi")->text(), QStringLiteral("X"));
    EXPECT_EQ(form.thresholdProcedure().thresholds(), (std::array<int, 20>{}));
    EXPECT_EQ(form.chartModel().pointCount(), 0);

    control<QLineEdit>("Edit2")->setText(QStringLiteral("filled"));
    form.drawAudiogram();
    openChoice = saveChoice;
    form.open();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(newPatients, 1) << "opening a file is not a new patient's empty record";
    EXPECT_EQ(control<QLineEdit>("Edit1")->text(), QStringLiteral("Dvořáková, Růžena"));
    EXPECT_TRUE(control<QLineEdit>("Edit2")->text().isEmpty());
    EXPECT_EQ(control<QTextEdit>("RichEdit1")->toPlainText(), QStringLiteral("Percepční nedoslýchavost\nvpravo"));
    EXPECT_EQ(control<QLabel>("VysledekSisi")->text(), QStringLiteral("SISI 80 %"));
    EXPECT_EQ(control<QLabel>("VysledekLu")->text(), QStringLiteral("LU 1,5 dB"));
    EXPECT_EQ(control<QLabel>("VysledekFow")->text(), QStringLiteral("X"));
    EXPECT_EQ(form.thresholdProcedure().thresholds(), thresholds);
    EXPECT_EQ(form.chartModel().pointCount(), 0);
}

// A file of the older form, or one cut by exactly its right ear, opens with its left ear; the
// examiner is told that the right ear is not in it, "Graf" does not draw it as measured at 0 dB,
// and a save keeps the form.
TEST_F(MainWindowFixture, OlderFileWithTheLeftEarOnlyReplacesThePreviousPatientsRightEar)
{
    FowlerWindow fowler(sound, clock, testToneCatalogue(), dir.path(), form.chartModel(), &form);
    ManualWindow manual(sound, testToneCatalogue(), dir.path(), form.chartModel(), &form);
    connectPatientFindings(form, fowler, manual);
    PatientRecord older;
    older.name = QStringLiteral("Starší, Soubor");
    older.thresholds.fill(4);
    QByteArray bytes = PatientFile::encode(older);
    bytes.chop(40); // the older form ends after the left ear
    QFile file(path(QStringLiteral("starsi.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    std::array<int, 20> previous{};
    previous.fill(9);
    form.thresholdProcedure().setThresholds(previous);
    openChoice = file.fileName();
    form.open();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], PatientCommands::noRightEarNotice(file.fileName()));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(form.thresholdProcedure().threshold(i), i < 10 ? 4 : 0) << i;
    control<QPushButton>("TlacitkoGraf")->click();
    EXPECT_EQ(form.chartModel().series(2).count(), 10) << "the left ear";
    EXPECT_TRUE(form.chartModel().series(1).isEmpty()) << "no right ear at 0 dB";

    saveChoice = path(QStringLiteral("znovu.txt"));
    ASSERT_TRUE(form.save());
    QFile saved(saveChoice);
    EXPECT_EQ(saved.size(), bytes.size()) << "saved again in the older form";
}

TEST_F(MainWindowFixture, NewDuringARunEndsItWithoutStoringIntoTheNewRecord)
{
    control<QRadioButton>("RadioButtonLeveUcho1")->click();
    answer = QMessageBox::No;
    control<QLineEdit>("Edit1")->setText(QStringLiteral("Předchozí, Pacient"));
    // The examiner begins a new patient while the second frequency is under way.
    atTime(40500, [this] { form.newPatient(); });
    control<QPushButton>("TlacitkoTest")->click();
    waitForRunEnd();
    EXPECT_EQ(form.thresholdProcedure().thresholds(), (std::array<int, 20>{}));
    EXPECT_EQ(form.thresholdProcedure().testIndex(), 0);
    EXPECT_LT(clock.now(), 42000u) << "the run ended after its current step";
}

// One procedure on the earphones: opening any other window ends a running automatic test first.
TEST_F(MainWindowFixture, OpeningAnotherWindowEndsARunningTest)
{
    QAction *const menus[] = {control<QAction>("Kalibrace1"), control<QAction>("Manualnvyeten1"),
                              control<QAction>("SISITEST1"), control<QAction>("Fowlerovazkouka1"),
                              control<QAction>("LUzkouka1")};
    for (QAction *menu : menus) {
        SCOPED_TRACE(menu->objectName().toStdString());
        form.thresholdProcedure().setThresholds({});
        control<QRadioButton>("RadioButtonLeveUcho1")->click();
        const std::uint32_t start = clock.now();
        atTime(start + 40500, [menu] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QDialog *>(top))
                    QTimer::singleShot(0, dialog, &QDialog::reject);
            menu->trigger();
        });
        control<QPushButton>("TlacitkoTest")->click();
        waitForRunEnd();
        EXPECT_EQ(form.thresholdProcedure().threshold(0), 19);
        EXPECT_EQ(form.thresholdProcedure().threshold(1), 0);
        EXPECT_LT(clock.now(), start + 42000);
    }
}

// Every dialog of the main window ends a run first: the patient cannot answer through it, and a
// run going on behind it would climb unanswered and store 95 dB. The frequency under way stores
// nothing, whatever the examiner answers (here the dialogs return at once, so a run not ended
// would go on to its end).
TEST_F(MainWindowFixture, EveryDialogOfTheMainWindowEndsARunFirst)
{
    form.setPrintDialogFunction([](QPrinter &) { return false; });
    struct Case
    {
        const char *name;
        QMessageBox::StandardButton answer;
        const char *menu; // the action's layout name
    };
    const Case cases[] = {
        {"Nový, Zrušit", QMessageBox::Cancel, "Novy"},
        {"Nový, Ano, save dialog cancelled", QMessageBox::Yes, "Novy"},
        {"Otevřít, Zrušit", QMessageBox::Cancel, "Nati1"},
        {"Otevřít, Ne, open dialog cancelled", QMessageBox::No, "Nati1"},
        {"Ulož, save dialog cancelled", QMessageBox::Cancel, "Uloz"},
        {"Tisk, print dialog cancelled", QMessageBox::Cancel, "Tisk1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answer = c.answer;
        form.thresholdProcedure().setThresholds({});
        control<QRadioButton>("RadioButtonLeveUcho1")->click();
        const std::uint32_t start = clock.now();
        // The first frequency is stored at 36 s; the second is under way.
        atTime(start + 40500, [this, &c] { control<QAction>(c.menu)->trigger(); });
        control<QPushButton>("TlacitkoTest")->click();
        waitForRunEnd();
        EXPECT_EQ(form.thresholdProcedure().threshold(0), 19);
        for (int i = 1; i < 10; ++i)
            EXPECT_EQ(form.thresholdProcedure().threshold(i), 0) << i;
        EXPECT_LT(clock.now(), start + 42000) << "the run ended at its current step";
        EXPECT_TRUE(sound.playingTone().isEmpty());
    }
}

// The run's ear and levels, checked before "Test" starts it: a gap would play silence and store
// "not heard". A choice during a run that would lead it onto such levels ends it.
TEST_F(MainWindowFixture, UncalibratedLevelsAreNeverPresentedAndTheWindowSaysWhich)
{
    QTemporaryDir gapDir;
    CalibrationTables tables = identifiableTables();
    tables.right.setWord(3, 8, kVolumeSilent);
    tables.right.setWord(3, 9, kVolumeSilent);
    tables.right.setWord(9, 19, kVolumeSilent);
    tables.right.setWord(9, 20, kVolumeSilent); // never presented by the automatic test
    writeTableFiles(tables, gapDir.path());
    MainWindow gapped(sound, clock, testToneCatalogue(), gapDir.path());
    gapped.setTellFunction([this](const QString &, const QString &text) { messages.push_back(text); });

    findControl<QRadioButton>(gapped, "RadioButtonPraveUcho")->click();
    findControl<QPushButton>(gapped, "TlacitkoTest")->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Automatické vyšetření se nespustí, protože"))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("Pravé ucho: 1000 Hz (40–45 dB HL), 8000 Hz (95 dB HL)\n")))
        << messages[0].toStdString();
    EXPECT_TRUE(gapped.thresholdProcedure().isReady());
    EXPECT_FALSE(gapped.dataChanged()) << "nothing was examined";
    EXPECT_TRUE(nothingPlayed(sound));

    // The left ear alone is calibrated: it runs, until the examiner turns to the right ear.
    messages.clear();
    findControl<QRadioButton>(gapped, "RadioButtonLeveUcho1")->click();
    clock.scheduleAt(clock.now() + 40500, [&gapped] {
        QMetaObject::invokeMethod(
            &gapped, [&gapped] { findControl<QRadioButton>(gapped, "RadioButtonPraveUcho")->click(); },
            Qt::BlockingQueuedConnection);
    });
    findControl<QPushButton>(gapped, "TlacitkoTest")->click();
    while (!gapped.thresholdProcedure().isReady())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    gapped.thresholdProcedure().waitForRunEnd();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Automatické vyšetření bylo ukončeno, protože by dál zně")))
        << messages[0].toStdString();
    EXPECT_EQ(gapped.thresholdProcedure().threshold(0), 19);
    for (int i = 1; i < 20; ++i)
        EXPECT_EQ(gapped.thresholdProcedure().threshold(i), 0) << i;
    for (const Event &e : sound.events())
        EXPECT_FALSE(e.kind == Event::Kind::Volume && rightChannel(e.word) != 0 && e.word != kVolumeFull);
    EXPECT_TRUE(sound.playingTone().isEmpty());
}

// "Otevřít" replaces the record, not the examiner's ear choice: the next run tests the ear chosen.
TEST_F(MainWindowFixture, AnOpenedFileKeepsTheEarChoiceForTheNextRun)
{
    PatientRecord record;
    record.name = QStringLiteral("Otevřený, Pacient");
    openChoice = path(QStringLiteral("otevreny.txt"));
    QString error;
    ASSERT_TRUE(PatientFile::save(openChoice, record, &error)) << error.toStdString();

    control<QRadioButton>("RadioButtonPraveUcho")->click();
    control<QAction>("Nati1")->trigger();
    ASSERT_EQ(control<QLineEdit>("Edit1")->text(), record.name);
    control<QPushButton>("TlacitkoTest")->click();
    waitForRunEnd();
    const auto events = sound.events();
    const auto first = std::find_if(events.begin(), events.end(), [](const Event &e) {
        return e.kind == Event::Kind::Volume && e.word != kVolumeSilent;
    });
    ASSERT_NE(first, events.end());
    EXPECT_EQ(first->word, rightWord(0, 0));
    EXPECT_EQ(form.thresholdProcedure().threshold(0), 0);
    EXPECT_EQ(form.thresholdProcedure().threshold(10), 19);
}

// Findings of the other windows that live in the audiogram, wired as the program wires them: a
// manual point and a Fowler balance pair mark the record changed, so that leaving, "Nový" and
// "Otevřít" ask before they are lost; "Slyším" outside a run records nothing and marks nothing.
TEST_F(MainWindowFixture, ManualPointsAndFowlerPairsMarkTheRecordChanged)
{
    {
        MainWindow fresh(sound, clock, testToneCatalogue(), dir.path());
        FowlerWindow fowler(sound, clock, testToneCatalogue(), dir.path(), fresh.chartModel(), &fresh);
        ManualWindow manual(sound, testToneCatalogue(), dir.path(), fresh.chartModel(), &fresh);
        connectPatientFindings(fresh, fowler, manual);
        ASSERT_FALSE(fresh.dataChanged());
        findControl<QPushButton>(manual, "Button3")->click(); // "Ulož do grafu"
        EXPECT_FALSE(fresh.chartModel().series(1).isEmpty() && fresh.chartModel().series(2).isEmpty()) << "a point was put in";
        EXPECT_TRUE(fresh.dataChanged());
    }
    MainWindow fresh(sound, clock, testToneCatalogue(), dir.path());
    FowlerWindow fowler(sound, clock, testToneCatalogue(), dir.path(), fresh.chartModel(), &fresh);
    ManualWindow manual(sound, testToneCatalogue(), dir.path(), fresh.chartModel(), &fresh);
    connectPatientFindings(fresh, fowler, manual);
    auto *slysim = findControl<QPushButton>(fowler, "TlacitkoStop");
    slysim->click();
    EXPECT_FALSE(fresh.dataChanged()) << "no run, no pair";
    clock.scheduleAt(clock.now() + 1700, [slysim] {
        QMetaObject::invokeMethod(slysim, [slysim] { slysim->click(); }, Qt::BlockingQueuedConnection);
    });
    findControl<QPushButton>(fowler, "TlacitkoStart")->click();
    while (fowler.procedure().isRunning())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    fowler.procedure().waitForRunEnd();
    ASSERT_EQ(fowler.procedure().balancePairCount(), 1);
    EXPECT_TRUE(fresh.dataChanged());
}

// "Ulož do grafu" in the manual window with the lists set to that level row, ear row and
// frequency row.
void saveManualPoint(ManualWindow &manual, int levelRow, int earRow, int frequencyRow)
{
    findControl<QComboBox>(manual, "ComboBox1")->setCurrentIndex(levelRow);
    findControl<QComboBox>(manual, "ComboBox2")->setCurrentIndex(earRow);
    findControl<QComboBox>(manual, "ComboBox3")->setCurrentIndex(frequencyRow);
    findControl<QPushButton>(manual, "Button3")->click();
}

// The Y that the last "Graf" gave the point at that X of the series.
double lastYAt(const ChartSeries &series, double x)
{
    double y = -1.0;
    for (const ChartPoint &point : series.points())
        if (point.x == x)
            y = point.y;
    return y;
}

// Of a manual point and an automatic threshold of one ear and frequency, the newer is what the
// record holds: "Graf" draws it and the patient file keeps it. Points of the ears and
// frequencies the run did not measure stay.
TEST_F(MainWindowFixture, ANewerAutomaticThresholdTakesThePlaceOfAnOlderManualPoint)
{
    FowlerWindow fowler(sound, clock, testToneCatalogue(), dir.path(), form.chartModel(), &form);
    ManualWindow manual(sound, testToneCatalogue(), dir.path(), form.chartModel(), &form);
    connectPatientFindings(form, fowler, manual);
    saveManualPoint(manual, 4, 0, 0); // 40 dB, left ear, 125 Hz
    saveManualPoint(manual, 6, 1, 3); // 60 dB, right ear, 1000 Hz
    ASSERT_TRUE(form.chartModel().manualThresholds()[0]);

    // The left ear only, nobody answering: every left threshold is stored at the top, 95 dB.
    control<QRadioButton>("RadioButtonLeveUcho1")->click();
    control<QPushButton>("TlacitkoTest")->click();
    waitForRunEnd();
    QCoreApplication::processEvents();
    ASSERT_EQ(form.thresholdProcedure().threshold(0), 19);
    EXPECT_TRUE(form.dataChanged());

    control<QPushButton>("TlacitkoGraf")->click();
    EXPECT_EQ(lastYAt(form.chartModel().series(2), audiogramPosition(0)), 95.0) << "the newer automatic threshold";
    EXPECT_EQ(lastYAt(form.chartModel().series(1), audiogramPosition(3)), 60.0) << "the right ear was not measured";

    saveChoice = path(QStringLiteral("novejsi.txt"));
    ASSERT_TRUE(form.save());
    QString error;
    const std::optional<PatientRecord> saved = PatientFile::load(saveChoice, &error);
    ASSERT_TRUE(saved) << error.toStdString();
    EXPECT_FALSE(saved->manualThresholds[0]) << "the file keeps no stale point";
    EXPECT_EQ(saved->manualThresholds[13], 12);
    EXPECT_EQ(saved->thresholds[0], 19);

    // A point saved after the automatic threshold is the newer one and wins again.
    saveManualPoint(manual, 2, 0, 0); // 20 dB
    control<QPushButton>("TlacitkoGraf")->click();
    EXPECT_EQ(lastYAt(form.chartModel().series(2), audiogramPosition(0)), 20.0);
    EXPECT_EQ(form.chartModel().manualThresholds()[0], 4);
}

// A threshold stored for the previous patient reaches the window after "Otevřít" has put the
// opened file's manual points in place: it must not take the opened patient's point away.
TEST_F(MainWindowFixture, AThresholdOfThePreviousRecordLeavesTheOpenedRecordsManualPoints)
{
    FowlerWindow fowler(sound, clock, testToneCatalogue(), dir.path(), form.chartModel(), &form);
    ManualWindow manual(sound, testToneCatalogue(), dir.path(), form.chartModel(), &form);
    connectPatientFindings(form, fowler, manual);
    PatientRecord other;
    other.name = QStringLiteral("Další, Pacientka");
    other.manualThresholds[0] = 7;
    openChoice = path(QStringLiteral("dalsi.txt"));
    QString error;
    ASSERT_TRUE(PatientFile::save(openChoice, other, &error)) << error.toStdString();

    control<QRadioButton>("RadioButtonLeveUcho1")->click();
    control<QPushButton>("TlacitkoTest")->click();
    // The worker has stored the first threshold and told the window; the window has not yet
    // heard it when the examiner opens the other file.
    while (form.thresholdProcedure().threshold(0) == 0)
        std::this_thread::yield();
    answer = QMessageBox::No;
    form.open();
    ASSERT_EQ(control<QLineEdit>("Edit1")->text(), other.name);
    waitForRunEnd();
    QCoreApplication::processEvents();
    EXPECT_EQ(form.chartModel().manualThresholds()[0], 7);
}

// The Fowler window wired to this one as the program wires them: the balance pairs belong to the
// record, and neither a new nor an opened patient's chart gets the previous one's rungs.
TEST_F(MainWindowFixture, FowlerPairsDoNotCrossToANewOrAnOpenedPatient)
{
    FowlerWindow fowler(sound, clock, testToneCatalogue(), dir.path(), form.chartModel(), &form);
    ManualWindow manual(sound, testToneCatalogue(), dir.path(), form.chartModel(), &form);
    connectPatientFindings(form, fowler, manual);
    auto *start = findControl<QPushButton>(fowler, "TlacitkoStart");
    auto *slysim = findControl<QPushButton>(fowler, "TlacitkoStop");
    auto *graf = findControl<QPushButton>(fowler, "Button1");
    const QString opened = path(QStringLiteral("dalsi.txt"));
    QString error;
    ASSERT_TRUE(PatientFile::save(opened, PatientRecord{}, &error)) << error.toStdString();
    answer = QMessageBox::No;

    for (QAction *replace : {control<QAction>("Novy"), control<QAction>("Nati1")}) {
        SCOPED_TRACE(replace->text().toStdString());
        // "Slyším" during the run's second alternation.
        clock.scheduleAt(clock.now() + 1700, [slysim] {
            QMetaObject::invokeMethod(slysim, [slysim] { slysim->click(); }, Qt::BlockingQueuedConnection);
        });
        start->click();
        while (fowler.procedure().isRunning())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        fowler.procedure().waitForRunEnd();
        ASSERT_EQ(fowler.procedure().balancePairCount(), 1);
        control<QLineEdit>("Edit1")->setText(QStringLiteral("Předchozí, Pacient"));

        openChoice = opened;
        replace->trigger();
        ASSERT_TRUE(control<QLineEdit>("Edit1")->text().isEmpty());
        graf->click();
        for (int series = 3; series <= 12; ++series)
            EXPECT_TRUE(form.chartModel().series(series).isEmpty()) << series;
    }
}

// The LU window wired to this one as the program wires them: patient A's shift never becomes
// patient B's result. After "Nový" or "Otevřít" the window shows no shift, and "Zastavit" with no
// tone of B's writes nothing into B's record, marks nothing, and says why.
TEST_F(MainWindowFixture, TheLuShiftOfOnePatientIsNeverWrittenIntoTheNextRecord)
{
    LuWindow lu(sound, testToneCatalogue(), dir.path(), form, &form);
    std::vector<QString> told;
    lu.setTellFunction([&told](const QString &text) { told.push_back(text); });
    connectLuToRecord(form, lu);
    auto *slider = findControl<QSlider>(lu, "TrackBar1");
    const QString opened = path(QStringLiteral("dalsi.txt"));
    PatientRecord stored;
    stored.luResult = QStringLiteral("Prave ucho -1db na 500 Hz");
    QString error;
    ASSERT_TRUE(PatientFile::save(opened, stored, &error)) << error.toStdString();
    answer = QMessageBox::No;

    for (QAction *replace : {control<QAction>("Novy"), control<QAction>("Nati1")}) {
        SCOPED_TRACE(replace->text().toStdString());
        findControl<QPushButton>(lu, "Button1")->click(); // "Spustit"
        slider->setValue(7);
        findControl<QPushButton>(lu, "Button3")->click(); // "Zastavit"
        ASSERT_EQ(control<QLabel>("VysledekLu")->text(), QStringLiteral("Leve ucho %1db na 125 Hz").arg(LuProcedure::shiftNumber(7)));

        openChoice = opened;
        replace->trigger();
        const QString shown = control<QLabel>("VysledekLu")->text();
        const bool changed = form.dataChanged();
        EXPECT_EQ(slider->value(), 0);
        EXPECT_EQ(findControl<QLabel>(lu, "StaticText5")->text(), QStringLiteral("0 db"));

        told.clear();
        const std::size_t stopAt = sound.events().size();
        findControl<QPushButton>(lu, "Button3")->click(); // "Zastavit" with no tone of this patient's
        EXPECT_EQ(control<QLabel>("VysledekLu")->text(), shown);
        EXPECT_EQ(form.dataChanged(), changed);
        EXPECT_EQ(told.size(), 1u);
        EXPECT_TRUE(sound.fallsSilentFrom(stopAt));
    }
}

} // namespace

namespace {

// Closing the program during a run: the worker's wait is interrupted, nothing more is played and
// no update reaches the destroyed window.
TEST(MainWindowShutdown, ClosingDuringARunEndsItAtOnce)
{
    QTemporaryDir dir;
    writeTables(dir);
    for (int round = 0; round < 10; ++round) {
        SteadyClock clock;
        RecordingSoundOutput sound;
        {
            MainWindow form(sound, clock, testToneCatalogue(), dir.path());
            form.show();
            findControl<QPushButton>(form, "TlacitkoTest")->click();
            QTest::qWait(round * 3);
            findControl<QPushButton>(form, "Button4")->click();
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
    MainWindow form(sound, clock, testToneCatalogue(), dir.path());
    EXPECT_EQ(unnamedControls(form).join(QLatin1Char(' ')).toStdString(), "");
    const std::pair<QWidget *, const char *> fields[] = {
        {findControl<QLineEdit>(form, "Edit1"), "Příjmení, Jméno"},
        {findControl<QLineEdit>(form, "Edit2"), "Rodné číslo"},
        {findControl<QTextEdit>(form, "RichEdit1"), "Diagnóza"}};
    for (const auto &[field, name] : fields)
        EXPECT_EQ(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name).toStdString(), name);
}

} // namespace
