#pragma once

#include "patient/PatientRecord.h"

#include <QMarginsF>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class AudiogramChartModel;
class QPainter;
class QPrinter;
class QTextDocument;

// What the report prints of the record, as the main window shows it: the patient fields, the
// SISI and LU result captions and the diagnosis as plain text.
struct ReportTexts
{
    QString name;
    QString birthNumber;
    QString sisiResult;
    QString luResult;
    QString diagnosis;
};

// The printed report: the text pages (nine header lines, then the diagnosis, and when asked for
// the comparison with an earlier examination), the audiogram on a
// landscape page, and the audiogram again in the printer's own orientation. The report works on
// copies: the diagnosis editor and the record are never touched, so printing twice prints one
// header block each time and nothing of the report ends up in the patient file.
class PrintedReport
{
public:
    // The chart pages' job name.
    static QString chartJobName() { return QStringLiteral("ChartAudiogram"); }

    // At least this much paper stays blank around everything printed, whatever the printer's own
    // margins: the left edge leaves room for the punch holes of the patient's folder.
    static constexpr QMarginsF kMinimumMarginsMm{20.0, 15.0, 15.0, 15.0};

    PrintedReport(ReportTexts texts, const AudiogramChartModel &chart);

    // On request of the examiner the text pages end with the comparison of current, the record
    // as the main window holds it, with the chart's earlier examination: the shift per frequency
    // and the line on a significant threshold shift. Off by default (nullopt), and nothing of it
    // is printed while the chart shows no earlier examination.
    void printComparisonWith(std::optional<PatientRecord> current) { m_comparedRecord = std::move(current); }
    bool printsComparison() const;

    // The nine lines above the diagnosis.
    QStringList headerLines() const;

    // The report's text as a document of its own: the header lines, then a copy of the diagnosis.
    std::unique_ptr<QTextDocument> buildDocument() const;

    // Prints the whole report on printer. A printer that writes a file gets one file holding
    // every page; a real printer gets three jobs (text, landscape chart, chart). The printer's
    // orientation and job name are as before afterwards, also after a failure. Returns false
    // with a Czech message for the examiner in *error when the printer fails.
    bool print(QPrinter &printer, QString *error = nullptr) const;

private:
    bool printText(QPainter &painter, QPrinter &printer) const;
    void appendComparison(QTextDocument &document) const;
    void paintChart(QPainter &painter, const QPrinter &printer) const;

    ReportTexts m_texts;
    const AudiogramChartModel &m_chart;
    std::optional<PatientRecord> m_comparedRecord;
};
