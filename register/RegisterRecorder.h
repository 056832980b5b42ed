#pragma once

#include "register/PatientRegister.h"

#include <QObject>
#include <QThread>

#include <memory>

// The register as the main window uses it, all of it off the user-interface thread.
//
// Enters saved records into the register without ever holding up a save: the main window calls
// recordSaved() after the patient file is written, and the database work runs on the recorder's
// own thread. When the database cannot be reached the examination is queued (see
// PatientRegister) and unreachable() is emitted once, until reachableAgain(); so the examiner is
// told once, not at every save. While the queue holds examinations the register is tried again
// every queueRetry (PatientRegisterOptions), so they go in once it is back, without another save.
//
// Holds the lease of the patient open for editing: holdPatient() asks for it and answers with
// patientHeld() (granted, or which station has the patient open and since when: the window may
// then open it read-only); a granted lease is renewed every third of its length until
// releasePatient(), so that a station that crashed loses it within one lease length.
class RegisterRecorder : public QObject
{
    Q_OBJECT
public:
    explicit RegisterRecorder(const RegisterLocation &location,
                              PatientRegister::Options options = {}, QObject *parent = nullptr);
    // Waits for the recording in hand to finish (bounded by the connect timeout), then stops.
    ~RegisterRecorder() override;

    // Returns at once; the examination is recorded (or queued) on the recorder's thread.
    void recordSaved(const PatientRecord &record, const ExaminationContext &context);

    // The name this station goes by in leases; the host name unless set.
    void setStation(const QString &station);
    QString station() const { return m_station; }
    // Asks for the patient's lease (PatientRegister::patientKey), giving up the one held before.
    void holdPatient(const QString &patientKey);
    void releasePatient();

signals:
    // Emitted on the thread that owns the recorder (the user-interface thread).
    void recorded(PatientRegister::Outcome outcome);
    // The first time the database cannot be reached; czechMessage says that the file was saved,
    // the examination is kept and will be entered once the register is reachable again.
    void unreachable(const QString &czechMessage);
    void reachableAgain();
    // The answer to holdPatient(); not granted also when the register cannot be reached (holder
    // empty then).
    void patientHeld(const QString &patientKey, const LeaseState &state);
    // A renewal found that the lease was lost (another station took it after it ran out).
    void patientLeaseLost(const QString &patientKey);

private:
    class Worker;
    QThread m_thread;
    Worker *m_worker = nullptr; // lives on m_thread
    bool m_toldUnreachable = false;
    QString m_station;
};

Q_DECLARE_METATYPE(PatientRegister::Outcome)
Q_DECLARE_METATYPE(LeaseState)
