#pragma once

#include "examinations/ToneDialog.h"

// The Fowler loudness-balance test window. It is created at start-up with its tables loaded; its controls and
// its test are still to be built.
class TForm4 final : public ToneDialog
{
    Q_OBJECT
public:
    TForm4(SoundOutput &sound, ToneCatalogue catalogue, const QString &tableDirectory, QWidget *parent = nullptr);
};
