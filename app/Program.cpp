#include "app/Program.h"

#include "app/SoundOutputWatch.h"
#include "app/TForm1.h"
#include "app/TonveraApplication.h"
#include "audio/PortAudioSoundOutput.h"
#include "audio/ToneCatalogue.h"
#include "base/SteadyClock.h"
#include "calibration/TForm3.h"
#include "examinations/TForm2.h"
#include "examinations/TForm4.h"
#include "examinations/TForm6.h"
#include "examinations/TForm7.h"

#include <QDir>
#include <QTimer>

#include <exception>

int runProgram(TonveraApplication &application, const std::function<void()> &afterShown,
               const std::function<void(bool)> &afterOpened)
{
    try {
        SteadyClock clock;
        // Opens the device on a thread of its own: the windows are built and shown meanwhile.
        PortAudioSoundOutput sound;
        const ToneCatalogue catalogue;
        QStringList tones;
        for (FrequencyIndex f = 0; f < kFrequencyCount; ++f)
            tones << catalogue.toneFilePath(f);
        sound.prepareTones(tones);
        // The calibration tables live in the working directory, where the clinic starts the
        // program; each tone-playing window reads them once, now.
        const QString tableDirectory = QDir::currentPath();

        TForm1 form1(sound, clock, catalogue, tableDirectory);
        TForm2 form2(sound, clock, catalogue, tableDirectory, form1, &form1);
        TForm3 form3(sound, catalogue, tableDirectory, &form1);
        TForm4 form4(sound, clock, catalogue, tableDirectory, form1.chartModel(), &form1);
        TForm6 form6(sound, catalogue, tableDirectory, form1.chartModel(), &form1);
        TForm7 form7(sound, catalogue, tableDirectory, form1, &form1);
        form1.setSecondaryWindows(&form2, &form3, &form4, &form6, &form7);
        // A new patient's chart carries no balance pairs of the previous one.
        QObject::connect(&form1, &TForm1::newPatientStarted, &form4, &TForm4::startNewPatient);

        // Before the windows go, so that the output tells none of them anything after.
        SoundOutputWatch watch(sound, catalogue, tableDirectory, &form1, [&sound] {
            return OutputDeviceStatus{sound.deviceAvailable(), sound.deviceName(), sound.isSystemDefaultOutput()};
        });
        watch.watchWindows(form1, form2, form3, form4, form6, form7);
        watch.setStartupNotice(!afterShown);
        if (afterOpened)
            QObject::connect(&watch, &SoundOutputWatch::firstOpeningEnded, &form1, afterOpened);

        form1.show();
        if (afterShown)
            QTimer::singleShot(0, &form1, afterShown);
        return application.exec();
    } catch (const std::exception &error) {
        TonveraApplication::showError(QString::fromUtf8(error.what()));
    } catch (...) {
        TonveraApplication::showError(QString());
    }
    return 1;
}
