#include "base/FileReplacement.h"

#include <QSaveFile>

FileReplacement::Result FileReplacement::write(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {Outcome::CannotCreate, file.errorString()};
    // The flush is checked before the rename: QSaveFile::commit() renames the temporary file into
    // place even when its own final flush failed (a full disk), which would replace the old file
    // with a truncated one and report success.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return {Outcome::WriteFailed, reason};
    }
    if (!file.commit())
        return {file.error() == QFileDevice::RenameError ? Outcome::CannotReplace : Outcome::WriteFailed,
                file.errorString()};
    return {};
}
