#include "register/RegisterRecorder.h"

#include <QTimer>

#include <algorithm>

class RegisterRecorder::Worker : public QObject
{
public:
    Worker(const RegisterLocation &location, PatientRegister::Options options)
        : m_location(location), m_leaseLength(options.leaseLength), m_queueRetry(options.queueRetry),
          m_register(std::move(options))
    {
    }

    ~Worker() override { release(); }

    PatientRegister::RecordResult record(const PatientRecord &record, const ExaminationContext &context)
    {
        ensureOpen();
        PatientRegister::RecordResult result = m_register.record(record, context);
        if (result.outcome == PatientRegister::Outcome::Queued)
            retryQueueLater();
        return result;
    }

    // While examinations wait in the queue, the register is tried again now and then; once the
    // queue is empty, onQueueEntered tells the recorder that the register is back.
    void retryQueueLater()
    {
        if (!m_retry) {
            m_retry = new QTimer(this);
            connect(m_retry, &QTimer::timeout, this, [this] {
                if (!m_register.check().reachable)
                    return;
                m_register.replayQueue();
                if (m_register.queueLength() == 0) {
                    m_retry->stop();
                    if (onQueueEntered)
                        onQueueEntered();
                }
            });
        }
        if (!m_retry->isActive())
            m_retry->start(int(std::max<qint64>(50, m_queueRetry.count())));
    }

    LeaseState hold(const QString &patientKey, const QString &station)
    {
        release();
        if (!ensureOpen())
            return {};
        const LeaseState state = m_register.acquire(patientKey, station);
        if (state.granted) {
            m_heldKey = patientKey;
            m_station = station;
            if (!m_renewal) {
                m_renewal = new QTimer(this);
                connect(m_renewal, &QTimer::timeout, this, [this] {
                    if (!m_heldKey.isEmpty() && !m_register.renew(m_heldKey, m_station)) {
                        // A renewal that could not reach the register keeps trying; one that
                        // found the lease taken ends it.
                        if (m_register.isOpen() && onLost)
                            onLost(m_heldKey);
                        if (m_register.isOpen()) {
                            m_heldKey.clear();
                            m_renewal->stop();
                        } else {
                            m_register.open(m_location);
                        }
                    }
                });
            }
            m_renewal->start(int(std::max<qint64>(100, m_leaseLength.count() / 3)));
        }
        return state;
    }

    void release()
    {
        if (m_renewal)
            m_renewal->stop();
        if (!m_heldKey.isEmpty())
            m_register.release(m_heldKey, m_station);
        m_heldKey.clear();
    }

    void openNow()
    {
        if (!ensureOpen() && m_register.queueLength() > 0)
            retryQueueLater();
    }

    std::function<void(const QString &)> onLost;
    std::function<void()> onQueueEntered;

private:
    bool ensureOpen()
    {
        if (!m_triedOpen) {
            m_triedOpen = true;
            return m_register.open(m_location);
        }
        return m_register.isOpen() || m_register.check().reachable;
    }

    RegisterLocation m_location;
    std::chrono::milliseconds m_leaseLength;
    std::chrono::milliseconds m_queueRetry;
    PatientRegister m_register;
    bool m_triedOpen = false;
    QTimer *m_renewal = nullptr;
    QTimer *m_retry = nullptr;
    QString m_heldKey;
    QString m_station;
};

RegisterRecorder::RegisterRecorder(const RegisterLocation &location, PatientRegister::Options options, QObject *parent)
    : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("tonvera-register"));
    // The worker opens, uses and closes its database connection on the thread only.
    m_station = ExaminationContext::current().station;
    m_worker = new Worker(location, std::move(options));
    m_worker->onLost = [this](const QString &key) {
        QMetaObject::invokeMethod(this, [this, key] { emit patientLeaseLost(key); }, Qt::QueuedConnection);
    };
    m_worker->onQueueEntered = [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_toldUnreachable) {
                    m_toldUnreachable = false;
                    emit reachableAgain();
                }
            },
            Qt::QueuedConnection);
    };
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    // What the queue holds from earlier runs is entered now, not only at the next save.
    Worker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker] { worker->openNow(); }, Qt::QueuedConnection);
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

void RegisterRecorder::setStation(const QString &station)
{
    m_station = station;
}

void RegisterRecorder::holdPatient(const QString &patientKey)
{
    Worker *worker = m_worker;
    const QString station = m_station;
    QMetaObject::invokeMethod(
        worker,
        [this, worker, patientKey, station] {
            const LeaseState state = worker->hold(patientKey, station);
            QMetaObject::invokeMethod(
                this, [this, patientKey, state] { emit patientHeld(patientKey, state); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void RegisterRecorder::releasePatient()
{
    Worker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker] { worker->release(); }, Qt::QueuedConnection);
}
