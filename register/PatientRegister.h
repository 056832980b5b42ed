#pragma once

#include "patient/PatientRecord.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Where the register of patients and examinations lives: a SQLite file (the default, a file in
// the station's own folder) or a PostgreSQL database that several stations of a clinic share.
// A password is never part of a location: libpq finds it itself (a .pgpass file, peer
// authentication), so nothing of it is ever stored by this program.
struct RegisterLocation
{
    enum class Engine { Sqlite, Postgres };

    Engine engine = Engine::Sqlite;
    QString sqlitePath; // Sqlite: the database file
    // Postgres: libpq's keywords, empty where not given (libpq then takes its own default).
    QString host;   // a host name or a Unix socket folder
    int port = 0;   // 0: libpq's default
    QString databaseName;
    QString user;
    QStringList otherOptions; // further libpq keywords as "key=value" (sslmode, ...)

    // Parses a `--database` argument or the station's setting: a SQLite file's path, or a
    // PostgreSQL connection string as libpq takes it, a URI ("postgresql:///tonvera?host=/run/
    // postgresql") or keyword/value pairs ("host=/run/postgresql dbname=tonvera"). On failure
    // returns nothing with a Czech message that says what is wrong (a password included is
    // refused: it must not stand in a setting or on a command line).
    static std::optional<RegisterLocation> parse(const QString &text, QString *czechError);
    // The default: "registr.sqlite" in the station's folder (the working directory, where the
    // calibration tables lie too).
    static RegisterLocation stationDefault();

    // For messages: the SQLite file or the PostgreSQL database and host, never a secret.
    QString describe() const;
};

// The register's settings: which database the station uses. Read from the administrator's file
// (/etc/tonvera/register.conf) and then the user's ($XDG_CONFIG_HOME/tonvera/register.conf),
// whose values override; both are INI files:
//   [register]
//   database=postgresql:///tonvera?host=/run/postgresql
// An empty or missing `database` means the station default (SQLite). A password in either file
// is ignored with a Czech note.
struct RegisterSettings
{
    QString database; // as RegisterLocation::parse takes it; empty: the station default

    // notes: Czech sentences about what was ignored or could not be read. Paths empty: the
    // standard places.
    static RegisterSettings load(QStringList *czechNotes = nullptr, const QString &systemPath = {},
                                 const QString &userPath = {});
    // Writes the user's file (empty path: the standard place). Refuses a database text that
    // does not parse or holds a password, with a Czech message.
    bool save(QString *czechError, const QString &userPath = {}) const;

    static QString systemConfigPath();
    static QString userConfigPath();

    // The location these settings name, or the station default when none or a bad one is set
    // (a bad one adds a Czech note).
    RegisterLocation location(QStringList *czechNotes = nullptr) const;
};

// What a save adds to a record in the register: when, where, by whom, and with which
// calibration the levels were measured.
struct ExaminationContext
{
    QDateTime takenAt;         // UTC
    QString station;           // the station's host name
    QString examiner;          // the examiner's account name
    QDateTime calibrationDate; // the calibration record's date; invalid when none
    QString calibrationDigest; // its digest (hex); empty when none
    QString sourceFile;        // the patient file that was saved

    // Now, this host, this account; calibration and file left to the caller.
    static ExaminationContext current();
};

// One examination as a list shows it: enough for the Find window to compute per-ear averages
// (thresholds as LevelIndex, entries 0..9 left ear, 10..19 right; manual points take the place
// of the automatic threshold of their ear and frequency, as on the audiogram).
struct ExaminationSummary
{
    qint64 id = 0;
    qint64 patientId = 0;
    QDateTime takenAt;
    QString station;
    QString examiner;
    std::array<int, 20> thresholds{};
    std::array<std::optional<int>, 20> manualThresholds{};
    bool hasRightEar = true;
};

struct PatientSummary
{
    qint64 id = 0;
    QString key; // PatientRegister::patientKey of the record
    QString name;
    QString birthNumber;
    std::vector<ExaminationSummary> examinations; // newest first
};

struct StoredExamination
{
    ExaminationSummary summary;
    PatientRecord record; // opens as "Otevřít" opens a file
    ExaminationContext context;
};

// A patient held open for editing at one station. A lease runs out `leaseLength` after its
// last renewal; the holder renews it about every third of that, so a station that crashed
// loses it within one lease length. On PostgreSQL the server's clock times the leases, so the
// stations' own clocks do not matter.
struct LeaseState
{
    bool granted = false;
    QString holder;  // the station that has the patient open (when not granted to us)
    QDateTime since; // since when it has it open (UTC)
};

struct RegisterCheck
{
    bool reachable = false;
    int schemaVersion = 0; // 0 when not reachable
    int queueLength = 0;
    QString czechError; // why not reachable
};

// How a PatientRegister is set up (PatientRegister::Options).
struct PatientRegisterOptions
{
    // The queue of examinations not yet entered; empty: "registr-fronta.json" in the station's
    // folder (the working directory), whatever the database, so that it stays reachable when a
    // shared register is not.
    QString queuePath;
    // False for a connection that only finds patients and holds leases beside a recorder of the
    // same station: open() then leaves the queue to the recorder, which would otherwise enter it too.
    bool entersQueue = true;
    std::chrono::milliseconds leaseLength = std::chrono::seconds(60);
    // The clock for leases and default times; empty: the system clock (UTC).
    std::function<QDateTime()> now;
    // How long a connection to a server may take before the register counts as unreachable.
    int connectTimeoutSeconds = 3;
    // RegisterRecorder: how often it tries again to enter what is queued while the register is
    // away, so that the examinations go in once it is back, without waiting for the next save.
    std::chrono::milliseconds queueRetry = std::chrono::seconds(30);
};

// The register: patients and their examinations in a database through Qt SQL. The schema is
// created and migrated by open(). One object is one connection and must be used from one
// thread at a time (the thread that opened it); several objects, in one process or several
// stations, may use one database at once.
//
// Recording never loses an examination: when the database cannot be reached, record() puts the
// examination into a local queue (a file in the station's folder, written whole) and enters it
// when the database is back: on open() and on each later successful record().
class PatientRegister
{
public:
    static constexpr int kSchemaVersion = 1;
    static constexpr std::chrono::seconds kDefaultLeaseLength{60};

    using Options = PatientRegisterOptions;

    enum class Outcome {
        Added,     // a new examination was entered
        Unchanged, // the same content as the patient's latest examination: nothing added
        Queued,    // the database could not be reached: queued, entered when it is back
    };
    // How "unchanged" is judged: a save compares with the patient's latest examination; an
    // import with every examination of the patient, so that importing a folder twice adds
    // nothing.
    enum class Duplicates { AgainstLatest, AgainstAny };

    struct RecordResult
    {
        Outcome outcome = Outcome::Queued;
        qint64 examinationId = 0; // Added: the new examination
        QString czechError;       // Queued: why the database could not take it
    };

    explicit PatientRegister(Options options = {});
    ~PatientRegister();
    PatientRegister(const PatientRegister &) = delete;
    PatientRegister &operator=(const PatientRegister &) = delete;

    // Connects, creates or migrates the schema and enters what the queue holds. On failure
    // returns false with a Czech message; record() then queues.
    bool open(const RegisterLocation &location, QString *czechError = nullptr);
    bool isOpen() const;
    void close();
    const RegisterLocation &location() const;

    RecordResult record(const PatientRecord &record, const ExaminationContext &context,
                         Duplicates duplicates = Duplicates::AgainstLatest);

    // Patients whose surname or name begins with `text` (diacritics and case ignored: "novak"
    // finds "Novák, Jiří"), whose birth number begins with its digits (with or without the
    // slash), or who were examined on the day it names ("17.12.2026" or "2026-12-17"); at most
    // `limit` patients, each with its examinations newest first. Name searches list the surname
    // matches first (by surname, then given name), then those found by the given name alone;
    // birth-number searches go by birth number.
    std::vector<PatientSummary> find(const QString &text, int limit = 50);
    std::vector<ExaminationSummary> examinationsOf(qint64 patientId);
    std::optional<StoredExamination> examination(qint64 examinationId);
    // The examinations taken on the days from `first` to `last` (both included, as the station
    // counts days), oldest first; for an export of a period.
    std::vector<StoredExamination> examinationsBetween(const QDate &first, const QDate &last);

    // Leases (meaningful where several stations share a PostgreSQL register; kept the same way
    // in SQLite). acquire() grants the lease when no other station holds a live one, and
    // otherwise says which station holds it and since when. renew() keeps one's own lease
    // alive (false when it was lost); release() gives it up.
    LeaseState acquire(const QString &patientKey, const QString &station);
    bool renew(const QString &patientKey, const QString &station);
    void release(const QString &patientKey, const QString &station);

    RegisterCheck check();
    int queueLength() const;
    // Enters the queued examinations; returns how many were entered. Those that cannot be
    // entered stay queued.
    int replayQueue();

    // Identity of a patient: the birth number's digits when there is one, otherwise "jmeno:"
    // and the folded name.
    static QString patientKey(const PatientRecord &record);
    // Diacritics removed and lower case, whitespace simplified: "Novák, Jiří" -> "novak, jiri".
    static QString fold(const QString &text);
    static QString birthNumberDigits(const QString &birthNumber);
    // The digest that decides whether a save changed anything (hex).
    static QString contentDigest(const PatientRecord &record);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
