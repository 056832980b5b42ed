#include "TonveraApplication.h"

#include "PortAudioSoundOutput.h"
#include "SteadyClock.h"
#include "TForm1.h"
#include "TForm2.h"
#include "TForm3.h"
#include "TForm4.h"
#include "TForm6.h"
#include "TForm7.h"
#include "ToneCatalogue.h"
#include "ToneOutputCheck.h"

#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include <exception>

TonveraApplication::TonveraApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Tonvera"));
}

bool TonveraApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        showError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        showError(QString());
    }
    return false;
}

namespace {
std::function<void(const QString &)> &errorPresenter()
{
    static std::function<void(const QString &)> presenter;
    return presenter;
}
} // namespace

void TonveraApplication::setErrorPresenter(std::function<void(const QString &)> presenter)
{
    errorPresenter() = std::move(presenter);
}

void TonveraApplication::showError(const QString &message)
{
    if (errorPresenter())
        errorPresenter()(message);
    else
        QMessageBox::critical(activeWindow(), QStringLiteral("Chyba"), message);
}

int TonveraApplication::runProgram(const std::function<void()> &afterShown)
{
    try {
        SteadyClock clock;
        PortAudioSoundOutput sound;
        const ToneCatalogue catalogue;
        // The calibration tables live in the working directory, where the clinic starts the
        // program; each tone-playing window reads them once, now.
        const QString tableDirectory = QDir::currentPath();

        TForm1 form1(sound, clock, catalogue, tableDirectory);
        TForm2 form2(sound, catalogue, tableDirectory, &form1);
        TForm3 form3(sound, catalogue, tableDirectory, &form1);
        TForm4 form4(sound, catalogue, tableDirectory, &form1);
        TForm6 form6(sound, catalogue, tableDirectory, &form1);
        TForm7 form7(sound, catalogue, tableDirectory, &form1);
        form1.setSecondaryWindows(&form2, &form3, &form4, &form6, &form7);
        form1.show();

        if (afterShown) {
            QTimer::singleShot(0, &form1, afterShown);
        } else {
            // Before the examiner works: what is missing for calibrated sound, said once.
            const QString notice = describeMissingToneOutput(sound.deviceAvailable(), catalogue, tableDirectory);
            if (!notice.isEmpty())
                QTimer::singleShot(0, &form1, [&form1, notice] {
                    QMessageBox::warning(&form1, QStringLiteral("Tonvera"), notice);
                });
        }
        return exec();
    } catch (const std::exception &error) {
        showError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        showError(QString());
    }
    return 1;
}
