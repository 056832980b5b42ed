#include "app/Program.h"

#include "app/SoundOutputWatch.h"
#include "app/MainWindow.h"
#include "app/MainWindowDialogs.h"
#include "app/TonveraApplication.h"
#include "audiogram/ThresholdShiftView.h"
#include "outputchain/OutputChainGuard.h"
#include "sound/PortAudioSoundOutput.h"
#include "tones/ToneCatalogue.h"
#include "base/SteadyClock.h"
#include "calibration/CalibrationWindow.h"
#include "startgate/OutputChainGate.h"
#include "startgate/OutputTrust.h"
#include "examinations/SisiWindow.h"
#include "examinations/FowlerWindow.h"
#include "examinations/ManualWindow.h"
#include "examinations/LuWindow.h"
#include "patient/PatientRecord.h"
#include "registerwindows/RegisterSession.h"

#include <QAction>
#include <QDir>
#include <QTimer>

#include <exception>
#include <initializer_list>
#include <memory>

void guardOutputChain(const OutputChain &chain, OutputChainGuard &guard, OutputChainGate &gate, OutputTrust &trust,
                      MainWindow &mainWindow, CalibrationWindow &calibrationWindow,
                      std::initializer_list<ToneDialog *> toneWindows)
{
    mainWindow.setOutputChainGate(&gate);
    for (ToneDialog *window : toneWindows)
        window->setOutputChainGate(&gate);
    calibrationWindow.setOutputChainGate(&gate);
    calibrationWindow.setOutputChain(&chain);
    QObject::connect(&guard, &OutputChainGuard::outputChanged, &trust, &OutputTrust::outputChainChanged);
}

void connectPatientFindings(MainWindow &mainWindow, FowlerWindow &fowlerWindow, ManualWindow &manualWindow)
{
    QObject::connect(&fowlerWindow, &FowlerWindow::findingRecorded, &mainWindow, &MainWindow::markChanged);
    QObject::connect(&manualWindow, &ManualWindow::findingRecorded, &mainWindow, &MainWindow::markChanged);
    // Neither a new nor an opened patient's chart may carry the previous one's balance pairs.
    QObject::connect(&mainWindow, &MainWindow::newPatientStarted, &fowlerWindow, &FowlerWindow::startNewPatient);
    QObject::connect(&mainWindow, &MainWindow::patientOpened, &fowlerWindow, &FowlerWindow::startNewPatient);

    // The manual points and the Fowler pairs are part of the record: saved with it, shown again
    // when it is opened, gone with "Nový".
    AudiogramChartModel &chart = mainWindow.chartModel();
    PatientCommands::RecordParts parts;
    parts.collect = [&chart, &fowlerWindow](PatientRecord &record) {
        record.manualThresholds = chart.manualThresholds();
        record.hasRightEar = !chart.rightEarAbsent();
        record.balancePairs = fowlerWindow.procedure().balancePairs();
    };
    parts.show = [&chart, &fowlerWindow](const PatientRecord &record) {
        chart.setManualThresholds(record.manualThresholds);
        chart.setRightEarAbsent(!record.hasRightEar);
        fowlerWindow.procedure().openPatient(record.balancePairs);
    };
    parts.clear = [&chart] {
        chart.setManualThresholds({});
        chart.setRightEarAbsent(false);
    };
    mainWindow.patientCommands().setRecordParts(std::move(parts));
}

void connectLuToRecord(MainWindow &mainWindow, LuWindow &luWindow)
{
    QObject::connect(&mainWindow, &MainWindow::newPatientStarted, &luWindow, &LuWindow::startNewPatient);
    QObject::connect(&mainWindow, &MainWindow::patientOpened, &luWindow, &LuWindow::startNewPatient);
}

std::unique_ptr<RegisterSession> startRegister(MainWindow &mainWindow, const QString &tableDirectory)
{
    QStringList notes;
    const RegisterLocation location = RegisterSettings::load(&notes).location(&notes);
    RegisterSession::Station station;
    station.name = RegisterSession::stationName();
    station.tableDirectory = tableDirectory;
    bool isNumber = false;
    const int leaseSeconds = qEnvironmentVariableIntValue("TONVERA_LEASE_SECONDS", &isNumber);
    if (isNumber && leaseSeconds > 0)
        station.options.leaseLength = std::chrono::seconds(leaseSeconds);
    auto session = std::make_unique<RegisterSession>(mainWindow.patientCommands(), location, station, &mainWindow);
    // Nothing runs on behind the register's windows.
    session->setBeforeDialog([&mainWindow] {
        if (!mainWindow.thresholdProcedure().isReady())
            mainWindow.thresholdProcedure().requestStop();
    });

    // "Porovnat": the earlier examination over the current curves, until the record is replaced:
    // another patient's chart never carries it.
    AudiogramChartModel &chart = mainWindow.chartModel();
    session->setCompareFunction([&chart](const StoredExamination &earlier) {
        chart.setEarlierExamination(EarlierExamination{earlier.summary.takenAt.toLocalTime().date(), earlier.record});
    });
    const auto forgetEarlier = [&chart] { chart.setEarlierExamination(std::nullopt); };
    QObject::connect(&mainWindow, &MainWindow::newPatientStarted, &chart, forgetEarlier);
    QObject::connect(&mainWindow, &MainWindow::patientOpened, &chart, forgetEarlier);
    // The shifts per frequency in a small window beside the main window, while the chart shows
    // an earlier examination; read afresh at every change of the chart ("Graf", manual points).
    auto *shifts = new ThresholdShiftView(&mainWindow);
    shifts->setObjectName(QStringLiteral("ThresholdShifts"));
    shifts->setWindowFlag(Qt::Tool);
    shifts->setWindowTitle(QStringLiteral("Posun prahů slyšení"));
    QObject::connect(&chart, &AudiogramChartModel::changed, shifts, [&mainWindow, &chart, shifts] {
        const std::optional<EarlierExamination> &earlier = chart.earlierExamination();
        shifts->setComparison(earlier, mainWindow.patientCommands().record());
        shifts->setVisible(earlier.has_value());
    });

    auto *find = new QAction(QStringLiteral("Najít…"), &mainWindow);
    find->setObjectName(QStringLiteral("Najit1"));
    find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    auto *settings = new QAction(QStringLiteral("Nastavení registru…"), &mainWindow);
    settings->setObjectName(QStringLiteral("NastaveniRegistru1"));
    mainWindow.addPatientMenuEntry(find);
    mainWindow.addPatientMenuEntry(settings);
    RegisterSession *registerSession = session.get();
    QObject::connect(find, &QAction::triggered, registerSession, &RegisterSession::showFindWindow);
    QObject::connect(settings, &QAction::triggered, registerSession, &RegisterSession::showSettings);
    if (!notes.isEmpty())
        QTimer::singleShot(0, &mainWindow, [&mainWindow, notes] {
            MainWindowDialogs::tell(&mainWindow, QStringLiteral("Tonvera"), notes.join(QLatin1Char(' ')));
        });
    return session;
}

void checkOutputAtStartUp(MainWindow &mainWindow, SoundOutputWatch &watch, const std::function<void()> &guardChain,
                          const std::function<void()> &checkChain)
{
    mainWindow.holdStartsUntilStartUpChecks();
    QObject::connect(&watch, &SoundOutputWatch::firstOpeningEnded, &mainWindow, [&mainWindow, guardChain, checkChain] {
        guardChain();
        // After the start-up notice of what is missing: whether the output is still the one the
        // tables were measured on. A "Test" already waiting in the event queue comes before this
        // and is refused; only once the check has run may a run start.
        QTimer::singleShot(0, &mainWindow, [&mainWindow, checkChain] {
            if (checkChain)
                checkChain();
            mainWindow.startUpChecksDone();
        });
    });
}

int runProgram(TonveraApplication &application, const std::function<void()> &afterShown,
               const std::function<void(bool)> &afterOpened,
               const std::function<void(MainWindow &, RegisterSession &)> &attach)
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
        // The calibration holds only for the output chain it was measured on: the device, its
        // rate and the host mixer after it. Guarded from the end of the device's first opening;
        // until then no run can start anyway (the windows say there is no sound output).
        std::unique_ptr<OutputChain> chain;
        std::unique_ptr<OutputChainGuard> chainGuard;
        std::unique_ptr<OutputChainGate> chainGate;

        MainWindow mainWindow(sound, clock, catalogue, tableDirectory);
        SisiWindow sisiWindow(sound, clock, catalogue, tableDirectory, mainWindow, &mainWindow);
        CalibrationWindow calibrationWindow(sound, catalogue, tableDirectory, &mainWindow);
        FowlerWindow fowlerWindow(sound, clock, catalogue, tableDirectory, mainWindow.chartModel(), &mainWindow);
        ManualWindow manualWindow(sound, catalogue, tableDirectory, mainWindow.chartModel(), &mainWindow);
        LuWindow luWindow(sound, catalogue, tableDirectory, mainWindow, &mainWindow);
        mainWindow.setSecondaryWindows(&sisiWindow, &calibrationWindow, &fowlerWindow, &manualWindow, &luWindow);
        connectPatientFindings(mainWindow, fowlerWindow, manualWindow);
        connectLuToRecord(mainWindow, luWindow);
        const std::unique_ptr<RegisterSession> registerSession = startRegister(mainWindow, tableDirectory);
        if (attach)
            attach(mainWindow, *registerSession);

        // Before the windows go, so that neither the output nor its chain ends anything after.
        OutputTrust trust;
        SoundOutputWatch watch(
            sound, catalogue, tableDirectory, &mainWindow,
            [&sound] {
                return OutputDeviceStatus{sound.deviceAvailable(), sound.deviceName(), sound.isSystemDefaultOutput()};
            },
            &trust);
        watch.watchWindows(mainWindow, sisiWindow, calibrationWindow, fowlerWindow, manualWindow, luWindow);
        watch.setStartupNotice(!afterShown);
        const auto guardChain = [&] {
            // It follows the device: one that opens later, after none could, or that comes back
            // in place of a lost one, is asked about as the first would have been.
            chain = OutputChain::following([&sound] { return sound.deviceIdentity(); });
            chainGuard = std::make_unique<OutputChainGuard>(*chain, tableDirectory);
            chainGate = std::make_unique<OutputChainGate>(*chainGuard);
            guardOutputChain(*chain, *chainGuard, *chainGate, trust, mainWindow, calibrationWindow,
                             {&sisiWindow, &fowlerWindow, &manualWindow, &luWindow});
        };
        std::function<void()> checkChain;
        if (!afterShown)
            checkChain = [&mainWindow, &chainGate] { chainGate->checkAtStartUp(&mainWindow); };
        checkOutputAtStartUp(mainWindow, watch, guardChain, checkChain);
        if (afterOpened)
            QObject::connect(&watch, &SoundOutputWatch::firstOpeningEnded, &mainWindow, afterOpened);

        mainWindow.show();
        if (afterShown)
            QTimer::singleShot(0, &mainWindow, afterShown);
        return application.exec();
    } catch (const std::exception &error) {
        TonveraApplication::showError(QString::fromUtf8(error.what()));
    } catch (...) {
        TonveraApplication::showError(QString());
    }
    return 1;
}
