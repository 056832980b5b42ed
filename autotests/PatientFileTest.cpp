#include "patient/PatientFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string_view>

#include "autotests/support/FileSizeLimit.h"
#ifdef Q_OS_UNIX
#endif

using namespace std::literals;
using namespace Qt::StringLiterals;

namespace {

QByteArray B(std::string_view bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

PatientRecord sampleRecord()
{
    PatientRecord record;
    record.diagnosisLines = {u"Dg: presbyakuze"_s, u"Čí"_s, QString(300, u'a')};
    record.name = u"Novak, Jan"_s;
    record.birthNumber = QString();
    record.sisiResult = u"Čí"_s;
    record.fowlerResult = u"X"_s;
    record.luResult = u"Pozitivní"_s;
    for (int i = 0; i < 20; ++i)
        record.thresholds[std::size_t(i)] = i;
    return record;
}

// A record with manual points in both ears and three Fowler pairs, one of them above the tables.
PatientRecord recordWithFindings()
{
    PatientRecord record = sampleRecord();
    record.manualThresholds[3] = 8;   // left ear, 1000 Hz, 40 dB HL
    record.manualThresholds[10] = 0;  // right ear, 125 Hz, 0 dB HL: a point, not "none"
    record.manualThresholds[19] = 20; // right ear, 8000 Hz, 100 dB HL
    record.balancePairs = {{5, 9}, {9, 5}, {22, 20}};
    return record;
}

// Little-endian signed 32-bit values, as the file writes them.
QByteArray int32s(std::initializer_list<std::int32_t> values)
{
    QByteArray out;
    for (std::int32_t value : values)
        for (int b = 0; b < 4; ++b)
            out.append(char((std::uint32_t(value) >> (8 * b)) & 0xFF));
    return out;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

TEST(PatientFileTest, EncodesTheSixRecordsAndBothEarsByteExact)
{
    QByteArray expected;
    // The diagnosis: layout with both scroll bars, then its lines as a list: an ASCII line
    // (tag 6), a Czech line (UTF-8, tag 20, never UTF-16 in a list) and a long ASCII line (tag 12).
    expected += B("TPF0\x09TRichEdit\x09RichEdit1"
                  "\x04Left\x03\x68\x01\x03Top\x02\x78\x05Width\x03\x71\x02\x06Height\x03\xA1\x00"
                  "\x08TabOrder\x02\x0D\x0AScrollBars\x07\x06ssBoth"
                  "\x0DLines.Strings\x01"
                  "\x06\x0F" "Dg: presbyakuze"
                  "\x14\x04\x00\x00\x00\xC4\x8C\xC3\xAD"
                  "\x0C\x2C\x01\x00\x00"sv)
                + QByteArray(300, 'a') + B("\x00\x00\x00"sv);
    // The name, pure ASCII: tag 6.
    expected += B("TPF0\x05TEdit\x05" "Edit1"
                  "\x04Left\x03\x68\x01\x03Top\x02\x40\x05Width\x02\x78\x06Height\x02\x15\x08TabOrder\x02\x04"
                  "\x04Text\x06\x0A" "Novak, Jan\x00\x00"sv);
    // The empty birth number: no Text property at all.
    expected += B("TPF0\x05TEdit\x05" "Edit2"
                  "\x04Left\x03\x00\x02\x03Top\x02\x40\x05Width\x02\x78\x06Height\x02\x15\x08TabOrder\x02\x05"
                  "\x00\x00"sv);
    // Labels: place only. Two bytes of UTF-8 per character gives UTF-16 (tag 18); a mostly ASCII
    // Czech text gives UTF-8 (tag 20).
    expected += B("TPF0\x06TLabel\x0C" "VysledekSisi\x04Left\x02\x08\x03Top\x02\x28"
                  "\x07" "Caption\x12\x02\x00\x00\x00\x0C\x01\xED\x00\x00\x00"sv);
    expected += B("TPF0\x06TLabel\x0B" "VysledekFow\x04Left\x02\x08\x03Top\x02\x60"
                  "\x07" "Caption\x06\x01X\x00\x00"sv);
    expected += B("TPF0\x06TLabel\x0A" "VysledekLu\x04Left\x02\x08\x03Top\x03\x90\x00"
                  "\x07" "Caption\x14\x0A\x00\x00\x00" "Pozitivn\xC3\xAD\x00\x00"sv);
    for (int i = 0; i < 20; ++i)
        expected += B("\x00\x00\x00\x00"sv).replace(0, 1, QByteArray(1, char(i)));

    EXPECT_EQ(PatientFile::encode(sampleRecord()).toHex(' '), expected.toHex(' '));

    const auto back = PatientFile::decode(expected, nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sampleRecord());
}

TEST(PatientFileTest, SaveAndLoadKeepEveryFieldAndBothEars)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PatientRecord record;
    record.diagnosisLines = {u"Oboustranná percepční nedoslýchavost"_s, QString(), u"  odsazený řádek\t"_s,
                             QString(260, u'ř')};
    record.name = u"Dvořáková, Žofie"_s;
    record.birthNumber = u"505505/5555"_s;
    record.sisiResult = u"SISI: 85 %"_s;
    record.fowlerResult = u"Recruitment pozitivní"_s;
    record.luResult = u"ÚŘ"_s;
    record.thresholds = {0, 20, 3, 4, 5, 6, 7, 8, 9, 19, 19, 1, 2, 3, 4, 5, 6, 7, 8, 20};

    // A name without extension stays without one.
    const QString path = dir.filePath(u"pacient"_s);
    QString error;
    ASSERT_TRUE(PatientFile::save(path, record, &error)) << error.toStdString();
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(path + u".txt"_s));

    const auto loaded = PatientFile::load(path, &error);
    ASSERT_TRUE(loaded) << error.toStdString();
    EXPECT_EQ(*loaded, record);
    EXPECT_TRUE(loaded->hasRightEar);

    // Saving again replaces the file without asking.
    record.name = u"Jiný, Pacient"_s;
    record.diagnosisLines.clear();
    ASSERT_TRUE(PatientFile::save(path, record, &error));
    EXPECT_EQ(PatientFile::load(path, &error), record);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"pacient"_s}) << "no temporary file left";
}

TEST(PatientFileTest, OlderFileWithTheLeftEarOnlyReadsItsRightEarAsZeros)
{
    const QByteArray full = PatientFile::encode(sampleRecord());
    const auto older = PatientFile::decode(full.chopped(PatientFile::kBothEarsBytes - PatientFile::kLeftEarBytes), nullptr);
    ASSERT_TRUE(older);
    EXPECT_FALSE(older->hasRightEar);
    EXPECT_EQ(older->name, u"Novak, Jan"_s);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(older->thresholds[std::size_t(i)], i < 10 ? sampleRecord().thresholds[std::size_t(i)] : 0) << i;

    const auto newer = PatientFile::decode(full, nullptr);
    ASSERT_TRUE(newer);
    EXPECT_TRUE(newer->hasRightEar);
    EXPECT_EQ(newer->thresholds, sampleRecord().thresholds);
}

TEST(PatientFileTest, EveryCutOfAFileIsRefusedExceptTheOlderForm)
{
    const QByteArray full = PatientFile::encode(sampleRecord());
    const qsizetype olderSize = full.size() - (PatientFile::kBothEarsBytes - PatientFile::kLeftEarBytes);
    for (qsizetype n = 0; n < full.size(); ++n) {
        QString error;
        const bool read = PatientFile::decode(full.first(n), &error).has_value();
        EXPECT_EQ(read, n == olderSize) << "cut at " << n;
        EXPECT_EQ(error.isEmpty(), read) << "cut at " << n;
    }
}

TEST(PatientFileTest, DamagedOrForeignContentIsRefused)
{
    const QByteArray full = PatientFile::encode(sampleRecord());
    PatientRecord swapped = sampleRecord();
    swapped.birthNumber = u"1"_s;
    const QByteArray withBirthNumber = PatientFile::encode(swapped);
    // Cut the Edit1 and Edit2 records out and put them back the other way round.
    const qsizetype edit1 = withBirthNumber.indexOf("TPF0\x05TEdit\x05" "Edit1");
    const qsizetype edit2 = withBirthNumber.indexOf("TPF0\x05TEdit\x05" "Edit2");
    const qsizetype sisi = withBirthNumber.indexOf("TPF0\x06TLabel");
    ASSERT_TRUE(edit1 > 0 && edit2 > edit1 && sisi > edit2);
    const QByteArray reordered = withBirthNumber.first(edit1) + withBirthNumber.mid(edit2, sisi - edit2)
                                 + withBirthNumber.mid(edit1, edit2 - edit1) + withBirthNumber.mid(sisi);

    auto withThreshold = [&](int index, std::int32_t value) {
        QByteArray bytes = full;
        const qsizetype at = bytes.size() - PatientFile::kBothEarsBytes + 4 * index;
        for (int b = 0; b < 4; ++b)
            bytes[at + b] = char((std::uint32_t(value) >> (8 * b)) & 0xFF);
        return bytes;
    };
    QByteArray edit1AsCaption = full;
    edit1AsCaption.replace("\x04Text\x06\x0A" "Novak, Jan", "\x07" "Caption\x06\x0A" "Novak, Jan");

    struct Case
    {
        const char *what;
        QByteArray data;
        const char *mentions;
    } cases[] = {
        {"plain text", "Novák Jan\r\nDiagnóza: presbyakuze\r\n", "TPF0"},
        {"right ear cut short", full.chopped(20), "pravého ucha"},
        {"right ear cut to two bytes", full.chopped(38), "(2 bajty místo 40)"},
        {"one byte after the thresholds", full + '\0', "(1 bajt místo 168)"},
        {"unknown byte after the findings", PatientFile::encode(recordWithFindings()) + '\0', "1 neznámý bajt"},
        {"records of the name and birth number swapped", reordered, "jméno (2. záznam souboru): na jeho místě je uloženo pole „rodné číslo“"},
        {"name stored as a caption", edit1AsCaption, "Caption"},
        {"left threshold below zero", withThreshold(0, -1), "levého ucha na 125 Hz má neplatnou intenzitu -5 dB HL"},
        {"right threshold above 100 dB", withThreshold(19, 21), "8000 Hz"},
        {"huge threshold", withThreshold(10, INT32_MIN), "pravého"},
    };
    for (const Case &c : cases) {
        QString error;
        EXPECT_FALSE(PatientFile::decode(c.data, &error)) << c.what;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.mentions))) << c.what << ": " << error.toStdString();
    }
}

TEST(PatientFileTest, LoadErrorsNameTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString text = dir.filePath(u"poznámky.txt"_s);
    ASSERT_TRUE(writeAll(text, "Novák Jan\r\n"));
    const QString recordCut = dir.filePath(u"useknutý.txt"_s);
    ASSERT_TRUE(writeAll(recordCut, PatientFile::encode(sampleRecord()).first(30)));
    const QString huge = dir.filePath(u"velký.wav"_s);
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(PatientFile::kMaxFileSize + 1)); // sparse: costs no disk
    }

    // Each refusal names the file and says why.
    const std::pair<QString, QString> cases[] = {
        {text, u"chybí podpis TPF0"_s},
        {recordCut, u"data končí předčasně"_s},
        {huge, u"je příliš velký"_s},
        {dir.filePath(u"chybí.txt"_s), u"neexistuje"_s},
        {dir.path(), u"je složka"_s},
    };
    for (const auto &[path, reason] : cases) {
        QString error;
        EXPECT_FALSE(PatientFile::load(path, &error)) << path.toStdString();
        EXPECT_TRUE(error.contains(QDir::toNativeSeparators(path))) << error.toStdString();
        EXPECT_TRUE(error.contains(reason)) << error.toStdString();
    }
}

// A threshold the reader would refuse is never written: the examiner would be left with a file
// that cannot be opened again.
TEST(PatientFileTest, SaveRefusesThresholdsOutsideTheLevelsAtTheirBoundary)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"pacient.txt"_s);
    struct Case
    {
        int index;
        int value;
        bool saved;
    };
    const Case cases[] = {{0, 20, true}, {19, 20, true}, {0, 0, true},
                          {0, 21, false}, {19, 21, false}, {10, -1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "entry " << c.index << " = " << c.value);
        QFile::remove(path);
        PatientRecord record = sampleRecord();
        record.thresholds[std::size_t(c.index)] = c.value;
        QString error;
        EXPECT_EQ(PatientFile::save(path, record, &error), c.saved) << error.toStdString();
        EXPECT_EQ(QFile::exists(path), c.saved);
        if (c.saved)
            EXPECT_EQ(PatientFile::load(path, &error), record) << error.toStdString();
        else
            EXPECT_TRUE(error.contains(u"%1 dB HL"_s.arg(5 * c.value))) << error.toStdString();
    }
}

TEST(PatientFileTest, FailedSaveKeepsTheOldFileWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString old = dir.filePath(u"pacient.txt"_s);
    const QByteArray oldContent = PatientFile::encode(sampleRecord());
    ASSERT_TRUE(writeAll(old, oldContent));
    PatientRecord changed = sampleRecord();
    changed.name = u"Nový, Záznam"_s;
    QString error;

    // The target is a folder (permission bits do not stop a test run as root; this does).
    const QString folder = dir.filePath(u"složka"_s);
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"složka"_s));
    EXPECT_FALSE(PatientFile::save(folder, changed, &error));
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(folder))) << error.toStdString();
    EXPECT_TRUE(QFileInfo(folder).isDir());

    // The parent of the target is a regular file.
    EXPECT_FALSE(PatientFile::save(old + u"/pacient.txt"_s, changed, &error));
    EXPECT_EQ(readAll(old), oldContent);

    // A threshold that no test can produce would make a file that cannot be opened again.
    PatientRecord impossible = changed;
    impossible.thresholds[3] = 25;
    EXPECT_FALSE(PatientFile::save(old, impossible, &error));
    EXPECT_TRUE(error.contains(u"beze změny"_s)) << error.toStdString();
    EXPECT_EQ(readAll(old), oldContent);

#ifdef TONVERA_HAS_FILE_SIZE_LIMIT
    // A full disk: the write fails after the old file was already there.
    {
        bool saved_ok = true;
        {
            FileSizeLimit full(16);
            ASSERT_TRUE(full.active());
            saved_ok = PatientFile::save(old, changed, &error);
        }
        EXPECT_FALSE(saved_ok);
        EXPECT_TRUE(error.contains(QDir::toNativeSeparators(old))) << error.toStdString();
        EXPECT_EQ(readAll(old), oldContent);
    }
#endif

    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"pacient.txt"_s}) << "no temporary file left";
    EXPECT_EQ(PatientFile::load(old, &error), sampleRecord());
}

// The manual points and the Fowler pairs follow the right ear as a block of their own; a record
// without them is written exactly as before (the byte-exact test above).
TEST(PatientFileTest, ManualPointsAndFowlerPairsFollowTheRightEarAndComeBack)
{
    const PatientRecord record = recordWithFindings();
    const QByteArray bytes = PatientFile::encode(record);
    const QByteArray plain = PatientFile::encode(sampleRecord());
    ASSERT_EQ(bytes.size(), plain.size() + PatientFile::kFindingsBytes);
    EXPECT_TRUE(bytes.startsWith(plain)) << "the six records and both ears stand as before";

    QByteArray expected = int32s({1}); // the right ear is held
    expected += int32s({-1, -1, -1, 8, -1, -1, -1, -1, -1, -1});
    expected += int32s({0, -1, -1, -1, -1, -1, -1, -1, -1, 20});
    expected += int32s({3, 5, 9, 9, 5, 22, 20});
    expected += QByteArray(7 * 2 * 4, '\0');
    EXPECT_EQ(bytes.mid(plain.size()).toHex(' '), expected.toHex(' '));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"nálezy.txt"_s);
    QString error;
    ASSERT_TRUE(PatientFile::save(path, record, &error)) << error.toStdString();
    const auto loaded = PatientFile::load(path, &error);
    ASSERT_TRUE(loaded) << error.toStdString();
    EXPECT_EQ(*loaded, record);

    // Pairs only, or manual points only: each alone comes back.
    PatientRecord pairsOnly = sampleRecord();
    pairsOnly.balancePairs = {{1, 3}};
    PatientRecord pointsOnly = sampleRecord();
    pointsOnly.manualThresholds[0] = 2;
    for (const PatientRecord &one : {pairsOnly, pointsOnly})
        EXPECT_EQ(PatientFile::decode(PatientFile::encode(one), nullptr), one);
}

// A record opened from the older form keeps it when saved again, so that its right ear is never
// taken for measured zeros; with findings the block says that the right ear is not held.
TEST(PatientFileTest, ARecordWithoutTheRightEarIsSavedWithoutIt)
{
    PatientRecord older = sampleRecord();
    older.thresholds = {};
    older.thresholds[0] = 7;
    older.hasRightEar = false;
    const QByteArray plain = PatientFile::encode(older);
    EXPECT_EQ(plain.size(), PatientFile::encode(sampleRecord()).size() - 40);
    EXPECT_EQ(PatientFile::decode(plain, nullptr), older);

    older.manualThresholds[12] = 6;
    older.balancePairs = {{4, 6}};
    const auto back = PatientFile::decode(PatientFile::encode(older), nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, older);
    EXPECT_FALSE(back->hasRightEar);

    // A right ear measured since it was opened is held, whatever the flag says.
    older.thresholds[15] = 3;
    const auto measured = PatientFile::decode(PatientFile::encode(older), nullptr);
    ASSERT_TRUE(measured);
    EXPECT_TRUE(measured->hasRightEar);
    EXPECT_EQ(measured->thresholds[15], 3);
}

TEST(PatientFileTest, DamagedFindingsAreRefused)
{
    const QByteArray full = PatientFile::encode(recordWithFindings());
    const qsizetype block = full.size() - PatientFile::kFindingsBytes;
    auto withValue = [&](int index, std::int32_t value) { return QByteArray(full).replace(block + 4 * index, 4, int32s({value})); };
    struct Case
    {
        const char *what;
        QByteArray data;
        const char *mentions;
    } cases[] = {
        {"right-ear flag neither 0 nor 1", withValue(0, 2), "pravé ucho, je poškozený (2)"},
        {"right ear not held but thresholds stored", withValue(0, 0), "ačkoli je soubor nemá obsahovat"},
        {"manual point above 100 dB", withValue(1 + 4, 21), "bod manuálního vyšetření levého ucha na 1500 Hz má neplatnou intenzitu 105 dB HL"},
        {"manual point below -1", withValue(1 + 15, -2), "pravého ucha na 2000 Hz"},
        {"eleven pairs", withValue(21, 11), "počet dvojic Fowlerovy zkoušky je poškozený (11"},
        {"negative pair count", withValue(21, -1), "počet dvojic"},
        {"pair level below zero", withValue(22 + 2 * 1 + 1, -1), "2. dvojice Fowlerovy zkoušky (levé ucho)"},
        {"pair level beyond any run", withValue(22, PatientFile::kMaxPairLevel + 1), "1. dvojice Fowlerovy zkoušky (pravé ucho)"},
        {"data in an empty pair slot", withValue(22 + 2 * 9, 1), "prázdné místo 10. dvojice"},
        {"findings cut short", full.chopped(4), "(164 bajtů místo 168)"},
    };
    for (const Case &c : cases) {
        QString error;
        EXPECT_FALSE(PatientFile::decode(c.data, &error)) << c.what;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.mentions))) << c.what << ": " << error.toStdString();
    }

    // Nothing the reader would refuse is written.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PatientRecord impossible = recordWithFindings();
    impossible.balancePairs.push_back({-1, 3});
    QString error;
    EXPECT_FALSE(PatientFile::save(dir.filePath(u"x.txt"_s), impossible, &error));
    EXPECT_TRUE(error.contains(u"4. dvojice Fowlerovy zkoušky (pravé ucho)"_s)) << error.toStdString();
    impossible = recordWithFindings();
    impossible.manualThresholds[0] = 21;
    EXPECT_FALSE(PatientFile::save(dir.filePath(u"x.txt"_s), impossible, &error));
    EXPECT_FALSE(QFile::exists(dir.filePath(u"x.txt"_s)));
}
