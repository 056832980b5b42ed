#include "registerwindows/RegisterSession.h"

#include "autotests/support/PostgresServer.h"
#include "patient/PatientCommands.h"
#include "patient/PatientFile.h"
#include "register/RegisterRecorder.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

PostgresServer &postgres()
{
    return PostgresServer::forThisProcess();
}

PatientRecord novak()
{
    PatientRecord record;
    record.name = QStringLiteral("Novák, Jiří");
    record.birthNumber = QStringLiteral("806215/1234");
    record.thresholds[3] = 5;
    return record;
}

// One station's desk: the patient commands as the main window drives them, with the register
// session hooked in, and everything the examiner was asked or told.
struct Desk
{
    Desk(const QString &station, const RegisterLocation &location, const QTemporaryDir &dir,
         std::chrono::milliseconds leaseLength = 60s)
    {
        PatientCommands::Seams seams;
        seams.ask = [](const QString &, const QString &) { return PatientCommands::Answer::Yes; };
        seams.tell = [this](const QString &, const QString &text) { told << text; };
        seams.chooseSaveFile = [this](const QString &) { return saveTo; };
        seams.chooseOpenFile = [this](const QString &) { return openFrom; };
        seams.currentRecord = [this] { return shown; };
        seams.clearRecord = [this] { shown = {}; };
        seams.showRecord = [this](const PatientRecord &record) {
            shown = record;
            ++opened;
        };
        commands = std::make_unique<PatientCommands>(std::move(seams));
        RegisterSession::Station desk;
        desk.name = station;
        desk.tableDirectory = dir.path();
        desk.options.queuePath = dir.filePath(QStringLiteral("fronta-%1.json").arg(station));
        desk.options.leaseLength = leaseLength;
        window.setWindowTitle(QStringLiteral("Tonvera"));
        session = std::make_unique<RegisterSession>(*commands, location, desk, &window);
        session->setReadOnlyQuestion([this](const QString &text) {
            questions << text;
            return answerReadOnly;
        });
        session->setTellFunction([this](const QString &, const QString &text) { told << text; });
    }

    // Saves to the file and waits until the recorder has dealt with the examination.
    bool saveAndRecord(const QString &path)
    {
        QSignalSpy recorded(&session->recorder(), &RegisterRecorder::recorded);
        saveTo = path;
        if (!commands->save())
            return false;
        return recorded.wait(20000);
    }

    void open(const QString &path)
    {
        openFrom = path;
        commands->open();
    }

    QWidget window; // the main window's stand-in
    std::unique_ptr<PatientCommands> commands;
    std::unique_ptr<RegisterSession> session;
    PatientRecord shown;
    int opened = 0;
    QString saveTo, openFrom;
    bool answerReadOnly = true;
    QStringList questions, told;
};

class RegisterSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString database = postgres().freshDatabase();
        ASSERT_FALSE(database.isEmpty()) << postgres().log().toStdString();
        location = *RegisterLocation::parse(database, nullptr);
    }

    int examinationsOfNovak()
    {
        PatientRegister reader;
        if (!reader.open(location))
            return -1;
        const std::vector<PatientSummary> found = reader.find(QStringLiteral("8062151234"));
        return found.size() == 1 ? int(found.front().examinations.size()) : -1;
    }

    QString file(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    RegisterLocation location;
};

TEST_F(RegisterSessionTest, PatientHeldByAnotherStationOpensOnlyReadOnlyAndIsSavedOnceReleased)
{
    Desk first(QStringLiteral("ambulance-1"), location, dir);
    first.shown = novak();
    ASSERT_TRUE(first.saveAndRecord(file(QStringLiteral("novak.txt"))));
    // Saving a new patient takes its lease.
    EXPECT_EQ(first.session->leasedPatient(), PatientRegister::patientKey(novak()));

    Desk second(QStringLiteral("ambulance-2"), location, dir);
    second.answerReadOnly = false;
    second.open(file(QStringLiteral("novak.txt")));
    ASSERT_EQ(second.questions.size(), 1);
    EXPECT_TRUE(second.questions[0].contains(QStringLiteral("stanice „ambulance-1“")))
        << second.questions[0].toStdString();
    EXPECT_TRUE(second.questions[0].contains(QStringLiteral("Novák, Jiří")));
    EXPECT_EQ(second.opened, 0) << "cancelled, yet opened";

    second.answerReadOnly = true;
    second.open(file(QStringLiteral("novak.txt")));
    ASSERT_EQ(second.opened, 1);
    EXPECT_TRUE(second.session->readOnly());
    EXPECT_EQ(second.window.windowTitle(), QStringLiteral("Tonvera – jen pro čtení"));
    second.shown.diagnosisLines = {QStringLiteral("Kontrola po roce")};
    second.saveTo = file(QStringLiteral("novak-2.txt"));
    EXPECT_FALSE(second.commands->save());
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("novak-2.txt"))));
    ASSERT_EQ(second.told.size(), 1);
    EXPECT_TRUE(second.told[0].contains(QStringLiteral("„ambulance-1“"))) << second.told[0].toStdString();

    // "Nový" at the first station frees the patient: the second one's save now goes through.
    first.commands->startNew();
    EXPECT_TRUE(first.session->leasedPatient().isEmpty());
    ASSERT_TRUE(second.saveAndRecord(file(QStringLiteral("novak-2.txt"))));
    EXPECT_FALSE(second.session->readOnly());
    EXPECT_EQ(second.window.windowTitle(), QStringLiteral("Tonvera"));
    EXPECT_EQ(examinationsOfNovak(), 2) << "both stations' examinations are in the register";
}

TEST_F(RegisterSessionTest, LeaseOfAStationThatVanishedRunsOutAndTheOtherMayThenSave)
{
    {
        Desk crashed(QStringLiteral("ambulance-1"), location, dir);
        crashed.shown = novak();
        ASSERT_TRUE(crashed.saveAndRecord(file(QStringLiteral("novak.txt"))));
    }
    // A station that vanished without giving the lease up: its lease is left in the register.
    PatientRegister::Options shortLease;
    shortLease.leaseLength = 2s;
    PatientRegister vanished(shortLease);
    ASSERT_TRUE(vanished.open(location));
    ASSERT_TRUE(vanished.acquire(PatientRegister::patientKey(novak()), QStringLiteral("ambulance-1")).granted);

    Desk second(QStringLiteral("ambulance-2"), location, dir, 2s);
    second.open(file(QStringLiteral("novak.txt")));
    ASSERT_EQ(second.questions.size(), 1);
    second.shown.diagnosisLines = {QStringLiteral("Kontrola")};
    second.saveTo = file(QStringLiteral("novak-2.txt"));
    EXPECT_FALSE(second.commands->save()) << "saved while the other station's lease was live";

    QTest::qWait(2500);
    ASSERT_TRUE(second.saveAndRecord(file(QStringLiteral("novak-2.txt"))));
    EXPECT_EQ(second.session->leasedPatient(), PatientRegister::patientKey(novak()));
    EXPECT_EQ(examinationsOfNovak(), 2);
}

TEST_F(RegisterSessionTest, LeaseIsRenewedWhileThePatientIsOpenBeyondItsLength)
{
    Desk first(QStringLiteral("ambulance-1"), location, dir, 1s);
    first.shown = novak();
    ASSERT_TRUE(first.saveAndRecord(file(QStringLiteral("novak.txt"))));
    QTest::qWait(2500);

    Desk second(QStringLiteral("ambulance-2"), location, dir, 1s);
    second.open(file(QStringLiteral("novak.txt")));
    EXPECT_EQ(second.questions.size(), 1) << "the open patient's lease ran out while it was open";
    EXPECT_TRUE(second.session->readOnly());
}

// A lease that was lost but taken by no other station is held again, and renewed again: it does
// not run out a lease length later while the patient is still open.
TEST_F(RegisterSessionTest, LeaseLostButNotTakenIsHeldAndRenewedAgain)
{
    Desk first(QStringLiteral("ambulance-1"), location, dir, 1s);
    QSignalSpy held(&first.session->recorder(), &RegisterRecorder::patientHeld);
    first.shown = novak();
    ASSERT_TRUE(first.saveAndRecord(file(QStringLiteral("novak.txt"))));
    ASSERT_TRUE(held.size() > 0 || held.wait(10000));
    const QString key = PatientRegister::patientKey(novak());
    {
        PatientRegister cleaner;
        ASSERT_TRUE(cleaner.open(location));
        cleaner.release(key, QStringLiteral("ambulance-1")); // as if it had lapsed and been cleared
    }
    QTest::qWait(2500); // the next renewal finds it gone; then more than a lease length

    PatientRegister other;
    ASSERT_TRUE(other.open(location));
    const LeaseState lease = other.acquire(key, QStringLiteral("ambulance-2"));
    EXPECT_FALSE(lease.granted) << "the lease taken back was not renewed";
    EXPECT_EQ(lease.holder, QStringLiteral("ambulance-1"));
    EXPECT_TRUE(first.told.isEmpty());
    EXPECT_FALSE(first.session->readOnly());
}

TEST_F(RegisterSessionTest, LeaseTakenByAnotherStationMakesTheOpenRecordReadOnlyAndIsTold)
{
    Desk first(QStringLiteral("ambulance-1"), location, dir, 1s);
    QSignalSpy held(&first.session->recorder(), &RegisterRecorder::patientHeld);
    first.shown = novak();
    ASSERT_TRUE(first.saveAndRecord(file(QStringLiteral("novak.txt"))));
    // The station renews its lease from here on.
    ASSERT_TRUE(held.size() > 0 || held.wait(10000));
    // The lease gone from under the station (as when its renewals could not reach the server
    // for longer than the lease), and another station took the patient: to that station the
    // lease has run out, in one step, so that the first cannot take it back in between.
    PatientRegister::Options later;
    later.now = [] { return QDateTime::currentDateTimeUtc().addSecs(5); };
    PatientRegister other(later);
    ASSERT_TRUE(other.open(location));
    const QString key = PatientRegister::patientKey(novak());
    ASSERT_TRUE(other.acquire(key, QStringLiteral("ambulance-3")).granted);

    for (int waited = 0; first.told.isEmpty() && waited < 5000; waited += 100)
        QTest::qWait(100);
    ASSERT_EQ(first.told.size(), 1);
    EXPECT_TRUE(first.told[0].contains(QStringLiteral("„ambulance-3“"))) << first.told[0].toStdString();
    EXPECT_TRUE(first.session->readOnly());
    first.saveTo = file(QStringLiteral("novak.txt"));
    EXPECT_FALSE(first.commands->save());
}

TEST_F(RegisterSessionTest, DatabaseStoppedDuringSavesIsToldOnceAndTheExaminationsEnteredAfterRestart)
{
    {
        Desk desk(QStringLiteral("ambulance-1"), location, dir);
        // The message comes after the save, maybe during a run started since: the run ends first.
        bool runEndedBeforeMessage = false;
        desk.session->setBeforeDialog([&] { runEndedBeforeMessage = desk.told.isEmpty(); });
        ASSERT_TRUE(postgres().stop());
        desk.shown = novak();
        ASSERT_TRUE(desk.saveAndRecord(file(QStringLiteral("novak.txt"))));
        desk.shown.diagnosisLines = {QStringLiteral("Druhé uložení")};
        ASSERT_TRUE(desk.saveAndRecord(file(QStringLiteral("novak.txt"))));
        const std::optional<PatientRecord> written = PatientFile::load(file(QStringLiteral("novak.txt")), nullptr);
        ASSERT_TRUE(written);
        EXPECT_EQ(written->diagnosisLines, QStringList{QStringLiteral("Druhé uložení")});
        ASSERT_EQ(desk.told.size(), 1) << desk.told.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(desk.told[0].contains(QStringLiteral("až bude"))) << desk.told[0].toStdString();
        EXPECT_TRUE(runEndedBeforeMessage);
    }
    ASSERT_TRUE(postgres().start()) << postgres().log().toStdString();
    EXPECT_EQ(examinationsOfNovak(), -1) << "entered before the program started again";
    // The program started again: the queue is entered as the recorder starts.
    Desk restarted(QStringLiteral("ambulance-1"), location, dir);
    for (int waited = 0; examinationsOfNovak() < 2 && waited < 10000; waited += 100)
        QTest::qWait(100);
    QTest::qWait(500);
    EXPECT_EQ(examinationsOfNovak(), 2) << "an examination of the queue entered twice";
    EXPECT_TRUE(restarted.told.isEmpty());
}

} // namespace
