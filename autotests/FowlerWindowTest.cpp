#include "examinations/FowlerWindow.h"

#include "audiogram/AudiogramChartModel.h"
#include "autotests/support/FormFixture.h"
#include "autotests/support/NothingPlayed.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "autotests/support/SteppedClock.h"
#include "autotests/support/VirtualClock.h"
#include "autotests/support/TestTones.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

using Event = RecordingSoundOutput::Event;

// Right-ear words use the top half of the right channel, so they have bit 31 set.
VolumeWord rightWord(int f, int l)
{
    return makeVolumeWord(0, static_cast<std::uint16_t>(0x8000 + f * 32 + l));
}
VolumeWord leftWord(int f, int l)
{
    return makeVolumeWord(static_cast<std::uint16_t>(1 + f * 32 + l), 0);
}

class FowlerWindowTest : public testing::Test
{
protected:
    static CalibrationTables tables()
    {
        CalibrationTables tables;
        for (int f = 0; f < kFrequencyCount; ++f)
            for (int l = 0; l < kLevelCount; ++l) {
                tables.left.setWord(f, l, leftWord(f, l));
                tables.right.setWord(f, l, rightWord(f, l));
            }
        return tables;
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        writeTableFiles(tables(), m_dir.path());
    }

    void openForm(Clock &clock)
    {
        m_form = std::make_unique<FowlerWindow>(m_sound, clock, m_catalogue, m_dir.path(), m_chart);
        m_form->setTellFunction([this](const QString &text) { m_messages.push_back(text); });
        m_form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get()));
    }

    // Runs the window's run to its end, answering the user-interface calls its scheduled
    // actions make meanwhile.
    void runToEnd()
    {
        click("TlacitkoStart");
        while (m_form->procedure().isRunning())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        m_form->procedure().waitForRunEnd();
    }

    template <typename T> T *control(const char *name) { return findControl<T>(*m_form, name); }
    QString text(const char *label) { return control<QLabel>(label)->text(); }
    void click(const char *name) { QTest::mouseClick(control<QPushButton>(name), Qt::LeftButton); }

    QTemporaryDir m_dir;
    RecordingSoundOutput m_sound;
    ToneCatalogue m_catalogue = testToneCatalogue();
    AudiogramChartModel m_chart;
    VirtualClock m_clock;
    std::unique_ptr<FowlerWindow> m_form;
    std::vector<QString> m_messages;
};

TEST_F(FowlerWindowTest, OpensSilentWithTheListsOnTheirFirstRows)
{
    openForm(m_clock);
    EXPECT_EQ(m_form->windowTitle(), QStringLiteral("Fowlerova zkouška"));
    EXPECT_EQ(m_form->pos(), QPoint(556, 385));
    EXPECT_EQ(m_form->size(), QSize(533, 257));
    struct Control
    {
        const char *name;
        QString caption;
        QRect place;
    };
    const Control controls[] = {
        {"ComboBox1", QStringLiteral("0"), QRect(24, 48, 152, 21)},
        {"ComboBox2", QStringLiteral("Leve"), QRect(200, 48, 152, 21)},
        {"ComboBox3", QStringLiteral("125"), QRect(376, 48, 152, 21)},
        {"TlacitkoStart", QStringLiteral("Start"), QRect(24, 112, 65, 24)},
        {"TlacitkoStop", QStringLiteral("Slyším"), QRect(120, 112, 65, 24)},
        {"Button1", QStringLiteral("Graf"), QRect(24, 176, 65, 25)},
        {"Button2", QStringLiteral("Konec"), QRect(112, 176, 75, 25)},
    };
    for (const Control &c : controls) {
        SCOPED_TRACE(c.name);
        auto *widget = control<QWidget>(c.name);
        EXPECT_EQ(widget->geometry(), c.place);
        if (auto *button = qobject_cast<QPushButton *>(widget)) {
            EXPECT_EQ(button->text(), c.caption);
            EXPECT_FALSE(button->autoDefault()); // a stray Return presses nothing
        } else {
            EXPECT_EQ(qobject_cast<QComboBox *>(widget)->currentText(), c.caption);
        }
    }
    // The captions above the lists, at their designed places; the value labels just below the
    // lists, where they are not covered.
    const std::tuple<const char *, QString, QPoint> labels[] = {
        {"StaticText1", QStringLiteral("Počáteční intenzita:"), QPoint(24, 24)},
        {"StaticText2", QStringLiteral("Ucho:"), QPoint(200, 24)},
        {"StaticText3", QStringLiteral("Frekvence:"), QPoint(368, 24)},
        {"Label1", QString(), QPoint(112, 80)},
        {"te", QString(), QPoint(259, 80)},
    };
    for (const auto &[name, caption, place] : labels) {
        SCOPED_TRACE(name);
        EXPECT_EQ(text(name), caption);
        EXPECT_EQ(control<QLabel>(name)->pos(), place);
    }
    for (QWidget *child : m_form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(m_form->rect().contains(child->geometry())) << child->objectName().toStdString();
    const QStringList order{"ComboBox1", "ComboBox2", "ComboBox3", "TlacitkoStart", "TlacitkoStop", "Button1", "Button2"};
    QWidget *widget = control<QWidget>("ComboBox1");
    for (qsizetype i = 1; i < order.size(); ++i) {
        widget = widget->nextInFocusChain();
        EXPECT_EQ(widget->objectName(), order[i]);
    }

    struct List
    {
        const char *name;
        QString shown;
        int rows;
        QString accessibleName;
    };
    for (const List &l : {List{"ComboBox1", "0", 11, QStringLiteral("Počáteční intenzita")},
                          List{"ComboBox2", "Leve", 2, QStringLiteral("Ucho")},
                          List{"ComboBox3", "125", 10, QStringLiteral("Frekvence")}}) {
        auto *list = control<QComboBox>(l.name);
        EXPECT_EQ(list->currentText(), l.shown) << l.name;
        EXPECT_EQ(list->count(), l.rows) << l.name;
        EXPECT_FALSE(list->isEditable()) << l.name; // no typed text outside the rows
        EXPECT_EQ(list->accessibleName(), l.accessibleName) << l.name;
    }
    EXPECT_EQ(control<QComboBox>("ComboBox1")->itemText(10), QStringLiteral("100"));
    EXPECT_EQ(control<QComboBox>("ComboBox2")->itemText(1), QStringLiteral("Prave"));
    EXPECT_EQ(control<QComboBox>("ComboBox3")->itemText(9), QStringLiteral("8000"));
    EXPECT_EQ(text("Label1"), QString());
    EXPECT_EQ(text("te"), QString());
    EXPECT_TRUE(m_sound.events().empty());
}

TEST_F(FowlerWindowTest, LabelsShowTheLastPresentationAndARightWordIsNegative)
{
    openForm(m_clock);
    control<QComboBox>("ComboBox2")->setCurrentIndex(1); // "Prave"
    control<QComboBox>("ComboBox3")->setCurrentIndex(2); // "500"
    click("TlacitkoStart");
    m_form->procedure().waitForRunEnd();
    QCoreApplication::processEvents();

    // The last presentation: the right ear tested at 40 dB.
    EXPECT_EQ(text("Label1"), QString::number(static_cast<qint32>(rightWord(2, 8))));
    EXPECT_TRUE(text("Label1").startsWith(QLatin1Char('-')));
    EXPECT_EQ(text("te"), QStringLiteral("8"));
    const auto events = m_sound.events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].word, kVolumeSilent);
    EXPECT_EQ(events[1].path, m_catalogue.toneFilePath(2));
    EXPECT_EQ(events[2].word, leftWord(2, 1));
    EXPECT_EQ(m_sound.playingTone(), QString());
    EXPECT_EQ(m_sound.volume(), kVolumeFull);
}

TEST_F(FowlerWindowTest, SlysimDuringARunRecordsAndGrafDrawsOnTheMainChart)
{
    openForm(m_clock);
    auto *slysim = control<QPushButton>("TlacitkoStop");
    // Outside a run no pair is in force: "Slyším" records nothing, and "Graf" draws nothing.
    click("TlacitkoStop");
    click("Button1");
    EXPECT_EQ(m_form->procedure().balancePairCount(), 0);
    EXPECT_EQ(m_chart.pointCount(), 0);

    // During the run, Return on the focused button is no response; a click at 1.7 s is, in the
    // second alternation's tested presentation (reference at 1, tested at 3).
    m_clock.scheduleAt(1200, [slysim] {
        QMetaObject::invokeMethod(
            slysim,
            [slysim] {
                slysim->setFocus();
                QTest::keyClick(slysim, Qt::Key_Return);
            },
            Qt::BlockingQueuedConnection);
    });
    m_clock.scheduleAt(1700, [slysim] {
        QMetaObject::invokeMethod(slysim, [slysim] { slysim->click(); }, Qt::BlockingQueuedConnection);
    });
    runToEnd();
    ASSERT_EQ(m_form->procedure().balancePairCount(), 1);
    EXPECT_EQ(m_form->procedure().balancePairTable()[0], (BalancePair{1, 3}));

    click("TlacitkoStop"); // after the run
    click("Button1");
    EXPECT_EQ(m_form->procedure().balancePairCount(), 1);
    ASSERT_EQ(m_chart.series(3).count(), 2);
    EXPECT_EQ(m_chart.series(3).point(0).label, QStringLiteral("a"));
    EXPECT_EQ(m_chart.pointCount(), 2);

    m_form->startNewPatient();
    click("Button1");
    EXPECT_EQ(m_chart.pointCount(), 2); // no rung of the previous patient again
}

// "Start" over levels the run could reach that are not calibrated: nothing plays, and the window
// says which levels; a frequency with such levels chosen during a run ends the run.
TEST_F(FowlerWindowTest, UncalibratedLevelsWithinTheRunsReachAreNeverPresented)
{
    CalibrationTables gapped = tables();
    gapped.left.setWord(3, 20, kVolumeSilent);
    writeTableFiles(gapped, m_dir.path());
    openForm(m_clock);
    control<QComboBox>("ComboBox3")->setCurrentIndex(3);
    click("TlacitkoStart");
    EXPECT_FALSE(m_form->procedure().isRunning());
    EXPECT_TRUE(nothingPlayed(m_sound));
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_TRUE(m_messages[0].contains(QStringLiteral("Levé ucho: 1000 Hz (100 dB HL)"))) << m_messages[0].toStdString();

    m_messages.clear();
    SteppedClock clock;
    openForm(clock);
    control<QComboBox>("ComboBox3")->setCurrentIndex(2);
    click("TlacitkoStart");
    ASSERT_TRUE(clock.finishWaits(2));
    ASSERT_TRUE(clock.nextWait());
    control<QComboBox>("ComboBox3")->setCurrentIndex(3);
    EXPECT_FALSE(m_form->procedure().isRunning());
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_TRUE(m_messages[0].contains(QStringLiteral("ukončen")));
    for (const Event &e : m_sound.events())
        EXPECT_NE(e.path, m_catalogue.toneFilePath(3));
    EXPECT_EQ(m_sound.playingTone(), QString());
    m_form.reset();
}

// "Start" from "70" or "100" would climb past 100 dB: nothing sounds, nothing runs, and the
// window names the highest intensity that runs at that frequency; from it the run starts.
TEST_F(FowlerWindowTest, StartFromARowThatWouldPassTheTablesIsRefusedNamingTheHighestThatRuns)
{
    openForm(m_clock);
    auto *intensities = control<QComboBox>("ComboBox1");
    control<QComboBox>("ComboBox3")->setCurrentIndex(3); // "1000"
    struct Case
    {
        int row;
        const char *reached;
    };
    for (const Case c : {Case{7, "110 dB HL"}, Case{10, "140 dB HL"}}) {
        SCOPED_TRACE(c.row);
        m_messages.clear();
        intensities->setFocus();
        while (intensities->currentIndex() < c.row)
            QTest::keyClick(intensities, Qt::Key_Down);
        click("TlacitkoStart");
        EXPECT_FALSE(m_form->procedure().isRunning());
        ASSERT_EQ(m_messages.size(), 1u);
        const QString message = m_messages[0];
        EXPECT_TRUE(message.startsWith(QStringLiteral("Fowlerova zkouška se nespustí"))) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.reached))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("Při 1000 Hz lze zkoušku spustit nejvýše od počáteční intenzity 60 dB HL.")))
            << message.toStdString();
    }
    m_form->procedure().waitForRunEnd();
    EXPECT_TRUE(nothingPlayed(m_sound));
    EXPECT_EQ(text("te"), QString());

    m_messages.clear();
    intensities->setCurrentIndex(FowlerProcedure::kHighestIntensityRow);
    runToEnd();
    EXPECT_TRUE(m_messages.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(text("te"), QStringLiteral("20"));
}

// "Konec", the close box and Escape all leave the window the same way: the run ends inside its
// wait, the tone stops, the volume is full, and label updates still queued change nothing.
TEST_F(FowlerWindowTest, LeavingDuringARunSilencesItAndTouchesNoLabel)
{
    enum class Way { Konec, CloseBox, Escape };
    for (Way way : {Way::Konec, Way::CloseBox, Way::Escape}) {
        SCOPED_TRACE(static_cast<int>(way));
        SteppedClock clock;
        m_sound.clear();
        openForm(clock);
        click("TlacitkoStart");
        ASSERT_TRUE(clock.finishWaits(2));
        ASSERT_TRUE(clock.nextWait()); // two presentations have posted their labels
        const std::size_t leftAt = m_sound.events().size();

        switch (way) {
        case Way::Konec: click("Button2"); break;
        case Way::CloseBox: m_form->close(); break;
        case Way::Escape: QTest::keyClick(m_form.get(), Qt::Key_Escape); break;
        }
        QCoreApplication::processEvents();

        EXPECT_FALSE(m_form->isVisible());
        EXPECT_FALSE(m_form->procedure().isRunning());
        const auto events = m_sound.events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2].kind, Event::Kind::Stop);
        EXPECT_EQ(events.back().word, kVolumeFull);
        EXPECT_TRUE(m_sound.fallsSilentFrom(leftAt));
        EXPECT_EQ(text("Label1"), QString());
        EXPECT_EQ(text("te"), QString());
        m_form.reset();
    }
}

} // namespace
