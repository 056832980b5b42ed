#include "export/ExportCommand.h"

#include "base/CzechCount.h"
#include "base/FileReplacement.h"
#include "export/CsvTable.h"
#include "export/ExportedPatient.h"
#include "export/FhirBundle.h"
#include "export/PatientSources.h"

#include <QDir>
#include <QFileInfo>

#include <optional>
#include <vector>

namespace {

enum class Format { Fhir, Csv };

struct Request
{
    Format format = Format::Fhir;
    QString output;
    QStringList inputs;
    bool help = false;
};

// Parses the command line; on a mistake returns nothing with a Czech sentence in *error.
std::optional<Request> parse(const QStringList &arguments, QString *error)
{
    Request request;
    bool outputGiven = false;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            request.inputs.append(argument);
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            request.help = true;
        } else if (argument == QLatin1String("--fhir") || argument == QLatin1String("--csv")) {
            if (outputGiven) {
                *error = QStringLiteral("Zadejte jen jeden výstup: --fhir, nebo --csv.");
                return std::nullopt;
            }
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
                *error = QStringLiteral("Za volbou „%1“ chybí název výstupního souboru.").arg(argument);
                return std::nullopt;
            }
            request.format = argument == QLatin1String("--fhir") ? Format::Fhir : Format::Csv;
            request.output = arguments[++i];
            outputGiven = true;
        } else {
            *error = QStringLiteral("Neznámá volba „%1“.").arg(argument);
            return std::nullopt;
        }
    }
    if (request.help)
        return request;
    if (!outputGiven) {
        *error = QStringLiteral("Chybí výstup: --fhir VÝSTUP.json, nebo --csv VÝSTUP.csv.");
        return std::nullopt;
    }
    if (request.inputs.isEmpty()) {
        *error = QStringLiteral("Chybí soubory pacienta nebo složky, které se mají exportovat.");
        return std::nullopt;
    }
    return request;
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString files(qint64 count)
{
    return czechCount(count, QStringLiteral("soubor"), QStringLiteral("soubory"), QStringLiteral("souborů"));
}

QString patientFiles(qint64 count)
{
    return czechCount(count, QStringLiteral("soubor pacienta"), QStringLiteral("soubory pacienta"),
                      QStringLiteral("souborů pacienta"));
}

QString manualPoints(qint64 count)
{
    return czechCount(count, QStringLiteral("bod"), QStringLiteral("body"), QStringLiteral("bodů"));
}

// What the file does not carry into the export, so that no one takes a missing ear for a
// forgotten one. The manual points stand for themselves and are exported whatever the ear's
// automatic thresholds are: the note must not call such an ear unexamined.
void noteEars(const ExportedPatient &patient, QTextStream &err)
{
    const QString name = native(patient.file);
    const auto manualCount = [&patient](Ear ear) {
        qint64 count = 0;
        for (const ExportedPatient::Threshold &point : patient.manualThresholds())
            count += point.ear == ear ? 1 : 0;
        return count;
    };
    if (!patient.holdsEar(Ear::Right)) {
        const qint64 rightPoints = manualCount(Ear::Right);
        if (rightPoints == 0)
            err << QStringLiteral("Soubor „%1“ je ve starší podobě a pravé ucho neobsahuje; exportuje se jen levé.")
                       .arg(name)
                << Qt::endl;
        else
            err << QStringLiteral("Soubor „%1“ je ve starší podobě a prahy pravého ucha z automatického vyšetření "
                                  "neobsahuje; z pravého ucha se exportují jen body manuálního vyšetření (%2).")
                       .arg(name, manualPoints(rightPoints))
                << Qt::endl;
    }
    for (const Ear ear : {Ear::Left, Ear::Right}) {
        if (!patient.holdsEar(ear) || patient.earTested(ear))
            continue;
        const QString side = ear == Ear::Left ? QStringLiteral("levé") : QStringLiteral("pravé");
        const qint64 points = manualCount(ear);
        if (points == 0)
            err << QStringLiteral("Soubor „%1“: %2 ucho má všech deset prahů slyšení 0 dB HL, bere se jako nevyšetřené "
                                  "a neexportuje se.")
                       .arg(name, side)
                << Qt::endl;
        else
            err << QStringLiteral("Soubor „%1“: %2 ucho má všech deset prahů slyšení z automatického vyšetření "
                                  "0 dB HL; ty se berou jako nevyšetřené a neexportují se. Exportují se body "
                                  "manuálního vyšetření tohoto ucha (%3).")
                       .arg(name, side, manualPoints(points))
                << Qt::endl;
    }
}

} // namespace

QString ExportCommand::helpText()
{
    return QStringLiteral(
        "Použití:\n"
        "  tonvera-export --fhir VÝSTUP.json SOUBOR…\n"
        "  tonvera-export --csv VÝSTUP.csv SOUBOR…\n"
        "\n"
        "Exportuje výsledky ze souborů pacienta programu Tonvera.\n"
        "\n"
        "  --fhir VÝSTUP  zapíše jeden Bundle HL7 FHIR R4 (typ collection): za každý soubor\n"
        "                 pacienta Patient, prahy slyšení vzdušným vedením jako Observation\n"
        "                 s kódy LOINC (panel 89015-2) a výsledky SISI, Fowlerova a LU testu\n"
        "                 jako text\n"
        "  --csv VÝSTUP   zapíše tabulku CSV (UTF-8 s BOM, oddělovač čárka), řádek za každý\n"
        "                 soubor, ucho a frekvenci: soubor, jméno, rodné číslo, ucho,\n"
        "                 frekvence v Hz, práh v dB HL\n"
        "  --help         vypíše tuto nápovědu\n"
        "\n"
        "SOUBOR je soubor pacienta, nebo složka: v ní a v jejích podsložkách se čtou všechny\n"
        "soubory pacienta, jiné soubory se přeskočí.\n"
        "\n"
        "Soubor pacienta neobsahuje datum vyšetření: ve FHIR je místo něj uveden čas poslední\n"
        "změny souboru. Ucho, jehož všech deset prahů z automatického vyšetření je 0 dB, se\n"
        "bere jako nevyšetřené a tyto prahy se neexportují; body manuálního vyšetření se\n"
        "exportují vždy. Soubory ve starší podobě obsahují jen levé ucho. Soubor, který nelze\n"
        "přečíst, se ohlásí a vynechá, ostatní se exportují. Výstupní soubor se zapíše celý,\n"
        "nebo vůbec.\n"
        "\n"
        "Návratový kód: 0 vše exportováno, 1 některé soubory vynechány, 2 nic nezapsáno\n"
        "(chybný příkaz, žádný čitelný soubor pacienta nebo chyba zápisu).\n");
}

int ExportCommand::run(const QStringList &arguments, QTextStream &out, QTextStream &err, const QDateTime &now)
{
    QString usageError;
    const std::optional<Request> request = parse(arguments, &usageError);
    if (!request) {
        err << usageError << Qt::endl << QStringLiteral("Nápověda: tonvera-export --help") << Qt::endl;
        return kNothingWritten;
    }
    if (request->help) {
        out << helpText();
        return kAllExported;
    }

    const PatientSources::Found sources = PatientSources::find(request->inputs);
    for (const QString &note : sources.notes)
        err << note << Qt::endl;
    // A slip of the arguments must not overwrite a patient file with the export.
    const QFileInfo output(request->output);
    for (const QString &file : sources.files) {
        if (output.exists() && QFileInfo(file) == output) {
            err << QStringLiteral("Výstupní soubor „%1“ je zároveň jedním ze souborů pacienta; nic nebylo zapsáno.")
                       .arg(native(request->output))
                << Qt::endl;
            return kNothingWritten;
        }
    }
    // Nor one that was not named among them ("--csv novak.txt svoboda.txt": the output's name
    // forgotten).
    if (output.isFile() && PatientSources::isPatientFile(request->output)) {
        err << QStringLiteral("Výstupní soubor „%1“ je soubor pacienta; export ho nepřepíše. Nic nebylo zapsáno.")
                   .arg(native(request->output))
            << Qt::endl;
        return kNothingWritten;
    }

    std::vector<ExportedPatient> patients;
    int skipped = 0;
    for (const QString &file : sources.files) {
        QString error;
        std::optional<ExportedPatient> patient = ExportedPatient::read(file, &error);
        if (!patient) {
            err << error << QStringLiteral(" Soubor byl vynechán.") << Qt::endl;
            ++skipped;
            continue;
        }
        noteEars(*patient, err);
        patients.push_back(std::move(*patient));
    }
    if (patients.empty()) {
        err << QStringLiteral("Žádný soubor pacienta se nepodařilo přečíst; nic nebylo zapsáno.") << Qt::endl;
        return kNothingWritten;
    }

    const bool existed = output.exists();
    const QByteArray bytes =
        request->format == Format::Fhir ? FhirBundle::build(patients, now) : CsvTable::build(patients);
    const FileReplacement::Result written = FileReplacement::write(request->output, bytes);
    if (!written.ok()) {
        err << QStringLiteral("Soubor „%1“ se nepodařilo zapsat: %2. %3")
                   .arg(native(request->output), written.failure.czech(),
                        existed && !output.isDir() ? QStringLiteral("Jeho dřívější obsah zůstal beze změny.")
                                                   : QStringLiteral("Soubor nebyl vytvořen."))
            << Qt::endl;
        return kNothingWritten;
    }

    if (request->format == Format::Fhir)
        err << QStringLiteral("Soubory pacienta datum vyšetření neuchovávají: jako datum (effectiveDateTime) je "
                              "uveden čas poslední změny každého souboru.")
            << Qt::endl;
    err << QStringLiteral("Do souboru „%1“ exportováno: %2.")
               .arg(native(request->output), patientFiles(qint64(patients.size())))
        << Qt::endl;
    if (skipped > 0) {
        err << QStringLiteral("Vynecháno: %1.").arg(files(skipped)) << Qt::endl;
        return kSomeSkipped;
    }
    return kAllExported;
}
