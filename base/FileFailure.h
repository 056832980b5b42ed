#pragma once

#include <QString>

// Why a file could not be written or read, said in Czech. Qt's own error text comes from the
// platform in English, so the reason is taken from the system's error code of the failing call
// and from a look at the path (a folder in the file's place, a folder that does not exist).
class FileFailure
{
public:
    enum class Reason { None, NoSpace, TooLarge, NoPermission, ReadOnlyDisk, FolderMissing, IsFolder, NotFound,
                        DeviceError, Unknown };
    enum class Access { Read, Write };

    FileFailure() = default;

    // Call before the file operation whose failure may need explaining, so that an error code
    // left by an earlier call is not taken for its own.
    static void clearSystemError();
    // Call at once after the failing operation, before any other file call.
    static FileFailure diagnose(const QString &path, Access access);

    Reason reason() const { return m_reason; }
    // A short clause for a sentence: "na disku není dost místa", "chybí oprávnění k zápisu".
    QString czech() const;

private:
    FileFailure(Reason reason, Access access, int systemCode, QString folder)
        : m_reason(reason), m_access(access), m_systemCode(systemCode), m_folder(std::move(folder))
    {
    }

    Reason m_reason = Reason::None;
    Access m_access = Access::Write;
    int m_systemCode = 0;
    QString m_folder; // for FolderMissing
};
