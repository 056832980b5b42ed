#include "base/FileReplacement.h"

#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

FileReplacement::Result FileReplacement::write(const QString &path, const QByteArray &bytes)
{
    auto failed = [&path](Outcome outcome) {
        return Result{outcome, FileFailure::diagnose(path, FileFailure::Access::Write)};
    };
    QSaveFile file(path);
    FileFailure::clearSystemError();
    if (!file.open(QIODevice::WriteOnly))
        return failed(Outcome::CannotCreate);
    // The flush is checked before the rename: QSaveFile::commit() renames the temporary file into
    // place even when its own final flush failed (a full disk), which would replace the old file
    // with a truncated one and report success.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const Result result = failed(Outcome::WriteFailed);
        file.cancelWriting();
        return result;
    }
#ifdef Q_OS_UNIX
    // On the disk before it replaces the old file: commit() does not look at the result of its
    // own sync, and a network share or a quota may report a failed write-back only here.
    if (::fsync(file.handle()) != 0) {
        const Result result = failed(Outcome::WriteFailed);
        file.cancelWriting();
        return result;
    }
#endif
    FileFailure::clearSystemError();
    if (!file.commit())
        return failed(file.error() == QFileDevice::RenameError ? Outcome::CannotReplace : Outcome::WriteFailed);
    return {};
}
