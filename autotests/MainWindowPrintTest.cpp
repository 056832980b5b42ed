#include "app/MainWindow.h"

#include "autotests/support/FormFixture.h"
#include "autotests/support/PdfPages.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "autotests/support/VirtualClock.h"
#include "autotests/support/TestTones.h"

#include <QAction>
#include <QFile>
#include <QLabel>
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
