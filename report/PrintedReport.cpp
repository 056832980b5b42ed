#include "report/PrintedReport.h"

#include "audiogram/AudiogramChartModel.h"
#include "audiogram/AudiogramPainter.h"
#include "audiogram/ThresholdShiftTable.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>

namespace {

constexpr double kTextPoints = 11.0;
constexpr double kTabStopMm = 12.5;
// The columns of the comparison table: the right ear's shift and the left ear's.
constexpr double kShiftColumnsMm[] = {45.0, 85.0};

double layoutPixels(double mm)
{
    // In 96-dpi pixels, as the layout counts them whatever device it lays out for.
    return mm / 25.4 * 96.0;
}

double pixelsPerMm(const QPrinter &printer)
{
    return printer.resolution() / 25.4;
}

// Where a page's content goes, in the painter's coordinates (whose origin is the corner of the
// printer's printable area): the printable area, kept clear of the minimum margins.
QRectF contentArea(const QPrinter &printer)
{
    const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
    const QRectF printable = printer.pageRect(QPrinter::DevicePixel);
    const QRectF wanted = paper.marginsRemoved(PrintedReport::kMinimumMarginsMm * pixelsPerMm(printer));
    const QRectF area = wanted.intersected(printable);
    // Paper too small for the margins: the printable area is all there is.
    return (area.isEmpty() ? printable : area).translated(-printable.topLeft());
}

QString failureMessage(const QPrinter &printer)
{
    if (!printer.outputFileName().isEmpty())
        return QStringLiteral("Zprávu se nepodařilo vytisknout: soubor „%1“ nelze zapsat.")
            .arg(QDir::toNativeSeparators(printer.outputFileName()));
    if (printer.printerName().isEmpty())
        return QStringLiteral("Zprávu se nepodařilo vytisknout: není vybrána žádná tiskárna.");
    return QStringLiteral("Zprávu se nepodařilo vytisknout na tiskárně „%1“.").arg(printer.printerName());
}

// The PDF writer does not report a write that failed (a full disk): a file that did not come out
// whole lacks the end-of-file marker that is the last thing written.
bool pdfFileComplete(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 16)
        return false;
    file.seek(file.size() - 16);
    return file.read(16).contains("%%EOF");
}

// One print job: a job that fails after it began is abandoned, so a half-drawn page does not
// come out of the printer.
template <typename Draw> bool runJob(QPrinter &printer, Draw draw)
{
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    if (!draw(painter)) {
        printer.abort();
        painter.end();
        return false;
    }
    return painter.end() && printer.printerState() != QPrinter::Error;
}

// The printer is the examiner's, chosen in the print dialog: it comes back from the report with
// the orientation and job name it had, however the report ended.
class PrinterSettingsGuard
{
public:
    explicit PrinterSettingsGuard(QPrinter &printer)
        : m_printer(printer), m_orientation(printer.pageLayout().orientation()), m_docName(printer.docName())
    {
    }
    ~PrinterSettingsGuard()
    {
        m_printer.setPageOrientation(m_orientation);
        m_printer.setDocName(m_docName);
    }
    PrinterSettingsGuard(const PrinterSettingsGuard &) = delete;
    PrinterSettingsGuard &operator=(const PrinterSettingsGuard &) = delete;

    QPageLayout::Orientation orientation() const { return m_orientation; }

private:
    QPrinter &m_printer;
    QPageLayout::Orientation m_orientation;
    QString m_docName;
};

} // namespace

PrintedReport::PrintedReport(ReportTexts texts, const AudiogramChartModel &chart)
    : m_texts(std::move(texts)), m_chart(chart)
{
}

QStringList PrintedReport::headerLines() const
{
    return {QStringLiteral("Jméno: ") + m_texts.name,
            QStringLiteral("Rodné číslo: ") + m_texts.birthNumber,
            QString(),
            QStringLiteral("Výsledky:"),
            QStringLiteral("SISI Test: ") + m_texts.sisiResult,
            QStringLiteral("Lu zkouška: : ") + m_texts.luResult,
            QString(),
            QStringLiteral("Diagnóza:"),
            QStringLiteral("bb")};
}

std::unique_ptr<QTextDocument> PrintedReport::buildDocument() const
{
    auto document = std::make_unique<QTextDocument>();
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(kTextPoints);
    document->setDefaultFont(font);
    // The diagnosis field does not wrap on screen; on paper a long line or a long unbroken word
    // wraps at the margin instead of being cut off.
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(layoutPixels(kTabStopMm));
    document->setDefaultTextOption(option);

    QString text = headerLines().join(QLatin1Char('\n'));
    if (!m_texts.diagnosis.isEmpty())
        text += QLatin1Char('\n') + m_texts.diagnosis;
    document->setPlainText(text);
    if (printsComparison())
        appendComparison(*document);
    return document;
}

bool PrintedReport::printsComparison() const
{
    return m_comparedRecord && m_chart.earlierExamination();
}

void PrintedReport::appendComparison(QTextDocument &document) const
{
    const ThresholdShiftTable table = ThresholdShiftTable::build(*m_chart.earlierExamination(), *m_comparedRecord);
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    QTextBlockFormat columns;
    QList<QTextOption::Tab> tabs;
    for (const double mm : kShiftColumnsMm)
        tabs.append(QTextOption::Tab(layoutPixels(mm), QTextOption::LeftTab));
    columns.setTabPositions(tabs);
    const QTextBlockFormat plain;
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    const QTextCharFormat normal;

    const auto line = [&](const QString &text, const QTextBlockFormat &format, const QTextCharFormat &chars) {
        cursor.insertBlock(format, chars);
        cursor.insertText(text, chars);
    };
    line(QString(), plain, normal);
    line(table.heading, plain, bold);
    const QChar tab(QLatin1Char('\t'));
    line(ThresholdShiftTable::frequencyHeader() + tab + ThresholdShiftTable::rightHeader() + tab
             + ThresholdShiftTable::leftHeader(),
         columns, normal);
    for (const ThresholdShiftTable::Row &row : table.rows)
        line(row.frequency + tab + row.right + tab + row.left, columns, normal);
    line(ThresholdShiftTable::signNote(), plain, normal);
    line(table.verdict, plain, table.significant ? bold : normal);
}

bool PrintedReport::printText(QPainter &painter, QPrinter &printer) const
{
    const std::unique_ptr<QTextDocument> document = buildDocument();
    // Laid out at the printer's resolution, so that a point of the font is a point on paper.
    document->documentLayout()->setPaintDevice(&printer);
    document->setDocumentMargin(0);
    const QRectF area = contentArea(printer);
    // With a page size the layout breaks pages between lines, never through one.
    document->setPageSize(area.size());
    // The layout runs lazily; asking for the page count finishes it for the whole text.
    document->pageCount();

    // Line by line, each on the page the layout put it on: drawing whole blocks through a clip
    // would also put a line moved to the next page into the PDF, invisible, at the foot of the
    // page before, where a search or a copy of the text would find it twice.
    painter.setPen(Qt::black);
    int page = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const double top = layout->position().y() + line.y();
            // Half a device pixel absorbs the rounding of a line placed exactly at a page top.
            const int linePage = static_cast<int>(std::floor((top + 0.5) / area.height()));
            for (; page < linePage; ++page)
                if (!printer.newPage())
                    return false;
            line.draw(&painter, area.topLeft() + layout->position() - QPointF(0.0, page * area.height()));
        }
    }
    return true;
}

void PrintedReport::paintChart(QPainter &painter, const QPrinter &printer) const
{
    // Stretched to the page, not in proportion: the chart fills the paper in either orientation.
    AudiogramPainter(m_chart).paint(painter, contentArea(printer));
}

bool PrintedReport::print(QPrinter &printer, QString *error) const
{
    const PrinterSettingsGuard guard(printer);
    const QPageLayout::Orientation usual = guard.orientation();
    const auto chartPage = [&](QPainter &painter, QPageLayout::Orientation orientation) {
        printer.setPageOrientation(orientation);
        if (!printer.newPage())
            return false;
        paintChart(painter, printer);
        return true;
    };
    const auto chartOnly = [&](QPainter &painter) {
        paintChart(painter, printer);
        return true;
    };

    bool printed = false;
    printer.setDocName(QString());
    if (!printer.outputFileName().isEmpty()) {
        // A file printer would replace its file with every job and keep only the last chart:
        // the whole report goes into one file, each chart page in its own orientation.
        bool began = false;
        printed = runJob(printer, [&](QPainter &painter) {
            began = true;
            return printText(painter, printer) && chartPage(painter, QPageLayout::Landscape)
                   && chartPage(painter, usual);
        });
        if (printer.outputFormat() == QPrinter::PdfFormat && began)
            printed = printed && pdfFileComplete(printer.outputFileName());
        // A broken file under the report's name could later be taken for the report.
        if (!printed && began)
            QFile::remove(printer.outputFileName());
    } else {
        printed = runJob(printer, [&](QPainter &painter) { return printText(painter, printer); });
        printer.setDocName(chartJobName());
        if (printed) {
            printer.setPageOrientation(QPageLayout::Landscape);
            printed = runJob(printer, chartOnly);
            printer.setPageOrientation(usual);
        }
        if (printed)
            printed = runJob(printer, chartOnly);
    }
    if (!printed && error)
        *error = failureMessage(printer);
    return printed;
}
