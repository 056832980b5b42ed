#include "app/Program.h"

#include "app/TForm1.h"
#include "app/TonveraApplication.h"
#include "audio/PortAudioSoundOutput.h"
#include "audio/ToneCatalogue.h"
#include "audio/ToneOutputCheck.h"
#include "base/SteadyClock.h"
#include "calibration/TForm3.h"
#include "examinations/TForm2.h"
#include "examinations/TForm4.h"
#include "examinations/TForm6.h"
#include "examinations/TForm7.h"

#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include <exception>

void connectPatientFindings(TForm1 &form1, TForm4 &form4)
{
    // Neither a new nor an opened patient's chart may carry the previous one's balance pairs.
    QObject::connect(&form1, &TForm1::newPatientStarted, &form4, &TForm4::startNewPatient);
    QObject::connect(&form1, &TForm1::patientOpened, &form4, &TForm4::startNewPatient);
}

int runProgram(TonveraApplication &application, const std::function<void()> &afterShown)
{
    try {
        SteadyClock clock;
        PortAudioSoundOutput sound;
        const ToneCatalogue catalogue;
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
        connectPatientFindings(form1, form4);
        form1.show();

        // Every tone file is decoded once, right after the window is up, so that no tone start,
        // not even a frequency's first, waits on decoding.
        QTimer::singleShot(0, &form1, [&sound, &catalogue] {
            for (FrequencyIndex f = 0; f < kFrequencyCount; ++f)
                sound.prepare(catalogue.toneFilePath(f));
        });
        if (afterShown) {
            QTimer::singleShot(0, &form1, afterShown);
        } else {
            // Before the examiner works: what is missing for calibrated sound, said once.
            const QString notice = describeMissingToneOutput(
                {sound.deviceAvailable(), sound.deviceName(), sound.isSystemDefaultOutput()}, catalogue, tableDirectory);
            if (!notice.isEmpty())
                QTimer::singleShot(0, &form1, [&form1, notice] {
                    QMessageBox::warning(&form1, QStringLiteral("Tonvera"), notice);
                });
        }
        return application.exec();
    } catch (const std::exception &error) {
        TonveraApplication::showError(QString::fromUtf8(error.what()));
    } catch (...) {
        TonveraApplication::showError(QString());
    }
    return 1;
}
