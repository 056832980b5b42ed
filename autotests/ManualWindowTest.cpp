#include "examinations/ManualWindow.h"

#include "audiogram/AudiogramChartModel.h"
#include "autotests/support/FormFixture.h"
#include "autotests/support/NothingPlayed.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "autotests/support/TestTones.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class ManualWindowTest : public testing::Test
{
protected:
    static QString writeTables(const QTemporaryDir &dir)
    {
        CalibrationTables tables;
        for (int i = 0; i < kCalibrationEntryCount; ++i) {
            tables.left.setEntry(i, makeVolumeWord(static_cast<std::uint16_t>(20000 + i), 0));
            tables.right.setEntry(i, makeVolumeWord(0, static_cast<std::uint16_t>(40000 + i)));
        }
        writeTableFiles(tables, dir.path());
        return dir.path();
    }

    // Tables in which only the left ear's 125 Hz at 10 dB is calibrated.
    static QString gappedTables(const QTemporaryDir &dir)
    {
        CalibrationTables gapped;
        gapped.left.setWord(0, 2, makeVolumeWord(300, 0));
        writeTableFiles(gapped, dir.path());
        return dir.path();
    }

    void SetUp() override
    {
        m_form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_form));
    }

    template <typename T> T *control(const char *name) { return findControl<T>(m_form, name); }
    QComboBox *list(const char *name) { return control<QComboBox>(name); }
    void click(const char *name) { QTest::mouseClick(control<QPushButton>(name), Qt::LeftButton); }

    QTemporaryDir m_dir;
    RecordingSoundOutput m_sound;
    ToneCatalogue m_catalogue = testToneCatalogue();
    AudiogramChartModel m_chart;
    ManualWindow m_form{m_sound, m_catalogue, writeTables(m_dir), m_chart};
};

TEST_F(ManualWindowTest, OpensWithTheFirstRowsInTheDesignedKeyboardOrder)
{
    EXPECT_EQ(m_form.windowTitle(), QStringLiteral("Manualní vyšetření"));
    EXPECT_EQ(control<QLabel>("Label1")->text(), QStringLiteral("Intenzita [db]:"));
    EXPECT_EQ(control<QLabel>("Label2")->text(), QStringLiteral("Ucho:"));
    EXPECT_EQ(control<QLabel>("Label3")->text(), QStringLiteral("Frekvence [Hz]:"));
    EXPECT_EQ(list("ComboBox1")->currentText(), QStringLiteral("0"));
    EXPECT_EQ(list("ComboBox2")->currentText(), QStringLiteral("Leve"));
    EXPECT_EQ(list("ComboBox3")->currentText(), QStringLiteral("125"));
    EXPECT_EQ(list("ComboBox1")->itemText(10), QStringLiteral("100"));
    EXPECT_EQ(list("ComboBox2")->itemText(1), QStringLiteral("Prave"));
    EXPECT_EQ(list("ComboBox3")->itemText(9), QStringLiteral("8000"));
    for (const char *name : {"ComboBox1", "ComboBox2", "ComboBox3"})
        EXPECT_FALSE(list(name)->isEditable()) << name;
    EXPECT_EQ(list("ComboBox1")->accessibleName(), QStringLiteral("Intenzita [db]"));
    EXPECT_EQ(list("ComboBox3")->accessibleName(), QStringLiteral("Frekvence [Hz]"));
    for (QWidget *child : m_form.findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(m_form.rect().contains(child->geometry())) << child->objectName().toStdString();

    const QStringList order{"Button1", "Button2", "Button3", "ComboBox1", "ComboBox2", "ComboBox3", "Button4"};
    QWidget *widget = control<QWidget>("Button1");
    for (int i = 1; i < order.size(); ++i) {
        widget = widget->nextInFocusChain();
        EXPECT_EQ(widget->objectName(), order[i]);
    }
    EXPECT_TRUE(m_sound.events().empty());
}

TEST_F(ManualWindowTest, ButtonsStartStopAndSaveThePointWithTheChosenRows)
{
    list("ComboBox1")->setCurrentIndex(10);
    list("ComboBox2")->setCurrentIndex(1);
    list("ComboBox3")->setCurrentIndex(9);
    click("Button1");
    EXPECT_EQ(m_sound.volume(), makeVolumeWord(0, 40000 + 209));
    EXPECT_EQ(m_sound.playingTone(), m_catalogue.toneFilePath(9));
    click("Button2");
    EXPECT_TRUE(m_sound.playingTone().isEmpty());

    click("Button3");
    ASSERT_EQ(m_chart.series(1).count(), 1);
    EXPECT_EQ(m_chart.series(1).point(0).y, 100.0);
    EXPECT_EQ(m_chart.series(1).point(0).label, QStringLiteral("8000"));
    EXPECT_TRUE(m_chart.series(2).isEmpty());

    // Return on a focused button presses nothing.
    control<QPushButton>("Button1")->setFocus();
    QTest::keyClick(control<QPushButton>("Button1"), Qt::Key_Return);
    EXPECT_TRUE(m_sound.playingTone().isEmpty());
    EXPECT_TRUE(m_form.isVisible());
}

TEST_F(ManualWindowTest, StartOverAnUncalibratedEntryPlaysNothingAndSaysWhich)
{
    QTemporaryDir dir;
    ManualWindow form(m_sound, m_catalogue, gappedTables(dir), m_chart);
    std::vector<QString> messages;
    form.setTellFunction([&messages](const QString &text) { messages.push_back(text); });
    findControl<QPushButton>(form, "Button1")->click();
    EXPECT_TRUE(nothingPlayed(m_sound));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Tón se nespustí"))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("Levé ucho: 125 Hz (0 dB HL)\n"))) << messages[0].toStdString();
}

// A start refused over an uncalibrated entry ends the tone in force before the examiner reads why.
TEST_F(ManualWindowTest, ARefusedStartSilencesTheToneInForceBeforeTheMessage)
{
    QTemporaryDir dir;
    ManualWindow form(m_sound, m_catalogue, gappedTables(dir), m_chart);
    std::vector<QString> playingWhenTold;
    form.setTellFunction([&](const QString &) { playingWhenTold.push_back(m_sound.playingTone()); });
    findControl<QComboBox>(form, "ComboBox1")->setCurrentIndex(1); // 10 dB
    findControl<QPushButton>(form, "Button1")->click();
    ASSERT_FALSE(m_sound.playingTone().isEmpty());
    findControl<QComboBox>(form, "ComboBox1")->setCurrentIndex(2); // 20 dB, not calibrated
    const std::size_t refusedFrom = m_sound.events().size();
    findControl<QPushButton>(form, "Button1")->click();
    ASSERT_EQ(playingWhenTold.size(), 1u);
    EXPECT_TRUE(playingWhenTold[0].isEmpty()) << "the tone sounded on behind the message";
    // On the samples: from the refusal on nothing is louder than before, then both ears are
    // exactly silent.
    EXPECT_TRUE(m_sound.fallsSilentFrom(refusedFrom));
}

TEST_F(ManualWindowTest, KonecTheCloseBoxAndEscapeStopTheToneAndCloseAndTheRowsStay)
{
    list("ComboBox3")->setCurrentIndex(4);
    for (const char *how : {"Konec", "close box", "Escape"}) {
        SCOPED_TRACE(how);
        m_form.show();
        click("Button1");
        ASSERT_FALSE(m_sound.playingTone().isEmpty());
        const VolumeWord volume = m_sound.volume();
        const std::size_t leftAt = m_sound.events().size();
        if (QString::fromLatin1(how) == QStringLiteral("Konec"))
            click("Button4");
        else if (QString::fromLatin1(how) == QStringLiteral("Escape"))
            QTest::keyClick(&m_form, Qt::Key_Escape);
        else
            m_form.close();
        EXPECT_FALSE(m_form.isVisible());
        EXPECT_TRUE(m_sound.playingTone().isEmpty());
        EXPECT_TRUE(m_sound.fallsSilentFrom(leftAt));
        EXPECT_EQ(m_sound.volume(), volume); // only the tone stops
    }
    m_form.show();
    EXPECT_EQ(list("ComboBox3")->currentText(), QStringLiteral("1500"));
}

} // namespace
