#pragma once

#include "sound/SoundOutput.h"
#include "tones/ToneCatalogue.h"
#include "sound/ToneOutputCheck.h"
#include "startgate/OutputTrust.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <initializer_list>

class QMessageBox;
class QWidget;
class MainWindow;
class SisiWindow;
class CalibrationWindow;
class FowlerWindow;
class ManualWindow;
class LuWindow;
class ToneDialog;

// The runs the output's trust ends, in this order: the automatic test, the tone windows, the
// calibration (none in some tests). A change of the output chain is told over the main window.
void entrustRuns(OutputTrust &trust, MainWindow &mainWindow, std::initializer_list<ToneDialog *> toneWindows,
                 CalibrationWindow *calibrationWindow);

// What the examiner hears about the sound output, and what a lost output does to the windows.
// The output reports its changes on its own threads; they are handled here, on the
// user-interface thread:
//  - the first opening: the start-up notice of what is missing for calibrated sound;
//  - a loss: the output can no longer be trusted (OutputTrust): every procedure that plays tones
//    ends as its stop does, and one notice says which output stopped, what was stopped and not
//    stored, and how to go on;
//  - sound back: a notice, which warns when another output than the lost one plays now.
// Notices do not wait for an answer: a box still open when the next change comes takes its text
// as a further paragraph, so nothing piles up and nothing runs behind a waiting dialog.
class SoundOutputWatch final : public QObject
{
    Q_OBJECT
public:
    // Ends a window's procedure after a loss; returns the Czech sentence of what was stopped and
    // not stored, or nothing when it was not running.
    using ProcedureEnd = std::function<QString()>;
    // Tests read the notices instead of a message box.
    using Presenter = std::function<void(const QString &text)>;
    // How the output plays now, for the notice that it plays on another output than the default.
    using StatusSource = std::function<OutputDeviceStatus()>;

    // trust: the program's one trust signal, which a changed output chain also withdraws; none:
    // the watch keeps one of its own.
    SoundOutputWatch(SoundOutput &sound, ToneCatalogue catalogue, QString tableDirectory, QWidget *window,
                     StatusSource status, OutputTrust *trust = nullptr);
    // The output tells nothing more once this is gone.
    ~SoundOutputWatch() override;

    // A procedure that a loss ends (and nothing else).
    void addProcedure(ProcedureEnd end);
    // The procedures of the program's six windows, the automatic test first (entrustRuns).
    void watchWindows(MainWindow &mainWindow, SisiWindow &sisiWindow, CalibrationWindow &calibrationWindow, FowlerWindow &fowlerWindow, ManualWindow &manualWindow, LuWindow &luWindow);
    void setPresenter(Presenter presenter) { m_presenter = std::move(presenter); }
    // The start-up notice; the benchmark, which ends at the main window, goes without.
    void setStartupNotice(bool shown) { m_startupNotice = shown; }

    // What the output's listener posts here. Public for tests, which report changes directly.
    void outputChanged(const SoundOutput::Change &change);

    // The notice of a loss, from the sentences of the procedures it ended.
    static QString lossNotice(const SoundOutput::Change &change, const QStringList &stopped);
    // firstTime: no output had played before (none at start-up, one connected since).
    static QString backNotice(const SoundOutput::Change &change, const OutputDeviceStatus &status, bool firstTime);

signals:
    // The first opening has ended, with or without a device.
    void firstOpeningEnded(bool playing);

private:
    void present(const QString &text, bool warning = true);

    SoundOutput &m_sound;
    ToneCatalogue m_catalogue;
    QString m_tableDirectory;
    QWidget *m_window;
    StatusSource m_status;
    OutputTrust m_ownTrust;
    OutputTrust &m_trust;
    Presenter m_presenter;
    bool m_startupNotice = true;
    bool m_hasPlayed = false;
    QPointer<QMessageBox> m_box;
};
