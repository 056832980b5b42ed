#include "tones/CalibrationTable.h"

#include "base/CzechCount.h"

#include "base/FileReplacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <stdexcept>

namespace {
void checkIndex(int index)
{
    if (index < 0 || index >= kCalibrationEntryCount)
        throw std::out_of_range("Číslo položky kalibrační tabulky je mimo rozsah 0 až 209.");
}
} // namespace

VolumeWord CalibrationTable::entry(int index) const
{
    checkIndex(index);
    return m_entries[static_cast<std::size_t>(index)];
}

int CalibrationTable::unsetEntryCount() const
{
    return static_cast<int>(std::count(m_entries.begin(), m_entries.end(), VolumeWord{0}));
}

void CalibrationTable::setEntry(int index, VolumeWord word)
{
    checkIndex(index);
    m_entries[static_cast<std::size_t>(index)] = word;
}

QByteArray CalibrationTable::toBytes() const
{
    QByteArray bytes(kFileSize, '\0');
    for (int i = 0; i < kCalibrationEntryCount; ++i) {
        const VolumeWord word = m_entries[static_cast<std::size_t>(i)];
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<char>((word >> (8 * b)) & 0xFFu);
    }
    return bytes;
}

void CalibrationTable::overwriteFromBytes(const QByteArray &bytes)
{
    QByteArray image = toBytes();
    const qsizetype count = std::min<qsizetype>(bytes.size(), kFileSize);
    std::copy_n(bytes.constData(), count, image.data());
    for (int i = 0; i < kCalibrationEntryCount; ++i) {
        VolumeWord word = 0;
        for (int b = 0; b < 4; ++b)
            word |= static_cast<VolumeWord>(static_cast<unsigned char>(image[4 * i + b])) << (8 * b);
        m_entries[static_cast<std::size_t>(i)] = word;
    }
}

CalibrationTable::LoadResult CalibrationTable::loadFromFile(const QString &path)
{
    QFile file(path);
    FileFailure::clearSystemError();
    if (!file.open(QIODevice::ReadOnly))
        return {LoadStatus::Missing, 0, FileFailure::diagnose(path, FileFailure::Access::Read)};
    const QByteArray bytes = file.read(kFileSize);
    file.close();
    overwriteFromBytes(bytes);
    return {bytes.size() == kFileSize ? LoadStatus::Complete : LoadStatus::Short, bytes.size(), {}};
}

bool CalibrationTable::saveToFile(const QString &path, QString *errorMessage) const
{
    const bool existed = QFileInfo(path).isFile();
    const FileReplacement::Result result = FileReplacement::write(path, toBytes());
    if (!result.ok() && errorMessage) {
        *errorMessage = QStringLiteral("Soubor „%1“ se nepodařilo zapsat: %2. %3")
                            .arg(QDir::toNativeSeparators(path), result.failure.czech(),
                                 existed ? QStringLiteral("Původní soubor zůstal beze změny.")
                                         : QStringLiteral("Soubor nebyl vytvořen."));
    }
    return result.ok();
}

QString czechEntryCount(int count)
{
    return czechCount(count, QStringLiteral("položka"), QStringLiteral("položky"), QStringLiteral("položek"));
}

CalibrationTables::LoadReport CalibrationTables::loadFromDirectory(const QString &directory)
{
    const QDir dir(directory);
    LoadReport report;
    report.right = right.loadFromFile(dir.filePath(rightFileName()));
    report.left = left.loadFromFile(dir.filePath(leftFileName()));
    return report;
}
