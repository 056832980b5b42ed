#pragma once

#include "tones/AudioTypes.h"
#include "base/FileFailure.h"

#include <QByteArray>
#include <QString>
#include <array>

// One ear's table of calibrated volume words: entry FrequencyIndex * 21 + LevelIndex.
// On disk it is exactly 840 bytes, 210 little-endian 32-bit words, no header.
class CalibrationTable
{
public:
    static constexpr int kFileSize = kCalibrationEntryCount * 4;

    static constexpr int entryIndex(FrequencyIndex frequency, LevelIndex level)
    {
        return frequency * kLevelCount + level;
    }

    VolumeWord entry(int index) const;
    void setEntry(int index, VolumeWord word);
    VolumeWord word(FrequencyIndex frequency, LevelIndex level) const { return entry(entryIndex(frequency, level)); }
    void setWord(FrequencyIndex frequency, LevelIndex level, VolumeWord word)
    {
        setEntry(entryIndex(frequency, level), word);
    }
    const std::array<VolumeWord, kCalibrationEntryCount> &entries() const { return m_entries; }
    // Entries that hold 0: never calibrated (or beyond the end of a short file), so silent.
    int unsetEntryCount() const;

    QByteArray toBytes() const;
    // Overwrites the table from the start with as many bytes as given (at most 840); bytes the
    // data does not reach keep their value, so a short file changes only what it holds.
    void overwriteFromBytes(const QByteArray &bytes);

    enum class LoadStatus { Complete, Short, Missing };
    struct LoadResult
    {
        LoadStatus status = LoadStatus::Missing;
        qint64 bytesRead = 0;
        FileFailure failure; // why the file could not be opened, when Missing
    };
    // Reads at most the first 840 bytes of the file; the file is closed again before returning,
    // so the calibration window can rewrite it while the program runs.
    LoadResult loadFromFile(const QString &path);

    // Writes exactly 840 bytes through a temporary file renamed into place, so a failed write
    // leaves the previous file whole. On failure returns false with a Czech message.
    bool saveToFile(const QString &path, QString *errorMessage = nullptr) const;

    bool operator==(const CalibrationTable &other) const = default;

private:
    std::array<VolumeWord, kCalibrationEntryCount> m_entries{};
};

// "1 položka", "2 položky", "5 položek": a count of calibration entries in the Czech form that
// the number takes (0 and 5 upwards, 21 and 22 too, take the genitive plural).
QString czechEntryCount(int count);

// The pair of tables a tone-playing window owns, and the table files they come from.
struct CalibrationTables
{
    static QString leftFileName() { return QStringLiteral("HlasitostLeve2.dat"); }
    static QString rightFileName() { return QStringLiteral("HlasitostPrave2.dat"); }

    CalibrationTable left;
    CalibrationTable right;

    const CalibrationTable &table(Ear ear) const { return ear == Ear::Left ? left : right; }
    CalibrationTable &table(Ear ear) { return ear == Ear::Left ? left : right; }
    VolumeWord word(Ear ear, FrequencyIndex frequency, LevelIndex level) const
    {
        return table(ear).word(frequency, level);
    }

    struct LoadReport
    {
        CalibrationTable::LoadResult right;
        CalibrationTable::LoadResult left;
    };
    // Loads the right-ear file first, then the left-ear file, from the given folder (the working
    // directory in the program).
    LoadReport loadFromDirectory(const QString &directory);
};
