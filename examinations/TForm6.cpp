#include "examinations/TForm6.h"

TForm6::TForm6(SoundOutput &sound, ToneCatalogue catalogue, const QString &tableDirectory, QWidget *parent)
    : ToneDialog(sound, std::move(catalogue), tableDirectory, QStringLiteral("Manualní vyšetření"), parent)
{
    setObjectName(QStringLiteral("Form6"));
}
