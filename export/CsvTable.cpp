#include "export/CsvTable.h"

#include "tones/ToneCatalogue.h"

#include <QDir>

namespace {

void appendRow(QString &out, const QStringList &fields)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        out += CsvTable::field(fields[i]);
    }
    out += QLatin1String("\r\n");
}

} // namespace

QString CsvTable::field(const QString &text)
{
    const bool needsQuotes = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"'))
                             || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    if (!needsQuotes)
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray CsvTable::build(const std::vector<ExportedPatient> &patients)
{
    QString text;
    // "Metoda" came last, so that a reader of the first six columns reads them as before.
    appendRow(text, {QStringLiteral("Soubor"), QStringLiteral("Jméno"), QStringLiteral("Rodné číslo"),
                     QStringLiteral("Ucho"), QStringLiteral("Frekvence (Hz)"), QStringLiteral("Práh (dB HL)"),
                     QStringLiteral("Metoda")});
    for (const ExportedPatient &patient : patients) {
        const QString file = QDir::toNativeSeparators(patient.file);
        const std::pair<std::vector<ExportedPatient::Threshold>, QString> methods[] = {
            {patient.thresholds(), automaticMethod()}, {patient.manualThresholds(), manualMethod()}};
        for (const auto &[thresholds, method] : methods)
            for (const ExportedPatient::Threshold &threshold : thresholds)
                appendRow(text, {file, patient.record.name, patient.record.birthNumber,
                                 threshold.ear == Ear::Left ? QStringLiteral("levé") : QStringLiteral("pravé"),
                                 QString::number(ToneCatalogue::frequencyHz(threshold.frequency)),
                                 QString::number(levelToDecibels(threshold.level)), method});
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}
