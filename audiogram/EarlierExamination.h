#pragma once

#include "patient/PatientRecord.h"

#include <QDate>
#include <QString>

// An earlier examination of the same patient, drawn over the current audiogram for comparison:
// the day it was made and the record it left.
struct EarlierExamination
{
    QDate date;
    PatientRecord record;

    // The day as Czech clinical documents write it: "12. 3. 2025".
    QString dateText() const
    {
        return QStringLiteral("%1. %2. %3").arg(date.day()).arg(date.month()).arg(date.year());
    }
    // Its entry in the chart's legend: "vyšetření 12. 3. 2025".
    QString legendText() const { return QStringLiteral("vyšetření ") + dateText(); }

    bool operator==(const EarlierExamination &) const = default;
};
