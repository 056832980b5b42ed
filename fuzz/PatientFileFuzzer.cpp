// Fuzzes the patient-file reader: any input must end in a record or a clean error, never a
// crash, a hang or a huge allocation; and whatever reads must survive a save and open unchanged.

#include "patient/PatientFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fault(const char *what)
{
    std::fprintf(stderr, "PatientFileFuzzer: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const std::optional<PatientRecord> record = PatientFile::decode(input, &error);
    if (!record) {
        if (error.isEmpty())
            fault("refused without a message");
        return 0;
    }

    // Saving keeps the form: a record of the older form stays without its right ear.
    const PatientRecord &expected = *record;
    const QByteArray written = PatientFile::encode(*record);
    const std::optional<PatientRecord> reread = PatientFile::decode(written, &error);
    if (!reread)
        fault("a record that was read cannot be read back after writing");
    if (!(*reread == expected))
        fault("a record changed through writing and reading");
    if (PatientFile::encode(*reread) != written)
        fault("writing the same record twice gave different bytes");
    return 0;
}
