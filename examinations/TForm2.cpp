#include "examinations/TForm2.h"

TForm2::TForm2(SoundOutput &sound, ToneCatalogue catalogue, const QString &tableDirectory, QWidget *parent)
    : ToneDialog(sound, std::move(catalogue), tableDirectory, QStringLiteral("Short Increment Intensity Test"), parent)
{
    setObjectName(QStringLiteral("Form2"));
}
