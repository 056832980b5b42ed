// Two stations of a clinic, each the real program, sharing one register on a PostgreSQL server:
// the examiner's actions come through the program's scripted examiner (standard input and
// output), under the offscreen platform.
#include "autotests/support/PostgresServer.h"
#include "patient/PatientFile.h"
#include "register/PatientRegister.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

namespace {

PostgresServer &postgres()
{
    return PostgresServer::forThisProcess();
}

constexpr int kLeaseSeconds = 3;

// One station: the program started in a folder of its own, with its own name and account
// settings naming the shared register.
class Station
{
public:
    Station(const QString &name, const QString &database, const QTemporaryDir &dir)
    {
        const QString home = dir.filePath(name);
        QDir().mkpath(home + QStringLiteral("/config/tonvera"));
        RegisterSettings settings;
        settings.database = database;
        EXPECT_TRUE(settings.save(nullptr, home + QStringLiteral("/config/tonvera/register.conf")));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("TONVERA_STATION"), name);
        environment.insert(QStringLiteral("TONVERA_LEASE_SECONDS"), QString::number(kLeaseSeconds));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
        // The stations play nothing: kept off the sound servers that the audio tests share.
        environment.insert(QStringLiteral("JACK_DEFAULT_SERVER"), QStringLiteral("tonvera-none-") + name);
        environment.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
        environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + home + QStringLiteral("/no-pulse"));
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(home);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(home + QStringLiteral("/stderr.log"));
        m_process.start(QStringLiteral(TONVERA_PROGRAM), {});
    }

    ~Station()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void send(const QString &line) { m_process.write(line.toUtf8() + '\n'); }

    // The next output line that begins with prefix; the lines before it are kept in passed.
    QString waitFor(const QString &prefix, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (m_read < m_lines.size()) {
                const QString line = m_lines[m_read++];
                if (line.startsWith(prefix))
                    return line;
                passed << line;
            }
            if (timer.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
                return QString();
            m_process.waitForReadyRead(200);
            m_buffer += m_process.readAllStandardOutput();
            qsizetype end;
            while ((end = m_buffer.indexOf('\n')) >= 0) {
                m_lines << QString::fromUtf8(m_buffer.left(end));
                m_buffer.remove(0, end + 1);
            }
        }
    }

    // An action and its end; the lines it wrote on the way are in passed.
    bool act(const QString &line)
    {
        passed.clear();
        send(line);
        return !waitFor(QStringLiteral("done ") + line.section(QLatin1Char(' '), 0, 0)).isEmpty();
    }

    QProcess &process() { return m_process; }
    QStringList passed;

private:
    QProcess m_process;
    QByteArray m_buffer;
    QStringList m_lines;
    qsizetype m_read = 0;
};

class RegisterStationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        database = postgres().freshDatabase();
        ASSERT_FALSE(database.isEmpty()) << postgres().log().toStdString();
    }

    std::unique_ptr<Station> started(const QString &name)
    {
        auto station = std::make_unique<Station>(name, database, dir);
        EXPECT_FALSE(station->waitFor(QStringLiteral("ready")).isEmpty()) << name.toStdString() << " did not start";
        return station;
    }

    // The stations that examined the patient, newest first; none when the register cannot say.
    std::optional<QStringList> examinedAt()
    {
        PatientRegister reader;
        if (!reader.open(*RegisterLocation::parse(database, nullptr)))
            return std::nullopt;
        const std::vector<PatientSummary> found = reader.find(QStringLiteral("8062151234"));
        QStringList stations;
        for (const PatientSummary &patient : found)
            for (const ExaminationSummary &examination : patient.examinations)
                stations << examination.station;
        return stations;
    }

    static bool quit(Station &station)
    {
        station.send(QStringLiteral("quit"));
        // "Chcete uložit stávající data?" when the record changed since start.
        if (!station.waitFor(QStringLiteral("ask"), 10000).isEmpty())
            station.send(QStringLiteral("no"));
        QProcess &process = station.process();
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(15000))
            return false;
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QString file(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    QString database;
};

TEST_F(RegisterStationsTest, SecondStationIsToldAndMayEditOnceTheFirstIsKilled)
{
    std::unique_ptr<Station> first = started(QStringLiteral("ambulance-1"));
    ASSERT_TRUE(first->act(QStringLiteral("name Novák, Jiří")));
    ASSERT_TRUE(first->act(QStringLiteral("birth 806215/1234")));
    ASSERT_TRUE(first->act(QStringLiteral("save ") + file(QStringLiteral("novak.txt"))));
    ASSERT_EQ(first->waitFor(QStringLiteral("recorded")), QStringLiteral("recorded 0"));

    std::unique_ptr<Station> second = started(QStringLiteral("ambulance-2"));
    second->send(QStringLiteral("open ") + file(QStringLiteral("novak.txt")));
    const QString question = second->waitFor(QStringLiteral("ask"));
    EXPECT_TRUE(question.contains(QStringLiteral("stanice „ambulance-1“ od "))) << question.toStdString();
    second->send(QStringLiteral("readonly"));
    ASSERT_FALSE(second->waitFor(QStringLiteral("done open")).isEmpty());

    ASSERT_TRUE(second->act(QStringLiteral("diagnosis Kontrola po roce")));
    ASSERT_TRUE(second->act(QStringLiteral("save ") + file(QStringLiteral("novak-2.txt"))));
    EXPECT_TRUE(second->passed.join(QLatin1Char('\n')).contains(QStringLiteral("„ambulance-1“")))
        << "the refusal does not say who has the patient: " << second->passed.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("novak-2.txt"))));

    first->process().kill(); // SIGKILL: nothing is released
    ASSERT_TRUE(first->process().waitForFinished(5000));
    QElapsedTimer sinceKill;
    sinceKill.start();
    bool saved = false;
    while (!saved && sinceKill.elapsed() < 60000) {
        QProcess::execute(QStringLiteral("sleep"), {QStringLiteral("0.5")});
        ASSERT_TRUE(second->act(QStringLiteral("save ") + file(QStringLiteral("novak-2.txt"))));
        saved = QFile::exists(file(QStringLiteral("novak-2.txt")));
    }
    ASSERT_TRUE(saved) << "still refused a minute after the other station was killed";
    // The lease length and room for a loaded machine: far below the default minute.
    EXPECT_LT(sinceKill.elapsed(), (kLeaseSeconds + 12) * 1000) << "the dead station's lease outlived its length";
    ASSERT_EQ(second->waitFor(QStringLiteral("recorded")), QStringLiteral("recorded 0"));
    EXPECT_EQ(examinedAt(), QStringList({QStringLiteral("ambulance-2"), QStringLiteral("ambulance-1")}));
    EXPECT_TRUE(quit(*second));

    // Quitting gave the lease up: a third station gets it at once.
    PatientRegister third;
    ASSERT_TRUE(third.open(*RegisterLocation::parse(database, nullptr)));
    EXPECT_TRUE(third.acquire(QStringLiteral("8062151234"), QStringLiteral("ambulance-3")).granted);
}

TEST_F(RegisterStationsTest, DatabaseStoppedDuringASaveIsToldOnceAndEnteredAfterRestart)
{
    {
        std::unique_ptr<Station> station = started(QStringLiteral("ambulance-1"));
        ASSERT_TRUE(postgres().stop());
        ASSERT_TRUE(station->act(QStringLiteral("name Novák, Jiří")));
        ASSERT_TRUE(station->act(QStringLiteral("birth 806215/1234")));
        int told = 0;
        for (const QString &diagnosis : {QStringLiteral("První"), QStringLiteral("Druhé")}) {
            ASSERT_TRUE(station->act(QStringLiteral("diagnosis ") + diagnosis));
            ASSERT_TRUE(station->act(QStringLiteral("save ") + file(QStringLiteral("novak.txt"))));
            station->passed.clear();
            ASSERT_EQ(station->waitFor(QStringLiteral("recorded")), QStringLiteral("recorded 2"));
            // The message comes with the recorder's answer, before it.
            for (const QString &line : station->passed)
                told += line.startsWith(QStringLiteral("tell")) && line.contains(QStringLiteral("až bude"));
            const std::optional<PatientRecord> written = PatientFile::load(file(QStringLiteral("novak.txt")), nullptr);
            ASSERT_TRUE(written) << "the file was not written";
            EXPECT_EQ(written->diagnosisLines, QStringList{diagnosis});
        }
        EXPECT_EQ(told, 1);
        EXPECT_TRUE(quit(*station));
    }
    ASSERT_TRUE(postgres().start()) << postgres().log().toStdString();
    EXPECT_EQ(examinedAt(), QStringList());
    std::unique_ptr<Station> restarted = started(QStringLiteral("ambulance-1"));
    QElapsedTimer sinceStart;
    sinceStart.start();
    while (examinedAt().value_or(QStringList()).size() < 2 && sinceStart.elapsed() < 10000)
        QProcess::execute(QStringLiteral("sleep"), {QStringLiteral("0.2")});
    QProcess::execute(QStringLiteral("sleep"), {QStringLiteral("0.5")});
    EXPECT_EQ(examinedAt().value_or(QStringList()).size(), 2)
        << "the queued examinations were not entered once after the restart";
    EXPECT_TRUE(quit(*restarted));
}

} // namespace
