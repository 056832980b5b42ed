#include "app/SoundOutputWatch.h"

#include "app/MainWindow.h"
#include "calibration/CalibrationWindow.h"
#include "examinations/SisiWindow.h"
#include "examinations/FowlerWindow.h"
#include "examinations/ManualWindow.h"
#include "examinations/LuWindow.h"

#include <QApplication>
#include <QMessageBox>

SoundOutputWatch::SoundOutputWatch(SoundOutput &sound, ToneCatalogue catalogue, QString tableDirectory,
                                   QWidget *window, StatusSource status, OutputTrust *trust)
    : m_sound(sound), m_catalogue(std::move(catalogue)), m_tableDirectory(std::move(tableDirectory)),
      m_window(window), m_status(std::move(status)), m_trust(trust ? *trust : m_ownTrust)
{
    m_trust.setTeller(OutputTrust::Cause::DeviceLost, [this](const QString &text) { present(text); });
    m_sound.setListener([this](const SoundOutput::Change &change) {
        QMetaObject::invokeMethod(this, [this, change] { outputChanged(change); }, Qt::QueuedConnection);
    });
}

SoundOutputWatch::~SoundOutputWatch()
{
    m_sound.setListener({});
}

namespace {
// A loss names what each procedure stopped; a changed chain ends them with one reason for all.
template<typename Window>
OutputTrust::RunEnd runEnd(Window &window)
{
    return [&window](OutputTrust::Cause cause) -> std::optional<QString> {
        if (cause == OutputTrust::Cause::DeviceLost) {
            QString stopped = window.endOnOutputLoss();
            if (stopped.isEmpty())
                return std::nullopt;
            return stopped;
        }
        if (!window.endRunForUntrustedOutput())
            return std::nullopt;
        return QString();
    };
}
} // namespace

void entrustRuns(OutputTrust &trust, MainWindow &mainWindow, std::initializer_list<ToneDialog *> toneWindows,
                 CalibrationWindow *calibrationWindow)
{
    trust.addRun(runEnd(mainWindow));
    for (ToneDialog *window : toneWindows)
        trust.addRun(runEnd(*window));
    if (calibrationWindow)
        trust.addRun(runEnd(*calibrationWindow));
    trust.setTeller(OutputTrust::Cause::ChainChanged, [&mainWindow](const QString &text) { mainWindow.warn(text); });
}

void SoundOutputWatch::addProcedure(ProcedureEnd end)
{
    m_trust.addRun([end = std::move(end)](OutputTrust::Cause cause) -> std::optional<QString> {
        if (cause != OutputTrust::Cause::DeviceLost)
            return std::nullopt;
        QString stopped = end();
        if (stopped.isEmpty())
            return std::nullopt;
        return stopped;
    });
}

void SoundOutputWatch::watchWindows(MainWindow &mainWindow, SisiWindow &sisiWindow, CalibrationWindow &calibrationWindow, FowlerWindow &fowlerWindow, ManualWindow &manualWindow,
                                    LuWindow &luWindow)
{
    entrustRuns(m_trust, mainWindow, {&sisiWindow, &fowlerWindow, &manualWindow, &luWindow}, &calibrationWindow);
}

void SoundOutputWatch::outputChanged(const SoundOutput::Change &change)
{
    using Kind = SoundOutput::Change::Kind;
    switch (change.kind) {
    case Kind::Opened:
    case Kind::OpenFailed: {
        // Before the examiner works: what is missing for calibrated sound, said once.
        if (m_startupNotice) {
            OutputDeviceStatus status = m_status ? m_status() : OutputDeviceStatus{};
            status.available = change.kind == Kind::Opened;
            QString notice = describeMissingToneOutput(status, m_catalogue, m_tableDirectory);
            // What failed, as the output found it: a missing sound server needs another remedy than
            // a program installed incompletely.
            if (change.kind == Kind::OpenFailed && !change.reason.isEmpty())
                notice += (notice.isEmpty() ? QString() : QStringLiteral("\n\n")) + QStringLiteral("Příčina: %1").arg(change.reason);
            if (!notice.isEmpty())
                present(notice);
        }
        m_hasPlayed = change.kind == Kind::Opened;
        emit firstOpeningEnded(change.kind == Kind::Opened);
        return;
    }
    case Kind::Lost: {
        // Every procedure ends first; only then is the examiner told, so nothing plays on behind
        // the notice.
        m_trust.withdraw(OutputTrust::Cause::DeviceLost,
                         [change](const QStringList &stopped, bool) { return lossNotice(change, stopped); });
        return;
    }
    case Kind::Back: {
        const bool firstTime = !m_hasPlayed;
        m_hasPlayed = true;
        present(backNotice(change, m_status ? m_status() : OutputDeviceStatus{true, change.device, true}, firstTime),
                !change.lostDevice.isEmpty());
        return;
    }
    }
}

QString SoundOutputWatch::lossNotice(const SoundOutput::Change &change, const QStringList &stopped)
{
    QString text = change.device.isEmpty()
                       ? QStringLiteral("Zvukový výstup přestal hrát")
                       : QStringLiteral("Zvukový výstup „%1“ přestal hrát").arg(change.device);
    text += change.reason.isEmpty() ? QStringLiteral(".") : QStringLiteral(": %1.").arg(change.reason);
    text += QStringLiteral("\n\n");
    text += stopped.isEmpty() ? QStringLiteral("Žádné vyšetření právě neběželo.") : stopped.join(QLatin1Char(' '));
    text += QStringLiteral(" Údaje pacienta a dříve uložené výsledky zůstávají.\n\n"
                           "Zkontrolujte zvukovou kartu a sluchátka, případně znovu spusťte zvukový server. "
                           "Program se každých pár sekund pokouší výstup znovu otevřít a oznámí, až bude zvuk "
                           "opět hrát; potom vyšetření spusťte znovu.");
    return text;
}

QString SoundOutputWatch::backNotice(const SoundOutput::Change &change, const OutputDeviceStatus &status,
                                     bool firstTime)
{
    if (!change.lostDevice.isEmpty())
        return QStringLiteral("Zvuk opět hraje, ale na jiném výstupu: „%1“ místo „%2“. Kalibrace platí jen pro "
                              "výstup, na kterém byla provedena; na jiném úrovně tónů nesouhlasí. Připojte "
                              "původní výstup, nebo sluchátka na tomto výstupu znovu zkalibrujte.")
            .arg(change.device, change.lostDevice);
    QString text = firstTime
                       ? QStringLiteral("Zvukový výstup „%1“ je připojen a hraje. Vyšetření můžete spustit.").arg(change.device)
                       : QStringLiteral("Zvuk opět hraje („%1“). Vyšetření můžete znovu spustit.").arg(change.device);
    if (!status.systemDefault)
        text += QStringLiteral(" Tento výstup není výchozím zvukovým výstupem systému; kalibrace platí jen pro "
                               "výstup, na kterém byla provedena.");
    return text;
}

void SoundOutputWatch::present(const QString &text, bool warning)
{
    if (m_presenter) {
        m_presenter(text);
        return;
    }
    if (m_box) {
        m_box->setText(m_box->text() + QStringLiteral("\n\n") + text);
        return;
    }
    // Over whatever window the examiner works in, a modal test window included.
    QWidget *parent = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : m_window;
    auto *box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, QStringLiteral("Tonvera"),
                                text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_box = box;
    box->open();
}
