// Writes a patient file with the program's own writer, for the export test.
// Usage: export_write_patient FILE NAME BIRTH_NUMBER LEFT RIGHT SISI FOWLER LU
// LEFT and RIGHT: ten LevelIndex values each, comma-separated, 125 Hz .. 8000 Hz.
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    PatientRecord record;
    if (args.size() != 9 || !readLevels(args[4], record, 0) || !readLevels(args[5], record, 10)) {
        std::fprintf(stderr, "usage: export_write_patient FILE NAME BIRTH_NUMBER LEFT RIGHT SISI FOWLER LU\n");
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
