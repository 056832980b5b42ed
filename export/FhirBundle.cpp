#include "export/FhirBundle.h"

#include "tones/ToneCatalogue.h"
#include "export/OrderedJson.h"

#include <QRegularExpression>
#include <QUuid>

#include <array>
#include <optional>

namespace {

// LOINC codes of the pure-tone air-conduction panel by frequency, left ear then right ear;
// nothing at 125 Hz, which the panel does not measure.
constexpr std::array<std::array<const char *, 2>, kFrequencyCount> kLoinc{{
    {nullptr, nullptr},
    {"91375-6", "91374-9"},
    {"89024-4", "89025-1"},
    {"89016-0", "89017-8"},
    {"91373-1", "91372-3"},
    {"89018-6", "89019-4"},
    {"89020-2", "89021-0"},
    {"89022-8", "89023-6"},
    {"89026-9", "89027-7"},
    {"89028-5", "89029-3"},
}};

// SNOMED CT body structures: left ear structure, right ear structure.
constexpr const char *kLeftEarSnomed = "89644007";
constexpr const char *kRightEarSnomed = "25577004";

const QString kDateNote = QStringLiteral(
    "Soubor pacienta datum vyšetření neuchovává: uvedené datum je čas poslední změny souboru.");

QString newFullUrl()
{
    return QStringLiteral("urn:uuid:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString earWord(Ear ear)
{
    return ear == Ear::Left ? QStringLiteral("levé ucho") : QStringLiteral("pravé ucho");
}

OrderedJson coding(const char *system, const QString &code)
{
    return OrderedJson::object().add("system", system).add("code", code);
}

OrderedJson codeableConcept(OrderedJson codingValue, const QString &text)
{
    return OrderedJson::object().add("coding", OrderedJson::array().append(std::move(codingValue))).add("text", text);
}

OrderedJson reference(const QString &fullUrl)
{
    return OrderedJson::object().add("reference", fullUrl);
}

// The parts of an observation, written in the element order of Observation.
struct ObservationParts
{
    OrderedJson code;
    QString valueKey; // "valueQuantity", "valueString" or empty
    std::optional<OrderedJson> value;
    std::optional<OrderedJson> bodySite;
    std::optional<OrderedJson> hasMember;
    std::optional<OrderedJson> method = std::nullopt;
    std::optional<OrderedJson> component = std::nullopt;
};

OrderedJson observation(ObservationParts parts, const QString &patientUrl, const ExportedPatient &patient)
{
    const QDateTime &modified = patient.modified;
    OrderedJson out = OrderedJson::object();
    out.add("resourceType", "Observation");
    out.add("status", "final");
    out.add("code", std::move(parts.code));
    out.add("subject", reference(patientUrl));
    if (modified.isValid())
        out.add("effectiveDateTime", modified.toOffsetFromUtc(modified.offsetFromUtc()).toString(Qt::ISODate));
    if (parts.value)
        out.add(parts.valueKey, std::move(*parts.value));
    out.add("note", OrderedJson::array().append(
                        OrderedJson::object().add("text", patient.dateNote.isEmpty() ? kDateNote : patient.dateNote)));
    if (parts.bodySite)
        out.add("bodySite", std::move(*parts.bodySite));
    if (parts.method)
        out.add("method", std::move(*parts.method));
    if (parts.hasMember)
        out.add("hasMember", std::move(*parts.hasMember));
    if (parts.component)
        out.add("component", std::move(*parts.component));
    return out;
}

OrderedJson entry(const QString &fullUrl, OrderedJson resource)
{
    return OrderedJson::object().add("fullUrl", fullUrl).add("resource", std::move(resource));
}

OrderedJson patientResource(const PatientRecord &record)
{
    OrderedJson patient = OrderedJson::object();
    patient.add("resourceType", "Patient");
    const QString birthNumber = FhirBundle::birthNumberValue(record.birthNumber);
    if (!birthNumber.isEmpty())
        patient.add("identifier", OrderedJson::array().append(OrderedJson::object()
                                                                  .add("use", "official")
                                                                  .add("system", FhirBundle::kBirthNumberSystem)
                                                                  .add("value", birthNumber)));
    const QString name = record.name.trimmed();
    if (!name.isEmpty()) {
        OrderedJson humanName = OrderedJson::object();
        humanName.add("text", name);
        // The field is "Příjmení, Jméno": split only a name that has exactly that form.
        const QStringList parts = name.split(QLatin1Char(','));
        if (parts.size() == 2 && !parts[0].trimmed().isEmpty() && !parts[1].trimmed().isEmpty()) {
            humanName.add("family", parts[0].trimmed());
            OrderedJson given = OrderedJson::array();
            for (const QString &word : parts[1].split(QLatin1Char(' '), Qt::SkipEmptyParts))
                given.append(word);
            humanName.add("given", std::move(given));
        }
        patient.add("name", OrderedJson::array().append(std::move(humanName)));
    }
    return patient;
}

QString resultCode(ExportedPatient::Test test)
{
    switch (test) {
    case ExportedPatient::Test::Sisi:
        return QStringLiteral("sisi");
    case ExportedPatient::Test::Fowler:
        return QStringLiteral("fowler");
    case ExportedPatient::Test::Lu:
        return QStringLiteral("lu");
    }
    return {};
}

QString resultTitle(ExportedPatient::Test test)
{
    switch (test) {
    case ExportedPatient::Test::Sisi:
        return QStringLiteral("Výsledek testu SISI");
    case ExportedPatient::Test::Fowler:
        return QStringLiteral("Výsledek Fowlerovy zkoušky");
    case ExportedPatient::Test::Lu:
        return QStringLiteral("Výsledek LU zkoušky");
    }
    return {};
}

OrderedJson decibelQuantity(LevelIndex level)
{
    // dB HL is not a unit of UCUM's own: UCUM codes the decibel, the unit text says which.
    return OrderedJson::object()
        .add("value", levelToDecibels(level))
        .add("unit", "dB HL")
        .add("system", FhirBundle::kUcumSystem)
        .add("code", "dB");
}

ObservationParts thresholdParts(const ExportedPatient::Threshold &threshold, bool manual)
{
    const int hz = ToneCatalogue::frequencyHz(threshold.frequency);
    const FhirBundle::Coding code = FhirBundle::thresholdCoding(threshold.ear, threshold.frequency);
    ObservationParts parts{
        codeableConcept(coding(code.system, code.code), QStringLiteral("Práh slyšení, vzdušné vedení, %1, %2 Hz%3")
                                                            .arg(earWord(threshold.ear))
                                                            .arg(hz)
                                                            .arg(manual ? QStringLiteral(", manuální vyšetření") : QString())),
        QStringLiteral("valueQuantity"), decibelQuantity(threshold.level),
        codeableConcept(coding(FhirBundle::kSnomedSystem, threshold.ear == Ear::Left ? kLeftEarSnomed : kRightEarSnomed),
                        earWord(threshold.ear)),
        std::nullopt};
    if (manual)
        parts.method = codeableConcept(coding(FhirBundle::kOwnSystem, QLatin1String(FhirBundle::kManualMethodCode)),
                                       QStringLiteral("Manuální vyšetření: práh slyšení určil vyšetřující ručně"));
    return parts;
}

OrderedJson pairComponent(Ear ear, int level)
{
    const QString side = ear == Ear::Left ? QStringLiteral("left") : QStringLiteral("right");
    return OrderedJson::object()
        .add("code", codeableConcept(coding(FhirBundle::kOwnSystem, QStringLiteral("%1-%2").arg(QLatin1String(FhirBundle::kBalancePairCode), side)),
                                     QStringLiteral("Intenzita, %1").arg(earWord(ear))))
        .add("valueQuantity", decibelQuantity(level));
}

void addPatient(OrderedJson &entries, const ExportedPatient &patient)
{
    const QString patientUrl = newFullUrl();
    entries.append(entry(patientUrl, patientResource(patient.record)));

    OrderedJson members = OrderedJson::array();
    std::vector<OrderedJson> thresholdEntries;
    for (const ExportedPatient::Threshold &threshold : patient.thresholds()) {
        const QString url = newFullUrl();
        members.append(reference(url));
        thresholdEntries.push_back(entry(url, observation(thresholdParts(threshold, false), patientUrl, patient)));
    }
    if (!members.isEmpty()) {
        ObservationParts panel{codeableConcept(coding(FhirBundle::kLoincSystem, FhirBundle::kPanelCode),
                                       QStringLiteral("Tónová audiometrie, prahy vzdušného vedení")),
                               QString(), std::nullopt, std::nullopt, std::move(members)};
        entries.append(entry(newFullUrl(), observation(std::move(panel), patientUrl, patient)));
        for (OrderedJson &thresholdEntry : thresholdEntries)
            entries.append(std::move(thresholdEntry));
    }

    // The manual points stand outside the panel: its members are the automatic test's, one per ear
    // and frequency.
    for (const ExportedPatient::Threshold &threshold : patient.manualThresholds())
        entries.append(entry(newFullUrl(), observation(thresholdParts(threshold, true), patientUrl, patient)));

    // The file keeps no frequency for a pair: the two levels are what it has.
    for (std::size_t k = 0; k < patient.record.balancePairs.size(); ++k) {
        const BalancePair &pair = patient.record.balancePairs[k];
        ObservationParts parts{
            codeableConcept(coding(FhirBundle::kOwnSystem, QLatin1String(FhirBundle::kBalancePairCode)),
                            QStringLiteral("Fowlerova zkouška, %1. dvojice vyrovnané hlasitosti").arg(k + 1)),
            QString(), std::nullopt, std::nullopt, std::nullopt};
        parts.component = OrderedJson::array()
                              .append(pairComponent(Ear::Right, pair.RightLevel))
                              .append(pairComponent(Ear::Left, pair.LeftLevel));
        entries.append(entry(newFullUrl(), observation(std::move(parts), patientUrl, patient)));
    }

    for (const ExportedPatient::Result &result : patient.results()) {
        ObservationParts parts{
            codeableConcept(coding(FhirBundle::kOwnSystem, resultCode(result.test)), resultTitle(result.test)),
            QStringLiteral("valueString"), OrderedJson(result.text), std::nullopt, std::nullopt};
        entries.append(entry(newFullUrl(), observation(std::move(parts), patientUrl, patient)));
    }
}

} // namespace

FhirBundle::Coding FhirBundle::thresholdCoding(Ear ear, FrequencyIndex frequency)
{
    const char *loinc = kLoinc[std::size_t(frequency)][ear == Ear::Left ? 0 : 1];
    if (loinc)
        return {kLoincSystem, QString::fromLatin1(loinc)};
    return {kOwnSystem, QStringLiteral("air-conduction-threshold-%1-%2")
                            .arg(ToneCatalogue::frequencyHz(frequency))
                            .arg(ear == Ear::Left ? QStringLiteral("left") : QStringLiteral("right"))};
}

QString FhirBundle::birthNumberValue(const QString &birthNumber)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{6})\\s*/?\\s*([0-9]{3,4})$"));
    const QString text = birthNumber.trimmed();
    const QRegularExpressionMatch match = form.match(text);
    return match.hasMatch() ? match.captured(1) + match.captured(2) : text;
}

QByteArray FhirBundle::build(const std::vector<ExportedPatient> &patients, const QDateTime &now)
{
    OrderedJson entries = OrderedJson::array();
    for (const ExportedPatient &patient : patients)
        addPatient(entries, patient);
    OrderedJson bundle = OrderedJson::object();
    bundle.add("resourceType", "Bundle");
    bundle.add("type", "collection");
    bundle.add("timestamp", now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate));
    if (!entries.isEmpty())
        bundle.add("entry", std::move(entries));
    return bundle.toJson();
}
