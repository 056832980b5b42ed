// Writes a sample patient file with the program's own writer, for the screenshots: a patient with
// a sloping high-frequency loss, worse on the right, with SISI and LU results as the tests word them.
#include "patient/PatientFile.h"
#include "patient/PatientRecord.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    PatientRecord record;
    record.name = QStringLiteral("Nováková, Marie");
    record.birthNumber = QStringLiteral("655203/1234");
    record.diagnosisLines = {QStringLiteral("Oboustranná percepční nedoslýchavost, vpravo výraznější."),
                             QStringLiteral("Kontrola za 6 měsíců.")};
    record.sisiResult = QStringLiteral("80% na 4000 Hz");
    record.luResult = QStringLiteral("Prave ucho +10db na 4000 Hz");
    record.fowlerResult = QStringLiteral("X");
    // LevelIndex per frequency, 125 Hz .. 8000 Hz: left ear, then right ear (5 dB a step).
    constexpr int kLeft[10] = {2, 2, 3, 3, 4, 5, 7, 9, 10, 11};
    constexpr int kRight[10] = {3, 3, 3, 4, 6, 8, 10, 12, 13, 14};
    for (int f = 0; f < 10; ++f) {
        record.thresholds[static_cast<std::size_t>(f)] = kLeft[f];
        record.thresholds[static_cast<std::size_t>(10 + f)] = kRight[f];
    }
    QString error;
    if (!PatientFile::save(QString::fromLocal8Bit(argv[1]), record, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
