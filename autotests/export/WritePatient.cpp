// Writes a patient file with the program's own writer, for the export test.
// Usage: export_write_patient FILE NAME BIRTH_NUMBER LEFT RIGHT SISI FOWLER LU [MANUAL PAIRS]
// LEFT and RIGHT: ten LevelIndex values each, comma-separated, 125 Hz .. 8000 Hz.
// MANUAL: twenty manual points as LEFT then RIGHT, "-" where none; PAIRS: "right:left" levels
// separated by commas (empty for none).
#include "patient/PatientFile.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

bool readLevels(const QString &text, PatientRecord &record, int first)
{
    const QStringList values = text.split(QLatin1Char(','));
    if (values.size() != 10)
        return false;
    for (int i = 0; i < 10; ++i) {
        bool ok = false;
        record.thresholds[std::size_t(first + i)] = values[i].toInt(&ok);
        if (!ok)
            return false;
    }
    return true;
}

bool readFindings(const QString &manual, const QString &pairs, PatientRecord &record)
{
    const QStringList points = manual.split(QLatin1Char(','));
    if (points.size() != 20)
        return false;
    for (int i = 0; i < 20; ++i) {
        if (points[i] == QLatin1String("-"))
            continue;
        bool ok = false;
        record.manualThresholds[std::size_t(i)] = points[i].toInt(&ok);
        if (!ok)
            return false;
    }
    for (const QString &pair : pairs.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList levels = pair.split(QLatin1Char(':'));
        bool right = false, left = false;
        if (levels.size() != 2)
            return false;
        record.balancePairs.push_back({levels[0].toInt(&right), levels[1].toInt(&left)});
        if (!right || !left)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    PatientRecord record;
    if ((args.size() != 9 && args.size() != 11) || !readLevels(args[4], record, 0) || !readLevels(args[5], record, 10)
        || (args.size() == 11 && !readFindings(args[9], args[10], record))) {
        std::fprintf(stderr, "usage: export_write_patient FILE NAME BIRTH_NUMBER LEFT RIGHT SISI FOWLER LU [MANUAL PAIRS]\n");
        return 2;
    }
    record.name = args[2];
    record.birthNumber = args[3];
    record.sisiResult = args[6];
    record.fowlerResult = args[7];
    record.luResult = args[8];
    QString error;
    if (!PatientFile::save(args[1], record, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
