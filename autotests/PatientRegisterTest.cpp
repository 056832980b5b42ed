#include "register/PatientRegister.h"
#include "register/RegisterRecorder.h"

#include "autotests/support/PostgresServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

namespace {

enum class Engine { Sqlite, Postgres };

void PrintTo(Engine engine, std::ostream *os)
{
    *os << (engine == Engine::Sqlite ? "SQLite" : "PostgreSQL");
}

PatientRecord patient(const QString &name, const QString &birthNumber, int firstThreshold = 4)
{
    PatientRecord record;
    record.name = name;
    record.birthNumber = birthNumber;
    record.diagnosisLines = {QStringLiteral("Percepční nedoslýchavost"), QStringLiteral("vpravo více")};
    record.sisiResult = QStringLiteral("SISI 1000 Hz P: 80 %");
    record.fowlerResult = QStringLiteral("X");
    record.luResult = QStringLiteral("LU 2000 Hz L: 3 dB");
    for (int i = 0; i < 20; ++i)
        record.thresholds[size_t(i)] = (firstThreshold + i) % 21;
    record.manualThresholds[3] = 7;
    record.balancePairs = {{5, 9}, {8, 11}};
    return record;
}

ExaminationContext context(const QString &station, const QDateTime &takenAt)
{
    ExaminationContext context;
    context.takenAt = takenAt;
    context.station = station;
    context.examiner = QStringLiteral("sestra");
    context.calibrationDate = QDateTime(QDate(2026, 11, 2), QTime(9, 30), Qt::UTC);
    context.calibrationDigest = QStringLiteral("3f9a00c1");
    context.sourceFile = QStringLiteral("/data/novak.txt");
    return context;
}

const QDateTime kMorning(QDate(2026, 12, 17), QTime(8, 0), Qt::UTC);

PostgresServer &postgres()
{
    return PostgresServer::forThisProcess();
}

// A register of each engine, in a place of its own for each test.
class RegisterTest : public ::testing::TestWithParam<Engine>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        if (GetParam() == Engine::Postgres) {
            m_database = postgres().freshDatabase();
            ASSERT_FALSE(m_database.isEmpty()) << postgres().log().toStdString();
        } else {
            m_database = m_dir.filePath(QStringLiteral("registr.sqlite"));
        }
        QString error;
        const std::optional<RegisterLocation> parsed = RegisterLocation::parse(m_database, &error);
        ASSERT_TRUE(parsed) << error.toStdString();
        m_location = *parsed;
        ASSERT_EQ(m_location.engine, GetParam() == Engine::Postgres ? RegisterLocation::Engine::Postgres
                                                                      : RegisterLocation::Engine::Sqlite);
    }

    PatientRegister::Options options(const QString &station = QStringLiteral("a"))
    {
        PatientRegister::Options options;
        options.queuePath = m_dir.filePath(QStringLiteral("fronta-%1.json").arg(station));
        options.now = [this] { return m_now; };
        return options;
    }

    std::unique_ptr<PatientRegister> opened(const QString &station = QStringLiteral("a"))
    {
        auto reg = std::make_unique<PatientRegister>(options(station));
        QString error;
        EXPECT_TRUE(reg->open(m_location, &error)) << error.toStdString();
        return reg;
    }

    QTemporaryDir m_dir;
    QString m_database;
    RegisterLocation m_location;
    QDateTime m_now = kMorning;
};

std::string engineName(const testing::TestParamInfo<Engine> &info)
{
    return info.param == Engine::Sqlite ? "Sqlite" : "Postgres";
}

TEST_P(RegisterTest, SavingAgainAddsAnExaminationOnlyWhenSomethingChanged)
{
    auto reg = opened();
    const PatientRecord first = patient(QStringLiteral("Novák, Jiří"), QStringLiteral("755101/1234"));
    const PatientRegister::RecordResult added = reg->record(first, context(QStringLiteral("a"), kMorning));
    ASSERT_EQ(added.outcome, PatientRegister::Outcome::Added) << added.czechError.toStdString();
    EXPECT_EQ(reg->record(first, context(QStringLiteral("a"), kMorning.addSecs(60))).outcome,
              PatientRegister::Outcome::Unchanged);

    PatientRecord changed = first;
    changed.thresholds[12] = 15;
    EXPECT_EQ(reg->record(changed, context(QStringLiteral("a"), kMorning.addSecs(120))).outcome,
              PatientRegister::Outcome::Added);
    // Back to the first content: a change against the latest examination, so it counts.
    EXPECT_EQ(reg->record(first, context(QStringLiteral("a"), kMorning.addSecs(180))).outcome,
              PatientRegister::Outcome::Added);

    const std::vector<PatientSummary> found = reg->find(QStringLiteral("novak"));
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].examinations.size(), 3u);
    EXPECT_EQ(found[0].examinations[0].takenAt, kMorning.addSecs(180)); // newest first
    EXPECT_EQ(found[0].examinations[1].thresholds[12], 15);
    EXPECT_EQ(reg->examinationsOf(found[0].id).size(), 3u);

    // Everything of the save comes back whole, as "Otevřít" needs it.
    const std::optional<StoredExamination> stored = reg->examination(added.examinationId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->record, first);
    EXPECT_EQ(stored->context.takenAt, kMorning);
    EXPECT_EQ(stored->context.station, QStringLiteral("a"));
    EXPECT_EQ(stored->context.examiner, QStringLiteral("sestra"));
    EXPECT_EQ(stored->context.calibrationDate, context(QStringLiteral("a"), kMorning).calibrationDate);
    EXPECT_EQ(stored->context.calibrationDigest, QStringLiteral("3f9a00c1"));
    EXPECT_EQ(stored->context.sourceFile, QStringLiteral("/data/novak.txt"));
    EXPECT_EQ(stored->summary.manualThresholds[3], 7);
}

TEST_P(RegisterTest, FindsByFoldedNameBirthNumberAndExaminationDay)
{
    auto reg = opened();
    const QDateTime lastYear = kMorning.addYears(-1);
    ASSERT_EQ(reg->record(patient(QStringLiteral("Novák, Jiří"), QStringLiteral("755101/1234")),
                          context(QStringLiteral("a"), kMorning))
                  .outcome,
              PatientRegister::Outcome::Added);
    reg->record(patient(QStringLiteral("Nováková, Jana"), QStringLiteral("806215/0012")),
                context(QStringLiteral("a"), lastYear));
    reg->record(patient(QStringLiteral("Šťastný, Řehoř"), QStringLiteral("")), context(QStringLiteral("a"), lastYear));
    reg->record(patient(QStringLiteral("Svoboda, Petr"), QStringLiteral("5501011230")),
                context(QStringLiteral("a"), lastYear));

    struct Case
    {
        QString text;
        QStringList names;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("novak"), {QStringLiteral("Novák, Jiří"), QStringLiteral("Nováková, Jana")}},
        {QStringLiteral("NOVÁK"), {QStringLiteral("Novák, Jiří"), QStringLiteral("Nováková, Jana")}},
        {QStringLiteral("novakova"), {QStringLiteral("Nováková, Jana")}},
        {QStringLiteral("jiri"), {QStringLiteral("Novák, Jiří")}},
        {QStringLiteral("stastny"), {QStringLiteral("Šťastný, Řehoř")}},
        {QStringLiteral("ŘEH"), {QStringLiteral("Šťastný, Řehoř")}},
        {QStringLiteral("novák, ja"), {QStringLiteral("Nováková, Jana")}},
        {QStringLiteral("755101/1234"), {QStringLiteral("Novák, Jiří")}},
        {QStringLiteral("7551011234"), {QStringLiteral("Novák, Jiří")}},
        {QStringLiteral("7551"), {QStringLiteral("Novák, Jiří")}},
        {QStringLiteral("550101/1230"), {QStringLiteral("Svoboda, Petr")}},
        {QStringLiteral("17.12.2026"), {QStringLiteral("Novák, Jiří")}},
        {QStringLiteral("2025-12-17"),
         {QStringLiteral("Nováková, Jana"), QStringLiteral("Svoboda, Petr"), QStringLiteral("Šťastný, Řehoř")}},
        {QStringLiteral("dvořák"), {}},
        {QStringLiteral("8"), {QStringLiteral("Nováková, Jana")}},
    };
    for (const Case &c : cases) {
        QStringList names;
        for (const PatientSummary &found : reg->find(c.text))
            names << found.name;
        names.sort();
        QStringList expected = c.names;
        expected.sort();
        EXPECT_EQ(names, expected) << "search: " << c.text.toStdString();
    }
}

// Two stations are two connections, each with its own clock; the lease runs on the default
// minute, and the clock is moved instead of waiting.
TEST_P(RegisterTest, LeaseTellsWhoHoldsThePatientAndRunsOutAMinuteAfterTheHoldersLastRenewal)
{
    auto stationA = opened(QStringLiteral("a"));
    auto stationB = opened(QStringLiteral("b"));
    const QString key = QStringLiteral("7551011234");

    const LeaseState mine = stationA->acquire(key, QStringLiteral("ambulance-1"));
    ASSERT_TRUE(mine.granted);
    EXPECT_EQ(mine.since, kMorning);

    m_now = kMorning.addSecs(30);
    EXPECT_TRUE(stationA->renew(key, QStringLiteral("ambulance-1")));
    m_now = kMorning.addSecs(50);
    const LeaseState held = stationB->acquire(key, QStringLiteral("ambulance-2"));
    EXPECT_FALSE(held.granted);
    EXPECT_EQ(held.holder, QStringLiteral("ambulance-1"));
    EXPECT_EQ(held.since, kMorning);
    // Read-only: the other station still reads the patient's examinations.
    stationA->record(patient(QStringLiteral("Novák, Jiří"), QStringLiteral("755101/1234")),
                     context(QStringLiteral("a"), kMorning));
    EXPECT_EQ(stationB->find(key).size(), 1u);

    // Station A crashed after its renewal at 30 s: held until 90 s, free after.
    m_now = kMorning.addSecs(89);
    EXPECT_FALSE(stationB->acquire(key, QStringLiteral("ambulance-2")).granted);
    m_now = kMorning.addSecs(91);
    const LeaseState taken = stationB->acquire(key, QStringLiteral("ambulance-2"));
    EXPECT_TRUE(taken.granted);
    EXPECT_EQ(taken.since, kMorning.addSecs(91));
    // A comes back: its lease is gone, and it is told who has the patient now.
    EXPECT_FALSE(stationA->renew(key, QStringLiteral("ambulance-1")));
    const LeaseState back = stationA->acquire(key, QStringLiteral("ambulance-1"));
    EXPECT_FALSE(back.granted);
    EXPECT_EQ(back.holder, QStringLiteral("ambulance-2"));

    // Released, the patient is free at once.
    stationB->release(key, QStringLiteral("ambulance-2"));
    EXPECT_TRUE(stationA->acquire(key, QStringLiteral("ambulance-1")).granted);
}

TEST_P(RegisterTest, TwoStationsSavingTheSamePatientAtOnceLoseNoExamination)
{
    constexpr int kSaves = 25;
    std::atomic<int> added{0};
    std::atomic<bool> go{false};
    const auto station = [&](int which) {
        PatientRegister::Options stationOptions = options(QString::number(which));
        stationOptions.now = {};
        PatientRegister reg(stationOptions);
        QString error;
        if (!reg.open(m_location, &error)) {
            ADD_FAILURE() << error.toStdString();
            return;
        }
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < kSaves; ++i) {
            // A content of its own for every save of every station.
            PatientRecord record = patient(QStringLiteral("Novák, Jiří"), QStringLiteral("755101/1234"));
            record.thresholds[0] = which;
            record.thresholds[1] = i;
            const PatientRegister::RecordResult result =
                reg.record(record, context(QStringLiteral("s%1").arg(which), kMorning.addSecs(i)));
            if (result.outcome == PatientRegister::Outcome::Added)
                ++added;
            else
                ADD_FAILURE() << "station " << which << " save " << i << ": " << result.czechError.toStdString();
        }
    };
    {
        // The schema is made before the race, as a station that ran before would have.
        opened();
        std::jthread one(station, 1);
        std::jthread two(station, 2);
        go = true;
    }
    EXPECT_EQ(added, 2 * kSaves);
    auto reg = opened();
    const std::vector<PatientSummary> found = reg->find(QStringLiteral("7551011234"));
    ASSERT_EQ(found.size(), 1u);
    std::set<std::pair<int, int>> saves;
    for (const ExaminationSummary &examination : found[0].examinations)
        saves.insert({examination.thresholds[0], examination.thresholds[1]});
    EXPECT_EQ(saves.size(), size_t(2 * kSaves));
}

TEST_P(RegisterTest, RefusesARegisterOfANewerSchema)
{
    opened();
    {
        const QString name = QStringLiteral("newer");
        QSqlDatabase db = QSqlDatabase::addDatabase(
            GetParam() == Engine::Postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
        if (GetParam() == Engine::Postgres) {
            db.setHostName(m_location.host);
            db.setDatabaseName(m_location.databaseName);
            db.setUserName(m_location.user);
        } else {
            db.setDatabaseName(m_location.sqlitePath);
        }
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral("UPDATE schema_version SET version = 99")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("newer"));
    PatientRegister reg(options());
    QString error;
    EXPECT_FALSE(reg.open(m_location, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("novější"))) << error.toStdString();
    EXPECT_EQ(reg.check().schemaVersion, 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, RegisterTest, testing::Values(Engine::Sqlite, Engine::Postgres), engineName);

// The database server stopped during a save: the examination is queued in a file, survives a
// restart of the program and is entered once the server is back.
class RegisterQueueTest : public RegisterTest
{
};

TEST_P(RegisterQueueTest, ServerStoppedDuringASaveQueuesAndEntersAfterARestart)
{
    const PatientRecord record = patient(QStringLiteral("Novák, Jiří"), QStringLiteral("755101/1234"));
    {
        auto reg = opened();
        ASSERT_TRUE(postgres().stop());
        const PatientRegister::RecordResult result = reg->record(record, context(QStringLiteral("a"), kMorning));
        EXPECT_EQ(result.outcome, PatientRegister::Outcome::Queued);
        EXPECT_TRUE(result.czechError.contains(QStringLiteral("není dostupný"))) << result.czechError.toStdString();
        EXPECT_EQ(reg->queueLength(), 1);
        EXPECT_FALSE(reg->check().reachable);
    } // the program ends while the server is down

    ASSERT_TRUE(postgres().start()) << postgres().log().toStdString();
    auto reg = opened(); // the next start of the program
    EXPECT_EQ(reg->queueLength(), 0);
    const std::vector<PatientSummary> found = reg->find(QStringLiteral("novak"));
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].examinations.size(), 1u);
    const std::optional<StoredExamination> stored = reg->examination(found[0].examinations[0].id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->record, record);
    EXPECT_EQ(stored->context.takenAt, kMorning); // when it was saved, not when it was entered
    const RegisterCheck check = reg->check();
    EXPECT_TRUE(check.reachable);
    EXPECT_EQ(check.schemaVersion, PatientRegister::kSchemaVersion);
    EXPECT_EQ(check.queueLength, 0);
}

// The recorder tells the window once that the register is away, however many saves follow, and
// once that it is back.
TEST_P(RegisterQueueTest, RecorderTellsOnceAndEntersTheQueueWhenTheServerIsBack)
{
    opened();
    PatientRegister::Options recorderOptions = options(QStringLiteral("recorder"));
    recorderOptions.now = {};
    recorderOptions.connectTimeoutSeconds = 2;
    RegisterRecorder recorder(m_location, recorderOptions);
    QSignalSpy unreachable(&recorder, &RegisterRecorder::unreachable);
    QSignalSpy back(&recorder, &RegisterRecorder::reachableAgain);
    QSignalSpy recorded(&recorder, &RegisterRecorder::recorded);

    ASSERT_TRUE(postgres().stop());
    QElapsedTimer saving;
    saving.start();
    for (int i = 0; i < 3; ++i)
        recorder.recordSaved(patient(QStringLiteral("Novák, Jiří"), QStringLiteral("755101/1234"), i),
                             context(QStringLiteral("a"), kMorning.addSecs(i)));
    EXPECT_LT(saving.elapsed(), 100) << "a save must not wait for the register";
    ASSERT_TRUE(recorded.wait(20000) || recorded.size() > 0);
    while (recorded.size() < 3)
        ASSERT_TRUE(recorded.wait(20000));
    EXPECT_EQ(unreachable.size(), 1);
    EXPECT_TRUE(unreachable.at(0).at(0).toString().contains(QStringLiteral("až bude registr opět dostupný")));
    EXPECT_EQ(back.size(), 0);

    ASSERT_TRUE(postgres().start());
    recorder.recordSaved(patient(QStringLiteral("Novák, Jiří"), QStringLiteral("755101/1234"), 9),
                         context(QStringLiteral("a"), kMorning.addSecs(9)));
    while (recorded.size() < 4)
        ASSERT_TRUE(recorded.wait(20000));
    EXPECT_EQ(recorded.at(3).at(0).value<PatientRegister::Outcome>(), PatientRegister::Outcome::Added);
    EXPECT_EQ(back.size(), 1);
    EXPECT_EQ(unreachable.size(), 1);
    auto reg = opened();
    ASSERT_EQ(reg->find(QStringLiteral("novak")).size(), 1u);
    EXPECT_EQ(reg->find(QStringLiteral("novak"))[0].examinations.size(), 4u);
}

// Queued examinations go into the register once it is back, without another save and without a
// restart of the program; the window is told that the register is back.
TEST_P(RegisterQueueTest, RecorderEntersTheQueueOnceTheServerIsBackWithoutAnotherSave)
{
    opened();
    PatientRegister::Options recorderOptions = options(QStringLiteral("recorder"));
    recorderOptions.now = {};
    recorderOptions.connectTimeoutSeconds = 2;
    recorderOptions.queueRetry = std::chrono::milliseconds(200);
    RegisterRecorder recorder(m_location, recorderOptions);
    QSignalSpy back(&recorder, &RegisterRecorder::reachableAgain);
    QSignalSpy recorded(&recorder, &RegisterRecorder::recorded);

    ASSERT_TRUE(postgres().stop());
    const PatientRecord record = patient(QStringLiteral("Novák, Jiří"), QStringLiteral("755101/1234"));
    recorder.recordSaved(record, context(QStringLiteral("a"), kMorning));
    ASSERT_TRUE(recorded.wait(20000));
    EXPECT_EQ(recorded.at(0).at(0).value<PatientRegister::Outcome>(), PatientRegister::Outcome::Queued);

    ASSERT_TRUE(postgres().start()) << postgres().log().toStdString();
    ASSERT_TRUE(back.wait(20000)) << "the queue was not entered once the server was back";
    auto reg = opened();
    EXPECT_EQ(reg->queueLength(), 0);
    const std::vector<PatientSummary> found = reg->find(QStringLiteral("novak"));
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].examinations.size(), 1u);
    EXPECT_EQ(found[0].examinations[0].takenAt, kMorning);
    EXPECT_EQ(recorded.size(), 1) << "no save was made after the first";
}

// The window's side of a lease: the recorder holds the patient and renews the lease while it is
// open, far beyond one lease length; released, another station gets the patient at once; and a
// station that asks while another holds it is told which one and since when.
TEST_P(RegisterQueueTest, RecorderRenewsTheLeaseWhileThePatientIsOpen)
{
    const QString key = QStringLiteral("7551011234");
    PatientRegister::Options shortLease = options(QStringLiteral("recorder"));
    shortLease.now = {};
    // Renewed every 2 s: a release is told from a lease that ran out by the patient being free
    // within 3.5 s of it, while a lease left alone would last at least 4 s more. The release goes
    // through the recorder's thread, which a loaded machine may hold up for a while.
    shortLease.leaseLength = std::chrono::milliseconds(6000);
    RegisterRecorder recorder(m_location, shortLease);
    recorder.setStation(QStringLiteral("ambulance-1"));
    QSignalSpy held(&recorder, &RegisterRecorder::patientHeld);
    recorder.holdPatient(key);
    ASSERT_TRUE(held.wait(10000));
    EXPECT_TRUE(held.at(0).at(1).value<LeaseState>().granted);

    PatientRegister::Options other = options(QStringLiteral("b"));
    other.now = {}; // and the default minute, so that its lease lasts while the third station asks
    PatientRegister stationB(other);
    ASSERT_TRUE(stationB.open(m_location));
    QThread::msleep(7000); // beyond one lease length: only the renewals keep it
    const LeaseState busy = stationB.acquire(key, QStringLiteral("ambulance-2"));
    EXPECT_FALSE(busy.granted);
    EXPECT_EQ(busy.holder, QStringLiteral("ambulance-1"));

    recorder.releasePatient();
    QElapsedTimer waited;
    waited.start();
    bool taken = false;
    while (!taken && waited.elapsed() < 3500) {
        taken = stationB.acquire(key, QStringLiteral("ambulance-2")).granted;
        QThread::msleep(20);
    }
    EXPECT_TRUE(taken) << "a released patient is free before the lease would have run out";

    RegisterRecorder third(m_location, shortLease);
    third.setStation(QStringLiteral("ambulance-3"));
    QSignalSpy answered(&third, &RegisterRecorder::patientHeld);
    third.holdPatient(key);
    ASSERT_TRUE(answered.wait(10000));
    const LeaseState refused = answered.at(0).at(1).value<LeaseState>();
    EXPECT_FALSE(refused.granted);
    EXPECT_EQ(refused.holder, QStringLiteral("ambulance-2"));
    EXPECT_TRUE(refused.since.isValid());
}

INSTANTIATE_TEST_SUITE_P(Engines, RegisterQueueTest, testing::Values(Engine::Postgres), engineName);

// SQLite: a register on a share that is away (its folder missing) queues as a server does.
TEST(RegisterSqliteQueueTest, RegisterAwayQueuesAndTheQueueSurvivesARestart)
{
    QTemporaryDir dir;
    const QString share = dir.filePath(QStringLiteral("share"));
    RegisterLocation location;
    location.sqlitePath = share + QStringLiteral("/registr.sqlite");
    PatientRegister::Options options;
    options.queuePath = dir.filePath(QStringLiteral("fronta.json"));
    {
        PatientRegister reg(options);
        EXPECT_FALSE(reg.open(location));
        EXPECT_EQ(reg.record(patient(QStringLiteral("Dvořák, Karel"), QString()), context(QStringLiteral("a"), kMorning))
                      .outcome,
                  PatientRegister::Outcome::Queued);
        EXPECT_EQ(reg.record(patient(QStringLiteral("Dvořák, Karel"), QString(), 8),
                             context(QStringLiteral("a"), kMorning.addSecs(5)))
                      .outcome,
                  PatientRegister::Outcome::Queued);
    }
    EXPECT_EQ(PatientRegister(options).queueLength(), 2);
    ASSERT_TRUE(QDir().mkpath(share));
    PatientRegister reg(options);
    ASSERT_TRUE(reg.open(location));
    EXPECT_EQ(reg.queueLength(), 0);
    const std::vector<PatientSummary> found = reg.find(QStringLiteral("dvorak"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].examinations.size(), 2u);
    EXPECT_EQ(found[0].key, QStringLiteral("jmeno:dvorak, karel"));
}

// A queue file that cannot be read is never overwritten: what it holds may be examinations.
TEST(RegisterSqliteQueueTest, UnreadableQueueIsKeptAsideBeforeANewEntry)
{
    QTemporaryDir dir;
    const QString queue = dir.filePath(QStringLiteral("fronta.json"));
    QFile file(queue);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"entries\": [{\"id\": \"x\", \"rec");
    file.close();
    RegisterLocation away;
    away.sqlitePath = dir.filePath(QStringLiteral("chybi/registr.sqlite"));
    PatientRegister::Options options;
    options.queuePath = queue;
    PatientRegister reg(options);
    EXPECT_EQ(reg.record(patient(QStringLiteral("Dvořák, Karel"), QString()), context(QStringLiteral("a"), kMorning))
                  .outcome,
              PatientRegister::Outcome::Queued);
    QFile kept(queue + QStringLiteral(".poskozena"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{\"entries\": [{\"id\": \"x\", \"rec"));
    EXPECT_EQ(reg.queueLength(), 1);
}

// A short lease in real time between two connections of one PostgreSQL database.
TEST(RegisterLeaseTest, ShortLeaseRunsOutInRealTime)
{
    const std::optional<RegisterLocation> location = RegisterLocation::parse(postgres().freshDatabase(), nullptr);
    ASSERT_TRUE(location) << postgres().log().toStdString();
    PatientRegister::Options options;
    options.leaseLength = std::chrono::milliseconds(1500);
    QTemporaryDir dir;
    options.queuePath = dir.filePath(QStringLiteral("fronta.json"));
    PatientRegister a(options), b(options);
    ASSERT_TRUE(a.open(*location));
    ASSERT_TRUE(b.open(*location));
    ASSERT_TRUE(a.acquire(QStringLiteral("k"), QStringLiteral("a")).granted);
    EXPECT_FALSE(b.acquire(QStringLiteral("k"), QStringLiteral("b")).granted);
    QThread::msleep(1700);
    EXPECT_TRUE(b.acquire(QStringLiteral("k"), QStringLiteral("b")).granted);
}

TEST(RegisterLocationTest, ParsesSqlitePathsAndPostgresConnectionStrings)
{
    struct Case
    {
        QString text;
        RegisterLocation::Engine engine;
        QString host, database, user;
        int port;
        QStringList other;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("postgresql:///tonvera?host=/run/postgresql"), RegisterLocation::Engine::Postgres,
         QStringLiteral("/run/postgresql"), QStringLiteral("tonvera"), {}, 0, {}},
        {QStringLiteral("postgresql://sestra@server.klinika:5433/audio?sslmode=require"),
         RegisterLocation::Engine::Postgres, QStringLiteral("server.klinika"), QStringLiteral("audio"),
         QStringLiteral("sestra"), 5433, {QStringLiteral("sslmode=require")}},
        {QStringLiteral("host=/run/postgresql dbname='registr tonvera' user=sestra"),
         RegisterLocation::Engine::Postgres, QStringLiteral("/run/postgresql"), QStringLiteral("registr tonvera"),
         QStringLiteral("sestra"), 0, {}},
        {QStringLiteral("/var/lib/tonvera/registr.sqlite"), RegisterLocation::Engine::Sqlite, {}, {}, {}, 0, {}},
    };
    for (const Case &c : cases) {
        QString error;
        const std::optional<RegisterLocation> location = RegisterLocation::parse(c.text, &error);
        ASSERT_TRUE(location) << c.text.toStdString() << ": " << error.toStdString();
        EXPECT_EQ(location->engine, c.engine) << c.text.toStdString();
        EXPECT_EQ(location->host, c.host) << c.text.toStdString();
        EXPECT_EQ(location->databaseName, c.database) << c.text.toStdString();
        EXPECT_EQ(location->user, c.user) << c.text.toStdString();
        EXPECT_EQ(location->port, c.port) << c.text.toStdString();
        EXPECT_EQ(location->otherOptions, c.other) << c.text.toStdString();
    }
    EXPECT_EQ(RegisterLocation::parse(QStringLiteral("/var/lib/tonvera/registr.sqlite"), nullptr)->sqlitePath,
              QStringLiteral("/var/lib/tonvera/registr.sqlite"));

    // A password never goes into a setting or a command line; a bad port is named.
    for (const QString &bad : {QStringLiteral("postgresql://sestra:tajne@server/tonvera"),
                               QStringLiteral("host=server password=tajne dbname=tonvera"),
                               QStringLiteral("postgresql:///tonvera?password=tajne"),
                               QStringLiteral("host=server port=abc"), QStringLiteral("host='server")}) {
        QString error;
        EXPECT_FALSE(RegisterLocation::parse(bad, &error)) << bad.toStdString();
        EXPECT_FALSE(error.isEmpty()) << bad.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("tajne"))) << error.toStdString();
    }
    QString error;
    RegisterLocation::parse(QStringLiteral("postgresql://sestra:tajne@server/tonvera"), &error);
    EXPECT_TRUE(error.contains(QStringLiteral(".pgpass"))) << error.toStdString();
}

TEST(RegisterSettingsTest, UserFileOverridesTheAdministratorsAndAPasswordIsIgnored)
{
    QTemporaryDir dir;
    const QString system = dir.filePath(QStringLiteral("etc/register.conf"));
    const QString user = dir.filePath(QStringLiteral("home/register.conf"));
    QDir().mkpath(dir.filePath(QStringLiteral("etc")));
    QFile file(system);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[register]\ndatabase=\"postgresql:///tonvera?host=/run/postgresql\"\npassword=tajne\n");
    file.close();

    QStringList notes;
    RegisterSettings settings = RegisterSettings::load(&notes, system, user);
    EXPECT_EQ(settings.database, QStringLiteral("postgresql:///tonvera?host=/run/postgresql"));
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes[0].contains(QStringLiteral("heslo"))) << notes[0].toStdString();
    EXPECT_EQ(settings.location().engine, RegisterLocation::Engine::Postgres);

    RegisterSettings mine;
    mine.database = QStringLiteral("host=/tmp dbname='můj registr'");
    QString error;
    ASSERT_TRUE(mine.save(&error, user)) << error.toStdString();
    EXPECT_EQ(RegisterSettings::load(nullptr, system, user).database, mine.database);

    RegisterSettings withPassword;
    withPassword.database = QStringLiteral("host=/tmp password=tajne");
    EXPECT_FALSE(withPassword.save(&error, user));
    EXPECT_EQ(RegisterSettings::load(nullptr, system, user).database, mine.database);

    // Nothing set: the station's own SQLite file.
    EXPECT_EQ(RegisterSettings{}.location().engine, RegisterLocation::Engine::Sqlite);
}

} // namespace
