#pragma once

#include "register/PatientRegister.h"

#include <QObject>
#include <QThread>

#include <memory>

// Enters saved records into the register without ever holding up a save: the main window calls
// recordSaved() after the patient file is written, and the database work runs on the recorder's
// own thread. When the database cannot be reached the examination is queued (see
// PatientRegister) and unreachable() is emitted once, until reachableAgain(); so the examiner is
// told once, not at every save.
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

signals:
    // Emitted on the thread that owns the recorder (the user-interface thread).
    void recorded(PatientRegister::Outcome outcome);
    // The first time the database cannot be reached; czechMessage says that the file was saved,
    // the examination is kept and will be entered once the register is reachable again.
    void unreachable(const QString &czechMessage);
    void reachableAgain();

private:
    class Worker;
    QThread m_thread;
    Worker *m_worker = nullptr; // lives on m_thread
    bool m_toldUnreachable = false;
};

Q_DECLARE_METATYPE(PatientRegister::Outcome)
