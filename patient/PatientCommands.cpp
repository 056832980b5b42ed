#include "patient/PatientCommands.h"

#include "patient/PatientFile.h"

#include <optional>

bool PatientCommands::save()
{
    const QString path = m_seams.chooseSaveFile(saveFilter());
    if (path.isEmpty())
        return false;
    QString error;
    if (!PatientFile::save(path, m_seams.currentRecord(), &error)) {
        m_seams.tell(warningTitle(), error);
        return false;
    }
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
    m_seams.showRecord(*record);
}

void PatientCommands::startNew()
{
    if (mayReplaceRecord())
        m_seams.clearRecord();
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
