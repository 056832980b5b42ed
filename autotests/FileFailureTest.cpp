#include "base/CzechCount.h"
#include "base/FileFailure.h"
#include "base/FileReplacement.h"

#include "autotests/support/EnglishWords.h"
#include "autotests/support/FileSizeLimit.h"
#include "autotests/support/UnprivilegedUser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using Reason = FileFailure::Reason;
using Access = FileFailure::Access;

TEST(CzechCount, TakesThePluralFormOfTheNumber)
{
    const struct
    {
        qint64 count;
        const char *text;
    } cases[] = {{0, "0 bajtů"}, {1, "1 bajt"},   {2, "2 bajty"},   {4, "4 bajty"},
                 {5, "5 bajtů"}, {11, "11 bajtů"}, {21, "21 bajtů"}, {22, "22 bajtů"}};
    for (const auto &c : cases)
        EXPECT_EQ(czechCount(c.count, QStringLiteral("bajt"), QStringLiteral("bajty"), QStringLiteral("bajtů")).toStdString(),
                  c.text);
}

#if defined(TONVERA_HAS_FILE_SIZE_LIMIT) && defined(TONVERA_HAS_UNPRIVILEGED_USER)
// Each way a save or an open fails in a clinic, as the examiner is told it: the reason from the
// failing call, in Czech, with none of the system's English words.
TEST(FileFailureTest, FailedWriteOrReadSaysWhyInCzech)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The ordinary user the permission cases act as must be able to reach the folders.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther | QFile::ExeOther));
    const QDir root(dir.path());
    auto folder = [&root](const QString &name, QFile::Permissions permissions) {
        root.mkdir(name);
        QFile::setPermissions(root.filePath(name), permissions);
        return QDir(root.filePath(name));
    };
    const QFile::Permissions everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                        | QFile::WriteOther | QFile::ExeOther;
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    auto file = [](const QString &path, QFile::Permissions permissions) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("old");
        f.close();
        QFile::setPermissions(path, permissions);
        return path;
    };

    struct Case
    {
        const char *what;
        std::function<QString()> path;
        Access access;
        bool asUser;   // permission bits apply
        bool diskFull; // no write gets past 16 bytes
        Reason reason;
        QString czech;
    };
    const Case cases[] = {
        {"a folder in the file's place", [&] { return folder(QStringLiteral("tabulka.dat"), everyone).path(); },
         Access::Write, false, false, Reason::IsFolder, QStringLiteral("na místě souboru je složka")},
        {"a folder that does not exist", [&] { return root.filePath(QStringLiteral("chybí/tabulka.dat")); },
         Access::Write, false, false, Reason::FolderMissing,
         QStringLiteral("složka „%1“ neexistuje").arg(QDir::toNativeSeparators(root.filePath(QStringLiteral("chybí"))))},
        {"a folder without write permission",
         [&] { return folder(QStringLiteral("zamčená"), readOnly).filePath(QStringLiteral("tabulka.dat")); },
         Access::Write, true, false, Reason::NoPermission, QStringLiteral("chybí oprávnění k zápisu")},
        {"a write past what the disk allows", [&] { return root.filePath(QStringLiteral("velká.dat")); }, Access::Write,
         false, true, Reason::TooLarge, QStringLiteral("soubor by byl větší, než disk nebo systém dovolí")},
        {"a file that does not exist", [&] { return root.filePath(QStringLiteral("pacient.txt")); }, Access::Read,
         false, false, Reason::NotFound, QStringLiteral("soubor neexistuje")},
        {"a file without read permission",
         [&] { return file(root.filePath(QStringLiteral("cizí.txt")), QFile::WriteOwner); }, Access::Read, true,
         false, Reason::NoPermission, QStringLiteral("chybí oprávnění ke čtení")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = c.path();
        FileFailure failure;
        {
            std::optional<UnprivilegedUser> user;
            std::optional<FileSizeLimit> full;
            if (c.asUser) {
                user.emplace();
                ASSERT_TRUE(user->active());
            }
            if (c.diskFull)
                full.emplace(16);
            if (c.access == Access::Write) {
                const FileReplacement::Result result = FileReplacement::write(path, QByteArray(840, 'x'));
                EXPECT_FALSE(result.ok());
                failure = result.failure;
            } else {
                QFile reader(path);
                FileFailure::clearSystemError();
                EXPECT_FALSE(reader.open(QIODevice::ReadOnly));
                failure = FileFailure::diagnose(path, Access::Read);
            }
        }
        EXPECT_EQ(failure.reason(), c.reason);
        EXPECT_EQ(failure.czech().toStdString(), c.czech.toStdString());
        EXPECT_TRUE(englishWordsIn(failure.czech()).isEmpty());
    }
}
#endif

#ifdef Q_OS_LINUX
// A disk with no space left; writing to /dev/full fails with exactly that code.
TEST(FileFailureTest, NoSpaceLeftIsToldAsAFullDisk)
{
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        GTEST_SKIP() << "no /dev/full here";
    FileFailure::clearSystemError();
    EXPECT_EQ(full.write("tabulka"), -1);
    const FileFailure failure = FileFailure::diagnose(full.fileName(), Access::Write);
    EXPECT_EQ(failure.reason(), Reason::NoSpace);
    EXPECT_EQ(failure.czech().toStdString(), "na disku není dost místa");
}
#endif

} // namespace
