#include "register/PatientRegister.h"

#include "base/FileReplacement.h"
#include "patient/PatientFile.h"
#include "register/RegisterSearch.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <map>
#include <tuple>

namespace {

QAtomicInteger<quint64> connectionSerial;

// Times are kept as UTC text of fixed width, which sorts as the times do on both engines.
QString timeText(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QString();
}

QDateTime timeFromText(const QString &text)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    return time.isValid() ? time.toUTC() : QDateTime();
}

// Every text column is NOT NULL: an empty field is stored as an empty text, never as NULL.
QString nonNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

QString levelsText(const std::array<int, 20> &levels)
{
    QStringList parts;
    for (int level : levels)
        parts << QString::number(level);
    return parts.join(QLatin1Char(','));
}

QString manualText(const std::array<std::optional<int>, 20> &levels)
{
    QStringList parts;
    for (const std::optional<int> &level : levels)
        parts << (level ? QString::number(*level) : QString());
    return parts.join(QLatin1Char(','));
}

std::array<int, 20> levelsFromText(const QString &text)
{
    std::array<int, 20> levels{};
    const QStringList parts = text.split(QLatin1Char(','));
    for (int i = 0; i < 20 && i < parts.size(); ++i)
        levels[size_t(i)] = parts[i].toInt();
    return levels;
}

std::array<std::optional<int>, 20> manualFromText(const QString &text)
{
    std::array<std::optional<int>, 20> levels{};
    const QStringList parts = text.split(QLatin1Char(','));
    for (int i = 0; i < 20 && i < parts.size(); ++i) {
        bool ok = false;
        const int level = parts[i].toInt(&ok);
        if (ok)
            levels[size_t(i)] = level;
    }
    return levels;
}

// The surname and the given name of "Příjmení, Jméno", folded. A name without a comma is taken
// as the surname followed by the given names.
std::pair<QString, QString> nameParts(const QString &folded)
{
    qsizetype split = folded.indexOf(QLatin1Char(','));
    if (split < 0)
        split = folded.indexOf(QLatin1Char(' '));
    if (split < 0)
        return {folded, QString()};
    return {folded.left(split).trimmed(), folded.mid(split + 1).trimmed()};
}

QString stationFolderFile(const QString &name)
{
    return QDir::current().absoluteFilePath(name);
}

const char *kQueueFileName = "registr-fronta.json";
constexpr int kStatementTimeoutMs = 15000;

struct QueueEntry
{
    QString id;
    PatientRecord record;
    ExaminationContext context;
    PatientRegister::Duplicates duplicates = PatientRegister::Duplicates::AgainstLatest;
};

QJsonObject toJson(const QueueEntry &entry)
{
    QJsonObject object;
    object[QStringLiteral("id")] = entry.id;
    object[QStringLiteral("record")] = QString::fromLatin1(PatientFile::encode(entry.record).toBase64());
    object[QStringLiteral("takenAt")] = timeText(entry.context.takenAt);
    object[QStringLiteral("station")] = entry.context.station;
    object[QStringLiteral("examiner")] = entry.context.examiner;
    object[QStringLiteral("calibrationDate")] = timeText(entry.context.calibrationDate);
    object[QStringLiteral("calibrationDigest")] = entry.context.calibrationDigest;
    object[QStringLiteral("sourceFile")] = entry.context.sourceFile;
    object[QStringLiteral("againstAny")] = entry.duplicates == PatientRegister::Duplicates::AgainstAny;
    return object;
}

std::optional<QueueEntry> fromJson(const QJsonObject &object)
{
    QString error;
    const std::optional<PatientRecord> record = PatientFile::decode(
        QByteArray::fromBase64(object[QStringLiteral("record")].toString().toLatin1()), &error);
    if (!record || object[QStringLiteral("id")].toString().isEmpty())
        return std::nullopt;
    QueueEntry entry;
    entry.id = object[QStringLiteral("id")].toString();
    entry.record = *record;
    entry.context.takenAt = timeFromText(object[QStringLiteral("takenAt")].toString());
    entry.context.station = object[QStringLiteral("station")].toString();
    entry.context.examiner = object[QStringLiteral("examiner")].toString();
    entry.context.calibrationDate = timeFromText(object[QStringLiteral("calibrationDate")].toString());
    entry.context.calibrationDigest = object[QStringLiteral("calibrationDigest")].toString();
    entry.context.sourceFile = object[QStringLiteral("sourceFile")].toString();
    entry.duplicates = object[QStringLiteral("againstAny")].toBool() ? PatientRegister::Duplicates::AgainstAny
                                                                     : PatientRegister::Duplicates::AgainstLatest;
    return entry;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// RegisterLocation

std::optional<RegisterLocation> RegisterLocation::parse(const QString &text, QString *czechError)
{
    QString error;
    const QString trimmed = text.trimmed();
    RegisterLocation location;
    const auto fail = [&](const QString &why) -> std::optional<RegisterLocation> {
        if (czechError)
            *czechError = why;
        return std::nullopt;
    };
    const QString passwordRefused =
        QStringLiteral("Připojení k registru nesmí obsahovat heslo. Heslo uložte do souboru .pgpass, "
                       "nebo použijte ověření uživatele systémem (peer).");
    if (trimmed.isEmpty())
        return fail(QStringLiteral("Umístění registru je prázdné: zadejte cestu k souboru SQLite, nebo připojení "
                                   "k PostgreSQL (například postgresql:///tonvera?host=/run/postgresql)."));

    std::map<QString, QString> keywords;
    if (trimmed.startsWith(QLatin1String("postgresql://")) || trimmed.startsWith(QLatin1String("postgres://"))) {
        const QUrl url(trimmed, QUrl::StrictMode);
        if (!url.isValid())
            return fail(QStringLiteral("Připojení k registru „%1“ není platná adresa PostgreSQL: %2.")
                            .arg(trimmed, url.errorString()));
        if (!url.password().isEmpty())
            return fail(passwordRefused);
        if (!url.host().isEmpty())
            keywords[QStringLiteral("host")] = url.host();
        if (url.port() > 0)
            keywords[QStringLiteral("port")] = QString::number(url.port());
        if (!url.userName().isEmpty())
            keywords[QStringLiteral("user")] = url.userName();
        const QString path = url.path(QUrl::FullyDecoded);
        if (path.size() > 1)
            keywords[QStringLiteral("dbname")] = path.mid(1);
        for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
            keywords[key] = value;
    } else if (trimmed.contains(QLatin1Char('=')) && !QFileInfo(trimmed).isAbsolute() &&
               !trimmed.startsWith(QLatin1Char('.'))) {
        // keyword=value pairs, separated by spaces; values may be quoted with '.
        qsizetype i = 0;
        const qsizetype n = trimmed.size();
        while (i < n) {
            while (i < n && trimmed[i].isSpace())
                ++i;
            if (i >= n)
                break;
            const qsizetype equals = trimmed.indexOf(QLatin1Char('='), i);
            if (equals < 0)
                return fail(QStringLiteral("Připojení k registru „%1“: u „%2“ chybí „=“ a hodnota.")
                                .arg(trimmed, trimmed.mid(i)));
            const QString key = trimmed.mid(i, equals - i).trimmed();
            i = equals + 1;
            while (i < n && trimmed[i].isSpace())
                ++i;
            QString value;
            if (i < n && trimmed[i] == QLatin1Char('\'')) {
                ++i;
                bool closed = false;
                while (i < n) {
                    if (trimmed[i] == QLatin1Char('\\') && i + 1 < n) {
                        value += trimmed[i + 1];
                        i += 2;
                    } else if (trimmed[i] == QLatin1Char('\'')) {
                        ++i;
                        closed = true;
                        break;
                    } else {
                        value += trimmed[i++];
                    }
                }
                if (!closed)
                    return fail(QStringLiteral("Připojení k registru „%1“: hodnota „%2“ nemá koncový apostrof.")
                                    .arg(trimmed, key));
            } else {
                while (i < n && !trimmed[i].isSpace())
                    value += trimmed[i++];
            }
            if (key.isEmpty() || key.contains(QLatin1Char(' ')))
                return fail(QStringLiteral("Připojení k registru „%1“ není platný řetězec připojení PostgreSQL.")
                                .arg(trimmed));
            keywords[key] = value;
        }
    } else {
        location.engine = Engine::Sqlite;
        location.sqlitePath = QFileInfo(trimmed).absoluteFilePath();
        return location;
    }

    location.engine = Engine::Postgres;
    for (const auto &[key, value] : keywords) {
        if (key == QLatin1String("password") || key == QLatin1String("passfile_password"))
            return fail(passwordRefused);
        if (key == QLatin1String("host"))
            location.host = value;
        else if (key == QLatin1String("port")) {
            bool ok = false;
            location.port = value.toInt(&ok);
            if (!ok || location.port <= 0 || location.port > 65535)
                return fail(QStringLiteral("Připojení k registru: port „%1“ není číslo od 1 do 65535.").arg(value));
        } else if (key == QLatin1String("dbname"))
            location.databaseName = value;
        else if (key == QLatin1String("user"))
            location.user = value;
        else if (key.contains(QLatin1Char(';')) || value.contains(QLatin1Char(';')))
            return fail(QStringLiteral("Připojení k registru: volba „%1“ nesmí obsahovat středník.").arg(key));
        else
            location.otherOptions << key + QLatin1Char('=') + value;
    }
    return location;
}

RegisterLocation RegisterLocation::stationDefault()
{
    RegisterLocation location;
    location.engine = Engine::Sqlite;
    location.sqlitePath = stationFolderFile(QStringLiteral("registr.sqlite"));
    return location;
}

QString RegisterLocation::describe() const
{
    if (engine == Engine::Sqlite)
        return QStringLiteral("SQLite „%1“").arg(QDir::toNativeSeparators(sqlitePath));
    QString text = QStringLiteral("PostgreSQL „%1“").arg(databaseName.isEmpty() ? QStringLiteral("(výchozí)") : databaseName);
    if (!host.isEmpty())
        text += QStringLiteral(" na „%1“").arg(host);
    if (port > 0)
        text += QStringLiteral(", port %1").arg(port);
    return text;
}

// ---------------------------------------------------------------------------------------------
// RegisterSettings

QString RegisterSettings::systemConfigPath()
{
    return QStringLiteral("/etc/tonvera/register.conf");
}

QString RegisterSettings::userConfigPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/tonvera/register.conf");
}

RegisterSettings RegisterSettings::load(QStringList *czechNotes, const QString &systemPath, const QString &userPath)
{
    RegisterSettings settings;
    for (const QString &path : {systemPath.isEmpty() ? systemConfigPath() : systemPath,
                                userPath.isEmpty() ? userConfigPath() : userPath}) {
        if (!QFileInfo::exists(path))
            continue;
        QSettings file(path, QSettings::IniFormat);
        if (file.status() != QSettings::NoError) {
            if (czechNotes)
                *czechNotes << QStringLiteral("Nastavení registru „%1“ nelze přečíst; nebere se v úvahu.")
                                   .arg(QDir::toNativeSeparators(path));
            continue;
        }
        if (file.contains(QStringLiteral("register/password")) && czechNotes)
            *czechNotes << QStringLiteral("Nastavení registru „%1“ obsahuje heslo; heslo se nepoužije. Uložte ho do "
                                          "souboru .pgpass a z nastavení ho smažte.")
                               .arg(QDir::toNativeSeparators(path));
        if (file.contains(QStringLiteral("register/database")))
            settings.database = file.value(QStringLiteral("register/database")).toString().trimmed();
    }
    return settings;
}

bool RegisterSettings::save(QString *czechError, const QString &userPath) const
{
    if (!database.trimmed().isEmpty() && !RegisterLocation::parse(database, czechError))
        return false;
    const QString path = userPath.isEmpty() ? userConfigPath() : userPath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray text = "[register]\n";
    // Quoted as QSettings reads it back, so that a value with spaces or semicolons stays whole.
    QString value = database.trimmed();
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    text += "database=\"" + value.toUtf8() + "\"\n";
    const FileReplacement::Result written = FileReplacement::write(path, text);
    if (!written.ok()) {
        if (czechError)
            *czechError = QStringLiteral("Nastavení registru „%1“ se nepodařilo uložit: %2.")
                              .arg(QDir::toNativeSeparators(path), written.failure.czech());
        return false;
    }
    return true;
}

RegisterLocation RegisterSettings::location(QStringList *czechNotes) const
{
    if (database.trimmed().isEmpty())
        return RegisterLocation::stationDefault();
    QString error;
    if (std::optional<RegisterLocation> parsed = RegisterLocation::parse(database, &error))
        return *parsed;
    if (czechNotes)
        *czechNotes << error + QStringLiteral(" Použije se registr stanice.");
    return RegisterLocation::stationDefault();
}

// ---------------------------------------------------------------------------------------------
// ExaminationContext

ExaminationContext ExaminationContext::current()
{
    ExaminationContext context;
    context.takenAt = QDateTime::currentDateTimeUtc();
    context.station = QSysInfo::machineHostName();
    QString account = qEnvironmentVariable("USER");
    if (account.isEmpty())
        account = qEnvironmentVariable("USERNAME");
    if (account.isEmpty())
        account = qEnvironmentVariable("LOGNAME");
    context.examiner = account;
    return context;
}

// ---------------------------------------------------------------------------------------------
// PatientRegister

struct PatientRegister::Private
{
    Options options;
    RegisterLocation location;
    bool haveLocation = false;
    QString connectionName;
    bool open = false;
    std::vector<QueueEntry> queue;
    std::vector<QueueEntry> unsaved; // queued, but the queue file could not be written
    QString queueError; // why the queue file could not be written, last time

    QSqlDatabase db() const { return QSqlDatabase::database(connectionName, false); }
    bool postgres() const { return location.engine == RegisterLocation::Engine::Postgres; }
    QDateTime now() const { return options.now ? options.now().toUTC() : QDateTime::currentDateTimeUtc(); }

    // Leases are compared on one clock: the server's where several stations share one, so that
    // a station whose clock is off neither keeps nor loses a lease early; the injected clock in
    // tests.
    QDateTime leaseNow()
    {
        if (options.now || !postgres() || !open)
            return now();
        QSqlQuery query(db());
        if (query.exec(QStringLiteral("SELECT to_char(now() AT TIME ZONE 'UTC', "
                                      "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')")) &&
            query.next()) {
            const QDateTime server = timeFromText(query.value(0).toString());
            if (server.isValid())
                return server;
        }
        return now();
    }

    QString queuePath() const
    {
        return options.queuePath.isEmpty() ? stationFolderFile(QString::fromLatin1(kQueueFileName))
                                           : options.queuePath;
    }

    // Read afresh before every change, so that what another program of the station (the
    // register's command) queued meanwhile is kept; entries that could not be written stay in
    // memory and are added to what the file holds.
    void loadQueue()
    {
        queue.clear();
        QFile file(queuePath());
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            QJsonParseError parsed;
            const QJsonDocument document = QJsonDocument::fromJson(bytes, &parsed);
            if (parsed.error != QJsonParseError::NoError && !bytes.trimmed().isEmpty()) {
                // Never overwrite what cannot be read: it is kept aside for the administrator.
                QFile::remove(queuePath() + QStringLiteral(".poskozena"));
                QFile::copy(queuePath(), queuePath() + QStringLiteral(".poskozena"));
            }
            for (const QJsonValue &value : document.object()[QStringLiteral("entries")].toArray())
                if (std::optional<QueueEntry> entry = fromJson(value.toObject()))
                    queue.push_back(*entry);
        }
        for (const QueueEntry &entry : unsaved)
            if (std::none_of(queue.begin(), queue.end(), [&](const QueueEntry &e) { return e.id == entry.id; }))
                queue.push_back(entry);
    }

    bool saveQueue()
    {
        QJsonArray entries;
        for (const QueueEntry &entry : queue)
            entries.append(toJson(entry));
        QJsonObject root;
        root[QStringLiteral("entries")] = entries;
        const QString path = queuePath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        const FileReplacement::Result written = FileReplacement::write(path, QJsonDocument(root).toJson());
        queueError = written.ok() ? QString() : written.failure.czech();
        if (written.ok())
            unsaved.clear();
        else
            unsaved = queue;
        return written.ok();
    }

    // A query that failed: the connection is dropped, so the next call connects afresh.
    QString fail(QSqlQuery &query)
    {
        const QString why = query.lastError().text();
        query = QSqlQuery(); // lets go of the connection before it is removed
        dropConnection();
        return why;
    }

    void dropConnection()
    {
        if (connectionName.isEmpty())
            return;
        {
            QSqlDatabase database = db();
            if (database.isValid())
                database.close();
        }
        QSqlDatabase::removeDatabase(connectionName);
        connectionName.clear();
        open = false;
    }

    bool exec(QSqlQuery &query, const QString &sql)
    {
        return query.exec(sql);
    }

    bool begin(QSqlQuery &query)
    {
        // SQLite: take the write lock at once, so that two writers wait for each other (busy
        // timeout) instead of one failing when it upgrades a read lock.
        return query.exec(postgres() ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
    }

    void rollback()
    {
        QSqlQuery query(db());
        query.exec(QStringLiteral("ROLLBACK"));
    }

    bool connect(QString *error);
    bool migrate(QString *error);
    // Enters one examination; nullopt with *error when the database failed.
    std::optional<RecordResult> enter(const QueueEntry &entry, QString *error);
    std::vector<ExaminationSummary> summaries(const QString &where, const QVariantList &values);
};

bool PatientRegister::Private::connect(QString *error)
{
    dropConnection();
    connectionName = QStringLiteral("tonvera-register-%1").arg(connectionSerial.fetchAndAddRelaxed(1));
    const bool pg = postgres();
    bool createdHere = false;
    QSqlDatabase database = QSqlDatabase::addDatabase(pg ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                                      connectionName);
    if (!database.isValid()) {
        *error = pg ? QStringLiteral("chybí ovladač PostgreSQL pro Qt (balíček libqt6sql6-psql)")
                    : QStringLiteral("chybí ovladač SQLite pro Qt (balíček libqt6sql6-sqlite)");
        QSqlDatabase::removeDatabase(connectionName);
        connectionName.clear();
        return false;
    }
    if (pg) {
        if (!location.host.isEmpty())
            database.setHostName(location.host);
        if (location.port > 0)
            database.setPort(location.port);
        if (!location.databaseName.isEmpty())
            database.setDatabaseName(location.databaseName);
        if (!location.user.isEmpty())
            database.setUserName(location.user);
        QStringList connectOptions = location.otherOptions;
        if (!std::any_of(connectOptions.begin(), connectOptions.end(),
                         [](const QString &option) { return option.startsWith(QLatin1String("connect_timeout=")); }))
            connectOptions << QStringLiteral("connect_timeout=%1").arg(std::max(1, options.connectTimeoutSeconds));
        // A server that stops answering in the middle of a statement must not hold the recorder
        // (and the program's exit, which waits for it) for longer than this.
        if (!std::any_of(connectOptions.begin(), connectOptions.end(),
                         [](const QString &option) { return option.startsWith(QLatin1String("options=")); }))
            connectOptions << QStringLiteral("options='-c statement_timeout=%1'").arg(kStatementTimeoutMs);
        database.setConnectOptions(connectOptions.join(QLatin1Char(';')));
    } else {
        const QFileInfo file(location.sqlitePath);
        if (!file.absoluteDir().exists()) {
            *error = QStringLiteral("složka „%1“ neexistuje").arg(QDir::toNativeSeparators(file.absolutePath()));
            database = QSqlDatabase();
            dropConnection();
            return false;
        }
        database.setDatabaseName(location.sqlitePath);
        database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(10000));
        createdHere = !file.exists();
    }
    if (!database.open()) {
        *error = database.lastError().text().trimmed();
        database = QSqlDatabase();
        dropConnection();
        return false;
    }
    // Every examiner of the station writes the station's register: a new file is given to the
    // folder's group (SQLite makes its journal files with the same permissions).
    if (!pg && createdHere)
        QFile::setPermissions(location.sqlitePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                       QFileDevice::ReadGroup | QFileDevice::WriteGroup);
    QSqlQuery query(database);
    if (pg) {
        query.exec(QStringLiteral("SET client_min_messages TO warning"));
    } else {
        query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        query.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    }
    open = true;
    return true;
}

bool PatientRegister::Private::migrate(QString *error)
{
    const bool pg = postgres();
    QSqlQuery query(db());
    if (!begin(query)) {
        *error = fail(query);
        return false;
    }
    // One station migrates at a time; the others wait and then find the schema done.
    if (pg && !query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(770301)"))) {
        rollback();
        *error = fail(query);
        return false;
    }
    const auto run = [&](const QString &sql) {
        if (query.exec(sql))
            return true;
        *error = query.lastError().text();
        query = QSqlQuery();
        return false;
    };
    if (!run(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"))) {
        rollback();
        dropConnection();
        return false;
    }
    int version = 0;
    if (!run(QStringLiteral("SELECT version FROM schema_version"))) {
        rollback();
        dropConnection();
        return false;
    }
    bool haveRow = false;
    if (query.next()) {
        version = query.value(0).toInt();
        haveRow = true;
    }
    if (version > kSchemaVersion) {
        rollback();
        *error = QStringLiteral("registr má novější podobu (verze %1), než jakou zná tento program (verze %2); "
                                "aktualizujte program")
                     .arg(version)
                     .arg(kSchemaVersion);
        dropConnection();
        return false;
    }
    // Names and keys sort by code point on both engines, so that a search is a range over an
    // index whatever the server's locale.
    const QString text = pg ? QStringLiteral("TEXT COLLATE \"C\"") : QStringLiteral("TEXT");
    const QString id = pg ? QStringLiteral("BIGSERIAL PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    const QString blob = pg ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
    // Each step takes the schema from one version to the next.
    const std::vector<QStringList> steps = {
        {
            QStringLiteral("CREATE TABLE patients (id %1, patient_key %2 NOT NULL UNIQUE, name TEXT NOT NULL, "
                           "birth_number TEXT NOT NULL, surname_folded %2 NOT NULL, given_folded %2 NOT NULL, "
                           "birth_digits %2 NOT NULL)")
                .arg(id, text),
            // Each search runs along one of these in the order it lists patients.
            QStringLiteral("CREATE INDEX patients_surname ON patients (surname_folded, given_folded, id)"),
            QStringLiteral("CREATE INDEX patients_given ON patients (given_folded, surname_folded, id)"),
            QStringLiteral("CREATE INDEX patients_birth ON patients (birth_digits, id)"),
            QStringLiteral("CREATE TABLE examinations (id %1, patient_id BIGINT NOT NULL REFERENCES patients (id), "
                           "entry_id %2 NOT NULL UNIQUE, taken_at %2 NOT NULL, station TEXT NOT NULL, "
                           "examiner TEXT NOT NULL, calibration_date TEXT NOT NULL, calibration_digest TEXT NOT NULL, "
                           "source_file TEXT NOT NULL, content_digest %2 NOT NULL, thresholds TEXT NOT NULL, "
                           "manual_thresholds TEXT NOT NULL, has_right_ear INTEGER NOT NULL, diagnosis TEXT NOT NULL, "
                           "sisi_result TEXT NOT NULL, fowler_result TEXT NOT NULL, lu_result TEXT NOT NULL, "
                           "record %3 NOT NULL)")
                .arg(id, text, blob),
            QStringLiteral("CREATE INDEX examinations_patient ON examinations (patient_id, taken_at)"),
            QStringLiteral("CREATE INDEX examinations_taken ON examinations (taken_at)"),
            QStringLiteral("CREATE TABLE leases (patient_key %1 PRIMARY KEY, station TEXT NOT NULL, "
                           "since TEXT NOT NULL, expires_at %1 NOT NULL)")
                .arg(text),
        },
    };
    for (int step = version; step < kSchemaVersion; ++step) {
        for (const QString &sql : steps[size_t(step)]) {
            if (!run(sql)) {
                rollback();
                dropConnection();
                return false;
            }
        }
    }
    if (version != kSchemaVersion) {
        const QString sql = haveRow ? QStringLiteral("UPDATE schema_version SET version = %1")
                                    : QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)");
        if (!run(sql.arg(kSchemaVersion))) {
            rollback();
            dropConnection();
            return false;
        }
    }
    if (!run(QStringLiteral("COMMIT"))) {
        rollback();
        dropConnection();
        return false;
    }
    return true;
}

std::optional<PatientRegister::RecordResult> PatientRegister::Private::enter(const QueueEntry &entry, QString *error)
{
    QSqlQuery query(db());
    const auto failed = [&]() -> std::optional<RecordResult> {
        *error = query.lastError().text();
        query = QSqlQuery();
        rollback();
        dropConnection();
        return std::nullopt;
    };
    if (!begin(query))
        return failed();

    const PatientRecord &record = entry.record;
    const QString key = patientKey(record);
    const auto [surname, given] = nameParts(fold(record.name));
    query.prepare(QStringLiteral("INSERT INTO patients (patient_key, name, birth_number, surname_folded, "
                                 "given_folded, birth_digits) VALUES (?, ?, ?, ?, ?, ?) "
                                 "ON CONFLICT (patient_key) DO NOTHING"));
    query.addBindValue(nonNull(key));
    query.addBindValue(nonNull(record.name));
    query.addBindValue(nonNull(record.birthNumber));
    query.addBindValue(nonNull(surname));
    query.addBindValue(nonNull(given));
    query.addBindValue(nonNull(birthNumberDigits(record.birthNumber)));
    if (!query.exec())
        return failed();
    query.prepare(QStringLiteral("SELECT id FROM patients WHERE patient_key = ?"));
    query.addBindValue(nonNull(key));
    if (!query.exec() || !query.next())
        return failed();
    const qint64 patientId = query.value(0).toLongLong();

    // Entered before (a queue replayed after a crash between entering and forgetting it).
    query.prepare(QStringLiteral("SELECT id FROM examinations WHERE entry_id = ?"));
    query.addBindValue(nonNull(entry.id));
    if (!query.exec())
        return failed();
    if (query.next()) {
        query.exec(QStringLiteral("COMMIT"));
        return RecordResult{Outcome::Unchanged, 0, {}};
    }

    const QString digest = contentDigest(record);
    if (entry.duplicates == Duplicates::AgainstLatest) {
        query.prepare(QStringLiteral("SELECT content_digest FROM examinations WHERE patient_id = ? "
                                     "ORDER BY taken_at DESC, id DESC LIMIT 1"));
        query.addBindValue(patientId);
        if (!query.exec())
            return failed();
        if (query.next() && query.value(0).toString() == digest) {
            if (!query.exec(QStringLiteral("COMMIT")))
                return failed();
            return RecordResult{Outcome::Unchanged, 0, {}};
        }
    } else {
        query.prepare(QStringLiteral("SELECT 1 FROM examinations WHERE patient_id = ? AND content_digest = ? LIMIT 1"));
        query.addBindValue(patientId);
        query.addBindValue(nonNull(digest));
        if (!query.exec())
            return failed();
        if (query.next()) {
            if (!query.exec(QStringLiteral("COMMIT")))
                return failed();
            return RecordResult{Outcome::Unchanged, 0, {}};
        }
    }

    // The name as last saved is the one a search shows.
    query.prepare(QStringLiteral("UPDATE patients SET name = ?, birth_number = ?, surname_folded = ?, "
                                 "given_folded = ? WHERE id = ?"));
    query.addBindValue(nonNull(record.name));
    query.addBindValue(nonNull(record.birthNumber));
    query.addBindValue(nonNull(surname));
    query.addBindValue(nonNull(given));
    query.addBindValue(patientId);
    if (!query.exec())
        return failed();

    const ExaminationContext &context = entry.context;
    query.prepare(QStringLiteral(
        "INSERT INTO examinations (patient_id, entry_id, taken_at, station, examiner, calibration_date, "
        "calibration_digest, source_file, content_digest, thresholds, manual_thresholds, has_right_ear, diagnosis, "
        "sisi_result, fowler_result, lu_result, record) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "RETURNING id"));
    query.addBindValue(patientId);
    query.addBindValue(nonNull(entry.id));
    query.addBindValue(nonNull(timeText(context.takenAt.isValid() ? context.takenAt : now())));
    query.addBindValue(nonNull(context.station));
    query.addBindValue(nonNull(context.examiner));
    query.addBindValue(nonNull(timeText(context.calibrationDate)));
    query.addBindValue(nonNull(context.calibrationDigest));
    query.addBindValue(nonNull(context.sourceFile));
    query.addBindValue(nonNull(digest));
    query.addBindValue(nonNull(levelsText(record.thresholds)));
    query.addBindValue(nonNull(manualText(record.manualThresholds)));
    query.addBindValue(record.hasRightEar ? 1 : 0);
    query.addBindValue(nonNull(record.diagnosisLines.join(QLatin1Char('\n'))));
    query.addBindValue(nonNull(record.sisiResult));
    query.addBindValue(nonNull(record.fowlerResult));
    query.addBindValue(nonNull(record.luResult));
    query.addBindValue(PatientFile::encode(record));
    if (!query.exec() || !query.next())
        return failed();
    const qint64 examinationId = query.value(0).toLongLong();
    query.finish();
    if (!query.exec(QStringLiteral("COMMIT")))
        return failed();
    return RecordResult{Outcome::Added, examinationId, {}};
}

std::vector<ExaminationSummary> PatientRegister::Private::summaries(const QString &where, const QVariantList &values)
{
    std::vector<ExaminationSummary> result;
    if (!open)
        return result;
    QSqlQuery query(db());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT id, patient_id, taken_at, station, examiner, thresholds, manual_thresholds, "
                                 "has_right_ear FROM examinations WHERE %1 ORDER BY patient_id, taken_at DESC, id DESC")
                      .arg(where));
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        fail(query);
        return result;
    }
    while (query.next()) {
        ExaminationSummary summary;
        summary.id = query.value(0).toLongLong();
        summary.patientId = query.value(1).toLongLong();
        summary.takenAt = timeFromText(query.value(2).toString());
        summary.station = query.value(3).toString();
        summary.examiner = query.value(4).toString();
        summary.thresholds = levelsFromText(query.value(5).toString());
        summary.manualThresholds = manualFromText(query.value(6).toString());
        summary.hasRightEar = query.value(7).toInt() != 0;
        result.push_back(summary);
    }
    return result;
}

PatientRegister::PatientRegister(Options options) : d(std::make_unique<Private>())
{
    d->options = std::move(options);
}

PatientRegister::~PatientRegister()
{
    d->dropConnection();
}

bool PatientRegister::open(const RegisterLocation &location, QString *czechError)
{
    d->location = location;
    d->haveLocation = true;
    d->loadQueue();
    QString why;
    if (!d->connect(&why) || !d->migrate(&why)) {
        if (czechError)
            *czechError = QStringLiteral("Registr pacientů (%1) není dostupný: %2.").arg(location.describe(), why);
        return false;
    }
    if (d->options.entersQueue)
        replayQueue();
    return true;
}

bool PatientRegister::isOpen() const
{
    return d->open;
}

void PatientRegister::close()
{
    d->dropConnection();
}

const RegisterLocation &PatientRegister::location() const
{
    return d->location;
}

PatientRegister::RecordResult PatientRegister::record(const PatientRecord &record, const ExaminationContext &context,
                                                      Duplicates duplicates)
{
    d->loadQueue();
    QueueEntry entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.record = record;
    entry.context = context;
    if (!entry.context.takenAt.isValid())
        entry.context.takenAt = d->now();
    entry.duplicates = duplicates;

    QString why;
    if (!d->haveLocation)
        why = QStringLiteral("registr nebyl otevřen");
    else if (!d->open && d->connect(&why))
        d->migrate(&why);
    if (d->open) {
        replayQueue();
        if (d->open) {
            if (std::optional<RecordResult> entered = d->enter(entry, &why))
                return *entered;
        }
    }
    d->loadQueue();
    d->queue.push_back(entry);
    RecordResult result;
    result.outcome = Outcome::Queued;
    result.czechError = QStringLiteral("Registr pacientů (%1) není dostupný: %2.").arg(d->location.describe(), why);
    if (!d->saveQueue())
        result.czechError += QStringLiteral(" Frontu vyšetření „%1“ se nepodařilo zapsat (%2); vyšetření se zapíše "
                                            "do registru, jen pokud program mezitím nebude ukončen.")
                                 .arg(QDir::toNativeSeparators(d->queuePath()), d->queueError);
    return result;
}

int PatientRegister::replayQueue()
{
    d->loadQueue();
    if (!d->open || d->queue.empty())
        return 0;
    int entered = 0;
    std::vector<QueueEntry> left;
    for (size_t i = 0; i < d->queue.size(); ++i) {
        QString why;
        if (d->open && d->enter(d->queue[i], &why)) {
            ++entered;
        } else {
            left.push_back(d->queue[i]);
        }
    }
    d->queue = std::move(left);
    d->saveQueue();
    return entered;
}

int PatientRegister::queueLength() const
{
    d->loadQueue();
    return int(d->queue.size());
}

std::vector<PatientSummary> PatientRegister::find(const QString &text, int limit)
{
    std::vector<PatientSummary> patients;
    const RegisterSearch search = RegisterSearch::build(text, limit);
    if (search.sql.isEmpty() || !d->open)
        return patients;
    QSqlQuery query(d->db());
    query.setForwardOnly(true);
    query.prepare(search.sql);
    for (const QVariant &value : search.values)
        query.addBindValue(value);
    if (!query.exec()) {
        d->fail(query);
        return patients;
    }
    struct Row
    {
        int part;
        QString firstKey, secondKey;
        PatientSummary patient;
    };
    std::vector<Row> rows;
    while (query.next()) {
        Row row{query.value(4).toInt(), query.value(5).toString(), query.value(6).toString(), {}};
        row.patient.id = query.value(0).toLongLong();
        row.patient.key = query.value(1).toString();
        row.patient.name = query.value(2).toString();
        row.patient.birthNumber = query.value(3).toString();
        rows.push_back(std::move(row));
    }
    query.finish();
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        return std::tie(a.part, a.firstKey, a.secondKey, a.patient.id) <
               std::tie(b.part, b.firstKey, b.secondKey, b.patient.id);
    });
    if (rows.size() > size_t(limit))
        rows.resize(size_t(limit));
    if (rows.empty())
        return patients;
    std::map<qint64, size_t> byId;
    QStringList marks;
    QVariantList ids;
    for (Row &row : rows) {
        byId[row.patient.id] = patients.size();
        marks << QStringLiteral("?");
        ids << row.patient.id;
        patients.push_back(std::move(row.patient));
    }
    for (ExaminationSummary &summary :
         d->summaries(QStringLiteral("patient_id IN (%1)").arg(marks.join(QLatin1Char(','))), ids))
        patients[byId[summary.patientId]].examinations.push_back(summary);
    return patients;
}

std::vector<ExaminationSummary> PatientRegister::examinationsOf(qint64 patientId)
{
    return d->summaries(QStringLiteral("patient_id = ?"), {patientId});
}

namespace {

const char *kStoredColumns = "SELECT id, patient_id, taken_at, station, examiner, calibration_date, "
                             "calibration_digest, source_file, record FROM examinations ";

std::optional<StoredExamination> storedFrom(const QSqlQuery &query)
{
    QString error;
    std::optional<PatientRecord> record = PatientFile::decode(query.value(8).toByteArray(), &error);
    if (!record)
        return std::nullopt;
    StoredExamination stored;
    stored.record = *record;
    stored.summary.id = query.value(0).toLongLong();
    stored.summary.patientId = query.value(1).toLongLong();
    stored.summary.takenAt = timeFromText(query.value(2).toString());
    stored.summary.station = query.value(3).toString();
    stored.summary.examiner = query.value(4).toString();
    stored.summary.thresholds = record->thresholds;
    stored.summary.manualThresholds = record->manualThresholds;
    stored.summary.hasRightEar = record->hasRightEar;
    stored.context.takenAt = stored.summary.takenAt;
    stored.context.station = stored.summary.station;
    stored.context.examiner = stored.summary.examiner;
    stored.context.calibrationDate = timeFromText(query.value(5).toString());
    stored.context.calibrationDigest = query.value(6).toString();
    stored.context.sourceFile = query.value(7).toString();
    return stored;
}

} // namespace

std::optional<StoredExamination> PatientRegister::examination(qint64 examinationId)
{
    if (!d->open)
        return std::nullopt;
    QSqlQuery query(d->db());
    query.prepare(QString::fromLatin1(kStoredColumns) + QStringLiteral("WHERE id = ?"));
    query.addBindValue(examinationId);
    if (!query.exec()) {
        d->fail(query);
        return std::nullopt;
    }
    if (!query.next())
        return std::nullopt;
    return storedFrom(query);
}

std::vector<StoredExamination> PatientRegister::examinationsBetween(const QDate &first, const QDate &last)
{
    std::vector<StoredExamination> result;
    if (!d->open || !first.isValid() || !last.isValid())
        return result;
    QSqlQuery query(d->db());
    query.setForwardOnly(true);
    query.prepare(QString::fromLatin1(kStoredColumns) +
                  QStringLiteral("WHERE taken_at >= ? AND taken_at < ? ORDER BY taken_at, id"));
    query.addBindValue(timeText(first.startOfDay()));
    query.addBindValue(timeText(last.addDays(1).startOfDay()));
    if (!query.exec()) {
        d->fail(query);
        return result;
    }
    while (query.next())
        if (std::optional<StoredExamination> stored = storedFrom(query))
            result.push_back(std::move(*stored));
    return result;
}

LeaseState PatientRegister::acquire(const QString &patientKey, const QString &station)
{
    LeaseState state;
    if (!d->open)
        return state;
    const QDateTime now = d->leaseNow();
    const QString nowText = timeText(now);
    const QString expires = timeText(now.addMSecs(d->options.leaseLength.count()));
    QSqlQuery query(d->db());
    const auto failed = [&]() {
        d->fail(query);
        return LeaseState{};
    };
    if (!d->begin(query))
        return failed();
    // A row to lock, expired from the start, for a patient no one has held yet.
    query.prepare(QStringLiteral("INSERT INTO leases (patient_key, station, since, expires_at) VALUES (?, '', '', '') "
                                 "ON CONFLICT (patient_key) DO NOTHING"));
    query.addBindValue(patientKey);
    if (!query.exec())
        return failed();
    query.prepare(QStringLiteral("SELECT station, since, expires_at FROM leases WHERE patient_key = ?") +
                  (d->postgres() ? QStringLiteral(" FOR UPDATE") : QString()));
    query.addBindValue(patientKey);
    if (!query.exec() || !query.next())
        return failed();
    const QString holder = query.value(0).toString();
    const QString since = query.value(1).toString();
    const QString expiresAt = query.value(2).toString();
    query.finish();
    const bool live = expiresAt > nowText;
    if (live && holder != station) {
        state.granted = false;
        state.holder = holder;
        state.since = timeFromText(since);
        d->rollback();
        return state;
    }
    const QString newSince = live ? since : nowText; // our own live lease keeps its start
    query.prepare(QStringLiteral("UPDATE leases SET station = ?, since = ?, expires_at = ? WHERE patient_key = ?"));
    query.addBindValue(station);
    query.addBindValue(newSince);
    query.addBindValue(expires);
    query.addBindValue(patientKey);
    if (!query.exec() || !query.exec(QStringLiteral("COMMIT")))
        return failed();
    state.granted = true;
    state.holder = station;
    state.since = timeFromText(newSince);
    return state;
}

bool PatientRegister::renew(const QString &patientKey, const QString &station)
{
    if (!d->open)
        return false;
    const QDateTime now = d->leaseNow();
    QSqlQuery query(d->db());
    // Only while no other station has taken it: a lease that ran out but was not taken is
    // still ours.
    query.prepare(QStringLiteral("UPDATE leases SET expires_at = ? WHERE patient_key = ? AND station = ?"));
    query.addBindValue(timeText(now.addMSecs(d->options.leaseLength.count())));
    query.addBindValue(patientKey);
    query.addBindValue(station);
    if (!query.exec()) {
        d->fail(query);
        return false;
    }
    return query.numRowsAffected() == 1;
}

void PatientRegister::release(const QString &patientKey, const QString &station)
{
    if (!d->open)
        return;
    QSqlQuery query(d->db());
    // The row stays, expired: another station's acquire may be between its insert of the row
    // and its lock on it, and a deleted row would leave it nothing to lock.
    query.prepare(QStringLiteral("UPDATE leases SET station = '', since = '', expires_at = '' "
                                 "WHERE patient_key = ? AND station = ?"));
    query.addBindValue(patientKey);
    query.addBindValue(station);
    if (!query.exec())
        d->fail(query);
}

RegisterCheck PatientRegister::check()
{
    RegisterCheck result;
    result.queueLength = queueLength();
    if (!d->haveLocation) {
        result.czechError = QStringLiteral("registr nebyl otevřen");
        return result;
    }
    QString why;
    if (!d->open && (!d->connect(&why) || !d->migrate(&why))) {
        result.czechError = why;
        return result;
    }
    QSqlQuery query(d->db());
    if (!query.exec(QStringLiteral("SELECT version FROM schema_version")) || !query.next()) {
        result.czechError = d->fail(query);
        return result;
    }
    result.reachable = true;
    result.schemaVersion = query.value(0).toInt();
    return result;
}

QString PatientRegister::fold(const QString &text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
            category == QChar::Mark_Enclosing)
            continue;
        folded += c;
    }
    return folded.toCaseFolded().simplified();
}

QString PatientRegister::birthNumberDigits(const QString &birthNumber)
{
    QString digits;
    for (const QChar c : birthNumber)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    return digits;
}

QString PatientRegister::patientKey(const PatientRecord &record)
{
    const QString digits = birthNumberDigits(record.birthNumber);
    if (!digits.isEmpty())
        return digits;
    return QStringLiteral("jmeno:") + fold(record.name);
}

QString PatientRegister::contentDigest(const PatientRecord &record)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(PatientFile::encode(record), QCryptographicHash::Sha256).toHex());
}
