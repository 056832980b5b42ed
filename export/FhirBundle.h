#pragma once

#include "export/ExportedPatient.h"

#include <QByteArray>
#include <QDateTime>

#include <vector>

// The patients as one FHIR R4 Bundle of type "collection": per patient file a Patient, an
// Observation per tested ear and frequency (the pure-tone air-conduction threshold coded with
// LOINC, the value in dB HL, the ear as the body site), the LOINC panel that groups them, an
// Observation per point of the manual examination (coded as the threshold, with the method
// "manual", outside the panel), an Observation per Fowler balance pair (its right-ear and
// left-ear levels as components), and the SISI, Fowler and LU results as text Observations. Entries refer to each other by their
// "urn:uuid:" full URLs.
class FhirBundle
{
public:
    static constexpr const char *kLoincSystem = "http://loinc.org";
    static constexpr const char *kUcumSystem = "http://unitsofmeasure.org";
    static constexpr const char *kSnomedSystem = "http://snomed.info/sct";
    // The Czech birth number, as the national health registers name its system.
    static constexpr const char *kBirthNumberSystem = "https://ncez.mzcr.cz/fhir/sid/rcis";
    // Codes of this program for what LOINC has no code for: the 125 Hz thresholds (the LOINC
    // panel starts at 250 Hz) and the SISI, Fowler and LU results. A UUID names the system, so it
    // needs no domain and clashes with no one's.
    static constexpr const char *kOwnSystem = "urn:uuid:0653ae78-37e6-46d7-b9af-302b42810733";
    static constexpr const char *kPanelCode = "89015-2";
    // A threshold that the examiner put on the audiogram by hand carries the method "manual" of
    // the own system (an observation without a method is the automatic test's); a Fowler pair is
    // an observation "fowler-balance-pair" with the two levels as components.
    static constexpr const char *kManualMethodCode = "manual";
    static constexpr const char *kBalancePairCode = "fowler-balance-pair";

    // `now` stamps the Bundle; each patient's observations carry the file's modification time.
    static QByteArray build(const std::vector<ExportedPatient> &patients, const QDateTime &now);

    // The code of a threshold: LOINC from 250 Hz up, this program's own code at 125 Hz.
    struct Coding
    {
        const char *system;
        QString code;
    };
    static Coding thresholdCoding(Ear ear, FrequencyIndex frequency);

    // The birth number as the national system writes it (digits only, without the slash), when
    // the text has its form; otherwise the text as it is.
    static QString birthNumberValue(const QString &birthNumber);
};
