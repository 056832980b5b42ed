#include "patient/PatientCommands.h"

#include "base/FileIdentity.h"
#include "patient/PatientFile.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

QString PatientCommands::replaceQuestion(const QString &path)
{
    return QStringLiteral("Soubor „%1“ už existuje a nepatří k tomuto záznamu pacienta. Chcete ho nahradit? "
                          "Jeho dosavadní obsah se ztratí.")
        .arg(QDir::toNativeSeparators(path));
}

QString PatientCommands::noRightEarNotice(const QString &path)
{
    return QStringLiteral("Soubor „%1“ je ve starší podobě a pravé ucho neobsahuje: prahy slyšení pravého ucha "
                          "nejsou známé a audiogram je nekreslí. Ostatní údaje pacienta byly načteny; pravé ucho "
                          "lze vyšetřit znovu.")
        .arg(QDir::toNativeSeparators(path));
}

PatientRecord PatientCommands::record() const
{
    PatientRecord record = m_seams.currentRecord();
    if (m_parts.collect)
        m_parts.collect(record);
    return record;
}

bool PatientCommands::save()
{
    const QString path = m_seams.chooseSaveFile(saveFilter());
    if (path.isEmpty())
        return false;
    if (QFileInfo::exists(path) && (m_recordFile.isEmpty() || fileIdentity(path) != fileIdentity(m_recordFile))
        && m_seams.ask(warningTitle(), replaceQuestion(path)) != Answer::Yes)
        return false;
    const PatientRecord saved = record();
    if (m_hooks.maySave && !m_hooks.maySave(saved))
        return false;
    QString error;
    if (!PatientFile::save(path, saved, &error)) {
        m_seams.tell(warningTitle(), error);
        return false;
    }
    m_recordFile = path;
    if (m_hooks.saved)
        m_hooks.saved(saved, path);
    return true;
}

bool PatientCommands::mayReplaceRecord()
{
    if (!m_dataChanged)
        return true;
    switch (m_seams.ask(warningTitle(), saveQuestion())) {
    case Answer::Yes:
        save();
        return false;
    case Answer::No:
        return true;
    case Answer::Cancel:
        break;
    }
    return false;
}

void PatientCommands::open()
{
    if (!mayReplaceRecord())
        return;
    const QString path = m_seams.chooseOpenFile(openFilter());
    if (path.isEmpty())
        return;
    QString error;
    const std::optional<PatientRecord> record = PatientFile::load(path, &error);
    if (!record) {
        m_seams.tell(warningTitle(), error);
        return;
    }
    showOpened(*record, path);
}

bool PatientCommands::openRecord(const PatientRecord &record, const QString &path)
{
    return mayReplaceRecord() && showOpened(record, path);
}

bool PatientCommands::showOpened(const PatientRecord &record, const QString &path)
{
    if (m_hooks.mayOpen && !m_hooks.mayOpen(record))
        return false;
    m_seams.showRecord(record);
    if (m_parts.show)
        m_parts.show(record);
    m_recordFile = path;
    if (m_hooks.replaced)
        m_hooks.replaced(record);
    // Shown as zeros, the right ear would read as measured at 0 dB HL.
    if (!record.hasRightEar && !path.isEmpty())
        m_seams.tell(noticeTitle(), noRightEarNotice(path));
    return true;
}

void PatientCommands::startNew()
{
    if (mayReplaceRecord()) {
        m_seams.clearRecord();
        if (m_parts.clear)
            m_parts.clear();
        m_recordFile.clear();
        if (m_hooks.replaced)
            m_hooks.replaced(PatientRecord{});
    }
}

bool PatientCommands::mayExit()
{
    if (!m_dataChanged)
        return true;
    switch (m_seams.ask(warningTitle(), saveQuestion())) {
    case Answer::Yes:
        // Closing after a cancelled or failed save would lose the record.
        return save();
    case Answer::No:
        return true;
    case Answer::Cancel:
        break;
    }
    return false;
}
