#include "examinations/ToneDialog.h"

#include "base/WindowFont.h"

ToneDialog::ToneDialog(SoundOutput &sound, ToneCatalogue catalogue, const QString &tableDirectory,
                       const QString &caption, QWidget *parent)
    : QDialog(parent), m_sound(sound), m_catalogue(std::move(catalogue))
{
    setWindowTitle(caption);
    setFont(windowFont());
    m_tables.loadFromDirectory(tableDirectory);
}
