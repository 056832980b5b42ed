#include "app/MainWindow.h"

#include "audiogram/ChartAudiogram.h"
#include "report/PrintedReport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QTextEdit>

// "Tisk" (Tisk1): the report of the record shown, through the printer dialog; the comparison with
// an earlier examination only when the audiogram shows one and the examiner asks for it.
void MainWindow::print()
{
    endRunBeforeDialog();
    // The comparison with an earlier examination is printed only when the examiner asks for it.
    bool withComparison = false;
    if (const std::optional<EarlierExamination> &earlier = chartModel().earlierExamination()) {
        const QMessageBox::StandardButton answer =
            m_ask(PatientCommands::noticeTitle(),
                  QStringLiteral("Audiogram ukazuje i vyšetření z %1. Má zpráva obsahovat i porovnání s ním?")
                      .arg(earlier->dateText()));
        if (answer != QMessageBox::Yes && answer != QMessageBox::No)
            return;
        withComparison = answer == QMessageBox::Yes;
    }
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (!m_choosePrinter(*m_printer))
        return;
    PrintedReport report({m_nameEdit->text(), m_birthNumberEdit->text(), m_sisiResultLabel->text(),
                          m_luResultLabel->text(), m_diagnosisEdit->toPlainText()},
                         chartModel());
    if (withComparison)
        report.printComparisonWith(currentRecord());
    QString error;
    if (!report.print(*m_printer, &error))
        m_tell(PatientCommands::warningTitle(), error);
}
