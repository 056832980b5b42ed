#include "outputchain/OutputChainGuard.h"

#include "tones/CalibrationTable.h"
#include "autotests/support/FormFixture.h"
#include "autotests/support/ScriptedMixer.h"

#include <QFile>
#include <QStringList>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

namespace {

const OutputDeviceIdentity kDevice{QStringLiteral("default"), QStringLiteral("ALSA"), 48000};

CalibrationTables someTables()
{
    CalibrationTables tables;
    tables.left.setWord(0, 0, makeVolumeWord(40000, 0));
    tables.right.setWord(0, 0, makeVolumeWord(0, 40000));
    return tables;
}

// A calibration saved through the chain, as the calibration window saves one: both tables, then
// the record of the chain.
void calibrate(const OutputChain &chain, const QString &directory, const CalibrationTables &tables = someTables())
{
    writeTableFiles(tables, directory);
    QString error;
    ASSERT_TRUE(chain.saveFingerprint(directory, tables.left.toBytes(), tables.right.toBytes(), &error))
        << error.toStdString();
}

class OutputChainGuardTest : public ::testing::Test
{
protected:
    OutputChainGuardTest() : mixer(new ScriptedMixer(ScriptedMixer::sinkAt(100))), chain(kDevice, std::unique_ptr<OutputMixer>(mixer)) {}

    QTemporaryDir dir;
    ScriptedMixer *mixer; // owned by the chain
    OutputChain chain;
};

TEST_F(OutputChainGuardTest, CalibrationIsVerifiedOnlyByARecordOfTheseTables)
{
    {
        OutputChainGuard guard(chain, dir.path());
        EXPECT_EQ(guard.calibration(), OutputChainGuard::Calibration::None);
        EXPECT_TRUE(guard.unverifiedNotice().isEmpty());
    }
    writeTableFiles(someTables(), dir.path());
    {
        OutputChainGuard guard(chain, dir.path());
        EXPECT_EQ(guard.calibration(), OutputChainGuard::Calibration::Unverified);
        EXPECT_TRUE(guard.unverifiedNotice().startsWith(QStringLiteral("Kalibrace není ověřena: chybí záznam")))
            << guard.unverifiedNotice().toStdString();
    }
    calibrate(chain, dir.path());
    {
        OutputChainGuard guard(chain, dir.path());
        EXPECT_EQ(guard.calibration(), OutputChainGuard::Calibration::Verified);
        EXPECT_TRUE(guard.unverifiedNotice().isEmpty());
    }
    // Tables written afterwards by something else: the record describes other tables.
    CalibrationTables other = someTables();
    other.left.setWord(3, 4, 123);
    writeTableFiles(other, dir.path());
    {
        OutputChainGuard guard(chain, dir.path());
        EXPECT_EQ(guard.calibration(), OutputChainGuard::Calibration::Unverified);
        EXPECT_TRUE(guard.unverifiedNotice().contains(QStringLiteral("patří k jiným tabulkám")));
    }
    QFile record(dir.filePath(OutputChainFingerprint::fileName()));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write("{ \"format\": 1 ");
    record.close();
    {
        OutputChainGuard guard(chain, dir.path());
        EXPECT_EQ(guard.calibration(), OutputChainGuard::Calibration::Unverified);
        EXPECT_TRUE(guard.unverifiedNotice().contains(QStringLiteral("nelze přečíst")));
    }
}

TEST_F(OutputChainGuardTest, UnverifiedTablesAreUsedAsBefore)
{
    writeTableFiles(someTables(), dir.path());
    mixer->set(ScriptedMixer::sinkAt(10, true));
    OutputChainGuard guard(chain, dir.path());
    EXPECT_TRUE(guard.check().allowed());
}

TEST_F(OutputChainGuardTest, ChangedVolumeIsRestoredToTheCalibratedSetting)
{
    calibrate(chain, dir.path());
    mixer->set(ScriptedMixer::sinkAt(74, true));
    OutputChainGuard guard(chain, dir.path());

    OutputChainGuard::Check check = guard.check();
    ASSERT_EQ(check.differences.size(), 2);
    EXPECT_EQ(check.differences[0].text, QStringLiteral("Hlasitost výstupu: nyní 74 %, při kalibraci 100 %"));
    EXPECT_EQ(check.differences[1].text, QStringLiteral("Ztlumení výstupu: nyní zapnuto, při kalibraci vypnuto"));
    EXPECT_TRUE(check.restorable);

    QString error;
    ASSERT_TRUE(guard.restore(&error)) << error.toStdString();
    EXPECT_EQ(mixer->read(), ScriptedMixer::sinkAt(100));
    EXPECT_TRUE(guard.check().allowed());
}

TEST_F(OutputChainGuardTest, AnotherDeviceCannotBeRestored)
{
    calibrate(chain, dir.path());
    OutputChain jack({QStringLiteral("system"), QStringLiteral("JACK Audio Connection Kit"), 48000}, nullptr);
    OutputChainGuard guard(jack, dir.path());
    const OutputChainGuard::Check check = guard.check();
    ASSERT_EQ(check.differences.size(), 1);
    EXPECT_EQ(check.differences[0].kind, OutputChainDifference::Kind::Device);
    EXPECT_FALSE(check.restorable);
    QString error;
    EXPECT_FALSE(guard.restore(&error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(OutputChainGuardTest, GoingOnKnowinglyHoldsForThatChainOnly)
{
    calibrate(chain, dir.path());
    mixer->set(ScriptedMixer::sinkAt(74));
    OutputChainGuard guard(chain, dir.path());
    ASSERT_FALSE(guard.check().allowed());
    guard.acceptForThisSession();
    EXPECT_TRUE(guard.check().allowed());
    // A further change is not what the examiner accepted.
    mixer->set(ScriptedMixer::sinkAt(50));
    const OutputChainGuard::Check check = guard.check();
    ASSERT_EQ(check.differences.size(), 1);
    EXPECT_EQ(check.differences[0].text, QStringLiteral("Hlasitost výstupu: nyní 50 %, při kalibraci 100 %"));
}

TEST_F(OutputChainGuardTest, ChangeDuringARunIsReportedOnceAgainstTheChainAtItsStart)
{
    calibrate(chain, dir.path());
    OutputChainGuard guard(chain, dir.path());
    QSignalSpy reports(&guard, &OutputChainGuard::outputChanged);

    // Before any run is let start, a change is left to the next start's question.
    mixer->set(ScriptedMixer::sinkAt(90));
    EXPECT_FALSE(reports.wait(400));

    mixer->set(ScriptedMixer::sinkAt(100));
    guard.watchFromNow();
    mixer->set(ScriptedMixer::sinkAt(100, true));
    ASSERT_TRUE(reports.wait(1000));
    const QString reason = reports.at(0).at(0).toString();
    EXPECT_TRUE(reason.contains(QStringLiteral("Ztlumení výstupu: nyní zapnuto, při spuštění vyšetření vypnuto")))
        << reason.toStdString();
    EXPECT_TRUE(reason.startsWith(QStringLiteral("Nastavení zvukového výstupu se během vyšetření změnilo")));

    mixer->set(ScriptedMixer::sinkAt(30, true));
    EXPECT_FALSE(reports.wait(400));
    EXPECT_EQ(reports.size(), 1);
}

TEST_F(OutputChainGuardTest, RunLetStartOnAnAcceptedChainIsWatchedFromThatChain)
{
    calibrate(chain, dir.path());
    mixer->set(ScriptedMixer::sinkAt(74));
    OutputChainGuard guard(chain, dir.path());
    QSignalSpy reports(&guard, &OutputChainGuard::outputChanged);
    guard.acceptForThisSession();
    guard.watchFromNow();
    // The accepted 74 % is no change; 80 % is.
    EXPECT_FALSE(reports.wait(400));
    mixer->set(ScriptedMixer::sinkAt(80));
    ASSERT_TRUE(reports.wait(1000));
    EXPECT_TRUE(reports.at(0).at(0).toString().contains(QStringLiteral("nyní 80 %, při spuštění vyšetření 74 %")));
}

TEST_F(OutputChainGuardTest, WithoutADeviceNothingIsAsked)
{
    calibrate(chain, dir.path());
    OutputChain none({}, nullptr);
    OutputChainGuard guard(none, dir.path());
    EXPECT_TRUE(guard.check().allowed());
}

// A chain that follows the output's device, as the program's does: the device the output has
// open is what the test sets, and each device's mixer is a scripted sink at 100 %.
class FollowingChainTest : public ::testing::Test
{
protected:
    FollowingChainTest()
        : chain(
              OutputChain::Following{},
              [this] {
                  std::lock_guard lock(m_mutex);
                  return m_device;
              },
              [this](const OutputDeviceIdentity &opened) {
                  std::lock_guard lock(m_mutex);
                  m_mixersFound.push_back(opened.name);
                  return std::make_unique<ScriptedMixer>(ScriptedMixer::sinkAt(100));
              })
    {
    }

    // The output now has this device open (the guard's watcher asks from its own thread).
    void open(const OutputDeviceIdentity &device)
    {
        std::lock_guard lock(m_mutex);
        m_device = device;
    }
    QStringList mixersFound()
    {
        std::lock_guard lock(m_mutex);
        return m_mixersFound;
    }

    QTemporaryDir dir;

private:
    std::mutex m_mutex;
    OutputDeviceIdentity m_device; // none open yet
    QStringList m_mixersFound;

protected:
    OutputChain chain;
};

const OutputDeviceIdentity kHeadphones{QStringLiteral("USB sluchátka (hw:1,0)"), QStringLiteral("ALSA"), 48000};
const OutputDeviceIdentity kSpeakers{QStringLiteral("HDA Intel PCH (hw:0,0)"), QStringLiteral("ALSA"), 48000};

TEST_F(FollowingChainTest, ADeviceThatOpensLaterOrComesBackAsAnotherIsAskedAbout)
{
    open(kHeadphones);
    calibrate(chain, dir.path());
    open({});

    // The program started with no device; the guard reads the record of the headphones.
    OutputChainGuard guard(chain, dir.path());
    ASSERT_EQ(guard.calibration(), OutputChainGuard::Calibration::Verified);
    EXPECT_TRUE(guard.check().allowed()) << "nothing sounds without a device";

    struct Step
    {
        const char *what;
        OutputDeviceIdentity device;
        bool allowed;
    };
    const Step steps[] = {
        {"the speakers open first, after none could", kSpeakers, false},
        {"the headphones come back in their place", kHeadphones, true},
        {"the headphones are lost and the speakers come back instead", kSpeakers, false},
        {"the headphones come back again", kHeadphones, true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        open(step.device);
        const OutputChainGuard::Check check = guard.check();
        EXPECT_EQ(check.allowed(), step.allowed);
        if (!step.allowed) {
            ASSERT_EQ(check.differences.size(), 1);
            EXPECT_EQ(check.differences[0].kind, OutputChainDifference::Kind::Device);
            EXPECT_TRUE(check.differences[0].text.contains(kSpeakers.name)) << check.differences[0].text.toStdString();
            EXPECT_FALSE(check.restorable);
        }
    }
    // Each device's own mixer, looked for once each time the device changed.
    EXPECT_EQ(mixersFound(), QStringList({kHeadphones.name, kSpeakers.name, kHeadphones.name, kSpeakers.name,
                                        kHeadphones.name}));

    // A calibration saved now records the device that plays now.
    open(kSpeakers);
    calibrate(chain, dir.path());
    OutputChainGuard next(chain, dir.path());
    EXPECT_TRUE(next.check().allowed());
    open(kHeadphones);
    EXPECT_FALSE(next.check().allowed());
}

TEST_F(FollowingChainTest, ADeviceThatComesBackAsAnotherDuringARunEndsIt)
{
    open(kHeadphones);
    calibrate(chain, dir.path());
    OutputChainGuard guard(chain, dir.path());
    QSignalSpy reports(&guard, &OutputChainGuard::outputChanged);
    guard.watchFromNow();
    EXPECT_FALSE(reports.wait(400));
    open(kSpeakers);
    ASSERT_TRUE(reports.wait(1000));
    EXPECT_TRUE(reports.at(0).at(0).toString().contains(kSpeakers.name)) << reports.at(0).at(0).toString().toStdString();
}

} // namespace
