#include "outputchain/OutputChainGuard.h"

#include "tones/CalibrationTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace {
// Without change events a mixer is read this often; with them it bounds how late a change that
// an event did not announce is seen.
constexpr std::chrono::milliseconds kWatchInterval{200};
// A mixer that does not answer is asked again, this often, before its silence counts: a server
// busy for a moment is no change, and a server that went away takes the device with it, which
// the output reports as a loss of its own.
constexpr std::chrono::milliseconds kAskAgainInterval{100};
// Asked again for this long while a run goes: longer than the output takes to find its device
// lost. Before a run, briefly: the examiner waits for the answer.
constexpr std::chrono::milliseconds kAskAgainWhileRunning{1500};
constexpr std::chrono::milliseconds kAskAgainBeforeRun{300};

bool mixerSilent(const OutputChainFingerprint &chain)
{
    return chain.mixer && !chain.mixer->readable;
}

std::optional<QByteArray> readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QString quotedName(const QString &name)
{
    return QStringLiteral("„%1“").arg(name);
}

// The watcher's report, handed to the guard's thread as an event that the receiving thread owns
// and deletes: nothing of it is shared with the watcher once posted.
class OutputChangedEvent final : public QEvent
{
public:
    static Type eventType()
    {
        static const Type type = static_cast<Type>(registerEventType());
        return type;
    }
    explicit OutputChangedEvent(QString reason) : QEvent(eventType()), reason(std::move(reason)) {}
    const QString reason;
};
} // namespace

OutputChainGuard::OutputChainGuard(const OutputChain &chain, const QString &tableDirectory, QObject *parent)
    : QObject(parent), m_chain(chain)
{
    const QDir dir(tableDirectory);
    const auto left = readWhole(dir.filePath(CalibrationTables::leftFileName()));
    const auto right = readWhole(dir.filePath(CalibrationTables::rightFileName()));
    if (left || right) {
        m_calibration = Calibration::Unverified;
        const auto json = readWhole(dir.filePath(OutputChainFingerprint::fileName()));
        QString error;
        if (!json) {
            m_unverifiedReason = QStringLiteral("chybí záznam %1 o zvukovém výstupu, na kterém byly kalibrační tabulky "
                                                "změřeny (tabulky vznikly dříve nebo v jiném programu)")
                                     .arg(quotedName(OutputChainFingerprint::fileName()));
        } else if (auto fingerprint = OutputChainFingerprint::fromJson(*json, &error)) {
            if (fingerprint->tablesDigest == OutputChainFingerprint::digestOf(left.value_or(QByteArray()),
                                                                             right.value_or(QByteArray()))) {
                m_calibration = Calibration::Verified;
                m_fingerprint = std::move(fingerprint);
            } else {
                m_unverifiedReason = QStringLiteral("záznam %1 o zvukovém výstupu patří k jiným tabulkám "
                                                    "(tabulky byly od té doby zapsány jinak)")
                                         .arg(quotedName(OutputChainFingerprint::fileName()));
            }
        } else {
            m_unverifiedReason = QStringLiteral("záznam %1 o zvukovém výstupu nelze přečíst: %2")
                                     .arg(quotedName(OutputChainFingerprint::fileName()), error);
        }
    }
    if (m_chain.canChange())
        m_watcher = std::jthread([this](std::stop_token stop) { watch(stop); });
}

OutputChainGuard::~OutputChainGuard()
{
    if (m_watcher.joinable()) {
        m_watcher.request_stop();
        m_watcher.join();
    }
}

QString OutputChainGuard::unverifiedNotice() const
{
    if (m_calibration != Calibration::Unverified)
        return {};
    return QStringLiteral("Kalibrace není ověřena: %1. Program proto nepozná, zda se od kalibrace změnilo zvukové "
                          "zařízení nebo hlasitost systému, a tabulky používá jako dosud. Záznam vznikne, až "
                          "proběhne úplná kalibrace obou sluchátek a uložíte ji.")
        .arg(m_unverifiedReason);
}

QString OutputChainGuard::calibrationDateText() const
{
    if (!m_fingerprint)
        return {};
    return QLocale(QLocale::Czech).toString(m_fingerprint->calibratedAt.toLocalTime(), QStringLiteral("d. M. yyyy H:mm"));
}

OutputChainGuard::Check OutputChainGuard::check() const
{
    Check result;
    // Unverified tables are used as before.
    if (m_calibration != Calibration::Verified)
        return result;
    OutputChainFingerprint now = m_chain.current();
    for (auto asked = kAskAgainInterval; mixerSilent(now) && asked <= kAskAgainBeforeRun; asked += kAskAgainInterval) {
        std::this_thread::sleep_for(kAskAgainInterval);
        now = m_chain.current();
    }
    // Without a device nothing sounds.
    if (now.deviceName.isEmpty())
        return result;
    if (m_accepted && now.sameChainAs(*m_accepted))
        return result;
    result.differences = compareOutputChains(*m_fingerprint, now);
    result.restorable = !result.differences.isEmpty() && now.mixer && m_fingerprint->mixer
                        && std::all_of(result.differences.begin(), result.differences.end(),
                                       [](const OutputChainDifference &d) { return d.isMixerSetting(); });
    return result;
}

bool OutputChainGuard::restore(QString *error)
{
    const std::shared_ptr<OutputMixer> mixer = m_chain.mixer();
    if (!mixer || !m_fingerprint || !m_fingerprint->mixer) {
        if (error)
            *error = QStringLiteral("tento výstup nemá systémový mixér, který by program mohl nastavit");
        return false;
    }
    return mixer->restore(*m_fingerprint->mixer, error);
}

void OutputChainGuard::acceptForThisSession()
{
    m_accepted = m_chain.current();
}

void OutputChainGuard::watchFromNow()
{
    if (!m_chain.canChange())
        return; // nothing of the chain can change
    OutputChainFingerprint now = m_chain.current();
    std::lock_guard lock(m_referenceMutex);
    m_reference = std::move(now);
}

void OutputChainGuard::watch(std::stop_token stop)
{
    std::mutex idleMutex;
    std::condition_variable_any idle;
    while (!stop.stop_requested()) {
        if (const std::shared_ptr<OutputMixer> mixer = m_chain.mixer()) {
            mixer->waitForChange(kWatchInterval);
        } else {
            // No mixer (yet): the device itself is what may change.
            std::unique_lock lock(idleMutex);
            idle.wait_for(lock, stop, kWatchInterval, [] { return false; });
        }
        std::optional<OutputChainFingerprint> reference;
        {
            std::lock_guard lock(m_referenceMutex);
            reference = m_reference;
        }
        if (!reference || stop.stop_requested())
            continue;
        OutputChainFingerprint now = m_chain.current();
        for (auto asked = kAskAgainInterval;
             mixerSilent(now) && !reference->sameChainAs(now) && asked <= kAskAgainWhileRunning && !stop.stop_requested();
             asked += kAskAgainInterval) {
            std::unique_lock lock(idleMutex);
            idle.wait_for(lock, stop, kAskAgainInterval, [] { return false; });
            now = m_chain.current();
        }
        if (stop.stop_requested())
            break;
        if (now.deviceName.isEmpty()) {
            // The device is lost: the output ends the runs and tells the examiner, once. A run
            // let start on a device that comes back is watched from then.
            std::lock_guard lock(m_referenceMutex);
            if (m_reference && m_reference->sameChainAs(*reference))
                m_reference.reset();
            continue;
        }
        const QList<OutputChainDifference> differences =
            compareOutputChains(*reference, now, QStringLiteral("při spuštění vyšetření"));
        if (differences.isEmpty())
            continue;
        {
            // Reported once; unless a run was let start meanwhile, against a chain of its own.
            std::lock_guard lock(m_referenceMutex);
            if (!m_reference || !m_reference->sameChainAs(*reference))
                continue;
            m_reference.reset();
        }
        QStringList lines;
        for (const OutputChainDifference &difference : differences)
            lines << difference.text;
        const QString reason =
            QStringLiteral("Nastavení zvukového výstupu se během vyšetření změnilo, tóny by už nezněly v kalibrovaných "
                           "úrovních. Vyšetření bylo ukončeno a nic z jeho přerušené části se neuložilo.\n\n%1")
                .arg(lines.join(QLatin1Char('\n')));
        QCoreApplication::postEvent(this, new OutputChangedEvent(reason));
    }
}

void OutputChainGuard::customEvent(QEvent *event)
{
    if (event->type() == OutputChangedEvent::eventType())
        emit outputChanged(static_cast<OutputChangedEvent *>(event)->reason);
}
