#pragma once

#include "export/ExportedPatient.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The thresholds in long form for spreadsheets and statistics: a header row, then one row per
// patient file, tested ear and frequency (file, name, birth number, ear, frequency in Hz,
// threshold in dB HL, method), the automatic test's thresholds first, then the points of the
// manual examination, each marked in the last column. The Fowler pairs are no thresholds and,
// like the other supra-threshold results, are carried only by the FHIR export. Comma-separated with CRLF line ends and quoting as RFC 4180 has them,
// UTF-8 with a byte-order mark, without which spreadsheet programs in Czech locales read the
// file in the Windows code page and garble every accented letter.
class CsvTable
{
public:
    static QByteArray build(const std::vector<ExportedPatient> &patients);

    // The last column: how the threshold was found.
    static QString automaticMethod() { return QStringLiteral("automatické vyšetření"); }
    static QString manualMethod() { return QStringLiteral("manuální vyšetření"); }

    // A field as it stands in a row: quoted, with its quotes doubled, when it holds a comma, a
    // quote or a line break.
    static QString field(const QString &text);
};
