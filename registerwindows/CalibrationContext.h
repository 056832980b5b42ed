#pragma once

#include <QDateTime>
#include <QString>

// Which calibration the levels of an examination were measured with: the digest of the two
// table files as they lie in the station's folder, and the calibration's date from its record
// when that record describes these very tables (a date of tables written since would mislead).
struct CalibrationContext
{
    QDateTime date;  // invalid when unknown
    QString digest;  // hex; empty when a table file is missing

    static CalibrationContext read(const QString &tableDirectory);
};
