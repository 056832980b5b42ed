#include "report/PrintedReport.h"

#include "audiogram/AudiogramChartModel.h"
#include "audiogram/AudiogramCurves.h"
#include "audiogram/EarlierExamination.h"
#include "autotests/support/FileSizeLimit.h"
#include "autotests/support/PdfPages.h"

#include <QFile>
#include <QPrinter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;

struct Printout
{
    bool printed = false;
    QString error;
    std::vector<PdfPage> pages;
    QPageLayout::Orientation orientationAfter = QPageLayout::Portrait;
    QString docNameAfter;
};

class PrintedReportTest : public ::testing::Test
{
protected:
    Printout print(const ReportTexts &texts, QPageLayout::Orientation orientation,
                   const QString &file = u"report.pdf"_s, std::optional<PatientRecord> compared = std::nullopt)
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath(file));
        printer.setPageOrientation(orientation);
        printer.setDocName(u"vlastní název"_s);
        Printout out;
        PrintedReport report(texts, chart);
        report.printComparisonWith(std::move(compared));
        out.printed = report.print(printer, &out.error);
        out.orientationAfter = printer.pageLayout().orientation();
        out.docNameAfter = printer.docName();
        if (out.printed)
            out.pages = readPdfPages(printer.outputFileName());
        return out;
    }

    QTemporaryDir dir;
    AudiogramChartModel chart;
};

ReportTexts freshRecord()
{
    return {QString(), QString(), u"X"_s, u"X"_s, QString()};
}

// The chart page of an empty chart: title, axis titles and the ten audiogram labels.
void expectChartPage(const PdfPage &page, bool landscape)
{
    EXPECT_EQ(page.landscape(), landscape);
    const QStringList texts = page.texts();
    for (const QString &text : {u"Audiogram"_s, u"db"_s, u"F[hz]"_s, u"0"_s, u"50"_s, u"100"_s, u"125"_s, u"1500"_s, u"8000"_s})
        EXPECT_TRUE(texts.contains(text)) << text.toStdString() << " missing in " << texts.join(u'|').toStdString();
}

TEST_F(PrintedReportTest, FreshRecordPrintsTheNineHeaderLinesThenTheEmptyChartTwice)
{
    const PrintedReport report(freshRecord(), chart);
    EXPECT_EQ(report.headerLines(), (QStringList{u"Jméno: "_s, u"Rodné číslo: "_s, QString(), u"Výsledky:"_s,
                                                 u"SISI Test: X"_s, u"Lu zkouška: : X"_s, QString(),
                                                 u"Diagnóza:"_s, u"bb"_s}));

    const Printout out = print(freshRecord(), QPageLayout::Portrait);
    ASSERT_TRUE(out.printed) << out.error.toStdString();
    ASSERT_EQ(out.pages.size(), 3u);

    const PdfPage &text = out.pages[0];
    EXPECT_FALSE(text.landscape());
    ASSERT_EQ(text.texts(), (QStringList{u"Jméno:"_s, u"Rodné číslo:"_s, u"Výsledky:"_s, u"SISI Test: X"_s,
                                         u"Lu zkouška: : X"_s, u"Diagnóza:"_s, u"bb"_s}));
    // The two empty lines stay: a gap of two lines before "Výsledky:" and before "Diagnóza:".
    const double pitch = text.lines[1].box.top() - text.lines[0].box.top();
    EXPECT_NEAR(text.lines[2].box.top() - text.lines[1].box.top(), 2 * pitch, 0.1 * pitch);
    EXPECT_NEAR(text.lines[5].box.top() - text.lines[4].box.top(), 2 * pitch, 0.1 * pitch);
    EXPECT_NEAR(text.lines[6].box.top() - text.lines[5].box.top(), pitch, 0.1 * pitch);

    expectChartPage(out.pages[1], true);
    expectChartPage(out.pages[2], false);
}

TEST_F(PrintedReportTest, ChartPagesAreLandscapeThenThePrintersOrientationWhichStaysAsItWas)
{
    struct Case
    {
        QPageLayout::Orientation printer;
        bool textLandscape, secondChartLandscape;
    };
    const Case cases[] = {{QPageLayout::Portrait, false, false}, {QPageLayout::Landscape, true, true}};
    const ReportTexts texts{u"Dvořák, Jiří"_s, u"450315/123"_s, u"80 %"_s, u"1,5 dB"_s,
                            u"Nedoslýchavost vpravo.\n\tKód: H90.3"_s};
    AudiogramCurves(chart).drawAudiogram({});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.printer);
        const Printout out = print(texts, c.printer);
        ASSERT_TRUE(out.printed) << out.error.toStdString();
        ASSERT_EQ(out.pages.size(), 3u);
        EXPECT_EQ(out.pages[0].landscape(), c.textLandscape);
        EXPECT_EQ(out.pages[0].texts().value(0), u"Jméno: Dvořák, Jiří"_s);
        EXPECT_EQ(out.pages[0].texts().value(1), u"Rodné číslo: 450315/123"_s);
        EXPECT_EQ(out.pages[0].texts().value(3), u"SISI Test: 80 %"_s);
        EXPECT_EQ(out.pages[0].texts().value(4), u"Lu zkouška: : 1,5 dB"_s);
        EXPECT_EQ(out.pages[0].texts().value(7), u"Nedoslýchavost vpravo."_s);
        // A tab indents by a tab stop of 12.5 mm, not to the end of the line.
        ASSERT_EQ(out.pages[0].texts().value(8), u"Kód: H90.3"_s);
        EXPECT_NEAR(out.pages[0].lines[8].box.left() - out.pages[0].lines[7].box.left(), 12.5 * kPointsPerMm, 1.0);
        expectChartPage(out.pages[1], true);
        expectChartPage(out.pages[2], c.secondChartLandscape);
        EXPECT_EQ(out.orientationAfter, c.printer);
        EXPECT_EQ(out.docNameAfter, u"vlastní název"_s);
    }
}

TEST_F(PrintedReportTest, LongDiagnosisFlowsOverPagesInsideTheMargins)
{
    constexpr int kLines = 150;
    QStringList diagnosis;
    for (int i = 1; i <= kLines; ++i)
        diagnosis << u"Řádek %1: převodní porucha, šelest vlevo"_s.arg(i, 3, 10, QLatin1Char('0'));
    // An unbroken word wider than the page wraps instead of running off the paper.
    const QString longWord(400, u'ž');
    diagnosis << longWord;
    const ReportTexts texts{u"Nováková, Jiřina"_s, u"655123/4567"_s, u"X"_s, u"X"_s, diagnosis.join(u'\n')};

    const Printout out = print(texts, QPageLayout::Portrait);
    ASSERT_TRUE(out.printed) << out.error.toStdString();
    ASSERT_GE(out.pages.size(), 5u);
    const std::size_t textPages = out.pages.size() - 2;
    expectChartPage(out.pages[textPages], true);
    expectChartPage(out.pages[textPages + 1], false);

    QStringList numbered;
    QString wrapped;
    int headers = 0;
    for (std::size_t p = 0; p < textPages; ++p) {
        const PdfPage &page = out.pages[p];
        EXPECT_FALSE(page.landscape());
        EXPECT_GE(page.lines.size(), 10u) << "page " << p + 1 << " is not filled";
        const QRectF inside(20 * kPointsPerMm - 0.5, 15 * kPointsPerMm - 0.5,
                            page.size.width() - 35 * kPointsPerMm + 1.0, page.size.height() - 30 * kPointsPerMm + 1.0);
        for (const PdfLine &line : page.lines) {
            EXPECT_TRUE(inside.contains(line.box)) << "page " << p + 1 << ": " << line.text.toStdString() << " at " << line.box.top() << ".." << line.box.bottom() << " pt";
            if (line.text.startsWith(u"Řádek"_s))
                numbered << line.text;
            else if (line.text.startsWith(u'ž'))
                wrapped += line.text;
            headers += line.text.startsWith(u"Jméno:"_s);
        }
    }
    EXPECT_EQ(headers, 1);
    EXPECT_EQ(numbered, diagnosis.mid(0, kLines)) << "every line once, in order, none lost at a page break";
    EXPECT_EQ(wrapped, longWord);
}

TEST_F(PrintedReportTest, PrinterFailureIsReportedInCzechAndLeavesThePrinterAsItWas)
{
    const Printout nowhere = print(freshRecord(), QPageLayout::Portrait, u"chybí/zpráva.pdf"_s);
    EXPECT_FALSE(nowhere.printed);
    EXPECT_TRUE(nowhere.error.contains(u"nepodařilo vytisknout"_s)) << nowhere.error.toStdString();
    EXPECT_TRUE(nowhere.error.contains(u"zpráva.pdf"_s)) << nowhere.error.toStdString();
    EXPECT_EQ(nowhere.orientationAfter, QPageLayout::Portrait);
    EXPECT_EQ(nowhere.docNameAfter, u"vlastní název"_s);

#ifdef TONVERA_HAS_FILE_SIZE_LIMIT
    // A disk that fills up during the report: no broken file is left under the report's name.
    AudiogramCurves(chart).drawAudiogram({});
    for (const int limit : {4000, 20000}) {
        SCOPED_TRACE(limit);
        Printout full;
        {
            FileSizeLimit diskFull(static_cast<rlim_t>(limit));
            ASSERT_TRUE(diskFull.active());
            full = print(freshRecord(), QPageLayout::Portrait, u"plný.pdf"_s);
        }
        EXPECT_FALSE(full.printed);
        EXPECT_TRUE(full.error.contains(u"plný.pdf"_s)) << full.error.toStdString();
        EXPECT_EQ(full.orientationAfter, QPageLayout::Portrait);
        EXPECT_FALSE(QFile::exists(dir.filePath(u"plný.pdf"_s)));
    }
#endif
}

} // namespace

TEST_F(PrintedReportTest, ComparisonWithTheEarlierExaminationOnlyWhenAskedForAndSet)
{
    // 2000 to 4000 Hz of the right ear 15 dB worse than on 12. 3. 2025; the left ear unchanged.
    EarlierExamination earlier{QDate(2025, 3, 12), PatientRecord{}};
    earlier.record.thresholds.fill(4);
    PatientRecord current = earlier.record;
    for (const int entry : {15, 16, 17})
        current.thresholds[std::size_t(entry)] = 7;
    current.thresholds[10 + 2] = 3; // 500 Hz right 5 dB better

    struct Case
    {
        const char *name;
        bool earlierSet;
        bool asked;
    };
    for (const Case &c : {Case{"asked and set", true, true}, Case{"not asked", true, false},
                          Case{"asked, none set", false, true}}) {
        SCOPED_TRACE(c.name);
        chart.setEarlierExamination(c.earlierSet ? std::optional(earlier) : std::nullopt);
        const Printout out = print(freshRecord(), QPageLayout::Portrait, u"report.pdf"_s,
                                   c.asked ? std::optional(current) : std::nullopt);
        ASSERT_TRUE(out.printed) << out.error.toStdString();
        ASSERT_EQ(out.pages.size(), 3u);
        const QStringList texts = out.pages[0].texts();
        if (!(c.earlierSet && c.asked)) {
            EXPECT_EQ(texts.size(), 7) << texts.join(u'|').toStdString();
            continue;
        }
        // The table's columns come out as cells of their own, each ear's under its heading.
        QStringList expected{u"Srovnání s vyšetřením 12. 3. 2025"_s, u"Frekvence [Hz]"_s, u"Pravé ucho [dB]"_s,
                             u"Levé ucho [dB]"_s};
        const char *rows[][3] = {{"125", "0", "0"},     {"250", "0", "0"},     {"500", "-5", "0"},
                                 {"1000", "0", "0"},    {"1500", "0", "0"},    {"2000", "+15", "0"},
                                 {"3000", "+15", "0"},  {"4000", "+15", "0"},  {"6000", "0", "0"},
                                 {"8000", "0", "0"}};
        for (const auto &row : rows)
            for (const char *cell : row)
                expected << QString::fromLatin1(cell);
        expected << u"Posun: + zhoršení, - zlepšení."_s
                 << u"Významný posun prahu slyšení: pravé ucho +15 dB (průměr 2–4 kHz)"_s;
        ASSERT_EQ(texts.mid(7), expected) << texts.join(u'|').toStdString();
        const std::vector<PdfLine> &lines = out.pages[0].lines;
        for (int column = 0; column < 3; ++column)
            for (int row = 0; row < 10; ++row)
                EXPECT_NEAR(lines[std::size_t(11 + 3 * row + column)].box.left(),
                            lines[std::size_t(8 + column)].box.left(), 1.0)
                    << "row " << row << ", column " << column;
    }
}
