#include "registerwindows/RegisterSession.h"

#include "patient/PatientCommands.h"
#include "register/RegisterRecorder.h"
#include "registerwindows/CalibrationContext.h"
#include "registerwindows/FindPatientWindow.h"
#include "registerwindows/RegisterSettingsDialog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSysInfo>
#include <QTimer>
#include <QWidget>


namespace {

// A register that could not be reached is asked again at most this often, so that a server that
// is down costs the examiner one connection timeout now and then, not one at every step.
constexpr qint64 kReopenIntervalMs = 20000;

QString patientName(const QString &name)
{
    return name.trimmed().isEmpty() ? QStringLiteral("bez jména") : name.trimmed();
}

QString sinceText(const QDateTime &since)
{
    return since.isValid() ? since.toLocalTime().toString(QStringLiteral("d. M. yyyy H:mm")) : QStringLiteral("neznámo kdy");
}

} // namespace

RegisterSession::RegisterSession(PatientCommands &commands, const RegisterLocation &location, Station station,
                                 QWidget *window)
    : m_commands(commands), m_station(std::move(station)), m_window(window)
{
    m_askReadOnly = [window](const QString &text) {
        QMessageBox box(QMessageBox::Question, title(), text, QMessageBox::NoButton, window);
        QPushButton *readOnly = box.addButton(QStringLiteral("Otevřít jen pro čtení"), QMessageBox::AcceptRole);
        box.setDefaultButton(box.addButton(QStringLiteral("Zrušit"), QMessageBox::RejectRole));
        box.exec();
        return box.clickedButton() == readOnly;
    };
    m_tell = [window](const QString &caption, const QString &text) {
        QMessageBox::information(window, caption, text);
    };
    useLocation(location);

    PatientCommands::RegisterHooks hooks;
    hooks.mayOpen = [this](const PatientRecord &record) { return mayOpen(record); };
    hooks.maySave = [this](const PatientRecord &record) { return maySave(record); };
    hooks.saved = [this](const PatientRecord &record, const QString &path) { saved(record, path); };
    hooks.replaced = [this](const PatientRecord &record) { replaced(record); };
    m_commands.setRegisterHooks(std::move(hooks));
}

RegisterSession::~RegisterSession()
{
    m_commands.setRegisterHooks({});
    releaseLease();
    delete m_findWindow;
}

QString RegisterSession::stationName()
{
    const QString name = qEnvironmentVariable("TONVERA_STATION").trimmed();
    return name.isEmpty() ? QSysInfo::machineHostName() : name;
}

QString RegisterSession::heldElsewhereQuestion(const QString &patient, const LeaseState &lease)
{
    return QStringLiteral("Pacienta „%1“ má otevřeného k úpravám stanice „%2“ od %3. Můžete ho otevřít jen pro čtení: "
                          "uložit ho půjde, až ho stanice „%2“ zavře. Chcete ho otevřít jen pro čtení?")
        .arg(patientName(patient), lease.holder, sinceText(lease.since));
}

QString RegisterSession::readOnlyRefusal(const QString &patient, const LeaseState &lease)
{
    return QStringLiteral("Pacient „%1“ je otevřen jen pro čtení: stanice „%2“ ho má otevřeného k úpravám od %3. "
                          "Nic nebylo uloženo. Uložte ho, až ho stanice „%2“ zavře.")
        .arg(patientName(patient), lease.holder, sinceText(lease.since));
}

void RegisterSession::setReadOnly(bool readOnly)
{
    if (readOnly == m_readOnly)
        return;
    m_readOnly = readOnly;
    // The examiner sees it before trying to save.
    if (!m_window)
        return;
    const QString suffix = QStringLiteral(" – jen pro čtení");
    QString title = m_window->windowTitle();
    if (readOnly)
        title += suffix;
    else if (title.endsWith(suffix))
        title.chop(suffix.size());
    m_window->setWindowTitle(title);
}

bool RegisterSession::leasesApply() const
{
    // Only a shared register has other stations to keep apart.
    return m_location.engine == RegisterLocation::Engine::Postgres;
}

void RegisterSession::useLocation(const RegisterLocation &location)
{
    releaseLease();
    setReadOnly(false);
    delete m_findWindow;
    m_recorder.reset();
    // The recorder enters every examination, and at its start what earlier saves left queued
    // while the database was away, on its own thread.
    m_recorder = std::make_unique<RegisterRecorder>(location, m_station.options);
    // The recorder's thread renews the lease of the open patient, so that a server that stops
    // answering never holds up the window.
    m_recorder->setStation(m_station.name);
    connect(m_recorder.get(), &RegisterRecorder::patientLeaseLost, this, &RegisterSession::leaseLost);
    // This connection only finds and holds leases: it never records, and it leaves the queue to
    // the recorder beside it (an entry would go in twice).
    PatientRegister::Options lookup = m_station.options;
    lookup.entersQueue = false;
    m_register = std::make_unique<PatientRegister>(lookup);
    m_location = location;
    m_lastOpenAttempt = 0;
    // Connected once the window is up: a server that does not answer must not keep the program
    // from starting.
    QTimer::singleShot(0, this, [this] { ensureOpen(); });
    connect(m_recorder.get(), &RegisterRecorder::unreachable, this, [this](const QString &message) {
        // The answer comes after the save, maybe during a run started since: it ends first, as
        // before any message (the patient cannot answer through one).
        if (m_beforeDialog)
            m_beforeDialog();
        if (m_tell)
            m_tell(title(), message);
    });
}

bool RegisterSession::ensureOpen()
{
    if (m_register->isOpen())
        return true;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - m_lastOpenAttempt < kReopenIntervalMs)
        return false;
    m_lastOpenAttempt = now;
    return m_register->open(m_location);
}

FindPatientWindow &RegisterSession::findWindow()
{
    if (!m_findWindow) {
        m_findWindow = new FindPatientWindow(*m_register, m_window);
        connect(m_findWindow, &FindPatientWindow::openRequested, this, &RegisterSession::openExamination);
        connect(m_findWindow, &FindPatientWindow::compareRequested, this, &RegisterSession::compareExamination);
        m_findWindow->setCompareAvailable(bool(m_compare));
    }
    return *m_findWindow;
}

void RegisterSession::showFindWindow()
{
    if (m_beforeDialog)
        m_beforeDialog();
    ensureOpen();
    FindPatientWindow &window = findWindow();
    window.searchNow();
    window.exec();
}

void RegisterSession::showSettings()
{
    if (m_beforeDialog)
        m_beforeDialog();
    RegisterSettingsDialog dialog(RegisterSettings::load(nullptr, {}, m_station.userSettingsPath).database,
                                  m_station.userSettingsPath, m_window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QStringList notes;
    const RegisterLocation location =
        RegisterSettings::load(&notes, {}, m_station.userSettingsPath).location(&notes);
    useLocation(location);
    QString text = QStringLiteral("Registr se nyní vede v databázi %1.").arg(location.describe());
    if (!m_register->isOpen())
        text += QStringLiteral(" Databáze zatím není dostupná: vyšetření se zapíšou, až bude databáze opět dostupná.");
    if (!notes.isEmpty())
        text += QLatin1Char(' ') + notes.join(QLatin1Char(' '));
    if (m_tell)
        m_tell(title(), text);
}

void RegisterSession::openExamination(qint64 examinationId)
{
    const std::optional<StoredExamination> stored = m_register->examination(examinationId);
    if (!stored) {
        if (m_tell)
            m_tell(title(), QStringLiteral("Vyšetření se z registru nepodařilo načíst; nic nebylo otevřeno. Zkuste to "
                                           "znovu, až bude databáze opět dostupná."));
        return;
    }
    // The file it was saved in, while that file is still there: a save goes back to it as after
    // "Otevřít". Without it, "Ulož" asks for a file as for a new record.
    const QString file = stored->context.sourceFile;
    m_commands.openRecord(stored->record, !file.isEmpty() && QFileInfo(file).isFile() ? file : QString());
}

void RegisterSession::compareExamination(qint64 examinationId)
{
    const std::optional<StoredExamination> stored = m_register->examination(examinationId);
    if (!stored) {
        if (m_tell)
            m_tell(title(), QStringLiteral("Vyšetření se z registru nepodařilo načíst; audiogram zůstává beze změny."));
        return;
    }
    // Shifts between two patients would read as a change of hearing.
    const PatientRecord current = m_commands.record();
    if (PatientRegister::patientKey(stored->record) != PatientRegister::patientKey(current)) {
        if (m_tell)
            m_tell(title(), QStringLiteral("Vybrané vyšetření patří pacientovi „%1“, otevřený je pacient „%2“. "
                                           "Porovnat lze jen vyšetření téhož pacienta: otevřete nejdřív jeho záznam.")
                                .arg(patientName(stored->record.name), patientName(current.name)));
        return;
    }
    if (m_compare)
        m_compare(*stored);
}

LeaseState RegisterSession::take(const QString &key)
{
    const LeaseState lease = m_register->acquire(key, m_station.name);
    if (lease.granted) {
        if (m_leased != key)
            releaseLease();
        m_leased = key;
        m_recorder->holdPatient(key);
    }
    return lease;
}

void RegisterSession::releaseLease()
{
    if (m_leased.isEmpty())
        return;
    if (m_recorder)
        m_recorder->releasePatient();
    if (m_register)
        m_register->release(m_leased, m_station.name);
    m_leased.clear();
}

bool RegisterSession::mayOpen(const PatientRecord &record)
{
    if (!leasesApply())
        return true;
    const QString key = PatientRegister::patientKey(record);
    if (!m_readOnly && key == m_leased)
        return true;
    const LeaseState lease = ensureOpen() ? take(key) : LeaseState{};
    if (lease.granted || lease.holder.isEmpty()) {
        // Granted, or the register cannot be asked: a register that is away never keeps the
        // examiner from work, and it keeps every examination saved meanwhile.
        if (!lease.granted)
            releaseLease();
        setReadOnly(false);
        m_shownKey = key;
        return true;
    }
    if (!m_askReadOnly || !m_askReadOnly(heldElsewhereQuestion(record.name, lease)))
        return false;
    releaseLease();
    setReadOnly(true);
    m_shownKey = key;
    return true;
}

bool RegisterSession::maySave(const PatientRecord &record)
{
    if (!leasesApply() || !m_readOnly)
        return true;
    // The other station may have closed the patient meanwhile, or crashed and lost its lease.
    const LeaseState lease = ensureOpen() ? take(m_shownKey) : LeaseState{};
    if (lease.granted) {
        setReadOnly(false);
        return true;
    }
    // The register cannot be asked: the file is written as without a register.
    if (lease.holder.isEmpty())
        return true;
    if (m_tell)
        m_tell(title(), readOnlyRefusal(record.name, lease));
    return false;
}

void RegisterSession::saved(const PatientRecord &record, const QString &path)
{
    ExaminationContext context = ExaminationContext::current();
    context.station = m_station.name;
    const CalibrationContext calibration = CalibrationContext::read(m_station.tableDirectory);
    context.calibrationDate = calibration.date;
    context.calibrationDigest = calibration.digest;
    context.sourceFile = QFileInfo(path).absoluteFilePath();
    m_recorder->recordSaved(record, context);

    // A new patient, or a name or birth number changed: the lease follows the patient saved.
    const QString key = PatientRegister::patientKey(record);
    if (leasesApply() && !m_readOnly && key != m_leased && ensureOpen())
        take(key);
    m_shownKey = key;
}

void RegisterSession::replaced(const PatientRecord &record)
{
    if (record == PatientRecord{}) {
        // "Nový": the previous patient is free for the other stations.
        releaseLease();
        setReadOnly(false);
        m_shownKey.clear();
    }
}

void RegisterSession::leaseLost(const QString &key)
{
    // A renewal that found the lease taken, while this station still has that patient open.
    if (key.isEmpty() || key != m_leased)
        return;
    const LeaseState lease = m_register->acquire(key, m_station.name);
    if (lease.granted) {
        // Ran out but taken by no one: held again, and renewed again.
        m_recorder->holdPatient(key);
        return;
    }
    if (lease.holder.isEmpty())
        return;
    m_leased.clear();
    setReadOnly(true);
    if (m_beforeDialog)
        m_beforeDialog();
    if (m_tell)
        m_tell(title(), QStringLiteral("Pacienta, kterého máte otevřeného, převzala stanice „%1“ (od %2), protože tato "
                                       "stanice nemohla v registru dost dlouho potvrdit, že ho má otevřeného. Pacient "
                                       "je nyní otevřen jen pro čtení; uložit ho půjde, až ho stanice „%1“ zavře.")
                            .arg(lease.holder, sinceText(lease.since)));
}
