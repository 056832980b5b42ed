// The register's search over more than 100 000 examinations, on SQLite and on PostgreSQL: the
// time of PatientRegister::find as the Find window calls it (as the examiner types), and the same
// patient query on the indexed table against an unindexed copy of it in the same database and
// run, so that the figures say what the indexes give on this machine.
//   register_search_bench sqlite FOLDER
//   register_search_bench postgres            (a server of its own, as the tests start one)
#include "autotests/support/PostgresServer.h"
#include "patient/PatientFile.h"
#include "register/PatientRegister.h"
#include "register/RegisterSearch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kPatients = 26000;
constexpr int kExaminationsPerPatient = 4; // 104 000 examinations
constexpr int kQueries = 300;

const QStringList kSurnameStems = {
    QStringLiteral("Novák"),   QStringLiteral("Svoboda"),  QStringLiteral("Dvořák"),   QStringLiteral("Černý"),
    QStringLiteral("Procház"), QStringLiteral("Kučera"),   QStringLiteral("Veselý"),   QStringLiteral("Horák"),
    QStringLiteral("Němec"),   QStringLiteral("Marek"),    QStringLiteral("Pospíšil"), QStringLiteral("Pokorný"),
    QStringLiteral("Hájek"),   QStringLiteral("Král"),     QStringLiteral("Jelínek"),  QStringLiteral("Růžička"),
    QStringLiteral("Beneš"),   QStringLiteral("Fiala"),    QStringLiteral("Sedláček"), QStringLiteral("Doležal"),
    QStringLiteral("Zeman"),   QStringLiteral("Kolář"),    QStringLiteral("Navrátil"), QStringLiteral("Čermák"),
    QStringLiteral("Urban"),   QStringLiteral("Vaněk"),    QStringLiteral("Blažek"),   QStringLiteral("Kříž"),
    QStringLiteral("Šimek"),   QStringLiteral("Štěpánek"), QStringLiteral("Žák"),      QStringLiteral("Ševčík")};
const QStringList kEndings = {QString(), QStringLiteral("ová"), QStringLiteral("ík"), QStringLiteral("a"),
                              QStringLiteral("ec"), QStringLiteral("ovský"), QStringLiteral("ka"),
                              QStringLiteral("ý"), QStringLiteral("ůček"), QStringLiteral("ál")};
const QStringList kGiven = {
    QStringLiteral("Jiří"),   QStringLiteral("Jan"),    QStringLiteral("Petr"),   QStringLiteral("Josef"),
    QStringLiteral("Pavel"),  QStringLiteral("Martin"), QStringLiteral("Tomáš"),  QStringLiteral("Jaroslav"),
    QStringLiteral("Marie"),  QStringLiteral("Jana"),   QStringLiteral("Eva"),    QStringLiteral("Hana"),
    QStringLiteral("Anna"),   QStringLiteral("Lenka"),  QStringLiteral("Věra"),   QStringLiteral("Alena"),
    QStringLiteral("Šárka"),  QStringLiteral("Řehoř"),  QStringLiteral("Ludmila"), QStringLiteral("Zdeněk"),
    QStringLiteral("Ondřej"), QStringLiteral("Lukáš"),  QStringLiteral("Kateřina"), QStringLiteral("Dagmar")};

struct Stats
{
    double p50 = 0, p95 = 0, max = 0;
};

Stats stats(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    return {at(0.50), at(0.95), ms.back()};
}

bool run(QSqlQuery &query, const QString &sql)
{
    if (query.exec(sql))
        return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(sql), qPrintable(query.lastError().text()));
    return false;
}

int bench(const RegisterLocation &location, const char *engine)
{
    QTemporaryDir queueDir;
    PatientRegisterOptions options;
    options.queuePath = queueDir.filePath(QStringLiteral("fronta.json"));
    PatientRegister reg(options);
    QString error;
    if (!reg.open(location, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    // Filled directly through a connection of its own, in one transaction: entering 100 000
    // examinations one save at a time would measure the inserts, not the search.
    const bool pg = location.engine == RegisterLocation::Engine::Postgres;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(pg ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                                    QStringLiteral("fill"));
        if (pg) {
            db.setHostName(location.host);
            db.setDatabaseName(location.databaseName);
            db.setUserName(location.user);
        } else {
            db.setDatabaseName(location.sqlitePath);
        }
        if (!db.open()) {
            std::fprintf(stderr, "%s\n", qPrintable(db.lastError().text()));
            return 1;
        }
        QSqlQuery query(db);
        QRandomGenerator random(20261217);
        QElapsedTimer filling;
        filling.start();
        run(query, QStringLiteral("BEGIN"));
        QSqlQuery patient(db), examination(db);
        patient.prepare(QStringLiteral("INSERT INTO patients (id, patient_key, name, birth_number, surname_folded, "
                                       "given_folded, birth_digits) VALUES (?, ?, ?, ?, ?, ?, ?)"));
        examination.prepare(QStringLiteral(
            "INSERT INTO examinations (patient_id, entry_id, taken_at, station, examiner, calibration_date, "
            "calibration_digest, source_file, content_digest, thresholds, manual_thresholds, has_right_ear, "
            "diagnosis, sisi_result, fowler_result, lu_result, record) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?, ?)"));
        for (int p = 1; p <= kPatients; ++p) {
            PatientRecord record;
            const QString surname = kSurnameStems[random.bounded(int(kSurnameStems.size()))] +
                                    kEndings[random.bounded(int(kEndings.size()))] +
                                    (random.bounded(3) == 0 ? QString() : QString(QChar(u'a' + random.bounded(26))));
            record.name = surname + QStringLiteral(", ") + kGiven[random.bounded(int(kGiven.size()))];
            const QString digits = QStringLiteral("%1%2").arg(p * 37 % 1000000, 6, 10, QLatin1Char('0')).arg(p % 10000, 4, 10, QLatin1Char('0'));
            record.birthNumber = digits.left(6) + QLatin1Char('/') + digits.mid(6);
            const QString folded = PatientRegister::fold(record.name);
            const qsizetype comma = folded.indexOf(QLatin1Char(','));
            patient.addBindValue(p);
            patient.addBindValue(digits);
            patient.addBindValue(record.name);
            patient.addBindValue(record.birthNumber);
            patient.addBindValue(folded.left(comma));
            patient.addBindValue(folded.mid(comma + 2));
            patient.addBindValue(digits);
            if (!patient.exec()) {
                std::fprintf(stderr, "%s\n", qPrintable(patient.lastError().text()));
                return 1;
            }
            for (int e = 0; e < kExaminationsPerPatient; ++e) {
                for (int &threshold : record.thresholds)
                    threshold = random.bounded(21);
                const QDateTime taken = QDateTime(QDate(2019, 1, 1), QTime(8, 0), Qt::UTC)
                                            .addSecs(qint64(random.bounded(7 * 365 * 24)) * 3600);
                examination.addBindValue(p);
                examination.addBindValue(QStringLiteral("%1-%2").arg(p).arg(e));
                examination.addBindValue(taken.toString(Qt::ISODateWithMs));
                examination.addBindValue(QStringLiteral("ambulance-%1").arg(random.bounded(4)));
                examination.addBindValue(QStringLiteral("sestra"));
                examination.addBindValue(QStringLiteral(""));
                examination.addBindValue(QStringLiteral(""));
                examination.addBindValue(QStringLiteral(""));
                examination.addBindValue(PatientRegister::contentDigest(record));
                QStringList levels;
                for (int threshold : record.thresholds)
                    levels << QString::number(threshold);
                examination.addBindValue(levels.join(QLatin1Char(',')));
                examination.addBindValue(QStringLiteral(",,,,,,,,,,,,,,,,,,,"));
                examination.addBindValue(1);
                examination.addBindValue(QStringLiteral(""));
                examination.addBindValue(QStringLiteral(""));
                examination.addBindValue(QStringLiteral("X"));
                examination.addBindValue(QStringLiteral(""));
                examination.addBindValue(PatientFile::encode(record));
                if (!examination.exec()) {
                    std::fprintf(stderr, "%s\n", qPrintable(examination.lastError().text()));
                    return 1;
                }
            }
        }
        if (pg)
            run(query, QStringLiteral("SELECT setval('patients_id_seq', %1)").arg(kPatients));
        // The same rows without any index, to measure the search against.
        const QString text = pg ? QStringLiteral("TEXT COLLATE \"C\"") : QStringLiteral("TEXT");
        run(query, QStringLiteral("CREATE TABLE patients_unindexed (id BIGINT, patient_key %1, name TEXT, birth_number "
                                  "TEXT, surname_folded %1, given_folded %1, birth_digits %1)")
                       .arg(text));
        run(query, QStringLiteral("INSERT INTO patients_unindexed SELECT id, patient_key, name, birth_number, "
                                  "surname_folded, given_folded, birth_digits FROM patients"));
        run(query, QStringLiteral("COMMIT"));
        run(query, QStringLiteral("ANALYZE"));
        std::printf("%s: %d patients, %d examinations filled in %.1f s\n", engine, kPatients,
                    kPatients * kExaminationsPerPatient, double(filling.elapsed()) / 1000.0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));

    // What an examiner types: the first letters of a surname or a given name (with or without
    // diacritics), a birth number's beginning with or without the slash.
    QRandomGenerator random(7);
    QStringList typed;
    for (int i = 0; i < kQueries; ++i) {
        switch (i % 4) {
        case 0:
            typed << kSurnameStems[random.bounded(int(kSurnameStems.size()))].left(2 + random.bounded(4));
            break;
        case 1:
            typed << PatientRegister::fold(kSurnameStems[random.bounded(int(kSurnameStems.size()))])
                         .left(3 + random.bounded(3));
            break;
        case 2:
            typed << kGiven[random.bounded(int(kGiven.size()))].left(2 + random.bounded(3));
            break;
        default: {
            const int p = 1 + random.bounded(kPatients);
            const QString digits = QStringLiteral("%1").arg(p * 37 % 1000000, 6, 10, QLatin1Char('0'));
            typed << (random.bounded(2) ? digits + QStringLiteral("/") : digits.left(4 + random.bounded(3)));
        }
        }
    }

    std::vector<double> findMs;
    size_t found = 0;
    for (const QString &text : typed) {
        QElapsedTimer timer;
        timer.start();
        found += reg.find(text, 50).size();
        findMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    // The patient query exactly as find() makes it, on the indexed table and on the unindexed copy.
    QSqlDatabase db = QSqlDatabase::addDatabase(pg ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                                QStringLiteral("compare"));
    if (pg) {
        db.setHostName(location.host);
        db.setDatabaseName(location.databaseName);
        db.setUserName(location.user);
    } else {
        db.setDatabaseName(location.sqlitePath);
    }
    db.open();
    std::vector<double> indexedMs, unindexedMs;
    for (const QString &text : typed) {
        for (const QString &table : {QStringLiteral("patients"), QStringLiteral("patients_unindexed")}) {
            const RegisterSearch search = RegisterSearch::build(text, 50, table);
            QSqlQuery query(db);
            query.setForwardOnly(true);
            query.prepare(search.sql);
            for (const QVariant &value : search.values)
                query.addBindValue(value);
            QElapsedTimer timer;
            timer.start();
            if (!query.exec()) {
                std::fprintf(stderr, "%s\n", qPrintable(query.lastError().text()));
                return 1;
            }
            while (query.next()) {
            }
            (table == QLatin1String("patients") ? indexedMs : unindexedMs)
                .push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    db.close();

    const Stats f = stats(findMs), i = stats(indexedMs), u = stats(unindexedMs);
    std::printf("%s: find() over %d searches (%zu patients listed): p50 %.2f ms, p95 %.2f ms, max %.2f ms — %s\n",
                engine, kQueries, found, f.p50, f.p95, f.max, f.p95 < 50.0 ? "under 50 ms" : "OVER 50 ms");
    std::printf("%s: patient query, indexed: p50 %.3f ms, p95 %.3f ms; unindexed: p50 %.3f ms, p95 %.3f ms; "
                "unindexed / indexed at p95: %.1f x, at p50: %.1f x\n",
                engine, i.p50, i.p95, u.p50, u.p95, u.p95 / i.p95, u.p50 / i.p50);
    return f.p95 < 50.0 ? 0 : 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.value(0) == QLatin1String("sqlite") && arguments.size() == 2) {
        RegisterLocation location;
        location.sqlitePath = arguments[1] + QStringLiteral("/registr-bench.sqlite");
        QFile::remove(location.sqlitePath);
        return bench(location, "SQLite");
    }
    if (arguments.value(0) == QLatin1String("postgres")) {
        auto server = std::make_unique<PostgresServer>();
        if (!server->started()) {
            std::fprintf(stderr, "%s\n", qPrintable(server->log()));
            return 1;
        }
        const std::optional<RegisterLocation> location = RegisterLocation::parse(server->createDatabase(), nullptr);
        if (!location)
            return 1;
        return bench(*location, "PostgreSQL");
    }
    std::fprintf(stderr, "usage: register_search_bench sqlite FOLDER | postgres\n");
    return 1;
}
