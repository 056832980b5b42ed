#include "app/MainWindowDialogs.h"

#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>

namespace MainWindowDialogs {

QMessageBox::StandardButton askYesNoCancel(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                    parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void tell(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::warning(parent, title, text);
}

QString chooseSaveFile(QWidget *parent, const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, QString(), QString(), filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

QString chooseOpenFile(QWidget *parent, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

bool choosePrinter(QWidget *parent, QPrinter &printer)
{
    QPrintDialog dialog(&printer, parent);
    dialog.setObjectName(QStringLiteral("PrintDialog1"));
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    return dialog.exec() == QDialog::Accepted;
}

PatientCommands::Answer patientAnswer(QMessageBox::StandardButton button)
{
    switch (button) {
    case QMessageBox::Yes:
        return PatientCommands::Answer::Yes;
    case QMessageBox::No:
        return PatientCommands::Answer::No;
    default:
        return PatientCommands::Answer::Cancel;
    }
}

} // namespace MainWindowDialogs
