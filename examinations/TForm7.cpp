#include "examinations/TForm7.h"

TForm7::TForm7(SoundOutput &sound, ToneCatalogue catalogue, const QString &tableDirectory, QWidget *parent)
    : ToneDialog(sound, std::move(catalogue), tableDirectory, QStringLiteral("Lu Zkouška"), parent)
{
    setObjectName(QStringLiteral("Form7"));
}
