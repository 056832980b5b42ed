#pragma once

#include "patient/PatientRecord.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// The patient file: the component records of RichEdit1, Edit1, Edit2, VysledekSisi, VysledekFow
// and VysledekLu, then little-endian signed 32-bit values:
//   - ThresholdArray entries 0..9 (left ear): files of the older form end here;
//   - entries 10..19 (right ear);
//   - the findings block, written only when the record has manual points or Fowler pairs: 1 when
//     the right ear is held (0 for a record opened from the older form, whose right ear is then
//     written as zeros), the 20 manual points indexed as ThresholdArray (kNoManualThreshold where
//     none), the number of Fowler pairs (0..10) and the ten pair slots (RightLevel, LeftLevel;
//     zeros beyond the number).
// The form is told by the length after the six records: 40, 80 or 80 + kFindingsBytes bytes. A
// reader that stops after the left ear reads every form as before; a file without findings is
// byte for byte what earlier versions wrote. Files of the older form still open (their right ear
// reads as a new record has it: zeros, never the right ear of the record that was open before,
// with hasRightEar false), and saved again they keep that form.
//
// Reading checks the whole file before returning anything, so a damaged file changes nothing.
// Writing goes through a temporary file renamed into place, so a failed save leaves the old
// file whole.
class PatientFile
{
public:
    static constexpr int kLeftEarBytes = 10 * 4;
    static constexpr int kBothEarsBytes = 20 * 4;
    static constexpr int kFindingsBytes = (1 + 20 + 1 + 2 * PatientRecord::kBalancePairSlots) * 4;
    static constexpr std::int32_t kNoManualThreshold = -1;
    // A pair level is a LevelIndex that a Fowler run held at a response. Responses raise the
    // levels past the tables' top (the run then ends), so a pair may lie above 100 dB HL; a run
    // never reaches this bound, and anything beyond it is damage.
    static constexpr int kMaxPairLevel = 63;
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
