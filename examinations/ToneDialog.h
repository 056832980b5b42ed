#pragma once

#include "audio/CalibrationTable.h"
#include "audio/ToneCatalogue.h"

#include <QDialog>

class SoundOutput;

// A window that plays tones: it reads its own pair of calibration tables once, when it is
// created (right ear first), and keeps them for the whole run of the program, so a calibration
// saved meanwhile reaches it at the next start.
class ToneDialog : public QDialog
{
    Q_OBJECT
public:
    ToneDialog(SoundOutput &sound, ToneCatalogue catalogue, const QString &tableDirectory,
               const QString &caption, QWidget *parent);

    const CalibrationTables &tables() const { return m_tables; }

protected:
    SoundOutput &m_sound;
    ToneCatalogue m_catalogue;
    CalibrationTables m_tables;
};
