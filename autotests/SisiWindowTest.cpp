#include "examinations/SisiWindow.h"

#include "autotests/support/FormFixture.h"
#include "autotests/support/NothingPlayed.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "autotests/support/RenderedSound.h"
#include "autotests/support/SteppedClock.h"
#include "autotests/support/VirtualClock.h"
#include "autotests/support/TestTones.h"
#include "examinations/ResultBoard.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Event = RecordingSoundOutput::Event;

class RecordingResultBoard final : public ResultBoard
{
public:
    void showSisiResult(const QString &text) override { sisi.push_back(text); }
    void showLuResult(const QString &text) override { lu.push_back(text); }
    std::vector<QString> sisi;
    std::vector<QString> lu;
};

// Entry (f, l) is 10000 + 2500 f + 5 l² in the ear's channel; the rise from level l is 2l + 1.
std::uint16_t entryValue(int f, int l)
{
    return static_cast<std::uint16_t>(10000 + 2500 * f + 5 * l * l);
}

class SisiWindowTest : public testing::Test
{
protected:
    static CalibrationTables tables()
    {
        CalibrationTables tables;
        for (int f = 0; f < kFrequencyCount; ++f)
            for (int l = 0; l < kLevelCount; ++l) {
                tables.left.setWord(f, l, makeVolumeWord(entryValue(f, l), 0));
                tables.right.setWord(f, l, makeVolumeWord(0, entryValue(f, l)));
            }
        return tables;
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        writeTableFiles(tables(), m_dir.path());
    }

    SisiWindow &open(Clock &clock)
    {
        m_form = std::make_unique<SisiWindow>(m_sound, clock, m_catalogue, m_dir.path(), m_results);
        m_form->setTellFunction([this](const QString &text) { m_messages.push_back(text); });
        m_form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_form.get()));
        return *m_form;
    }

    template <typename T> T *control(const char *name) { return findControl<T>(*m_form, name); }
    QString text(const char *label) { return control<QLabel>(label)->text(); }
    void click(const char *button) { QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton); }
    int plays() const
    {
        int count = 0;
        for (const Event &e : m_sound.events())
            count += e.kind == Event::Kind::Play;
        return count;
    }

    QTemporaryDir m_dir;
    RecordingSoundOutput m_sound;
    ToneCatalogue m_catalogue = testToneCatalogue();
    RecordingResultBoard m_results;
    std::vector<QString> m_messages;
    // The clocks outlive the window, whose run may still be waiting on one when a test ends.
    VirtualClock m_virtualClock;
    SteppedClock m_steppedClock;
    std::unique_ptr<SisiWindow> m_form;
};

TEST_F(SisiWindowTest, OpensWithItsLayoutAndTheFirstRowOfEachList)
{
    SisiWindow &form = open(m_virtualClock);

    EXPECT_EQ(form.windowTitle(), QStringLiteral("Short Increment Intensity Test"));
    EXPECT_EQ(form.size(), QSize(529, 318));
    EXPECT_EQ(control<QGroupBox>("GroupBox1")->title(), QStringLiteral("Nastavení"));

    struct List
    {
        const char *name;
        const char *caption;
        const char *captionLabel;
        int rows;
        const char *first;
        const char *last;
    };
    for (const List &l : {List{"ComboBox1", "Intenzita:", "StaticText1", 11, "0", "100"},
                          List{"ComboBox2", "Ucho:", "StaticText2", 2, "Leve", "Prave"},
                          List{"ComboBox3", "Frekvence:", "StaticText3", 10, "125", "8000"}}) {
        SCOPED_TRACE(l.name);
        auto *list = control<QComboBox>(l.name);
        EXPECT_FALSE(list->isEditable());
        EXPECT_EQ(list->count(), l.rows);
        EXPECT_EQ(list->currentText(), QString::fromUtf8(l.first));
        EXPECT_EQ(list->itemText(l.rows - 1), QString::fromUtf8(l.last));
        EXPECT_EQ(text(l.captionLabel), QString::fromUtf8(l.caption));
        EXPECT_EQ(list->accessibleName() + QLatin1Char(':'), QString::fromUtf8(l.caption));
    }
    EXPECT_EQ(control<QComboBox>("ComboBox1")->itemText(5), QStringLiteral("50"));

    for (const auto &[name, caption] : {std::pair{"TlacitkoStart", "Spustit"}, std::pair{"Button2", "Slyšim"},
                                        std::pair{"Button1", "Konec"}}) {
        auto *button = control<QPushButton>(name);
        EXPECT_EQ(button->text(), QString::fromUtf8(caption));
        EXPECT_FALSE(button->autoDefault()) << name;
    }

    auto *bar = control<QProgressBar>("ProgressBar1");
    EXPECT_EQ(bar->geometry(), QRect(8, 256, 505, 17));
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(text("Label1"), QStringLiteral("Intenzita"));
    EXPECT_EQ(text("Label2"), QStringLiteral("Label2"));
    EXPECT_EQ(text("Label3"), QStringLiteral("Label3"));
    // The labels lie under the progress bar, which covers them.
    for (const char *label : {"Label1", "Label2", "Label3"})
        EXPECT_EQ(form.childAt(control<QLabel>(label)->geometry().topLeft() + QPoint(2, 2)), bar) << label;
    EXPECT_TRUE(m_sound.events().empty());
}

TEST_F(SisiWindowTest, RunTakesTheListsAndWritesItsScoreToTheResultsArea)
{
    SisiWindow &form = open(m_virtualClock);
    control<QComboBox>("ComboBox1")->setCurrentIndex(5); // "50"
    control<QComboBox>("ComboBox2")->setCurrentIndex(1); // "Prave"
    control<QComboBox>("ComboBox3")->setCurrentIndex(3); // "1000"

    click("TlacitkoStart");
    form.procedure().waitForRunEnd();
    QCoreApplication::processEvents();

    EXPECT_EQ(m_results.sisi, std::vector<QString>{QStringLiteral("0% na 1000 Hz")});
    auto *bar = control<QProgressBar>("ProgressBar1");
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 10);
    EXPECT_EQ(bar->value(), 10);
    EXPECT_EQ(text("Label1"), QStringLiteral("00"));
    // The right earphone only, at 1000 Hz, level 10 and its rise.
    int rises = 0;
    for (const Event &e : m_sound.events()) {
        if (e.kind == Event::Kind::Play) {
            EXPECT_EQ(e.path, m_catalogue.toneFilePath(3));
        }
        if (e.kind == Event::Kind::Volume && e.word != 0) {
            EXPECT_EQ(leftChannel(e.word), 0);
            EXPECT_TRUE(rightChannel(e.word) == 18000 || rightChannel(e.word) == 18021) << e.word;
            rises += rightChannel(e.word) == 18021;
        }
    }
    EXPECT_EQ(rises, 10);
    EXPECT_FALSE(m_sound.events().empty());
    EXPECT_EQ(m_sound.events().back().kind, Event::Kind::Stop);
}

// The examiner picks another frequency while a 1000 Hz run plays: the run plays on at 1000 Hz, and
// its score is filed under 1000 Hz, not under the frequency the list shows at its end.
TEST_F(SisiWindowTest, ResultNamesTheFrequencyPlayedWhenTheListChangesDuringTheRun)
{
    SisiWindow &form = open(m_virtualClock);
    auto *frequencies = control<QComboBox>("ComboBox3");
    frequencies->setCurrentIndex(3); // "1000"
    m_virtualClock.scheduleAt(3000, [frequencies] {
        QMetaObject::invokeMethod(
            frequencies,
            [frequencies] {
                for (int step = 0; step < 4; ++step)
                    QTest::keyClick(frequencies, Qt::Key_Down);
            },
            Qt::BlockingQueuedConnection);
    });

    click("TlacitkoStart");
    while (form.procedure().isRunning())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    form.procedure().waitForRunEnd();
    QCoreApplication::processEvents();

    ASSERT_EQ(frequencies->currentText(), QStringLiteral("4000"));
    EXPECT_EQ(m_results.sisi, std::vector<QString>{QStringLiteral("0% na 1000 Hz")});
    const auto events = m_sound.events();
    const RenderedSound played(events, 0, m_catalogue.toneFilePath(3));
    EXPECT_GT(played.peak(Ear::Left, 0, played.msOf(played.frames())), 0.0f);
    EXPECT_TRUE(RenderedSound(events, 0, m_catalogue.toneFilePath(7)).silentFrom(0.0)) << "4000 Hz never sounded";
}

TEST_F(SisiWindowTest, SpustitOverAnUncalibratedStepPlaysNothingAndSaysWhich)
{
    CalibrationTables gapped = tables();
    gapped.right.setWord(3, 11, kVolumeSilent); // the level above "50" at 1000 Hz
    writeTableFiles(gapped, m_dir.path());
    SisiWindow &form = open(m_virtualClock);
    control<QComboBox>("ComboBox1")->setCurrentIndex(5);
    control<QComboBox>("ComboBox2")->setCurrentIndex(1);
    control<QComboBox>("ComboBox3")->setCurrentIndex(3);

    click("TlacitkoStart");
    form.procedure().waitForRunEnd();
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.procedure().isRunning());
    EXPECT_TRUE(nothingPlayed(m_sound));
    EXPECT_TRUE(m_results.sisi.empty());
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_TRUE(m_messages[0].contains(QStringLiteral("Pravé ucho: 1000 Hz (55 dB HL)"))) << m_messages[0].toStdString();
}

TEST_F(SisiWindowTest, SlysimShowsTheReactionTimeAndCountsOncePerRise)
{
    SteppedClock &clock = m_steppedClock;
    SisiWindow &form = open(clock);
    click("TlacitkoStart");
    ASSERT_TRUE(clock.finishWaits(2)); // the steady part and the pause: the first rise is on
    ASSERT_EQ(clock.nextWait(), std::optional<std::uint32_t>(200));

    click("Button2");
    EXPECT_EQ(text("Label2"), QStringLiteral("0"));
    EXPECT_EQ(text("Label3"), QStringLiteral("1"));

    clock.finishWait();
    ASSERT_TRUE(clock.nextWait());
    click("Button2"); // 200 ms after the same rise: measured, not counted again
    EXPECT_EQ(text("Label2"), QStringLiteral("200"));
    EXPECT_EQ(text("Label3"), QStringLiteral("1"));

    click("TlacitkoStart"); // ignored while the run goes on
    EXPECT_EQ(plays(), 1);
    EXPECT_TRUE(form.procedure().isRunning());
}

TEST_F(SisiWindowTest, CloseBoxDuringARunSilencesAndDropsWhatTheRunHadNotShownYet)
{
    SteppedClock &clock = m_steppedClock;
    SisiWindow &form = open(clock);
    click("TlacitkoStart");
    ASSERT_TRUE(clock.finishWaits(3)); // the first presentation
    ASSERT_TRUE(clock.nextWait());
    QCoreApplication::processEvents();
    ASSERT_EQ(text("Label1"), QStringLiteral("00"));
    ASSERT_EQ(control<QProgressBar>("ProgressBar1")->value(), 0);
    // The second presentation's progress and rise are posted but not yet shown.
    ASSERT_TRUE(clock.finishWaits(2));
    ASSERT_EQ(clock.nextWait(), std::optional<std::uint32_t>(200));
    const std::size_t closedAt = m_sound.events().size();

    form.close();
    QCoreApplication::processEvents();

    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.procedure().isRunning());
    EXPECT_EQ(text("Label1"), QStringLiteral("00"));
    EXPECT_EQ(control<QProgressBar>("ProgressBar1")->value(), 0);
    EXPECT_TRUE(m_results.sisi.empty());
    const auto events = m_sound.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].kind, Event::Kind::Stop);
    EXPECT_EQ(events.back().kind, Event::Kind::Volume);
    EXPECT_EQ(events.back().word, kVolumeFull);
    EXPECT_TRUE(m_sound.fallsSilentFrom(closedAt));
}

TEST_F(SisiWindowTest, OnlyKonecAndTheCloseBoxLeaveTheWindow)
{
    SisiWindow &form = open(m_virtualClock);
    auto *start = control<QPushButton>("TlacitkoStart");
    start->setFocus();
    QTest::keyClick(start, Qt::Key_Return); // Return presses no button
    QTest::keyClick(start, Qt::Key_Escape); // a stray Escape does not close
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(m_sound.events().empty());

    click("Button1");
    EXPECT_FALSE(form.isVisible());
    const auto events = m_sound.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Event::Kind::Stop);
    EXPECT_EQ(events[1].word, kVolumeFull);
}

} // namespace
