#pragma once

#include "outputchain/OutputChain.h"

#include <QObject>

#include <mutex>
#include <optional>
#include <thread>

// Keeps the calibration true to the output chain it was measured on. At start-up it reads the
// fingerprint saved beside the table files; before each run it compares the chain in use with
// it; while a run goes it watches the mixer and reports any change of the chain from the moment
// the run was let start.
class OutputChainGuard final : public QObject
{
    Q_OBJECT
public:
    enum class Calibration {
        None,       // no table file: nothing calibrated, nothing to verify
        Verified,   // a fingerprint that belongs to these tables
        Unverified, // tables without one (older, or from another program), or one unreadable
    };

    // Reads the fingerprint and the two table files in tableDirectory, once: the tables the
    // windows read at start-up are the ones it must describe.
    OutputChainGuard(const OutputChain &chain, const QString &tableDirectory, QObject *parent = nullptr);
    // Stops watching before anything it reports to is gone.
    ~OutputChainGuard() override;

    Calibration calibration() const { return m_calibration; }
    const std::optional<OutputChainFingerprint> &fingerprint() const { return m_fingerprint; }
    // For Unverified: one Czech notice saying so and why, for start-up.
    QString unverifiedNotice() const;

    struct Check
    {
        // Empty: tones may sound (the chain is as calibrated, was accepted for this session,
        // or cannot be verified). Otherwise what differs.
        QList<OutputChainDifference> differences;
        // Every difference is a mixer setting that the program can put back.
        bool restorable = false;
        bool allowed() const { return differences.isEmpty(); }
    };
    Check check() const;
    // Puts the mixer back to its calibrated setting. On failure returns false with a Czech reason.
    bool restore(QString *error);
    // The examiner goes on knowingly with the chain as it is now, until the program ends; a
    // further change is asked about again.
    void acceptForThisSession();

    // A run is let start now: from here on any change of the chain is reported once, until the
    // next run is let start.
    void watchFromNow();

    // The Czech texts, for the question and for the report of a change.
    QString calibrationDateText() const;

signals:
    // The chain changed while a run could be going; on this object's thread. reason is Czech.
    void outputChanged(const QString &reason);

protected:
    void customEvent(QEvent *event) override;

private:
    void watch(std::stop_token stop);

    const OutputChain &m_chain;
    Calibration m_calibration = Calibration::None;
    std::optional<OutputChainFingerprint> m_fingerprint;
    QString m_unverifiedReason;
    std::optional<OutputChainFingerprint> m_accepted;

    std::mutex m_referenceMutex;
    std::optional<OutputChainFingerprint> m_reference; // the chain when the last run was let start

    std::jthread m_watcher; // last: stopped and joined first
};
