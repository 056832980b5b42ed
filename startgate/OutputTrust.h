#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

// The one entry for "the sound output can no longer be trusted", whatever the reason: the device
// was lost (the output's own report) or the output chain changed during a run (the guard). Every
// window's procedure, the calibration included, ends through its own stop path, silent and storing
// nothing more; only then is the examiner told, once, why.
class OutputTrust final : public QObject
{
    Q_OBJECT
public:
    enum class Cause { DeviceLost, ChainChanged };

    // Ends one window's run, if one is going, through the window's own stop path. Nothing when no
    // run was going; otherwise the Czech sentence of what it stopped and did not store (empty when
    // the cause's message says it all).
    using RunEnd = std::function<std::optional<QString>(Cause cause)>;
    // Builds the one message from the sentences of the runs that ended and whether any did;
    // empty: nothing is told.
    using Notice = std::function<QString(const QStringList &stopped, bool anyEnded)>;
    using Teller = std::function<void(const QString &text)>;

    explicit OutputTrust(QObject *parent = nullptr) : QObject(parent) {}

    void addRun(RunEnd end) { m_runs.push_back(std::move(end)); }
    // Where each cause is told: a loss in the notice that also tells when sound is back, a
    // changed chain over the main window.
    void setTeller(Cause cause, Teller tell) { m_tellers[cause] = std::move(tell); }

    // Every run ends first, in the order added; then notice's text is told once.
    void withdraw(Cause cause, const Notice &notice);
    // The guard's report of a changed chain: told only when a run was going (the next start asks).
    void outputChainChanged(const QString &reason);

private:
    std::vector<RunEnd> m_runs;
    std::map<Cause, Teller> m_tellers;
};
