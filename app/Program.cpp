#include "app/Program.h"

#include "app/TForm1.h"
#include "app/TonveraApplication.h"
#include "audio/OutputChainGuard.h"
#include "audio/PortAudioSoundOutput.h"
#include "audio/ToneCatalogue.h"
#include "audio/ToneOutputCheck.h"
#include "base/SteadyClock.h"
#include "calibration/TForm3.h"
#include "examinations/OutputChainGate.h"
#include "examinations/TForm2.h"
#include "examinations/TForm4.h"
#include "examinations/TForm6.h"
#include "examinations/TForm7.h"

#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include <exception>
#include <initializer_list>
#include <memory>

void guardOutputChain(const OutputChain &chain, OutputChainGuard &guard, OutputChainGate &gate, TForm1 &form1,
                      TForm3 &form3, std::initializer_list<ToneDialog *> toneWindows)
{
    form1.setOutputChainGate(&gate);
    for (ToneDialog *window : toneWindows)
        window->setOutputChainGate(&gate);
    form3.setOutputChain(&chain);
    QObject::connect(&guard, &OutputChainGuard::outputChanged, &form1, &TForm1::endRunsForUntrustedOutput);
}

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
        // The calibration holds only for the output chain it was measured on: the device, its
        // rate and the host mixer after it.
        const std::unique_ptr<OutputChain> chain = OutputChain::forDevice(
            sound.deviceAvailable() ? OutputDeviceIdentity{sound.outputName(), sound.hostApiName(), sound.sampleRate()}
                                    : OutputDeviceIdentity{});
        OutputChainGuard chainGuard(*chain, tableDirectory);
        OutputChainGate chainGate(chainGuard);

        TForm1 form1(sound, clock, catalogue, tableDirectory);
        TForm2 form2(sound, clock, catalogue, tableDirectory, form1, &form1);
        TForm3 form3(sound, catalogue, tableDirectory, &form1);
        TForm4 form4(sound, clock, catalogue, tableDirectory, form1.chartModel(), &form1);
        TForm6 form6(sound, catalogue, tableDirectory, form1.chartModel(), &form1);
        TForm7 form7(sound, catalogue, tableDirectory, form1, &form1);
        form1.setSecondaryWindows(&form2, &form3, &form4, &form6, &form7);
        connectPatientFindings(form1, form4);
        guardOutputChain(*chain, chainGuard, chainGate, form1, form3, {&form2, &form4, &form6, &form7});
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
            // Before the examiner works: what is missing for calibrated sound, said once; then
            // whether the output is still the one the tables were measured on.
            const QString notice = describeMissingToneOutput(
                {sound.deviceAvailable(), sound.deviceName(), sound.isSystemDefaultOutput()}, catalogue, tableDirectory);
            QTimer::singleShot(0, &form1, [&form1, &chainGate, notice] {
                if (!notice.isEmpty())
                    QMessageBox::warning(&form1, QStringLiteral("Tonvera"), notice);
                chainGate.checkAtStartUp(&form1);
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
