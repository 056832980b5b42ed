#include "examinations/TForm4.h"

TForm4::TForm4(SoundOutput &sound, ToneCatalogue catalogue, const QString &tableDirectory, QWidget *parent)
    : ToneDialog(sound, std::move(catalogue), tableDirectory, QStringLiteral("Fowlerova zkouška"), parent)
{
    setObjectName(QStringLiteral("Form4"));
}
