// Prints a patient file as the program's own reader sees it, one field per line, so that the
// whole-examination test checks what a later "Otevřít" would show, not the bytes it expects.
#include "patient/PatientFile.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>

namespace {
void printField(const char *name, const QString &value)
{
    std::printf("%s=%s\n", name, value.toUtf8().constData());
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATIENT_FILE\n", argv[0]);
        return 2;
    }
    QString error;
    const std::optional<PatientRecord> record = PatientFile::load(QString::fromLocal8Bit(argv[1]), &error);
    if (!record) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return 1;
    }
    printField("name", record->name);
    printField("birthNumber", record->birthNumber);
    printField("sisi", record->sisiResult);
    printField("fowler", record->fowlerResult);
    printField("lu", record->luResult);
    printField("hasRightEar", record->hasRightEar ? QStringLiteral("1") : QStringLiteral("0"));
    QStringList thresholds;
    for (int value : record->thresholds)
        thresholds << QString::number(value);
    printField("thresholds", thresholds.join(QLatin1Char(' ')));
    for (const QString &line : record->diagnosisLines)
        printField("diagnosis", line);
    return 0;
}
