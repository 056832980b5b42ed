#pragma once

#include "examinations/ToneDialog.h"

// The SISI test window. It is created at start-up with its tables loaded; its controls and
// its test are still to be built.
class TForm2 final : public ToneDialog
{
    Q_OBJECT
public:
    TForm2(SoundOutput &sound, ToneCatalogue catalogue, const QString &tableDirectory, QWidget *parent = nullptr);
};
