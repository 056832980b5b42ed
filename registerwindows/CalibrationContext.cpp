#include "registerwindows/CalibrationContext.h"

#include "outputchain/OutputChainFingerprint.h"
#include "tones/CalibrationTable.h"

#include <QDir>
#include <QFile>

#include <optional>

namespace {

std::optional<QByteArray> readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace

CalibrationContext CalibrationContext::read(const QString &tableDirectory)
{
    CalibrationContext context;
    const QDir folder(tableDirectory);
    const std::optional<QByteArray> left = readAll(folder.filePath(CalibrationTables::leftFileName()));
    const std::optional<QByteArray> right = readAll(folder.filePath(CalibrationTables::rightFileName()));
    if (!left || !right)
        return context;
    const QByteArray digest = OutputChainFingerprint::digestOf(*left, *right);
    context.digest = QString::fromLatin1(digest.toHex());
    if (const std::optional<QByteArray> json = readAll(folder.filePath(OutputChainFingerprint::fileName()))) {
        const std::optional<OutputChainFingerprint> record = OutputChainFingerprint::fromJson(*json);
        if (record && record->tablesDigest == digest)
            context.date = record->calibratedAt;
    }
    return context;
}
