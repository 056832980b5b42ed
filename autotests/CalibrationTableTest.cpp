#include "tones/CalibrationTable.h"

#include "autotests/support/EnglishWords.h"
#include "autotests/support/FileSizeLimit.h"
#include "autotests/support/UnprivilegedUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <utility>
#include <optional>

namespace {
class CalibrationTableTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString write(const QString &name, const QByteArray &bytes) const
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Every byte different, so a shifted or reordered field shows.
    static QByteArray countingBytes(int size)
    {
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
        return bytes;
    }

    // Descriptors of this process open on the file; -1 where the system does not list them.
    static int openDescriptorsOn(const QString &path)
    {
#ifdef Q_OS_LINUX
        const QString target = QFileInfo(path).canonicalFilePath();
        int count = 0;
        const QDir descriptors(QStringLiteral("/proc/self/fd"));
        for (const QFileInfo &fd : descriptors.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            count += fd.symLinkTarget() == target ? 1 : 0;
        return count;
#else
        Q_UNUSED(path);
        return -1;
#endif
    }

    static CalibrationTable filled(VolumeWord word)
    {
        CalibrationTable table;
        for (int i = 0; i < kCalibrationEntryCount; ++i)
            table.setEntry(i, word);
        return table;
    }

    QTemporaryDir m_dir;
};
} // namespace

TEST_F(CalibrationTableTest, ThousandHertzAtFortyDecibelsIsEntry71AtByte284LittleEndian)
{
    QByteArray bytes(CalibrationTable::kFileSize, '\0');
    bytes[284] = '\x11';
    bytes[285] = '\x22';
    bytes[286] = '\x33';
    bytes[287] = '\x44';
    CalibrationTable table;
    const auto result = table.loadFromFile(write(QStringLiteral("t.dat"), bytes));

    EXPECT_EQ(result.status, CalibrationTable::LoadStatus::Complete);
    EXPECT_EQ(CalibrationTable::entryIndex(3, 8), 71);
    EXPECT_EQ(table.word(3, 8), 0x44332211u);
    EXPECT_EQ(table.word(3, 7), 0u);
    EXPECT_EQ(table.word(3, 9), 0u);
    EXPECT_EQ(table.toBytes(), bytes);
}

TEST_F(CalibrationTableTest, ShortFileOverwritesOnlyTheBytesItHolds)
{
    // 286 bytes: entries 0..70 whole and the two low bytes of entry 71.
    const QByteArray bytes = countingBytes(286);
    CalibrationTable table = filled(0xAAAAAAAAu);
    const auto result = table.loadFromFile(write(QStringLiteral("short.dat"), bytes));

    EXPECT_EQ(result.status, CalibrationTable::LoadStatus::Short);
    EXPECT_EQ(result.bytesRead, 286);
    const QByteArray image = table.toBytes();
    EXPECT_EQ(image.left(286), bytes);
    EXPECT_EQ(image.mid(286), QByteArray(CalibrationTable::kFileSize - 286, '\xAA'));
    // Entry 71: its two low bytes from the file (0xC7, 0xCE), its two high bytes as they were.
    EXPECT_EQ(table.entry(71), 0xAAAACEC7u);
}

TEST_F(CalibrationTableTest, BytesPastThe840thAreIgnored)
{
    QByteArray bytes = countingBytes(CalibrationTable::kFileSize);
    CalibrationTable table;
    table.loadFromFile(write(QStringLiteral("long.dat"), bytes + QByteArray(60, '\xFF')));
    EXPECT_EQ(table.toBytes(), bytes);
}

TEST_F(CalibrationTableTest, MissingFilesLeaveTheirTablesSilentAndTheRightFileIsReadFirst)
{
    CalibrationTables tables;
    const QByteArray right = countingBytes(CalibrationTable::kFileSize);
    write(CalibrationTables::rightFileName(), right);

    const auto report = tables.loadFromDirectory(m_dir.path());
    EXPECT_EQ(report.right.status, CalibrationTable::LoadStatus::Complete);
    EXPECT_EQ(report.left.status, CalibrationTable::LoadStatus::Missing);
    EXPECT_EQ(tables.right.toBytes(), right);
    EXPECT_EQ(tables.left, CalibrationTable());

    // Streams are closed after loading, so the calibration window can replace the files while the
    // program runs: Linux lists what is still open; elsewhere an open file blocks the replacement.
    const QString rightPath = m_dir.filePath(CalibrationTables::rightFileName());
    if (openDescriptorsOn(rightPath) >= 0) {
        EXPECT_EQ(openDescriptorsOn(rightPath), 0);
        QFile held(rightPath); // the probe itself sees an open file
        ASSERT_TRUE(held.open(QIODevice::ReadOnly));
        EXPECT_EQ(openDescriptorsOn(rightPath), 1);
    }
    EXPECT_TRUE(filled(1).saveToFile(rightPath));
}

TEST_F(CalibrationTableTest, WriterMakesExactly840BytesThatReadBackUnchanged)
{
    CalibrationTable written;
    for (int i = 0; i < kCalibrationEntryCount; ++i)
        written.setEntry(i, static_cast<VolumeWord>(0x9E3779B9u * static_cast<unsigned>(i + 1)));
    const QString path = m_dir.filePath(CalibrationTables::leftFileName());
    QString error;
    ASSERT_TRUE(written.saveToFile(path, &error)) << error.toStdString();
    EXPECT_EQ(QFileInfo(path).size(), 840);

    CalibrationTable read;
    EXPECT_EQ(read.loadFromFile(path).status, CalibrationTable::LoadStatus::Complete);
    EXPECT_EQ(read, written);
}

TEST_F(CalibrationTableTest, FailedWriteIsReportedAndLeavesTheOldFileWhole)
{
    const QByteArray old = countingBytes(CalibrationTable::kFileSize);
    write(CalibrationTables::leftFileName(), old);
    const QString path = m_dir.filePath(CalibrationTables::leftFileName());

#ifdef TONVERA_HAS_FILE_SIZE_LIMIT
    {
        // A disk that fills up halfway through the table.
        QString error;
        bool saved = true;
        {
            FileSizeLimit full(100);
            ASSERT_TRUE(full.active());
            saved = filled(7).saveToFile(path, &error);
        }
        EXPECT_FALSE(saved);
        EXPECT_TRUE(error.contains(CalibrationTables::leftFileName())) << error.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), old);
    }
#endif

    // The name taken by a folder, and a folder that does not exist: both fail for everyone, with
    // a Czech message naming the file.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(CalibrationTables::rightFileName()));
    for (const QString &target : {m_dir.filePath(CalibrationTables::rightFileName()),
                                  m_dir.filePath(QStringLiteral("nowhere/") + CalibrationTables::leftFileName())}) {
        QString error;
        EXPECT_FALSE(filled(7).saveToFile(target, &error)) << target.toStdString();
        EXPECT_TRUE(error.contains(QFileInfo(target).fileName())) << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("nepodařilo"))) << error.toStdString();
    }
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{CalibrationTables::leftFileName()})
        << "no temporary file left";
}

TEST(CzechEntryCountTest, TakesTheFormOfItsNumber)
{
    const std::pair<int, const char *> cases[] = {
        {0, "0 položek"}, {1, "1 položka"},   {2, "2 položky"},   {4, "4 položky"},
        {5, "5 položek"}, {21, "21 položek"}, {22, "22 položek"}, {420, "420 položek"},
    };
    for (const auto &[count, text] : cases)
        EXPECT_EQ(czechEntryCount(count), QString::fromUtf8(text)) << count;
}
#if defined(TONVERA_HAS_FILE_SIZE_LIMIT) && defined(TONVERA_HAS_UNPRIVILEGED_USER)
// A clinic's disk that is full, and a folder the examiner may not write to: the message says
// which file and why, in Czech, and passes on none of the system's English error text.
TEST_F(CalibrationTableTest, FailedSaveSaysWhyInCzech)
{
    write(CalibrationTables::leftFileName(), countingBytes(CalibrationTable::kFileSize));
    const QString fullDiskTarget = m_dir.filePath(CalibrationTables::leftFileName());
    // Permission bits do not stop root: the save runs as an ordinary user, who can reach the
    // folder but not write into it.
    const QString locked = m_dir.filePath(QStringLiteral("zamčená"));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("zamčená")));
    const QFile::Permissions readAndEnter = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(m_dir.path(), readAndEnter | QFile::WriteOwner));
    ASSERT_TRUE(QFile::setPermissions(locked, readAndEnter));
    const QString lockedTarget = QDir(locked).filePath(CalibrationTables::leftFileName());

    const struct
    {
        const char *what;
        bool diskFull; // no write gets past 100 bytes
        bool asUser;   // permission bits apply
        QString path;
        QString expected;
    } cases[] = {
        {"full disk", true, false, fullDiskTarget,
         QStringLiteral("Soubor „%1“ se nepodařilo zapsat: soubor by byl větší, než disk nebo systém dovolí. "
                        "Původní soubor zůstal beze změny.")
             .arg(QDir::toNativeSeparators(fullDiskTarget))},
        {"folder without permission", false, true, lockedTarget,
         QStringLiteral("Soubor „%1“ se nepodařilo zapsat: chybí oprávnění k zápisu. Soubor nebyl vytvořen.")
             .arg(QDir::toNativeSeparators(lockedTarget))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        bool saved = true;
        {
            std::optional<FileSizeLimit> full;
            std::optional<UnprivilegedUser> user;
            if (c.diskFull) {
                ASSERT_TRUE(full.emplace(100).active());
            }
            if (c.asUser) {
                ASSERT_TRUE(user.emplace().active());
            }
            saved = filled(7).saveToFile(c.path, &error);
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(error.toStdString(), c.expected.toStdString());
        EXPECT_EQ(englishWordsIn(error), QStringList()) << error.toStdString();
    }
}
#endif
