#include "base/FileFailure.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <system_error>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
// Qt's file layer calls the C library on Unix and the Windows API on Windows; the code of the
// failing call is where that layer leaves it.
std::error_code lastSystemError()
{
#ifdef Q_OS_WIN
    return {static_cast<int>(GetLastError()), std::system_category()};
#else
    return {errno, std::generic_category()};
#endif
}

FileFailure::Reason reasonOf(std::error_code code)
{
    using Reason = FileFailure::Reason;
    if (!code)
        return Reason::None;
#if defined(EDQUOT) && !defined(Q_OS_WIN)
    if (code.value() == EDQUOT) // a user's quota is full: for the examiner, the disk is
        return Reason::NoSpace;
#endif
    if (code == std::errc::no_space_on_device)
        return Reason::NoSpace;
    if (code == std::errc::file_too_large)
        return Reason::TooLarge;
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted)
        return Reason::NoPermission;
    if (code == std::errc::read_only_file_system)
        return Reason::ReadOnlyDisk;
    if (code == std::errc::is_a_directory)
        return Reason::IsFolder;
    if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory)
        return Reason::NotFound;
    if (code == std::errc::io_error)
        return Reason::DeviceError;
    return Reason::Unknown;
}
} // namespace

void FileFailure::clearSystemError()
{
    errno = 0;
#ifdef Q_OS_WIN
    SetLastError(0);
#endif
}

FileFailure FileFailure::diagnose(const QString &path, Access access)
{
    // The code first, read before the look at the path can overwrite it.
    const std::error_code code = lastSystemError();
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    auto failure = [&](Reason reason) {
        return FileFailure(reason, access, code.value(), QDir::toNativeSeparators(folder.filePath()));
    };

    // What the path shows is certain; a code can be left over from a call that Qt made after the
    // failing one, or be missing where Qt refused without asking the system.
    if (file.isDir())
        return failure(Reason::IsFolder);
    if (!folder.isDir())
        return failure(Reason::FolderMissing);
    if (access == Access::Read && !file.exists())
        return failure(Reason::NotFound);

    Reason reason = reasonOf(code);
    if (reason == Reason::NotFound && access == Access::Write)
        reason = Reason::FolderMissing; // the folder went away during the write
    if (reason == Reason::None || reason == Reason::Unknown) {
        const bool allowed = access == Access::Read ? file.isReadable()
                                                     : (file.exists() ? file.isWritable() : folder.isWritable());
        if (!allowed)
            return failure(Reason::NoPermission);
        if (reason == Reason::None)
            reason = Reason::Unknown;
    }
    return failure(reason);
}

QString FileFailure::czech() const
{
    const bool writing = m_access == Access::Write;
    switch (m_reason) {
    case Reason::None:
        return {};
    case Reason::NoSpace:
        return QStringLiteral("na disku není dost místa");
    case Reason::TooLarge:
        return QStringLiteral("soubor by byl větší, než disk nebo systém dovolí");
    case Reason::NoPermission:
        return writing ? QStringLiteral("chybí oprávnění k zápisu") : QStringLiteral("chybí oprávnění ke čtení");
    case Reason::ReadOnlyDisk:
        return QStringLiteral("disk je určen jen pro čtení");
    case Reason::FolderMissing:
        return QStringLiteral("složka „%1“ neexistuje").arg(m_folder);
    case Reason::IsFolder:
        return QStringLiteral("na místě souboru je složka");
    case Reason::NotFound:
        return QStringLiteral("soubor neexistuje");
    case Reason::DeviceError:
        return writing ? QStringLiteral("disk ohlásil chybu zápisu") : QStringLiteral("disk ohlásil chybu čtení");
    case Reason::Unknown:
        break;
    }
    return m_systemCode != 0 ? QStringLiteral("systém ohlásil chybu číslo %1").arg(m_systemCode)
                             : QStringLiteral("systém důvod neuvedl");
}
