#include "examinations/LuWindow.h"

#include "autotests/support/FormFixture.h"
#include "autotests/support/NothingPlayed.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "autotests/support/TestTones.h"
#include "examinations/ResultBoard.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class FakeResultBoard final : public ResultBoard
{
public:
    struct Result
    {
        QString text;
        bool windowVisible;
    };
    void showSisiResult(const QString &) override { ADD_FAILURE() << "the LU window wrote a SISI result"; }
    void showLuResult(const QString &text) override { results.push_back({text, window && window->isVisible()}); }

    QWidget *window = nullptr;
    std::vector<Result> results;
};

CalibrationTables taggedTables()
{
    CalibrationTables tables;
    for (int i = 0; i < kCalibrationEntryCount; ++i) {
        tables.left.setEntry(i, makeVolumeWord(static_cast<std::uint16_t>(20000 + 100 * i), 0));
        tables.right.setEntry(i, makeVolumeWord(0, static_cast<std::uint16_t>(40000 + 100 * i)));
    }
    return tables;
}

class LuWindowTest : public testing::Test
{
protected:
    static QString writeTables(const QTemporaryDir &dir)
    {
        const CalibrationTables tables = taggedTables();
        writeTableFiles(tables, dir.path());
        return dir.path();
    }

    // Tables in which the right ear's 8000 Hz at 100 dB was never calibrated, and that base chosen.
    static QString gappedTables(const QTemporaryDir &dir)
    {
        CalibrationTables gapped = taggedTables();
        gapped.right.setWord(9, 20, kVolumeSilent);
        writeTableFiles(gapped, dir.path());
        return dir.path();
    }
    static void chooseTheUncalibratedBase(LuWindow &form)
    {
        findControl<QComboBox>(form, "ComboBox1")->setCurrentIndex(10);
        findControl<QComboBox>(form, "ComboBox2")->setCurrentIndex(1);
        findControl<QComboBox>(form, "ComboBox3")->setCurrentIndex(9);
    }

    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::Czech));
        m_form.setTellFunction([this](const QString &text) { m_messages.push_back(text); });
        m_results.window = &m_form;
        m_form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_form));
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    template <typename T> T *control(const char *name) { return findControl<T>(m_form, name); }
    QComboBox *list(const char *name) { return control<QComboBox>(name); }
    QSlider *slider() { return control<QSlider>("TrackBar1"); }
    QString shift() { return control<QLabel>("StaticText5")->text(); }
    void click(const char *name) { QTest::mouseClick(control<QPushButton>(name), Qt::LeftButton); }

    QTemporaryDir m_dir;
    RecordingSoundOutput m_sound;
    ToneCatalogue m_catalogue = testToneCatalogue();
    FakeResultBoard m_results;
    LuWindow m_form{m_sound, m_catalogue, writeTables(m_dir), m_results};
    std::vector<QString> m_messages;
};

TEST_F(LuWindowTest, OpensWithTheFirstRowsTheSliderAtZeroAndNothingPlaying)
{
    EXPECT_EQ(m_form.windowTitle(), QStringLiteral("Lu Zkouška"));
    EXPECT_EQ(m_form.pos(), QPoint(399, 251));
    EXPECT_EQ(list("ComboBox1")->currentText(), QStringLiteral("0"));
    EXPECT_EQ(list("ComboBox2")->currentText(), QStringLiteral("Leve"));
    EXPECT_EQ(list("ComboBox3")->currentText(), QStringLiteral("125"));
    EXPECT_EQ(list("ComboBox1")->count(), 11);
    EXPECT_EQ(list("ComboBox1")->itemText(10), QStringLiteral("100"));
    EXPECT_EQ(list("ComboBox3")->itemText(9), QStringLiteral("8000"));
    for (const char *name : {"ComboBox1", "ComboBox2", "ComboBox3"}) {
        EXPECT_FALSE(list(name)->isEditable()) << name;
        EXPECT_FALSE(list(name)->accessibleName().isEmpty()) << name;
    }
    EXPECT_EQ(slider()->minimum(), -50);
    EXPECT_EQ(slider()->maximum(), 50);
    EXPECT_EQ(slider()->value(), 0);
    EXPECT_EQ(slider()->tickInterval(), 1);
    EXPECT_EQ(slider()->tickPosition(), QSlider::TicksBothSides);
    EXPECT_EQ(shift(), QStringLiteral("0 db"));
    EXPECT_EQ(control<QLabel>("StaticText1")->text(), QStringLiteral("-5 db"));
    EXPECT_EQ(control<QLabel>("StaticText2")->text(), QStringLiteral("+5 db"));
    EXPECT_EQ(control<QLabel>("StaticText3")->text(), QStringLiteral("0 db"));
    EXPECT_EQ(control<QLabel>("StaticText4")->text(), QStringLiteral("Modulace o:"));
    EXPECT_EQ(control<QPushButton>("Button1")->text(), QStringLiteral("Spustit"));
    EXPECT_EQ(control<QPushButton>("Button3")->text(), QStringLiteral("Zastavit"));
    for (QWidget *child : m_form.findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(m_form.rect().contains(child->geometry())) << child->objectName().toStdString();
    EXPECT_TRUE(m_sound.events().empty());
}

TEST_F(LuWindowTest, SpustitThenSliderKeysThenZastavitWritesTheResultAfterClosing)
{
    const CalibrationTables tables = taggedTables();
    list("ComboBox1")->setCurrentIndex(4);
    list("ComboBox2")->setCurrentIndex(1);
    list("ComboBox3")->setCurrentIndex(3);
    click("Button1");
    EXPECT_EQ(m_sound.volume(), tables.right.entry(71));
    EXPECT_EQ(m_sound.playingTone(), m_catalogue.toneFilePath(3));

    // An arrow key is one position (0.1 dB), a page key two; the step here is 100 / 50 = 2.
    slider()->setFocus();
    QTest::keyClick(slider(), Qt::Key_Right);
    EXPECT_EQ(shift(), QStringLiteral("0,1 db"));
    EXPECT_EQ(rightChannel(m_sound.volume()), rightChannel(tables.right.entry(71)) + 2);
    QTest::keyClick(slider(), Qt::Key_PageDown);
    QTest::keyClick(slider(), Qt::Key_PageDown);
    EXPECT_EQ(slider()->value(), -3);
    EXPECT_EQ(shift(), QStringLiteral("-0,3 db"));
    EXPECT_EQ(rightChannel(m_sound.volume()), rightChannel(tables.right.entry(71)) - 6);
    EXPECT_EQ(leftChannel(m_sound.volume()), 0);

    // Return on the focused button must not stop the test and write a result.
    control<QPushButton>("Button3")->setFocus();
    QTest::keyClick(control<QPushButton>("Button3"), Qt::Key_Return);
    EXPECT_TRUE(m_results.results.empty());
    EXPECT_TRUE(m_form.isVisible());

    click("Button3");
    ASSERT_EQ(m_results.results.size(), 1u);
    EXPECT_EQ(m_results.results[0].text, QStringLiteral("Prave ucho -0,3db na 1000 Hz"));
    EXPECT_FALSE(m_results.results[0].windowVisible);
    EXPECT_TRUE(m_sound.playingTone().isEmpty());
    EXPECT_EQ(m_sound.volume(), kVolumeFull);

    // Shown again, the window keeps its choices and the shift.
    m_form.show();
    EXPECT_EQ(list("ComboBox3")->currentText(), QStringLiteral("1000"));
    EXPECT_EQ(slider()->value(), -3);
    EXPECT_EQ(shift(), QStringLiteral("-0,3 db"));
}

TEST_F(LuWindowTest, DefaultsStartAndStopReportZeroAtTheLeftEar)
{
    click("Button1");
    EXPECT_EQ(m_sound.volume(), taggedTables().left.entry(0));
    click("Button3");
    ASSERT_EQ(m_results.results.size(), 1u);
    EXPECT_EQ(m_results.results[0].text, QStringLiteral("Leve ucho 0db na 125 Hz"));
}

// The slider keeps its place between runs and patients, but "Spustit" presents the base level:
// the slider goes back to 0 with it, so "Zastavit" reports only a shift the patient heard.
TEST_F(LuWindowTest, SpustitPutsTheSliderBackToZeroSoTheResultIsAShiftThatSounded)
{
    slider()->setValue(-12);
    ASSERT_EQ(shift(), QStringLiteral("-1,2 db"));
    click("Button1");
    EXPECT_EQ(slider()->value(), 0);
    EXPECT_EQ(shift(), QStringLiteral("0 db"));
    EXPECT_EQ(m_sound.volume(), taggedTables().left.entry(0));
    click("Button3");
    ASSERT_EQ(m_results.results.size(), 1u);
    EXPECT_EQ(m_results.results[0].text, QStringLiteral("Leve ucho 0db na 125 Hz"));
}

// "Zastavit" writes only the shift of a tone that sounded since its "Spustit" and is still in
// force: with the slider moved but no tone, after the close box, or with the output lost before
// anyone told the window, nothing is written, the examiner reads why, and the earphones fall silent.
TEST_F(LuWindowTest, ZastavitWithoutAToneThatSoundedWritesNothingAndSaysWhy)
{
    struct Case
    {
        const char *name;
        std::function<void()> before;
        QString why;
    };
    const Case cases[] = {
        {"slider moved, no Spustit", [this] { slider()->setValue(7); }, QStringLiteral("neprobíhala žádná zkouška")},
        {"closed by the close box",
         [this] {
             click("Button1");
             slider()->setValue(7);
             m_form.close();
             m_form.show();
         },
         QStringLiteral("neprobíhala žádná zkouška")},
        {"output lost, not told yet",
         [this] {
             click("Button1");
             slider()->setValue(7);
             m_sound.reportLost(QStringLiteral("zařízení odpojeno"));
         },
         QStringLiteral("výpadek zvukového výstupu")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_messages.clear();
        m_form.show();
        c.before();
        const std::size_t stopAt = m_sound.events().size();
        click("Button3");
        EXPECT_FALSE(m_form.isVisible());
        EXPECT_TRUE(m_results.results.empty());
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_TRUE(m_messages[0].contains(c.why)) << m_messages[0].toStdString();
        EXPECT_TRUE(m_sound.fallsSilentFrom(stopAt));
        EXPECT_TRUE(m_sound.playingTone().isEmpty());
    }
    m_sound.reportPlaying(QStringLiteral("zpět"));
}

// "Nový" or "Otevřít" in the main window: the shift of the previous patient's run is no longer
// shown, nothing sounds, and "Zastavit" has no run to write.
TEST_F(LuWindowTest, ANewPatientStartsWithNoShiftAndNoRun)
{
    click("Button1");
    slider()->setValue(7);
    click("Button3");
    ASSERT_EQ(m_results.results.size(), 1u);
    m_form.show();
    ASSERT_EQ(slider()->value(), 7);
    const std::size_t newAt = m_sound.events().size();

    m_form.startNewPatient();
    EXPECT_EQ(slider()->value(), 0);
    EXPECT_EQ(shift(), QStringLiteral("0 db"));
    EXPECT_EQ(m_sound.events().size(), newAt) << "a reset plays nothing";
    click("Button3");
    EXPECT_EQ(m_results.results.size(), 1u);
    EXPECT_EQ(m_messages.size(), 1u);
}

TEST_F(LuWindowTest, SpustitOverAnUncalibratedBasePlaysNothingAndSaysWhich)
{
    QTemporaryDir dir;
    LuWindow form(m_sound, m_catalogue, gappedTables(dir), m_results);
    form.setTellFunction([this](const QString &text) { m_messages.push_back(text); });
    chooseTheUncalibratedBase(form);
    findControl<QSlider>(form, "TrackBar1")->setValue(7);
    m_sound.clear();

    findControl<QPushButton>(form, "Button1")->click();
    EXPECT_TRUE(nothingPlayed(m_sound));
    EXPECT_EQ(findControl<QSlider>(form, "TrackBar1")->value(), 7);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_TRUE(m_messages[0].contains(QStringLiteral("Pravé ucho: 8000 Hz (100 dB HL)"))) << m_messages[0].toStdString();
}

// The examiner was told the run stored nothing: a later "Zastavit" does not write its shift after
// all. The next "Spustit" measures afresh and its "Zastavit" writes as always.
TEST_F(LuWindowTest, ARunEndedOnAnUntrustedOutputWritesNoResultUntilTheNextSpustit)
{
    struct Ending
    {
        const char *name;
        std::function<void()> end;
        QString why;
    };
    const Ending endings[] = {
        {"device lost", [this] { EXPECT_FALSE(m_form.endOnOutputLoss().isEmpty()); },
         QStringLiteral("výpadek zvukového výstupu")},
        {"output changed", [this] { EXPECT_TRUE(m_form.endRunForUntrustedOutput()); },
         QStringLiteral("změnil zvukový výstup")},
    };
    for (const auto &[name, end, why] : endings) {
        SCOPED_TRACE(name);
        m_results.results.clear();
        m_form.show();
        click("Button1");
        slider()->setValue(7);
        end();
        EXPECT_TRUE(m_sound.playingTone().isEmpty());
        m_messages.clear();
        click("Button3");
        EXPECT_FALSE(m_form.isVisible());
        EXPECT_TRUE(m_results.results.empty());
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_TRUE(m_messages[0].contains(why)) << m_messages[0].toStdString();

        m_form.show();
        click("Button1");
        slider()->setValue(3);
        click("Button3");
        ASSERT_EQ(m_results.results.size(), 1u);
        EXPECT_EQ(m_results.results[0].text, QStringLiteral("Leve ucho 0,3db na 125 Hz"));
    }
}

// A start refused over an uncalibrated base ends the tone in force before the examiner reads why.
TEST_F(LuWindowTest, ARefusedSpustitSilencesTheToneInForceBeforeTheMessage)
{
    QTemporaryDir dir;
    LuWindow form(m_sound, m_catalogue, gappedTables(dir), m_results);
    std::vector<QString> playingWhenTold;
    std::vector<QString> told;
    form.setTellFunction([&](const QString &text) {
        playingWhenTold.push_back(m_sound.playingTone());
        told.push_back(text);
    });
    findControl<QPushButton>(form, "Button1")->click();
    ASSERT_FALSE(m_sound.playingTone().isEmpty());
    chooseTheUncalibratedBase(form);
    const std::size_t refusedFrom = m_sound.events().size();
    findControl<QPushButton>(form, "Button1")->click();
    ASSERT_EQ(playingWhenTold.size(), 1u);
    EXPECT_TRUE(playingWhenTold[0].isEmpty()) << "the tone sounded on behind the message";
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("LU zkouška se nespustí"))) << told[0].toStdString();
    // On the samples: from the refusal on nothing is louder than before, then both ears are
    // exactly silent.
    EXPECT_TRUE(m_sound.fallsSilentFrom(refusedFrom));

    // The refused start voided the run before it: "Zastavit" writes neither shift and says why.
    findControl<QSlider>(form, "TrackBar1")->setValue(7);
    findControl<QPushButton>(form, "Button3")->click();
    EXPECT_TRUE(m_results.results.empty());
    ASSERT_EQ(told.size(), 2u);
    EXPECT_TRUE(told[1].contains(QStringLiteral("spuštění bylo odmítnuto"))) << told[1].toStdString();
}

TEST_F(LuWindowTest, CloseBoxAndEscapeStopTheToneAndWriteNoResult)
{
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "close box");
        m_form.show();
        click("Button1");
        ASSERT_FALSE(m_sound.playingTone().isEmpty());
        const std::size_t leftAt = m_sound.events().size();
        if (escape)
            QTest::keyClick(&m_form, Qt::Key_Escape);
        else
            m_form.close();
        EXPECT_FALSE(m_form.isVisible());
        EXPECT_TRUE(m_sound.playingTone().isEmpty());
        EXPECT_TRUE(m_sound.fallsSilentFrom(leftAt));
    }
    EXPECT_TRUE(m_results.results.empty());
}

} // namespace
