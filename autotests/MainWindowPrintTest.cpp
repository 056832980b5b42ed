#include "app/MainWindow.h"
#include "audiogram/ThresholdShiftTable.h"

#include "app/Program.h"
#include "audiogram/ChartAudiogram.h"
#include "examinations/FowlerWindow.h"
#include "examinations/ManualWindow.h"
#include "autotests/support/IdentifiableTables.h"

#include "autotests/support/FormFixture.h"
#include "autotests/support/PdfPages.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "autotests/support/VirtualClock.h"
#include "autotests/support/TestTones.h"

#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// "Tisk" of the main window, with the print dialog answered by the test.
class MainWindowPrintTest : public ::testing::Test
{
protected:
    MainWindowPrintTest() : sound(&clock), form(sound, clock, testToneCatalogue(), dir.path())
    {
        form.setTellFunction([this](const QString &, const QString &text) { messages.push_back(text); });
        form.setPrintDialogFunction([this](QPrinter &printer) {
            printers.push_back(&printer);
            return dialog ? dialog(printer) : false;
        });
    }

    // The dialog's choice: a PDF file in the test folder.
    std::function<bool(QPrinter &)> printToFile(const QString &name)
    {
        return [path = dir.filePath(name)](QPrinter &printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(path);
            return true;
        };
    }

    // A fresh record's editor stays empty and the record unchanged: no question at exit.
    void expectFreshRecordUntouched()
    {
        EXPECT_TRUE(control<QTextEdit>("RichEdit1")->toPlainText().isEmpty());
        EXPECT_FALSE(form.dataChanged());
    }

    // The window's control or menu action of that layout name.
    template <typename T> T *control(const char *name) { return findControl<T>(form, name); }

    QTemporaryDir dir;
    VirtualClock clock;
    RecordingSoundOutput sound;
    MainWindow form;
    std::function<bool(QPrinter &)> dialog;
    std::vector<QPrinter *> printers;
    std::vector<QString> messages;
};

TEST_F(MainWindowPrintTest, FreshRecordPrintsTheHeaderWithoutChangingTheRecord)
{
    dialog = printToFile(u"nový.pdf"_s);
    control<QAction>("Tisk1")->trigger();
    EXPECT_TRUE(messages.empty());
    expectFreshRecordUntouched();
    const std::vector<PdfPage> pages = readPdfPages(dir.filePath(u"nový.pdf"_s));
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].texts(), (QStringList{u"Jméno:"_s, u"Rodné číslo:"_s, u"Výsledky:"_s, u"SISI Test: X"_s,
                                             u"Lu zkouška: : X"_s, u"Diagnóza:"_s, u"bb"_s}));
}

TEST_F(MainWindowPrintTest, PrintingTwiceLeavesTheEditorAsItWasAndPrintsOneHeaderBlockEachTime)
{
    const QString diagnosis = u"Percepční nedoslýchavost\noboustranně, vpravo hůře"_s;
    control<QTextEdit>("RichEdit1")->setPlainText(diagnosis);
    control<QLabel>("VysledekSisi")->setText(u"65 %"_s);
    for (const QString &name : {u"první.pdf"_s, u"druhá.pdf"_s}) {
        SCOPED_TRACE(name.toStdString());
        const bool first = printers.empty();
        dialog = [&, choose = printToFile(name)](QPrinter &printer) {
            // The examiner's choice of the first print is offered again, orientation included.
            if (first)
                printer.setPageOrientation(QPageLayout::Landscape);
            else
                EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
            return choose(printer);
        };
        control<QAction>("Tisk1")->trigger();

        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(control<QTextEdit>("RichEdit1")->toPlainText(), diagnosis);
        EXPECT_FALSE(control<QTextEdit>("RichEdit1")->document()->isUndoAvailable());
        const std::vector<PdfPage> pages = readPdfPages(dir.filePath(name));
        ASSERT_EQ(pages.size(), 3u);
        for (const PdfPage &page : pages)
            EXPECT_TRUE(page.landscape());
        EXPECT_EQ(pages[0].texts(), (QStringList{u"Jméno:"_s, u"Rodné číslo:"_s, u"Výsledky:"_s, u"SISI Test: 65 %"_s,
                                                 u"Lu zkouška: : X"_s, u"Diagnóza:"_s, u"bb"_s,
                                                 u"Percepční nedoslýchavost"_s, u"oboustranně, vpravo hůře"_s}));
        EXPECT_TRUE(pages[1].texts().contains(u"Audiogram"_s));
    }
    ASSERT_EQ(printers.size(), 2u);
    EXPECT_EQ(printers[0], printers[1]) << "one printer, kept between reports";
}

TEST_F(MainWindowPrintTest, ComparisonWithAnEarlierExaminationIsPrintedOnlyWhenAskedFor)
{
    PatientRecord earlier;
    earlier.thresholds[5] = 2;
    form.chartModel().setEarlierExamination(EarlierExamination{QDate(2025, 3, 12), earlier});
    const QString note = ThresholdShiftTable::signNote();
    const auto printedText = [this](const QString &name) {
        QStringList texts;
        for (const PdfPage &page : readPdfPages(dir.filePath(name)))
            texts << page.texts();
        return texts.join(QLatin1Char('\n'));
    };
    const struct
    {
        QMessageBox::StandardButton answer;
        bool printed;
        bool compared;
    } cases[] = {{QMessageBox::Yes, true, true}, {QMessageBox::No, true, false}, {QMessageBox::Cancel, false, false}};
    for (const auto &c : cases) {
        QStringList questions;
        form.setAskFunction([&](const QString &, const QString &text) {
            questions << text;
            return c.answer;
        });
        const QString name = QStringLiteral("zprava-%1.pdf").arg(int(c.answer));
        dialog = printToFile(name);
        control<QAction>("Tisk1")->trigger();
        ASSERT_EQ(questions.size(), 1);
        EXPECT_TRUE(questions[0].contains(u"12. 3. 2025"_s)) << questions[0].toStdString();
        ASSERT_EQ(QFile::exists(dir.filePath(name)), c.printed) << int(c.answer);
        if (c.printed) {
            EXPECT_EQ(printedText(name).contains(note), c.compared) << int(c.answer);
        }
    }
}

TEST_F(MainWindowPrintTest, CancelledDialogOrTheResultsButtonPrintNothing)
{
    dialog = [choose = printToFile(u"zrušeno.pdf"_s)](QPrinter &printer) {
        choose(printer);
        return false;
    };
    control<QAction>("Tisk1")->trigger();
    EXPECT_EQ(printers.size(), 1u);
    EXPECT_FALSE(QFile::exists(dir.filePath(u"zrušeno.pdf"_s)));
    EXPECT_TRUE(messages.empty());
    expectFreshRecordUntouched();

    // The "Tisk" button of the results area has no action.
    QTest::mouseClick(control<QPushButton>("Button10"), Qt::LeftButton);
    EXPECT_EQ(printers.size(), 1u);
}

TEST_F(MainWindowPrintTest, PrinterFailureIsToldInCzech)
{
    dialog = printToFile(u"neexistuje/zpráva.pdf"_s);
    control<QAction>("Tisk1")->trigger();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].startsWith(u"Zprávu se nepodařilo vytisknout"_s)) << messages[0].toStdString();
    expectFreshRecordUntouched();
}

} // namespace

namespace {

// Every point of the chart, series by series.
std::vector<std::vector<ChartPoint>> chartPoints(const AudiogramChartModel &chart)
{
    std::vector<std::vector<ChartPoint>> out;
    for (int number = 1; number <= chart.seriesCount(); ++number)
        out.push_back(chart.series(number).points());
    return out;
}

} // namespace

// The manual points and the Fowler pairs belong to the saved record, wired as the program wires
// the windows: after "Nový" and "Otevřít", the two "Graf" buttons draw the chart as it stood when
// it was saved, and "Tisk" prints it the same.
TEST_F(MainWindowPrintTest, ManualPointsAndFowlerPairsComeBackFromTheFileDrawnAndPrintedAsBefore)
{
    writeTableFiles(identifiableTables(), dir.path());
    FowlerWindow fowler(sound, clock, testToneCatalogue(), dir.path(), form.chartModel(), &form);
    ManualWindow manual(sound, testToneCatalogue(), dir.path(), form.chartModel(), &form);
    connectPatientFindings(form, fowler, manual);
    const QString file = dir.filePath(u"pacient.txt"_s);
    form.setSaveFileFunction([&](const QString &) { return file; });
    form.setOpenFileFunction([&](const QString &) { return file; });
    std::vector<QString> questions;
    form.setAskFunction([&](const QString &, const QString &text) {
        questions.push_back(text);
        return QMessageBox::No;
    });
    auto *graf = control<QPushButton>("TlacitkoGraf");
    auto *ladder = findControl<QPushButton>(fowler, "Button1");

    std::array<int, 20> thresholds{};
    for (int i = 0; i < 20; ++i)
        thresholds[std::size_t(i)] = (3 * i + 1) % 19;
    form.thresholdProcedure().setThresholds(thresholds);
    control<QLineEdit>("Edit1")->setText(u"Nováková, Marie"_s);
    graf->click();
    // "Ulož do grafu": left ear 1000 Hz at 40 dB, right ear 8000 Hz at 100 dB.
    for (const auto &[levelRow, earRow, frequencyRow] : {std::tuple{4, 0, 3}, std::tuple{10, 1, 9}}) {
        findControl<QComboBox>(manual, "ComboBox1")->setCurrentIndex(levelRow);
        findControl<QComboBox>(manual, "ComboBox2")->setCurrentIndex(earRow);
        findControl<QComboBox>(manual, "ComboBox3")->setCurrentIndex(frequencyRow);
        findControl<QPushButton>(manual, "Button3")->click();
    }
    // A Fowler run answered with "Slyším" in its second alternation, then its ladder.
    auto *slysim = findControl<QPushButton>(fowler, "TlacitkoStop");
    clock.scheduleAt(clock.now() + 1700, [slysim] {
        QMetaObject::invokeMethod(slysim, [slysim] { slysim->click(); }, Qt::BlockingQueuedConnection);
    });
    findControl<QPushButton>(fowler, "TlacitkoStart")->click();
    while (fowler.procedure().isRunning())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    fowler.procedure().waitForRunEnd();
    ASSERT_EQ(fowler.procedure().balancePairCount(), 1);
    ladder->click();

    const auto before = chartPoints(form.chartModel());
    ASSERT_EQ(before[1][3].y, 40.0) << "the manual point stands in the left ear's curve";
    ASSERT_EQ(before[0][9].y, 100.0);
    ASSERT_EQ(before[2].size(), 2u) << "one rung";
    auto *chart = findControl<ChartAudiogram>(form, "ChartAudiogram");
    const QImage pictureBefore = chart->renderToImage({761, 401});
    dialog = printToFile(u"před.pdf"_s);
    control<QAction>("Tisk1")->trigger();

    control<QAction>("Uloz")->trigger();
    control<QAction>("Novy")->trigger();
    ASSERT_TRUE(control<QLineEdit>("Edit1")->text().isEmpty());
    graf->click();
    ladder->click();
    EXPECT_EQ(form.chartModel().series(2).point(3).y, 0.0) << "a new record has no manual point";
    EXPECT_TRUE(form.chartModel().series(3).isEmpty()) << "nor Fowler pairs";

    control<QAction>("Nati1")->trigger();
    EXPECT_EQ(control<QLineEdit>("Edit1")->text(), u"Nováková, Marie"_s);
    EXPECT_TRUE(messages.empty()) << messages.front().toStdString();
    graf->click();
    ladder->click();
    EXPECT_EQ(chartPoints(form.chartModel()), before);
    EXPECT_EQ(chart->renderToImage({761, 401}), pictureBefore);

    dialog = printToFile(u"po.pdf"_s);
    control<QAction>("Tisk1")->trigger();
    const std::vector<PdfPage> printedBefore = readPdfPages(dir.filePath(u"před.pdf"_s));
    const std::vector<PdfPage> printedAfter = readPdfPages(dir.filePath(u"po.pdf"_s));
    ASSERT_EQ(printedBefore.size(), 3u);
    ASSERT_EQ(printedAfter.size(), 3u);
    for (std::size_t page = 0; page < 3; ++page)
        EXPECT_EQ(printedAfter[page].texts(), printedBefore[page].texts()) << "page " << page;
    EXPECT_TRUE(printedAfter[1].texts().contains(u"a"_s)) << printedAfter[1].texts().join(u'|').toStdString();
}
