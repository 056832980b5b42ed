#include "register/RegisterRecorder.h"

class RegisterRecorder::Worker : public QObject
{
public:
    Worker(const RegisterLocation &location, PatientRegister::Options options)
        : m_location(location), m_register(std::move(options))
    {
    }

    PatientRegister::RecordResult record(const PatientRecord &record, const ExaminationContext &context)
    {
        if (!m_triedOpen) {
            m_triedOpen = true;
            m_register.open(m_location);
        }
        return m_register.record(record, context);
    }

private:
    RegisterLocation m_location;
    PatientRegister m_register;
    bool m_triedOpen = false;
};

RegisterRecorder::RegisterRecorder(const RegisterLocation &location, PatientRegister::Options options, QObject *parent)
    : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("tonvera-register"));
    // The worker opens, uses and closes its database connection on the thread only.
    m_worker = new Worker(location, std::move(options));
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

RegisterRecorder::~RegisterRecorder()
{
    Worker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [worker] {
            delete worker;
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    m_thread.wait();
}

void RegisterRecorder::recordSaved(const PatientRecord &record, const ExaminationContext &context)
{
    Worker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [this, worker, record, context] {
            const PatientRegister::RecordResult result = worker->record(record, context);
            QMetaObject::invokeMethod(
                this,
                [this, result] {
                    if (result.outcome == PatientRegister::Outcome::Queued) {
                        if (!m_toldUnreachable) {
                            m_toldUnreachable = true;
                            emit unreachable(result.czechError +
                                             QStringLiteral(" Soubor pacienta je uložen. Vyšetření se zapíše do "
                                                            "registru, až bude registr opět dostupný."));
                        }
                    } else if (m_toldUnreachable) {
                        m_toldUnreachable = false;
                        emit reachableAgain();
                    }
                    emit recorded(result.outcome);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}
