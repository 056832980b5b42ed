#include "register/RegisterCommand.h"

#include "base/CzechCount.h"
#include "base/FileReplacement.h"
#include "export/ExportedPatient.h"
#include "export/FhirBundle.h"
#include "export/PatientSources.h"
#include "register/PatientRegister.h"

#include <QDir>
#include <QFileInfo>

#include <optional>
#include <vector>

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString examinations(qint64 count)
{
    return czechCount(count, QStringLiteral("vyšetření"), QStringLiteral("vyšetření"), QStringLiteral("vyšetření"));
}

QString patientFiles(qint64 count)
{
    return czechCount(count, QStringLiteral("soubor pacienta"), QStringLiteral("soubory pacienta"),
                      QStringLiteral("souborů pacienta"));
}

QString patients(qint64 count)
{
    return czechCount(count, QStringLiteral("pacient"), QStringLiteral("pacienti"), QStringLiteral("pacientů"));
}

QString localTime(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("d. M. yyyy H:mm"));
}

std::optional<QDate> parseDay(const QString &text)
{
    QDate day = QDate::fromString(text, QStringLiteral("d.M.yyyy"));
    if (!day.isValid())
        day = QDate::fromString(text, Qt::ISODate);
    if (!day.isValid())
        return std::nullopt;
    return day;
}

struct Request
{
    QString command;
    QStringList operands;
    QString database;
    bool databaseGiven = false;
    QString fhirOutput;
    QDate first, last;
    bool help = false;
};

std::optional<Request> parse(const QStringList &arguments, QString *error)
{
    Request request;
    bool optionsEnded = false;
    const auto valueOf = [&](qsizetype &i, const QString &option) -> std::optional<QString> {
        if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
            *error = QStringLiteral("Za volbou „%1“ chybí hodnota.").arg(option);
            return std::nullopt;
        }
        return arguments[++i];
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            if (request.command.isEmpty())
                request.command = argument;
            else
                request.operands.append(argument);
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            request.help = true;
        } else if (argument == QLatin1String("--database")) {
            const std::optional<QString> value = valueOf(i, argument);
            if (!value)
                return std::nullopt;
            request.database = *value;
            request.databaseGiven = true;
        } else if (argument == QLatin1String("--fhir")) {
            const std::optional<QString> value = valueOf(i, argument);
            if (!value)
                return std::nullopt;
            request.fhirOutput = *value;
        } else if (argument == QLatin1String("--od") || argument == QLatin1String("--do")) {
            const std::optional<QString> value = valueOf(i, argument);
            if (!value)
                return std::nullopt;
            const std::optional<QDate> day = parseDay(*value);
            if (!day) {
                *error = QStringLiteral("Datum „%1“ u volby „%2“ není platné; zadejte ho jako 17.12.2026, nebo "
                                        "2026-12-17.")
                             .arg(*value, argument);
                return std::nullopt;
            }
            (argument == QLatin1String("--od") ? request.first : request.last) = *day;
        } else {
            *error = QStringLiteral("Neznámá volba „%1“.").arg(argument);
            return std::nullopt;
        }
    }
    if (request.help)
        return request;
    const QStringList commands = {QStringLiteral("import"), QStringLiteral("find"), QStringLiteral("export"),
                                  QStringLiteral("check")};
    if (request.command.isEmpty()) {
        *error = QStringLiteral("Chybí příkaz: import, find, export, nebo check.");
        return std::nullopt;
    }
    if (!commands.contains(request.command)) {
        *error = QStringLiteral("Neznámý příkaz „%1“; příkazy jsou import, find, export a check.").arg(request.command);
        return std::nullopt;
    }
    if (request.command == QLatin1String("import") && request.operands.isEmpty()) {
        *error = QStringLiteral("Chybí složky nebo soubory pacienta, které se mají zapsat do registru.");
        return std::nullopt;
    }
    if (request.command == QLatin1String("find") && request.operands.isEmpty()) {
        *error = QStringLiteral("Chybí text, který se má hledat (příjmení, jméno, rodné číslo, nebo datum).");
        return std::nullopt;
    }
    if (request.command == QLatin1String("export")) {
        if (request.fhirOutput.isEmpty()) {
            *error = QStringLiteral("Chybí výstup: export --fhir VÝSTUP.json.");
            return std::nullopt;
        }
        if (request.first.isValid() && request.last.isValid() && request.first > request.last) {
            *error = QStringLiteral("Začátek období (--od) je až po jeho konci (--do).");
            return std::nullopt;
        }
    } else if (!request.fhirOutput.isEmpty() || request.first.isValid() || request.last.isValid()) {
        *error = QStringLiteral("Volby --fhir, --od a --do patří jen k příkazu export.");
        return std::nullopt;
    }
    if ((request.command == QLatin1String("check") || request.command == QLatin1String("export")) &&
        !request.operands.isEmpty()) {
        *error = QStringLiteral("Příkaz %1 nebere žádné další údaje („%2“).")
                     .arg(request.command, request.operands.join(QLatin1Char(' ')));
        return std::nullopt;
    }
    return request;
}

int importFiles(PatientRegister &reg, const QStringList &inputs, QTextStream &err)
{
    const PatientSources::Found sources = PatientSources::find(inputs);
    for (const QString &note : sources.notes)
        err << note << Qt::endl;
    int added = 0, present = 0, queued = 0, skipped = 0;
    ExaminationContext base = ExaminationContext::current();
    for (const QString &file : sources.files) {
        QString error;
        const std::optional<ExportedPatient> patient = ExportedPatient::read(file, &error);
        if (!patient) {
            err << error << QStringLiteral(" Soubor byl vynechán.") << Qt::endl;
            ++skipped;
            continue;
        }
        // A patient file holds no date of examination: its last change is the nearest there is.
        ExaminationContext context = base;
        context.takenAt = patient->modified.toUTC();
        context.sourceFile = QFileInfo(file).absoluteFilePath();
        const PatientRegister::RecordResult result =
            reg.record(patient->record, context, PatientRegister::Duplicates::AgainstAny);
        switch (result.outcome) {
        case PatientRegister::Outcome::Added:
            ++added;
            break;
        case PatientRegister::Outcome::Unchanged:
            ++present;
            break;
        case PatientRegister::Outcome::Queued:
            if (queued == 0)
                err << result.czechError << Qt::endl;
            ++queued;
            break;
        }
    }
    const int read = added + present + queued;
    err << QStringLiteral("Zapsáno do registru: %1; už v registru bylo: %2.")
               .arg(patientFiles(added), patientFiles(present))
        << Qt::endl;
    if (queued > 0)
        err << QStringLiteral("Ve frontě stanice čeká: %1; do registru se zapíší, až bude registr opět dostupný.")
                   .arg(patientFiles(queued))
            << Qt::endl;
    if (skipped > 0)
        err << QStringLiteral("Vynecháno: %1.").arg(patientFiles(skipped)) << Qt::endl;
    if (read == 0) {
        if (skipped == 0)
            err << QStringLiteral("Žádný soubor pacienta nebyl nalezen.") << Qt::endl;
        return RegisterCommand::kNothingDone;
    }
    return skipped > 0 ? RegisterCommand::kSomeSkipped : RegisterCommand::kDone;
}

int findPatients(PatientRegister &reg, const QString &text, QTextStream &out, QTextStream &err)
{
    const std::vector<PatientSummary> found = reg.find(text, 200);
    if (found.empty()) {
        err << QStringLiteral("Pro „%1“ nebyl nalezen žádný pacient.").arg(text) << Qt::endl;
        return RegisterCommand::kDone;
    }
    for (const PatientSummary &patient : found) {
        out << patient.name;
        if (!patient.birthNumber.isEmpty())
            out << QStringLiteral(", r. č. ") << patient.birthNumber;
        out << QStringLiteral(" (%1)").arg(examinations(qint64(patient.examinations.size()))) << Qt::endl;
        for (const ExaminationSummary &examination : patient.examinations) {
            out << QStringLiteral("  %1  stanice %2").arg(localTime(examination.takenAt), examination.station);
            if (!examination.examiner.isEmpty())
                out << QStringLiteral(", účet %1").arg(examination.examiner);
            out << Qt::endl;
        }
    }
    err << QStringLiteral("Nalezeno: %1.").arg(patients(qint64(found.size()))) << Qt::endl;
    return RegisterCommand::kDone;
}

int exportFhir(PatientRegister &reg, const Request &request, QTextStream &err, const QDateTime &now)
{
    const QDate first = request.first.isValid() ? request.first : QDate(1900, 1, 1);
    const QDate last = request.last.isValid() ? request.last : QDate(9998, 12, 31);
    const QFileInfo output(request.fhirOutput);
    if (output.isFile() && PatientSources::isPatientFile(request.fhirOutput)) {
        err << QStringLiteral("Výstupní soubor „%1“ je soubor pacienta; export ho nepřepíše. Nic nebylo zapsáno.")
                   .arg(native(request.fhirOutput))
            << Qt::endl;
        return RegisterCommand::kNothingDone;
    }
    std::vector<ExportedPatient> exported;
    for (StoredExamination &stored : reg.examinationsBetween(first, last)) {
        ExportedPatient patient;
        patient.file = stored.context.sourceFile.isEmpty() ? QStringLiteral("registr:%1").arg(stored.summary.id)
                                                           : stored.context.sourceFile;
        // The examination's own time, where a file could give only its last change.
        patient.modified = stored.context.takenAt;
        patient.dateNote = QStringLiteral("Datum je čas uložení vyšetření do registru; u souboru převzatého příkazem "
                                          "import čas poslední změny souboru.");
        patient.record = std::move(stored.record);
        exported.push_back(std::move(patient));
    }
    if (exported.empty()) {
        err << QStringLiteral("V zadaném období není v registru žádné vyšetření; nic nebylo zapsáno.") << Qt::endl;
        return RegisterCommand::kNothingDone;
    }
    const QByteArray bundle = FhirBundle::build(exported, now);
    const bool existed = output.exists();
    const FileReplacement::Result written = FileReplacement::write(request.fhirOutput, bundle);
    if (!written.ok()) {
        err << QStringLiteral("Soubor „%1“ se nepodařilo zapsat: %2. %3")
                   .arg(native(request.fhirOutput), written.failure.czech(),
                        existed && !output.isDir() ? QStringLiteral("Jeho dřívější obsah zůstal beze změny.")
                                                   : QStringLiteral("Soubor nebyl vytvořen."))
            << Qt::endl;
        return RegisterCommand::kNothingDone;
    }
    err << QStringLiteral("Do souboru „%1“ exportováno: %2.")
               .arg(native(request.fhirOutput), examinations(qint64(exported.size())))
        << Qt::endl;
    return RegisterCommand::kDone;
}

} // namespace

QString RegisterCommand::helpText()
{
    return QStringLiteral(
        "Použití:\n"
        "  tonvera-register [--database REGISTR] import SLOŽKA…\n"
        "  tonvera-register [--database REGISTR] find TEXT\n"
        "  tonvera-register [--database REGISTR] export --fhir VÝSTUP.json [--od DATUM] [--do DATUM]\n"
        "  tonvera-register [--database REGISTR] check\n"
        "\n"
        "Spravuje registr pacientů a vyšetření programu Tonvera.\n"
        "\n"
        "  import SLOŽKA…  zapíše do registru soubory pacienta ze složek (i z podsložek) nebo\n"
        "                  jednotlivé soubory; soubor, který už v registru je, se znovu\n"
        "                  nezapíše, takže opakovaný import nic nepřidá. Jako datum vyšetření\n"
        "                  se bere čas poslední změny souboru.\n"
        "  find TEXT       vypíše pacienty podle příjmení nebo jména (na diakritice a velikosti\n"
        "                  písmen nezáleží), podle rodného čísla (s lomítkem i bez) nebo podle\n"
        "                  data vyšetření (17.12.2026) a jejich vyšetření\n"
        "  export --fhir VÝSTUP  zapíše vyšetření z registru jako jeden Bundle HL7 FHIR R4;\n"
        "                  --od a --do omezí období (datum jako 17.12.2026 nebo 2026-12-17)\n"
        "  check           ověří, že je registr dostupný, a vypíše verzi jeho schématu a počet\n"
        "                  vyšetření ve frontě stanice\n"
        "  --database REGISTR  registr pro toto volání: cesta k souboru SQLite, nebo připojení\n"
        "                  k PostgreSQL, jak ho přijímá libpq (například\n"
        "                  postgresql:///tonvera?host=/run/postgresql). Bez této volby platí\n"
        "                  nastavení stanice (/etc/tonvera/register.conf, které přepisuje\n"
        "                  ~/.config/tonvera/register.conf); bez nastavení soubor registr.sqlite\n"
        "                  v pracovní složce stanice. Heslo do připojení nepatří: libpq ho najde\n"
        "                  v souboru ~/.pgpass.\n"
        "  --help          vypíše tuto nápovědu\n"
        "\n"
        "Návratový kód: 0 hotovo, 1 některé soubory vynechány (import), 2 nic neprovedeno\n"
        "(chybný příkaz, nedostupný registr, žádný čitelný soubor pacienta nebo chyba zápisu).\n");
}

int RegisterCommand::run(const QStringList &arguments, QTextStream &out, QTextStream &err, const QDateTime &now,
                         const QString &queuePath)
{
    QString usageError;
    const std::optional<Request> request = parse(arguments, &usageError);
    if (!request) {
        err << usageError << Qt::endl << QStringLiteral("Nápověda: tonvera-register --help") << Qt::endl;
        return kNothingDone;
    }
    if (request->help) {
        out << helpText();
        return kDone;
    }

    RegisterLocation location;
    if (request->databaseGiven) {
        QString error;
        const std::optional<RegisterLocation> parsed = RegisterLocation::parse(request->database, &error);
        if (!parsed) {
            err << error << Qt::endl;
            return kNothingDone;
        }
        location = *parsed;
    } else {
        QStringList notes;
        location = RegisterSettings::load(&notes).location(&notes);
        for (const QString &note : notes)
            err << note << Qt::endl;
    }

    PatientRegisterOptions options;
    options.queuePath = queuePath;
    PatientRegister reg(options);
    QString error;
    const bool opened = reg.open(location, &error);
    if (request->command == QLatin1String("check")) {
        const RegisterCheck check = reg.check();
        out << QStringLiteral("Registr: %1").arg(location.describe()) << Qt::endl;
        out << QStringLiteral("Dostupný: %1").arg(check.reachable ? QStringLiteral("ano") : QStringLiteral("ne"));
        if (!check.reachable)
            out << QStringLiteral(" (%1)").arg(check.czechError);
        out << Qt::endl;
        if (check.reachable)
            out << QStringLiteral("Verze schématu: %1").arg(check.schemaVersion) << Qt::endl;
        out << QStringLiteral("Ve frontě stanice: %1").arg(examinations(check.queueLength)) << Qt::endl;
        return check.reachable ? kDone : kNothingDone;
    }
    if (!opened) {
        err << error << Qt::endl;
        return kNothingDone;
    }
    if (request->command == QLatin1String("import"))
        return importFiles(reg, request->operands, err);
    if (request->command == QLatin1String("find"))
        return findPatients(reg, request->operands.join(QLatin1Char(' ')), out, err);
    return exportFhir(reg, *request, err, now);
}
