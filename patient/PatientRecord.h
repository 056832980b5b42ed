#pragma once

#include <QString>
#include <QStringList>
#include <array>

// What a patient file holds: the patient fields and result labels of the main window, and the
// thresholds of the automatic test as LevelIndex values (entries 0..9 left ear, 10..19 right).
struct PatientRecord
{
    QStringList diagnosisLines; // RichEdit1, plain text, one entry per line
    QString name;               // Edit1, "Příjmení, Jméno"
    QString birthNumber;        // Edit2, "Rodné číslo"
    QString sisiResult;         // VysledekSisi caption
    QString fowlerResult;       // VysledekFow caption
    QString luResult;           // VysledekLu caption
    std::array<int, 20> thresholds{};
    // False for a file of the older form that holds only the left ear (entries 0..9); its
    // entries 10..19 are then zero, as in a new record.
    bool hasRightEar = true;

    bool operator==(const PatientRecord &) const = default;
};
