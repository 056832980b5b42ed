#include "autotests/support/AccessibleNames.h"

#include "autotests/support/FormFixture.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "autotests/support/NothingPlayed.h"
#include "autotests/support/TestTones.h"
#include "calibration/CalibrationWindow.h"

#include "outputchain/OutputChain.h"
#include "autotests/support/ScriptedMixer.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

struct Message
{
    QMessageBox::Icon icon;
    QString text;
};

class CalibrationWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_form.setMessagePresenter([this](QMessageBox::Icon icon, const QString &text) {
            m_messages.push_back({icon, text});
        });
        m_form.setQuestionAsker([this](const QString &text) {
            m_questions.push_back(text);
            return m_answer;
        });
        m_form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_form));
    }

    template <typename T> T *control(const char *name) { return findControl<T>(m_form, name); }
    QString text(const char *label) { return control<QLabel>(label)->text(); }
    void click(const char *name) { QTest::mouseClick(control<QAbstractButton>(name), Qt::LeftButton); }
    QSlider *trackBar() { return control<QSlider>("TrackBar1"); }

    QTemporaryDir m_dir;
    RecordingSoundOutput m_sound;
    ToneCatalogue m_catalogue = testToneCatalogue();
    CalibrationWindow m_form{m_sound, m_catalogue, m_dir.path()};
    std::vector<Message> m_messages;
    QStringList m_questions;
    QMessageBox::StandardButton m_answer = QMessageBox::Yes;

    QString tablePath(const QString &name) const { return QDir(m_dir.path()).filePath(name); }
    QByteArray fileBytes(const QString &name) const
    {
        QFile file(tablePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(CalibrationWindowTest, OpensWithTheDesignCaptionsAndRanges)
{
    EXPECT_EQ(m_form.windowTitle(), QStringLiteral("Kalibrace"));
    EXPECT_EQ(m_form.size(), QSize(1073, 242));
    EXPECT_EQ(text("Sluchatko"), QStringLiteral("Levé sluchátko"));
    EXPECT_EQ(text("Label2"), QStringLiteral("125"));
    EXPECT_EQ(text("StaticText1"), QStringLiteral("Nastav intenzitu na "));
    EXPECT_EQ(text("Label1"), QStringLiteral("0"));
    EXPECT_EQ(text("StaticText2"), QStringLiteral("db"));
    EXPECT_EQ(text("StaticText3"), QStringLiteral("Min."));
    EXPECT_EQ(text("StaticText4"), QStringLiteral("Max."));
    EXPECT_EQ(control<QPushButton>("Button4")->text(), QStringLiteral("Spust kalibraci"));
    EXPECT_EQ(control<QPushButton>("Button1")->text(), QStringLiteral("Uložit"));
    EXPECT_EQ(control<QPushButton>("Button3")->text(), QStringLiteral("Ulož do souboru"));
    EXPECT_EQ(control<QPushButton>("Button2")->text(), QStringLiteral("Konec"));
    EXPECT_EQ(trackBar()->width(), 913);
    EXPECT_EQ(trackBar()->minimum(), 0);
    EXPECT_EQ(trackBar()->maximum(), 10);
    EXPECT_EQ(trackBar()->tickPosition(), QSlider::TicksBelow);
    // Nothing sounds until the examiner acts.
    EXPECT_TRUE(m_sound.events().empty());
}

TEST_F(CalibrationWindowTest, StartThenSliderAndArrowsSetTheDeviceVolume)
{
    click("Button4");
    QSlider *slider = trackBar();
    EXPECT_EQ(slider->minimum(), -32766);
    EXPECT_EQ(slider->maximum(), 32767);
    EXPECT_EQ(slider->tickInterval(), 512);
    EXPECT_EQ(slider->value(), -32766);
    EXPECT_EQ(m_sound.volume(), 0u);
    EXPECT_EQ(m_sound.playingTone(), m_catalogue.toneFilePath(0));
    // The up-down now sits at the track bar's right end.
    EXPECT_EQ(control<QWidget>("UpDown1")->x(), slider->geometry().right() + 1);

    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(m_sound.volume(), 0xFFFDu);

    click("UpDown1Up"); // wraps to the minimum: silence
    EXPECT_EQ(slider->value(), -32766);
    EXPECT_EQ(m_sound.volume(), 0u);
    click("UpDown1Down"); // wraps to the maximum
    EXPECT_EQ(slider->value(), 32767);
    EXPECT_EQ(m_sound.volume(), 0xFFFDu);
    click("UpDown1Down");
    EXPECT_EQ(slider->value(), 32766);
    EXPECT_EQ(m_form.procedure().volumeWord(), 0xFFFCu);
}

TEST_F(CalibrationWindowTest, StoreRelabelsAndStrayKeysNeitherStoreNorClose)
{
    click("Button4");
    click("Button1");
    // A store cannot be undone: an Enter, wherever the focus stands, must not store again.
    for (QWidget *focus : {static_cast<QWidget *>(control<QPushButton>("Button1")), static_cast<QWidget *>(trackBar())}) {
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Return);
        EXPECT_EQ(m_form.procedure().level(), 1);
    }

    for (int i = 1; i < 20; ++i)
        click("Button1");
    trackBar()->setValue(20000); // 125 Hz at 100 dB
    click("Button1");
    EXPECT_EQ(text("Sluchatko"), QStringLiteral("Levé sluchátko"));
    EXPECT_EQ(text("Label1"), QStringLiteral("0"));
    EXPECT_EQ(text("Label2"), QStringLiteral("250"));
    EXPECT_EQ(trackBar()->value(), -32766); // a new frequency starts from silence
    EXPECT_EQ(m_sound.volume(), 0u);
    QTest::keyClick(trackBar(), Qt::Key_Escape); // only "Konec" leaves the window
    EXPECT_TRUE(m_form.isVisible());

    for (int i = 21; i < 210; ++i)
        click("Button1");
    EXPECT_EQ(text("Sluchatko"), QStringLiteral("Pravé sluchátko"));
    EXPECT_EQ(text("Label2"), QStringLiteral("125"));
    EXPECT_EQ(trackBar()->value(), -32766); // the right ear starts from silence

    for (int i = 0; i < 210; ++i)
        click("Button1");
    EXPECT_EQ(text("Sluchatko"), QStringLiteral("Konec"));
    EXPECT_EQ(text("Label1"), QStringLiteral("100"));
    EXPECT_EQ(text("Label2"), QStringLiteral("8000"));
}

TEST_F(CalibrationWindowTest, EndClosesAndReopeningContinuesAtTheProcedureWord)
{
    click("Button4");
    trackBar()->setValue(-1000);
    const VolumeWord word = 31766; // -1000 + 32766, left channel
    click("Button1");
    const std::size_t endAt = m_sound.events().size();
    click("Button2");
    EXPECT_FALSE(m_form.isVisible());
    EXPECT_TRUE(m_sound.fallsSilentFrom(endAt));
    EXPECT_EQ(m_sound.volume(), kVolumeFull);
    EXPECT_TRUE(m_sound.playingTone().isEmpty());

    m_form.show();
    EXPECT_EQ(text("Label1"), QStringLiteral("5"));
    EXPECT_EQ(trackBar()->value(), -1000);
    click("Button1");
    EXPECT_EQ(m_sound.volume(), word);
    EXPECT_EQ(text("Label1"), QStringLiteral("10"));
}

// The close box is a way out of the window too: the tone stops as with "Konec".
TEST_F(CalibrationWindowTest, CloseBoxStopsTheTone)
{
    click("Button4");
    trackBar()->setValue(-1000);
    ASSERT_FALSE(m_sound.playingTone().isEmpty());
    m_form.close();
    EXPECT_FALSE(m_form.isVisible());
    EXPECT_TRUE(m_sound.playingTone().isEmpty());
    EXPECT_EQ(m_sound.volume(), kVolumeFull);
}

TEST_F(CalibrationWindowTest, DesignRangesStayUntilSpustKalibraciAlsoAcrossANewFrequency)
{
    for (int i = 0; i < kLevelCount; ++i)
        click("Button1");
    ASSERT_EQ(text("Label2"), QStringLiteral("250"));
    EXPECT_EQ(m_sound.playingTone(), m_catalogue.toneFilePath(1));
    EXPECT_EQ(m_sound.volume(), 0u); // the new frequency started silent
    EXPECT_EQ(trackBar()->minimum(), 0);
    EXPECT_EQ(trackBar()->maximum(), 10);
    EXPECT_GT(control<QWidget>("UpDown1")->x(), trackBar()->geometry().right() + 1);

    click("Button4");
    EXPECT_EQ(trackBar()->minimum(), -32766);
    EXPECT_EQ(trackBar()->maximum(), 32767);
}

// Nothing sounds on behind a dialog: the tone falls silent while the question and the message of
// "Ulož do souboru" are open, and comes back at the word the examiner set.
TEST_F(CalibrationWindowTest, TheToneIsHeldSilentWhileAQuestionOrAMessageIsOpen)
{
    std::vector<VolumeWord> whileOpen;
    // On the samples of the calls made until the box opened: both ears fall exactly silent.
    std::vector<testing::AssertionResult> silentWhileOpen;
    auto boxOpens = [&] {
        whileOpen.push_back(m_sound.volume());
        silentWhileOpen.push_back(m_sound.fallsSilentFrom(m_sound.events().size() - 1));
    };
    m_form.setQuestionAsker([&](const QString &) {
        boxOpens();
        return QMessageBox::Yes;
    });
    m_form.setMessagePresenter([&](QMessageBox::Icon, const QString &) { boxOpens(); });
    click("Button4");
    trackBar()->setValue(-20000);
    const VolumeWord set = m_form.procedure().volumeWord();
    ASSERT_NE(set, kVolumeSilent);
    ASSERT_EQ(m_sound.volume(), set);
    click("Button3");
    ASSERT_EQ(whileOpen.size(), 2u); // the question, then the result
    EXPECT_EQ(whileOpen[0], kVolumeSilent);
    EXPECT_EQ(whileOpen[1], kVolumeSilent);
    for (const testing::AssertionResult &silent : silentWhileOpen)
        EXPECT_TRUE(silent);
    EXPECT_FALSE(m_sound.playingTone().isEmpty());
    EXPECT_EQ(m_sound.volume(), set);
}

TEST_F(CalibrationWindowTest, EarlySaveAsksFirstAndNoKeepsTheOldFiles)
{
    const QByteArray oldLeft(840, '\x11');
    const QByteArray oldRight(840, '\x22');
    for (const auto &[name, bytes] : {std::pair{QStringLiteral("HlasitostLeve2.dat"), oldLeft},
                                      std::pair{QStringLiteral("HlasitostPrave2.dat"), oldRight}}) {
        QFile file(tablePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Right after opening the window: a stray press.
    m_answer = QMessageBox::No;
    click("Button3");
    ASSERT_EQ(m_questions.size(), 1);
    EXPECT_TRUE(m_questions[0].contains(QStringLiteral("chybí 420 položek z 420"))) << m_questions[0].toStdString();
    EXPECT_TRUE(m_messages.empty()); // no success reported for a save that did not happen
    EXPECT_EQ(fileBytes(QStringLiteral("HlasitostLeve2.dat")), oldLeft);
    EXPECT_EQ(fileBytes(QStringLiteral("HlasitostPrave2.dat")), oldRight);

    // Halfway, the examiner means it.
    click("Button4");
    for (int i = 0; i < 2; ++i)
        click("Button1");
    m_answer = QMessageBox::Yes;
    click("Button3");
    ASSERT_EQ(m_questions.size(), 2);
    EXPECT_TRUE(m_questions[1].contains(QStringLiteral("chybí 418 položek z 420"))) << m_questions[1].toStdString();
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].icon, QMessageBox::Information);
    EXPECT_EQ(fileBytes(QStringLiteral("HlasitostLeve2.dat")), QByteArray(840, '\0'));
    EXPECT_EQ(fileBytes(QStringLiteral("HlasitostPrave2.dat")), QByteArray(840, '\0'));
}

TEST_F(CalibrationWindowTest, CompleteSaveAsksNothingAndReportsSuccessAndFailure)
{
    click("Button4");
    for (int i = 0; i < 420; ++i) {
        trackBar()->setValue(-32765); // channel value 1 in every entry
        m_form.storeEntry();
    }
    m_answer = QMessageBox::No; // would keep the files, were it asked
    click("Button3");
    EXPECT_TRUE(m_questions.empty());
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].icon, QMessageBox::Information);
    EXPECT_EQ(fileBytes(QStringLiteral("HlasitostLeve2.dat")).left(8), QByteArray("\x01\0\0\0\x01\0\0\0", 8));
    EXPECT_EQ(fileBytes(QStringLiteral("HlasitostPrave2.dat")).left(8), QByteArray("\0\0\x01\0\0\0\x01\0", 8));

    ASSERT_TRUE(QFile::remove(tablePath(QStringLiteral("HlasitostPrave2.dat"))));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("HlasitostPrave2.dat")));
    click("Button3");
    ASSERT_EQ(m_messages.size(), 2u);
    EXPECT_EQ(m_messages[1].icon, QMessageBox::Warning);
    EXPECT_TRUE(m_messages[1].text.contains(QStringLiteral("HlasitostPrave2.dat")));
    EXPECT_TRUE(m_form.isVisible()); // the examiner stays in the window to put it right
}

// "Uložit" (Button1) on a chain that moved since the first entry: the examiner reads why, in the
// window, and the entry stays to be stored.
TEST_F(CalibrationWindowTest, StoreOnAChangedOutputIsToldAndStoresNothing)
{
    auto *mixer = new ScriptedMixer(ScriptedMixer::sinkAt(100));
    const OutputChain chain({QStringLiteral("default"), QStringLiteral("ALSA"), 48000}, std::unique_ptr<OutputMixer>(mixer));
    m_form.setOutputChain(&chain);
    click("Button4");
    trackBar()->setValue(-30000);
    click("Button1");
    ASSERT_TRUE(m_messages.empty());
    mixer->set(ScriptedMixer::sinkAt(100, true));
    click("Button1");
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(m_messages[0].text.contains(QStringLiteral("Ztlumení výstupu: nyní zapnuto"))) << m_messages[0].text.toStdString();
    EXPECT_EQ(m_form.procedure().level(), 1);
    EXPECT_TRUE(m_form.isVisible());
}

} // namespace

namespace {

// Screen readers and automation reach the slider and its arrows by name.
TEST_F(CalibrationWindowTest, SliderAndArrowsHaveNames)
{
    EXPECT_EQ(unnamedControls(m_form).join(QLatin1Char(' ')).toStdString(), "");
    const std::pair<const char *, const char *> controls[] = {
        {"TrackBar1", "Intenzita"}, {"UpDown1Up", "Zvýšit intenzitu"}, {"UpDown1Down", "Snížit intenzitu"}};
    for (const auto &[control, name] : controls)
        EXPECT_EQ(QAccessible::queryAccessibleInterface(this->control<QWidget>(control))->text(QAccessible::Name).toStdString(),
                  name);
}

// A tone file that cannot be read would be calibrated over silence: "Spust kalibraci" says which
// one and starts nothing.
TEST(CalibrationWindowTones, StartRefusesWhileAToneFileCannotBeRead)
{
    QTemporaryDir dir;
    RecordingSoundOutput sound;
    CalibrationWindow form(sound, toneCatalogueLacking(dir.filePath(QStringLiteral("tones")), 9), dir.path());
    QStringList messages;
    form.setMessagePresenter([&messages](QMessageBox::Icon, const QString &text) { messages << text; });
    form.show();
    QTest::mouseClick(findControl<QAbstractButton>(form, "Button4"), Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Kalibrace se nespustí, protože soubor tónu „8000.wav“ chybí")))
        << messages[0].toStdString();
    EXPECT_TRUE(sound.events().empty());
    EXPECT_FALSE(form.procedure().hasStarted());
    form.close();
    EXPECT_TRUE(nothingPlayed(sound)); // both ears exactly silent on the samples, through the exit too
}

} // namespace
