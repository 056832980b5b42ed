/*
 * Parses the FHIR JSON that FhirBundle::build makes and checks it resource by resource. It covers
 * threshold observations coded by ear and frequency with levels in dB HL, one panel per patient
 * whose members resolve to that patient's thresholds, and the Patient resource with name and birth
 * number. It also covers text observations for supra-threshold results and separate observations
 * for manual points and Fowler pairs. One fixed patient gives every threshold a distinct level, so
 * a value alone tells its ear and frequency. Helpers select resources by type and read the first
 * coding of a codeable field.
 */
#include "export/FhirBundle.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

using namespace Qt::StringLiterals;

namespace {

// The pure-tone air-conduction LOINC codes by frequency: left ear, right ear.
struct LoincRow
{
    int hz;
    const char *left;
    const char *right;
};
// Nine rows from 250 Hz up; there is no row for 125 Hz, which gets the program's own code instead.
constexpr LoincRow kLoincTable[] = {
    {250, "91375-6", "91374-9"},  {500, "89024-4", "89025-1"},  {1000, "89016-0", "89017-8"},
    {1500, "91373-1", "91372-3"}, {2000, "89018-6", "89019-4"}, {3000, "89020-2", "89021-0"},
    {4000, "89022-8", "89023-6"}, {6000, "89026-9", "89027-7"}, {8000, "89028-5", "89029-3"},
};
// Frequencies in threshold order, index f within an ear; kLoincTable[f - 1] belongs to kHz[f].
constexpr int kHz[] = {125, 250, 500, 1000, 1500, 2000, 3000, 4000, 6000, 8000};
// The bodySite codes expected for the left and the right ear.
const QString kLeftEar = u"89644007"_s;
const QString kRightEar = u"25577004"_s;

// A one-hour offset, so both times must come out with +01:00 rather than be shifted to UTC.
const QDateTime kModified(QDate(2023, 11, 7), QTime(9, 41, 5), QTimeZone(3600));
const QDateTime kNow(QDate(2024, 2, 1), QTime(12, 0, 0), QTimeZone(3600));

// Every threshold of both ears different: left f + 1, right f + 11 (LevelIndex), so a value
// names its ear and frequency.
ExportedPatient patient()
{
    ExportedPatient p;
    p.file = u"/data/novak.txt"_s;
    p.modified = kModified;
    p.record.name = u"Novák, Jiří"_s;
    p.record.birthNumber = u"700101/1234"_s;
    for (int f = 0; f < 10; ++f) {
        p.record.thresholds[std::size_t(f)] = f + 1;
        p.record.thresholds[std::size_t(10 + f)] = f + 11;
    }
    // Three supra-threshold results; Fowler's "X" is the value that stands for none.
    p.record.sisiResult = u"80% na 4000 Hz"_s;
    p.record.fowlerResult = u"X"_s;
    p.record.luResult = u"Prave ucho +10db na 4000 Hz"_s;
    return p;
}

// A parse error fails the test but still returns an object, empty in that case, so later checks
// report what is missing.
QJsonObject parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return document.object();
}

// Looks only at entry.resource.resourceType, keeping entry order.
std::vector<QJsonObject> resourcesOf(const QJsonObject &bundle, const QString &type)
{
    std::vector<QJsonObject> out;
    for (const QJsonValue &entry : bundle[u"entry"_s].toArray())
        if (entry[u"resource"_s][u"resourceType"_s].toString() == type)
            out.push_back(entry[u"resource"_s].toObject());
    return out;
}

// Reads coding[0] only; a missing coding gives empty strings, since QJsonValue lookups on absent
// keys yield undefined values.
QString firstCode(const QJsonValue &codeable, QString *system = nullptr)
{
    const QJsonValue coding = codeable[u"coding"_s][0];
    if (system)
        *system = coding[u"system"_s].toString();
    return coding[u"code"_s].toString();
}

// Threshold observations are those with a body site.
std::vector<QJsonObject> thresholdsOf(const QJsonObject &bundle)
{
    // Manual points also carry a body site, so this collects them too; the patients it is used on
    // have none.
    std::vector<QJsonObject> out;
    for (const QJsonObject &observation : resourcesOf(bundle, u"Observation"_s))
        if (observation.contains(u"bodySite"_s))
            out.push_back(observation);
    return out;
}

} // namespace

TEST(FhirBundleTest, EveryThresholdCarriesTheCodeOfItsEarAndFrequencyAndItsLevelInDecibels)
{
    const QJsonObject bundle = parse(FhirBundle::build({patient()}, kNow));
    const std::vector<QJsonObject> thresholds = thresholdsOf(bundle);
    // Ten frequencies times two ears, all levels nonzero.
    ASSERT_EQ(thresholds.size(), 20u);

    std::set<std::pair<QString, int>> seen;
    for (const QJsonObject &observation : thresholds) {
        const QString ear = firstCode(observation[u"bodySite"_s]);
        ASSERT_TRUE(ear == kLeftEar || ear == kRightEar) << ear.toStdString();
        const bool left = ear == kLeftEar;
        const QJsonObject quantity = observation[u"valueQuantity"_s].toObject();
        EXPECT_EQ(quantity[u"system"_s].toString(), u"http://unitsofmeasure.org"_s);
        EXPECT_EQ(quantity[u"code"_s].toString(), u"dB"_s);
        EXPECT_EQ(quantity[u"unit"_s].toString(), u"dB HL"_s);
        // The value is the level in dB HL, 5 dB a step; it tells which frequency this is.
        const int decibels = quantity[u"value"_s].toInt(-1);
        ASSERT_EQ(decibels % 5, 0);
        // Worked case: the right ear at 1000 Hz is index 13 with level 3 + 11 = 14, so 70 dB, and
        // 70 / 5 - 11 = 3, which is kHz[3] = 1000.
        const int f = decibels / 5 - (left ? 1 : 11);
        ASSERT_TRUE(f >= 0 && f < 10) << "a " << (left ? "left" : "right") << "-ear value of " << decibels << " dB";
        seen.insert({ear, f});

        QString system;
        const QString code = firstCode(observation[u"code"_s], &system);
        const std::string where = std::string(left ? "left ear " : "right ear ") + std::to_string(kHz[f]) + " Hz";
        if (f == 0) {
            // No LOINC code at 125 Hz: the program's own code, and a text that says what it is.
            EXPECT_EQ(system, QLatin1String(FhirBundle::kOwnSystem)) << where;
            EXPECT_TRUE(observation[u"code"_s][u"text"_s].toString().contains(u"125 Hz"_s)) << where;
        } else {
            EXPECT_EQ(system, u"http://loinc.org"_s) << where;
            // The table starts at 250 Hz, one frequency later than kHz, hence f - 1; the next line
            // checks that the two stay aligned.
            EXPECT_EQ(code, QLatin1String(left ? kLoincTable[f - 1].left : kLoincTable[f - 1].right)) << where;
            EXPECT_EQ(kLoincTable[f - 1].hz, kHz[f]);
        }
        EXPECT_EQ(observation[u"status"_s].toString(), u"final"_s) << where;
        EXPECT_EQ(observation[u"effectiveDateTime"_s].toString(), u"2023-11-07T09:41:05+01:00"_s) << where;
    }
    // Twenty distinct ear-frequency pairs show that no threshold is repeated and none is missing.
    EXPECT_EQ(seen.size(), 20u) << "each ear and frequency once";
}

TEST(FhirBundleTest, ThePanelGroupsTheThresholdsAndEveryReferenceResolves)
{
    // Two identical patients, each of which must get its own Patient, panel and thresholds under
    // distinct URLs.
    const QByteArray json = FhirBundle::build({patient(), patient()}, kNow);
    const QJsonObject bundle = parse(json);
    EXPECT_EQ(bundle[u"resourceType"_s].toString(), u"Bundle"_s);
    EXPECT_EQ(bundle[u"type"_s].toString(), u"collection"_s);
    EXPECT_EQ(bundle[u"timestamp"_s].toString(), u"2024-02-01T12:00:00+01:00"_s);

    std::map<QString, QJsonObject> byUrl;
    for (const QJsonValue &entry : bundle[u"entry"_s].toArray()) {
        const QString url = entry[u"fullUrl"_s].toString();
        EXPECT_TRUE(url.startsWith(u"urn:uuid:"_s)) << url.toStdString();
        // emplace fails on a duplicate key, which is how a repeated full URL is caught.
        EXPECT_TRUE(byUrl.emplace(url, entry[u"resource"_s].toObject()).second) << "a full URL twice";
    }
    std::set<QString> members;
    int panels = 0;
    for (const auto &[url, resource] : byUrl) {
        if (resource.contains(u"subject"_s)) {
            // operator[] creates an empty object for an unknown reference, whose empty
            // resourceType then fails the comparison.
            EXPECT_EQ(byUrl[resource[u"subject"_s][u"reference"_s].toString()][u"resourceType"_s].toString(),
                      u"Patient"_s);
        }
        // 89015-2 is the panel code; every other resource is passed over once its subject has been
        // checked.
        if (firstCode(resource[u"code"_s]) != u"89015-2"_s)
            continue;
        ++panels;
        const QString patientUrl = resource[u"subject"_s][u"reference"_s].toString();
        for (const QJsonValue &member : resource[u"hasMember"_s].toArray()) {
            const QString memberUrl = member[u"reference"_s].toString();
            ASSERT_TRUE(byUrl.count(memberUrl)) << memberUrl.toStdString();
            EXPECT_TRUE(byUrl[memberUrl].contains(u"bodySite"_s));
            // A panel holds its own patient's thresholds only.
            EXPECT_EQ(byUrl[memberUrl][u"subject"_s][u"reference"_s].toString(), patientUrl);
            members.insert(memberUrl);
        }
    }
    // One panel per patient and 40 distinct members: each panel holds its patient's 20 thresholds,
    // and none is shared.
    EXPECT_EQ(panels, 2);
    EXPECT_EQ(members.size(), 40u);

    // resourceType stands first in every resource, as one-pass readers expect it.
    static const QRegularExpression resourceStart(uR"re("resource": \{\s*"(\w+)")re"_s);
    // Works on the raw text, since a QJsonObject keeps its keys sorted and cannot show the order
    // they were written in.
    for (auto it = resourceStart.globalMatch(QString::fromUtf8(json)); it.hasNext();)
        EXPECT_EQ(it.next().captured(1), u"resourceType"_s);
}

// One ear layout: whether each ear's automatic thresholds are all zero, whether the file has the
// older form without a right ear, and which ear codes must then appear.
struct EarCase
{
    const char *name;
    bool leftZero;
    bool rightZero;
    bool olderForm;
    std::set<QString> earsExported;
};

void PrintTo(const EarCase &c, std::ostream *os)
{
    *os << c.name;
}

class FhirBundleEarTest : public testing::TestWithParam<EarCase>
{
};

TEST_P(FhirBundleEarTest, OnlyEarsTheFileHoldsAndThatWereTestedAreExported)
{
    ExportedPatient p = patient();
    // Zeroing all ten left thresholds marks that ear untested; otherwise a single zero is planted.
    if (GetParam().leftZero)
        std::fill(p.record.thresholds.begin(), p.record.thresholds.begin() + 10, 0);
    else
        p.record.thresholds[3] = 0; // a measured 0 dB HL is a threshold like any other
    if (GetParam().rightZero)
        std::fill(p.record.thresholds.begin() + 10, p.record.thresholds.end(), 0);
    // The right-ear entries keep values here: whether the file holds the ear decides, not they.
    p.record.hasRightEar = !GetParam().olderForm;

    const QJsonObject bundle = parse(FhirBundle::build({p}, kNow));
    std::map<QString, int> perEar;
    for (const QJsonObject &observation : thresholdsOf(bundle))
        ++perEar[firstCode(observation[u"bodySite"_s])];
    std::set<QString> ears;
    for (const auto &[ear, count] : perEar) {
        // An exported ear always has all ten frequencies, including the planted 0 dB HL on the
        // left.
        EXPECT_EQ(count, 10) << ear.toStdString();
        ears.insert(ear);
    }
    EXPECT_EQ(ears, GetParam().earsExported);

    int panels = 0;
    for (const QJsonObject &observation : resourcesOf(bundle, u"Observation"_s))
        if (firstCode(observation[u"code"_s]) == u"89015-2"_s)
            ++panels;
    EXPECT_EQ(panels, ears.empty() ? 0 : 1) << "a panel only around thresholds";
    // The Patient is written even when no ear is exported.
    EXPECT_EQ(resourcesOf(bundle, u"Patient"_s).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Ears, FhirBundleEarTest,
    testing::Values(EarCase{"BothTested", false, false, false, {kLeftEar, kRightEar}},
                    EarCase{"LeftAllZero", true, false, false, {kRightEar}},
                    EarCase{"RightAllZero", false, true, false, {kLeftEar}},
                    EarCase{"BothAllZero", true, true, false, {}},
                    EarCase{"OlderFormWithoutRightEar", false, false, true, {kLeftEar}}),
    [](const testing::TestParamInfo<EarCase> &info) { return std::string(info.param.name); });

TEST(FhirBundleTest, PatientCarriesTheNameAndTheBirthNumberWithItsSystem)
{
    const QByteArray json = FhirBundle::build({patient()}, kNow);
    // Czech letters stand in the file as UTF-8, not as escapes.
    EXPECT_TRUE(json.contains(u"\"Novák, Jiří\""_s.toUtf8()));

    const QJsonObject resource = resourcesOf(parse(json), u"Patient"_s).at(0);
    const QJsonObject name = resource[u"name"_s][0].toObject();
    EXPECT_EQ(name[u"text"_s].toString(), u"Novák, Jiří"_s);
    // The name is split at the comma: the part before is the family name, the part after is a
    // one-element given list.
    EXPECT_EQ(name[u"family"_s].toString(), u"Novák"_s);
    EXPECT_EQ(name[u"given"_s].toArray(), QJsonArray({u"Jiří"_s}));
    const QJsonObject identifier = resource[u"identifier"_s][0].toObject();
    EXPECT_EQ(identifier[u"system"_s].toString(), u"https://ncez.mzcr.cz/fhir/sid/rcis"_s);
    // The value is the birth number without its slash.
    EXPECT_EQ(identifier[u"value"_s].toString(), u"7001011234"_s);

    // A name not of the form "Příjmení, Jméno" is given as text only; an empty field as nothing.
    ExportedPatient other = patient();
    other.record.name = u"Marie Nováková"_s;
    other.record.birthNumber = QString();
    const QJsonObject plain = resourcesOf(parse(FhirBundle::build({other}, kNow)), u"Patient"_s).at(0);
    // Only the text key, with no family or given name.
    EXPECT_EQ(plain[u"name"_s][0].toObject(), QJsonObject({{u"text"_s, u"Marie Nováková"_s}}));
    EXPECT_FALSE(plain.contains(u"identifier"_s));
}

TEST(FhirBundleTest, BirthNumberLosesOnlyTheSlashOfItsForm)
{
    // Only six digits, a slash and three or four digits lose the slash, with spaces around the
    // parts dropped; five digits before the slash, five after it, or words stay as typed.
    const std::pair<QString, QString> cases[] = {
        {u"700101/1234"_s, u"7001011234"_s}, {u"7001011234"_s, u"7001011234"_s},
        {u" 530101 / 123 "_s, u"530101123"_s}, {u"70010/1234"_s, u"70010/1234"_s},
        {u"neuvedeno"_s, u"neuvedeno"_s},     {u"700101/12345"_s, u"700101/12345"_s},
    };
    for (const auto &[typed, value] : cases)
        EXPECT_EQ(FhirBundle::birthNumberValue(typed), value) << typed.toStdString();
}

TEST(FhirBundleTest, SupraThresholdResultsAreTextObservationsWhereTheFileHasThem)
{
    // Reads only observations with a valueString, keyed by their own-system code.
    const QJsonObject bundle = parse(FhirBundle::build({patient()}, kNow));
    std::map<QString, QString> texts;
    for (const QJsonObject &observation : resourcesOf(bundle, u"Observation"_s)) {
        if (!observation.contains(u"valueString"_s))
            continue;
        QString system;
        const QString code = firstCode(observation[u"code"_s], &system);
        EXPECT_EQ(system, QLatin1String(FhirBundle::kOwnSystem));
        texts[code] = observation[u"valueString"_s].toString();
    }
    // "X" is the main window's word for no result: Fowler has none here.
    EXPECT_EQ(texts, (std::map<QString, QString>{{u"sisi"_s, u"80% na 4000 Hz"_s},
                                                 {u"lu"_s, u"Prave ucho +10db na 4000 Hz"_s}}));
}

// A manual point is an observation of its own, coded as the threshold of its ear and frequency,
// with the method "manual" and outside the panel; a Fowler pair carries its two levels.
TEST(FhirBundleTest, ManualPointsAndFowlerPairsAreObservationsOfTheirOwn)
{
    ExportedPatient p = patient();
    // Manual levels use the same 5 dB step as automatic ones, and a manual 0 dB HL at 125 Hz still
    // becomes an observation.
    p.record.manualThresholds[3] = 8;  // left ear, 1000 Hz, 40 dB HL
    p.record.manualThresholds[10] = 0; // right ear, 125 Hz, 0 dB HL
    // Each pair is right level then left level in steps: {5, 9} becomes 25 and 45 dB HL, and {22,
    // 20} becomes 110 and 100.
    p.record.balancePairs = {{5, 9}, {22, 20}};
    const QJsonObject bundle = parse(FhirBundle::build({p}, kNow));

    std::set<QString> members;
    for (const QJsonObject &observation : resourcesOf(bundle, u"Observation"_s))
        for (const QJsonValue &member : observation[u"hasMember"_s].toArray())
            members.insert(member[u"reference"_s].toString());
    // Resources are matched to their fullUrl through their serialized JSON text.
    std::map<QString, QString> urlOf; // resource text -> full URL
    for (const QJsonValue &entry : bundle[u"entry"_s].toArray())
        urlOf[QString::fromUtf8(QJsonDocument(entry[u"resource"_s].toObject()).toJson())] = entry[u"fullUrl"_s].toString();

    std::vector<std::tuple<QString, QString, double>> manual; // ear, code, dB
    int automatic = 0;
    std::vector<std::pair<double, double>> pairs;
    for (const QJsonObject &observation : resourcesOf(bundle, u"Observation"_s)) {
        // Serializing the same object again gives the same text, so the lookup finds its entry.
        const QString url = urlOf[QString::fromUtf8(QJsonDocument(observation).toJson())];
        if (observation.contains(u"bodySite"_s)) {
            // Without a method it is an automatic threshold and must be a panel member.
            if (!observation.contains(u"method"_s)) {
                ++automatic;
                EXPECT_TRUE(members.count(url)) << "an automatic threshold is a panel member";
                continue;
            }
            QString system;
            EXPECT_EQ(firstCode(observation[u"method"_s], &system), u"manual"_s);
            EXPECT_EQ(system, QLatin1String(FhirBundle::kOwnSystem));
            EXPECT_FALSE(members.count(url)) << "a manual point stands outside the panel";
            // Recorded as ear code, threshold code and value for the single comparison below.
            manual.emplace_back(firstCode(observation[u"bodySite"_s]), firstCode(observation[u"code"_s]),
                                observation[u"valueQuantity"_s][u"value"_s].toDouble());
            continue;
        }
        QString system;
        // Of the observations without a body site, only Fowler pairs are checked; supra-threshold
        // texts and panels are passed over.
        if (firstCode(observation[u"code"_s], &system) != QLatin1String(FhirBundle::kBalancePairCode))
            continue;
        EXPECT_EQ(system, QLatin1String(FhirBundle::kOwnSystem));
        const QJsonArray components = observation[u"component"_s].toArray();
        // The right component comes first, then the left, each in dB HL.
        ASSERT_EQ(components.size(), 2);
        EXPECT_EQ(firstCode(components[0][u"code"_s]), u"fowler-balance-pair-right"_s);
        EXPECT_EQ(firstCode(components[1][u"code"_s]), u"fowler-balance-pair-left"_s);
        for (const QJsonValue &component : components)
            EXPECT_EQ(component[u"valueQuantity"_s][u"unit"_s].toString(), u"dB HL"_s);
        pairs.emplace_back(components[0][u"valueQuantity"_s][u"value"_s].toDouble(),
                           components[1][u"valueQuantity"_s][u"value"_s].toDouble());
    }
    EXPECT_EQ(automatic, 20);
    // The left point at 1000 Hz takes that threshold's LOINC code, and the right point at 125 Hz
    // takes the program's own code, as automatic thresholds do.
    EXPECT_EQ(manual, (std::vector<std::tuple<QString, QString, double>>{
                          {kLeftEar, u"89016-0"_s, 40.0}, {kRightEar, u"air-conduction-threshold-125-right"_s, 0.0}}));
    EXPECT_EQ(pairs, (std::vector<std::pair<double, double>>{{25.0, 45.0}, {110.0, 100.0}}));
}
