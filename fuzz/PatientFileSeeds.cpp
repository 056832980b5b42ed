// Writes a seed corpus for the patient-file fuzzer into the folder given, with the program's
// own writer: empty, typical and long records, in the current and the older (left ear only)
// form.

#include "patient/ComponentRecord.h"
#include "patient/PatientFile.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

// Overwrites any existing file, and fails when the file cannot be opened or fewer bytes are
// written than given.
bool writeSeed(const QDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Exits with 2 for a wrong argument count, 1 when the folder or a seed cannot be written, and 0
// otherwise.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SEED_FOLDER\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // mkpath creates the folder and any missing parents, and it also succeeds when the folder
    // already exists.
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    // A default-constructed record gives the empty seed.
    PatientRecord empty;
    PatientRecord typical;
    // The empty middle line puts a zero-length string between non-empty ones.
    typical.diagnosisLines = {QStringLiteral("Oboustranná percepční nedoslýchavost"), QString(),
                              QStringLiteral("Kontrola za 6 měsíců")};
    typical.name = QStringLiteral("Dvořáková, Žofie");
    typical.birthNumber = QStringLiteral("505505/5555");
    typical.sisiResult = QStringLiteral("Čí");
    typical.fowlerResult = QStringLiteral("X");
    typical.luResult = QStringLiteral("Pozitivní");
    // 7·i mod 21 equals 7·(i mod 3), so the thresholds cycle through 0, 7 and 14; for example, i =
    // 4 gives 28 % 21 = 7.
    for (int i = 0; i < 20; ++i)
        typical.thresholds[std::size_t(i)] = (i * 7) % 21;
    PatientRecord longTexts = typical;
    // Texts of several hundred characters, one of them outside ASCII, give the reader long strings
    // to size.
    longTexts.diagnosisLines = {QString(300, u'a'), QString(300, u'ř')};
    longTexts.name = QString(260, u'b');

    const QByteArray typicalBytes = PatientFile::encode(typical);
    // The && chain stops at the first failed write. The left-ear-only seed cuts the difference
    // between the two form sizes off the end of the typical encoding, which relies on the
    // right-ear data being last.
    bool ok = writeSeed(dir, QStringLiteral("empty"), PatientFile::encode(empty))
              && writeSeed(dir, QStringLiteral("typical"), typicalBytes)
              && writeSeed(dir, QStringLiteral("long-texts"), PatientFile::encode(longTexts))
              && writeSeed(dir, QStringLiteral("left-ear-only"),
                           typicalBytes.chopped(PatientFile::kBothEarsBytes - PatientFile::kLeftEarBytes));

    // One record with properties this program never writes, for the skipping paths.
    ComponentRecord foreign;
    foreign.className = "TEdit";
    foreign.name = "Edit1";
    foreign.integers = {{"Left", 360}, {"Top", 64}, {"HelpContext", 100000}};
    foreign.idents = {{"Align", "alNone"}, {"BorderStyle", "bsSingle"}};
    foreign.content = ComponentRecord::Content::Text;
    foreign.text = QStringLiteral("Novák");
    // Written only if every seed before it succeeded.
    ok = ok && writeSeed(dir, QStringLiteral("foreign-record"), foreign.encode());

    if (!ok) {
        std::fprintf(stderr, "cannot write the seeds into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
