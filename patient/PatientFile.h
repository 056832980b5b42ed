#pragma once

#include "patient/PatientRecord.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <optional>

// The patient file: the component records of RichEdit1, Edit1, Edit2, VysledekSisi, VysledekFow
// and VysledekLu, then ThresholdArray as little-endian signed 32-bit values: entries 0..9 (left
// ear) and entries 10..19 (right ear). Files of the older form end after the left ear; they
// still open (their right ear reads as a new record has it: zeros, never the right ear of the
// record that was open before), and a reader that stops after the left ear reads the newer form
// as before.
//
// Reading checks the whole file before returning anything, so a damaged file changes nothing.
// Writing goes through a temporary file renamed into place, so a failed save leaves the old
// file whole.
class PatientFile
{
public:
    static constexpr int kLeftEarBytes = 10 * 4;
    static constexpr int kBothEarsBytes = 20 * 4;
    // A real patient file is a few kilobytes; anything this large is not one, and is refused
    // before it is read into memory.
    static constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

    static QByteArray encode(const PatientRecord &record);
    // On failure returns nothing and puts a short Czech description (without the file name)
    // in *czechError.
    static std::optional<PatientRecord> decode(QByteArrayView data, QString *czechError);

    // Saves through a temporary file renamed into place. On failure returns false with a Czech
    // message that names the file and says that its earlier content, if any, is unchanged.
    static bool save(const QString &path, const PatientRecord &record, QString *czechError);
    // Reads and checks the whole file. On failure returns nothing with a Czech message that names
    // the file and says what is wrong; the caller then changes nothing.
    static std::optional<PatientRecord> load(const QString &path, QString *czechError);
    // The same, for a reader that is no window: contentTail follows the message when the file is
    // no patient file (load() adds that the window's data stayed as they were).
    static std::optional<PatientRecord> read(const QString &path, QString *czechError, const QString &contentTail = {});
};
