// The windows and the sound output's changes: starts while no sound plays, a loss during the
// procedures, sound back. The windows as the program puts them together, on a recording output.
#include "app/SoundOutputWatch.h"

#include "app/MainWindow.h"
#include "autotests/support/FormFixture.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "autotests/support/SteppedClock.h"
#include "autotests/support/TestTones.h"
#include "calibration/CalibrationWindow.h"
#include "examinations/SisiWindow.h"
#include "examinations/FowlerWindow.h"
#include "examinations/ManualWindow.h"
#include "examinations/LuWindow.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {
using Event = RecordingSoundOutput::Event;

const QString kDevice = QStringLiteral("system (JACK Audio Connection Kit)");

QString writeTables(const QTemporaryDir &dir)
{
    CalibrationTables tables;
    for (int f = 0; f < kFrequencyCount; ++f)
        for (int l = 0; l < kLevelCount; ++l) {
            tables.left.setWord(f, l, makeVolumeWord(static_cast<std::uint16_t>(40000 + 100 * f + l), 0));
            tables.right.setWord(f, l, makeVolumeWord(0, static_cast<std::uint16_t>(40000 + 100 * f + l)));
        }
    writeTableFiles(tables, dir.path());
    return dir.path();
}

class SoundOutputWatchTest : public testing::Test
{
protected:
    SoundOutputWatchTest()
        : tableDirectory(writeTables(dir)), mainWindow(sound, clock, catalogue, tableDirectory),
          sisiWindow(sound, clock, catalogue, tableDirectory, mainWindow, &mainWindow),
          calibrationWindow(sound, catalogue, tableDirectory, &mainWindow),
          fowlerWindow(sound, clock, catalogue, tableDirectory, mainWindow.chartModel(), &mainWindow),
          manualWindow(sound, catalogue, tableDirectory, mainWindow.chartModel(), &mainWindow),
          luWindow(sound, catalogue, tableDirectory, mainWindow, &mainWindow),
          watch(sound, catalogue, tableDirectory, &mainWindow, [] { return OutputDeviceStatus{true, kDevice, true}; })
    {
        mainWindow.setTellFunction([this](const QString &, const QString &text) { told.push_back(text); });
        for (ToneDialog *window : std::initializer_list<ToneDialog *>{&sisiWindow, &fowlerWindow, &manualWindow, &luWindow})
            window->setTellFunction([this](const QString &text) { told.push_back(text); });
        calibrationWindow.setMessagePresenter([this](QMessageBox::Icon, const QString &text) { told.push_back(text); });
        watch.watchWindows(mainWindow, sisiWindow, calibrationWindow, fowlerWindow, manualWindow, luWindow);
        watch.setPresenter([this](const QString &text) { notices.push_back(text); });
        // The device the program opened: the recording output starts playing without a name.
        sound.reportLost(QStringLiteral("start"));
        sound.reportPlaying(kDevice);
        settle();
        notices.clear();
        sound.clear();
    }

    // The output's reports reach the windows through the event loop.
    static void settle() { QCoreApplication::processEvents(); }

    QTemporaryDir dir;
    QString tableDirectory;
    SteppedClock clock;
    RecordingSoundOutput sound;
    ToneCatalogue catalogue = testToneCatalogue();
    MainWindow mainWindow;
    SisiWindow sisiWindow;
    CalibrationWindow calibrationWindow;
    FowlerWindow fowlerWindow;
    ManualWindow manualWindow;
    LuWindow luWindow;
    SoundOutputWatch watch;
    std::vector<QString> told;
    std::vector<QString> notices;
};

// Every control that starts a tone says that no sound plays instead of running silently, and
// starts again once sound is back.
TEST_F(SoundOutputWatchTest, StartsSayThatNoSoundPlaysAndStartNothingUntilSoundIsBack)
{
    struct Start
    {
        const char *name;
        QWidget *window;
        const char *button;
        std::function<bool()> running; // the procedure runs (or its tone plays)
        std::function<void()> end;
    };
    const std::vector<Start> starts = {
        {"Test", &mainWindow, "TlacitkoTest", [&] { return !mainWindow.thresholdProcedure().isReady(); }, [&] { mainWindow.stopTest(); }},
        {"SISI Spustit", &sisiWindow, "TlacitkoStart", [&] { return sisiWindow.procedure().isRunning(); }, [&] { sisiWindow.procedure().end(); }},
        {"Fowler Start", &fowlerWindow, "TlacitkoStart", [&] { return fowlerWindow.procedure().isRunning(); }, [&] { fowlerWindow.procedure().end(); }},
        {"manual Start", &manualWindow, "Button1", [&] { return manualWindow.procedure().isPlaying(); }, [&] { manualWindow.stopTone(); }},
        {"LU Spustit", &luWindow, "Button1", [&] { return luWindow.procedure().isPlaying(); }, [&] { luWindow.reject(); }},
        {"Spust kalibraci", &calibrationWindow, "Button4", [&] { return !sound.playingTone().isEmpty(); }, [&] { calibrationWindow.leave(); }},
    };
    sound.reportLost(QStringLiteral("zvukový server nebo zařízení ukončilo přehrávání"));
    settle();
    for (const Start &start : starts) {
        SCOPED_TRACE(start.name);
        told.clear();
        sound.clear();
        findControl<QPushButton>(*start.window, start.button)->click();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(told[0].contains(QStringLiteral("„%1“ nehraje").arg(kDevice))) << told[0].toStdString();
        EXPECT_FALSE(start.running());
        EXPECT_TRUE(sound.events().empty());
    }
    // Nor does the calibration store a setting made meanwhile.
    told.clear();
    findControl<QPushButton>(calibrationWindow, "Button1")->click();
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(calibrationWindow.procedure().level(), 0);

    sound.reportPlaying(kDevice);
    settle();
    for (const Start &start : starts) {
        SCOPED_TRACE(start.name);
        told.clear();
        findControl<QPushButton>(*start.window, start.button)->click();
        if (start.window == &sisiWindow || start.window == &fowlerWindow || start.window == &mainWindow) {
            ASSERT_TRUE(clock.nextWait()) << "no run began";
        }
        EXPECT_TRUE(told.empty());
        EXPECT_TRUE(start.running());
        start.end();
    }
}

// A loss ends the procedure that runs before the examiner is told, in one notice naming the
// output, what was stopped and not stored, and how to go on; sound back is told after it.
TEST_F(SoundOutputWatchTest, ALossEndsTheRunningProcedureAndIsToldOnceThenSoundBack)
{
    std::array<int, 20> thresholds{};
    thresholds.fill(7);
    mainWindow.thresholdProcedure().setThresholds(thresholds);
    mainWindow.chooseLeftEar();
    struct Procedure
    {
        const char *name;
        std::function<void()> start;
        std::function<bool()> running;
        const char *told;
    };
    const std::vector<Procedure> procedures = {
        {"automatic test", [&] { mainWindow.startTest(); }, [&] { return !mainWindow.thresholdProcedure().isReady(); },
         "Automatické vyšetření bylo zastaveno; práh slyšení na frekvenci, která se právě vyšetřovala, se neuložil."},
        {"SISI", [&] { sisiWindow.startRun(); }, [&] { return sisiWindow.procedure().isRunning(); },
         "SISI test byl zastaven a jeho výsledek se nezapsal."},
        {"Fowler", [&] { fowlerWindow.startRun(); }, [&] { return fowlerWindow.procedure().isRunning(); },
         "Fowlerova zkouška byla zastavena"},
        {"manual", [&] { manualWindow.startTone(); }, [&] { return manualWindow.procedure().isPlaying(); },
         "Tón manuálního vyšetření byl zastaven."},
        {"LU", [&] { luWindow.startRun(); }, [&] { return luWindow.procedure().isPlaying(); },
         "LU zkouška byla zastavena a její výsledek se nezapsal."},
        {"calibration", [&] { calibrationWindow.startCalibration(); }, [&] { return !sound.playingTone().isEmpty(); },
         "Kalibrace byla přerušena a nastavovaná položka se neuložila."},
    };
    for (const Procedure &procedure : procedures) {
        SCOPED_TRACE(procedure.name);
        notices.clear();
        procedure.start();
        ASSERT_TRUE(procedure.running());

        sound.reportLost(QStringLiteral("zvukový server nebo zařízení ukončilo přehrávání"));
        EXPECT_TRUE(notices.empty()) << "told on the output's thread";
        settle();
        ASSERT_EQ(notices.size(), 1u);
        const QString &notice = notices[0];
        EXPECT_TRUE(notice.startsWith(QStringLiteral("Zvukový výstup „%1“ přestal hrát: zvukový server nebo zařízení "
                                                     "ukončilo přehrávání.\n\n")
                                          .arg(kDevice)))
            << notice.toStdString();
        EXPECT_TRUE(notice.contains(QString::fromUtf8(procedure.told))) << notice.toStdString();
        EXPECT_TRUE(notice.contains(QStringLiteral("Program se každých pár sekund pokouší výstup znovu otevřít")));
        EXPECT_EQ(notice.count(QStringLiteral("zastaven")) + notice.count(QStringLiteral("přerušena")), 1)
            << "only the procedure that ran is named";
        // Ended at once: a worker does not wait out its step.
        mainWindow.thresholdProcedure().waitForRunEnd();
        EXPECT_FALSE(procedure.running());
        EXPECT_EQ(mainWindow.thresholdProcedure().thresholds(), thresholds);

        sound.reportPlaying(kDevice);
        settle();
        ASSERT_EQ(notices.size(), 2u);
        EXPECT_TRUE(notices[1].startsWith(QStringLiteral("Zvuk opět hraje („%1“).").arg(kDevice)));
    }
    EXPECT_TRUE(mainWindow.dataChanged());
    EXPECT_EQ(sisiWindow.procedure().count(), 0);
    EXPECT_EQ(findControl<QLabel>(mainWindow, "VysledekSisi")->text(), QStringLiteral("X"));
    EXPECT_EQ(findControl<QLabel>(mainWindow, "VysledekLu")->text(), QStringLiteral("X"));
    EXPECT_TRUE(calibrationWindow.procedure().needsRestart());

    // Sound back on another output than the lost one is told as such.
    sound.reportLost(QStringLiteral("zařízení přestalo přijímat zvuk"));
    sound.reportPlaying(QStringLiteral("default (ALSA)"));
    settle();
    EXPECT_TRUE(notices.back().startsWith(
        QStringLiteral("Zvuk opět hraje, ale na jiném výstupu: „default (ALSA)“ místo „%1“.").arg(kDevice)))
        << notices.back().toStdString();
}

// No device at start-up is told at once, with what else is missing; one connected later is told
// too, as a first sound rather than sound back.
TEST_F(SoundOutputWatchTest, NoDeviceAtStartIsToldAndOneConnectedLaterAsWell)
{
    // A folder without tone files: what else is missing comes with the notice.
    const ToneCatalogue noTones(dir.filePath(QStringLiteral("tones")));
    SoundOutputWatch atStart(sound, noTones, tableDirectory, &mainWindow, [] { return OutputDeviceStatus{true, kDevice, true}; });
    std::vector<QString> told;
    atStart.setPresenter([&told](const QString &text) { told.push_back(text); });
    using Kind = SoundOutput::Change::Kind;
    atStart.outputChanged({Kind::OpenFailed, {}, QStringLiteral("Nepodařilo se otevřít žádné zvukové zařízení."), {}});
    atStart.outputChanged({Kind::Back, kDevice, {}, {}});
    ASSERT_EQ(told.size(), 2u);
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("Není k dispozici žádný zvukový výstup. Žádný tón nezazní, dokud "
                                                  "nepřipojíte zvukovou kartu se sluchátky; program ji pak najde sám a "
                                                  "oznámí to.\n")))
        << told[0].toStdString();
    // What else is missing comes with it, in one notice.
    EXPECT_TRUE(told[0].contains(QStringLiteral("tones“ chybí všechny soubory tónů"))) << told[0].toStdString();
    EXPECT_EQ(told[1], QStringLiteral("Zvukový výstup „%1“ je připojen a hraje. Vyšetření můžete spustit.").arg(kDevice));
}

// The notices wait for no answer: a loss told while a box is open adds to it, no second box piles
// up and nothing runs behind a waiting dialog.
TEST_F(SoundOutputWatchTest, NoticesShareOneBoxThatDoesNotWait)
{
    watch.setPresenter({});
    sound.reportLost(QStringLiteral("zařízení přestalo přijímat zvuk"));
    settle();
    sound.reportPlaying(kDevice);
    settle();
    std::vector<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            boxes.push_back(box);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0]->text().contains(QStringLiteral("přestal hrát")));
    EXPECT_TRUE(boxes[0]->text().contains(QStringLiteral("Zvuk opět hraje")));
    boxes[0]->close();
}
} // namespace
