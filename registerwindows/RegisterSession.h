#pragma once

#include "register/PatientRegister.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class FindPatientWindow;
class PatientCommands;
class RegisterRecorder;
class QWidget;

// The register beside the patient file, for the main window's record:
// - every save is handed to the recorder with its context (when, which station, which account,
//   which calibration), off the user-interface thread; the examiner is told once when the
//   database cannot be reached, and the examination is entered when it is back;
// - where several stations share a PostgreSQL register, the patient open for editing is held by
//   a lease: a patient another station holds opens only read-only, and a read-only record is
//   not saved until this station gets the lease; the lease is renewed while the record is open
//   and given up with "Nový", another open, and the end of the program;
// - "Najít…" finds patients and opens an examination as "Otevřít" opens a file; "Porovnat"
//   shows one as the earlier examination over the current record.
class RegisterSession final : public QObject
{
    Q_OBJECT
public:
    struct Station
    {
        QString name;           // shown to other stations, recorded with each examination
        QString tableDirectory; // where the calibration tables lie
        PatientRegister::Options options;
        QString userSettingsPath; // the settings dialog's file; empty for the standard place
    };

    // The patient another station holds: true when the examiner chooses to open it read-only.
    using ReadOnlyQuestion = std::function<bool(const QString &text)>;
    using TellFunction = std::function<void(const QString &title, const QString &text)>;
    using CompareFunction = std::function<void(const StoredExamination &earlier)>;

    // window: the main window, over which the session's windows and messages show. The session
    // must go before the commands it hooks into.
    RegisterSession(PatientCommands &commands, const RegisterLocation &location, Station station,
                    QWidget *window);
    ~RegisterSession() override;

    // Seams for tests; by default message boxes over the window.
    void setReadOnlyQuestion(ReadOnlyQuestion ask) { m_askReadOnly = std::move(ask); }
    void setTellFunction(TellFunction tell) { m_tell = std::move(tell); }
    void setCompareFunction(CompareFunction compare) { m_compare = std::move(compare); }
    // Runs before a window of the register is shown: nothing may run on behind it.
    void setBeforeDialog(std::function<void()> before) { m_beforeDialog = std::move(before); }

    void showFindWindow(); // "Najít…"
    void showSettings();   // "Nastavení registru…"
    void openExamination(qint64 examinationId);
    void compareExamination(qint64 examinationId);

    bool readOnly() const { return m_readOnly; }
    // The patient whose lease this station holds; empty when none.
    QString leasedPatient() const { return m_leased; }
    bool leasesApply() const;
    PatientRegister &patientRegister() { return *m_register; }
    FindPatientWindow &findWindow();
    RegisterRecorder &recorder() { return *m_recorder; }

    // The station's name: TONVERA_STATION when set (several stations on one computer, tests),
    // otherwise the computer's host name.
    static QString stationName();

    static QString title() { return QStringLiteral("Tonvera"); }
    static QString heldElsewhereQuestion(const QString &patient, const LeaseState &lease);
    static QString readOnlyRefusal(const QString &patient, const LeaseState &lease);

private:
    void useLocation(const RegisterLocation &location);
    // Read-only shows in the window's title.
    void setReadOnly(bool readOnly);
    bool ensureOpen();
    bool mayOpen(const PatientRecord &record);
    bool maySave(const PatientRecord &record);
    void saved(const PatientRecord &record, const QString &path);
    void replaced(const PatientRecord &record);
    // Takes the lease of the patient with this key, giving up the one held before.
    LeaseState take(const QString &key);
    void releaseLease();
    void leaseLost(const QString &key);

    PatientCommands &m_commands;
    Station m_station;
    QWidget *m_window;
    RegisterLocation m_location;
    std::unique_ptr<PatientRegister> m_register;
    std::unique_ptr<RegisterRecorder> m_recorder;
    QPointer<FindPatientWindow> m_findWindow;
    qint64 m_lastOpenAttempt = 0;

    QString m_leased;       // the patient key this station holds the lease of
    bool m_readOnly = false;
    QString m_shownKey;     // the key of the record shown (read-only or not)

    ReadOnlyQuestion m_askReadOnly;
    TellFunction m_tell;
    CompareFunction m_compare;
    std::function<void()> m_beforeDialog;
};
