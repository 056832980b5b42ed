#pragma once

#include "patient/PatientCommands.h"

#include <QMessageBox>
#include <QString>

class QPrinter;
class QWidget;

// The standard dialogs of the main window, as the examiner sees them. The window reaches them
// through replaceable functions, so that tests answer in their place.
namespace MainWindowDialogs {

// A question with "Ano", "Ne" and "Zrušit" and no icon.
QMessageBox::StandardButton askYesNoCancel(QWidget *parent, const QString &title, const QString &text);
// The button pressed, as the patient commands take it: anything but "Ano" and "Ne" cancels.
PatientCommands::Answer patientAnswer(QMessageBox::StandardButton button);
void tell(QWidget *parent, const QString &title, const QString &text);
// The save dialog does not ask before replacing a file; an empty path is a cancelled dialog.
QString chooseSaveFile(QWidget *parent, const QString &filter);
QString chooseOpenFile(QWidget *parent, const QString &filter);
// "PrintDialog1": the report always prints whole, so no page range is offered.
bool choosePrinter(QWidget *parent, QPrinter &printer);

} // namespace MainWindowDialogs
