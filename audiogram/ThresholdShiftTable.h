#pragma once

#include "audiogram/EarlierExamination.h"
#include "patient/PatientRecord.h"

#include <QString>

#include <vector>

// How the thresholds moved since an earlier examination, as the screen and the printed report
// show it: per frequency the shift of each ear in dB ("+" worse, current minus earlier), and the
// verdict on a significant threshold shift (the average of 2000, 3000 and 4000 Hz worse by 10 dB
// or more in either ear).
struct ThresholdShiftTable
{
    struct Row
    {
        QString frequency; // "1000"
        QString right;     // "+15", "0", "-5", or "–" where either examination lacks it
        QString left;
    };

    QString heading;                  // "Srovnání s vyšetřením 12. 3. 2025"
    std::vector<Row> rows;            // the ten test frequencies in order
    QString verdict;                  // the line on the significant threshold shift
    bool significant = false;         // either ear shifted significantly

    static QString frequencyHeader() { return QStringLiteral("Frekvence [Hz]"); }
    static QString rightHeader() { return QStringLiteral("Pravé ucho [dB]"); }
    static QString leftHeader() { return QStringLiteral("Levé ucho [dB]"); }
    static QString signNote() { return QStringLiteral("Posun: + zhoršení, - zlepšení."); }

    static ThresholdShiftTable build(const EarlierExamination &earlier, const PatientRecord &current);
};
