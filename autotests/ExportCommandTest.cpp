/*
 * Drives ExportCommand::run from argument lists inside a temporary folder and checks its exit
 * status, the Czech messages it writes to the error stream and the file it leaves behind. Patient
 * files are made with PatientFile, or from its encoding cut short, so readable, damaged,
 * older-form and non-patient inputs are tested side by side. The fixture's run clears both
 * captured texts before each call, so every check reads only the last run's output. Output
 * failures are caused for real where the platform allows: a missing folder, a folder at the output
 * path, a file-size limit or an unprivileged user.
 */
#include "export/ExportCommand.h"

#include "patient/PatientFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "autotests/support/FileSizeLimit.h"
#include "autotests/support/UnprivilegedUser.h"

using namespace Qt::StringLiterals;

namespace {

// All twenty thresholds get the same level, so any nonzero level makes both ears tested and each
// file yields twenty rows.
PatientRecord record(const QString &name, int level)
{
    PatientRecord r;
    r.name = name;
    r.birthNumber = u"700101/1234"_s;
    r.thresholds.fill(level);
    return r;
}

// A file that cannot be opened reads as a marker text rather than as empty bytes, so it never
// equals expected content by chance.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

class ExportCommandTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Uses EXPECT rather than ASSERT because the helper returns a value; a failed save is reported
    // with PatientFile's own error text and the path is still returned.
    QString save(const QString &name, const PatientRecord &r)
    {
        QString error;
        EXPECT_TRUE(PatientFile::save(path(name), r, &error)) << error.toStdString();
        return path(name);
    }

    // A file that begins as a patient file but whose thresholds end early.
    QString saveDamaged(const QString &name)
    {
        // Cutting 50 bytes leaves the file short inside its thresholds, which the export rejects;
        // the older-form test cuts only 40 bytes and gets a file that is read without its right
        // ear.
        QByteArray bytes = PatientFile::encode(record(u"Poškozený"_s, 3));
        bytes.chop(50);
        writeAll(path(name), bytes);
        return path(name);
    }

    // Both streams go out of scope when run returns, which flushes what they hold into m_out and
    // m_err before a test reads them.
    int run(const QStringList &arguments)
    {
        m_out.clear();
        m_err.clear();
        QTextStream out(&m_out);
        QTextStream err(&m_err);
        return ExportCommand::run(arguments, out, err);
    }

    QTemporaryDir m_dir;
    QString m_out;
    QString m_err;
};

} // namespace

TEST_F(ExportCommandTest, ADamagedFileIsNamedWithTheReasonAndSkippedAndTheOthersAreExported)
{
    const QString novak = save(u"novak.txt"_s, record(u"Novák, Jiří"_s, 4));
    const QString damaged = saveDamaged(u"poskozeny.txt"_s);
    const QString missing = path(u"chybi.txt"_s);
    const QString svoboda = save(u"svoboda.txt"_s, record(u"Svoboda Petr"_s, 6));

    // Two of the four inputs fail, one damaged and one absent; the other two are still written,
    // and the status reports the partial result.
    EXPECT_EQ(run({u"--csv"_s, path(u"vystup.csv"_s), novak, damaged, missing, svoboda}), ExportCommand::kSomeSkipped);
    EXPECT_TRUE(m_err.contains(u"Soubor „%1“ není platný soubor pacienta: prahy"_s.arg(damaged))) << m_err.toStdString();
    EXPECT_TRUE(m_err.contains(u"Soubor „%1“ neexistuje."_s.arg(missing))) << m_err.toStdString();
    EXPECT_TRUE(m_err.contains(u"Vynecháno: 2 soubory."_s)) << m_err.toStdString();

    const QString csv = QString::fromUtf8(readAll(path(u"vystup.csv"_s)));
    // Each readable file gives twenty rows, one per ear and frequency; the name stands quoted
    // because it holds a comma.
    EXPECT_EQ(csv.count(u"\"Novák, Jiří\""_s), 20);
    EXPECT_EQ(csv.count(u"Svoboda Petr"_s), 20);
    EXPECT_FALSE(csv.contains(u"Poškozený"_s));
}

TEST_F(ExportCommandTest, NothingIsWrittenWhenNoFileCouldBeRead)
{
    const QString damaged = saveDamaged(u"poskozeny.txt"_s);
    // Plain text that is no patient file at all, besides the damaged one.
    writeAll(path(u"poznamka.txt"_s), "Pacient nepřišel.\n");
    for (const QString &option : {u"--fhir"_s, u"--csv"_s}) {
        // Each format must leave no output when every input fails, rather than an empty export.
        EXPECT_EQ(run({option, path(u"vystup"_s), damaged, path(u"poznamka.txt"_s)}), ExportCommand::kNothingWritten);
        EXPECT_TRUE(m_err.contains(u"nic nebylo zapsáno"_s)) << m_err.toStdString();
        EXPECT_FALSE(QFile::exists(path(u"vystup"_s))) << option.toStdString();
    }
}

// One way the output can fail to be written, with the text its message must contain.
struct UnwritableCase
{
    const char *name;
    const char *reason; // the Czech clause the message must give
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const UnwritableCase &c, std::ostream *os)
{
    *os << c.name;
}

class ExportCommandUnwritableTest : public ExportCommandTest, public testing::WithParamInterface<UnwritableCase>
{
};

// Each way of failing leaves no output and no temporary file behind, and an earlier output file
// as it was.
TEST_P(ExportCommandUnwritableTest, AnUnwritableOutputGivesACzechMessageAndNoPartialFile)
{
    const QString novak = save(u"novak.txt"_s, record(u"Novák, Jiří"_s, 4));
    const QString folder = path(u"vystupy"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    QString output = folder + u"/export.json"_s;
    const std::string which = GetParam().name;
    // Stays -1 unless a branch runs the command, so a branch that runs nothing fails the status
    // check.
    int status = -1;
    if (which == "FolderMissing") {
        // The output lies under a folder that does not exist.
        output = path(u"neni/export.json"_s);
        status = run({u"--fhir"_s, output, novak});
    } else if (which == "FolderInItsPlace") {
        // A folder already stands at the output's own path; afterwards it is the one entry
        // expected in vystupy.
        ASSERT_TRUE(QDir().mkpath(output));
        status = run({u"--fhir"_s, output, novak});
    } else if (which == "DiskFull") {
        // An earlier export under the same name, which must survive a failed write byte for byte.
        writeAll(output, "earlier export");
#ifdef TONVERA_HAS_FILE_SIZE_LIMIT
        // With a 100-byte file-size limit, the write of a bundle holding twenty thresholds cannot
        // complete.
        FileSizeLimit full(100);
        ASSERT_TRUE(full.active());
        status = run({u"--fhir"_s, output, novak});
#else
        GTEST_SKIP() << "no file-size limit on this platform";
#endif
    } else {
#ifdef TONVERA_HAS_UNPRIVILEGED_USER
        // The patient file stays readable to the ordinary user; only the output's folder is closed.
        const auto traversable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
        // The owner keeps full rights to the temporary folder and others may read and enter it, so
        // novak.txt inside stays reachable after the user changes.
        ASSERT_TRUE(QFile::setPermissions(m_dir.path(), traversable));
        // No write bit for anyone on the output's folder; the run happens as an unprivileged user
        // so that permission checks apply.
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        UnprivilegedUser nobody;
        ASSERT_TRUE(nobody.active());
        status = run({u"--fhir"_s, output, novak});
#else
        GTEST_SKIP() << "no effective user ids on this platform";
#endif
    }
    EXPECT_EQ(status, ExportCommand::kNothingWritten);
    // The message gives the path in native separators, so the expected text converts it the same
    // way.
    EXPECT_TRUE(m_err.contains(u"Soubor „%1“ se nepodařilo zapsat: %2"_s.arg(QDir::toNativeSeparators(output),
                                                                             QString::fromUtf8(GetParam().reason))))
        << m_err.toStdString();
    // A failed write over an existing file must keep its earlier content and say so; in every
    // other case except the folder one, no output file may exist.
    if (which == "DiskFull") {
        EXPECT_EQ(readAll(output), "earlier export");
        EXPECT_TRUE(m_err.contains(u"Jeho dřívější obsah zůstal beze změny."_s)) << m_err.toStdString();
    } else if (which != "FolderInItsPlace") {
        EXPECT_FALSE(QFile::exists(output));
    }
    // Gives the owner write access to the folder again, after the FolderNotWritable case took it
    // away.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Hidden entries are listed too, so a leftover temporary file with a dot name would show; only
    // the folder at the output path or the earlier DiskFull file may remain.
    const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(left, which == "DiskFull" ? QStringList{u"export.json"_s}
                    : which == "FolderInItsPlace" ? QStringList{u"export.json"_s} : QStringList{})
        << left.join(u", "_s).toStdString();
}

// Each case is named by its name field, which also selects the branch the test body takes.
INSTANTIATE_TEST_SUITE_P(Failures, ExportCommandUnwritableTest,
                         testing::Values(UnwritableCase{"FolderMissing", "složka"},
                                         UnwritableCase{"FolderInItsPlace", "na místě souboru je složka"},
                                         UnwritableCase{"DiskFull", "soubor by byl větší"},
                                         UnwritableCase{"FolderNotWritable", "chybí oprávnění k zápisu"}),
                         [](const testing::TestParamInfo<UnwritableCase> &info) { return std::string(info.param.name); });

TEST_F(ExportCommandTest, FoldersAreSearchedWithTheirSubfoldersForPatientFilesOnly)
{
    ASSERT_TRUE(QDir().mkpath(path(u"pacienti/2023"_s)));
    // Found although it has no extension, so the search does not pick files by extension; being
    // two levels down, it also shows that subfolders are searched.
    save(u"pacienti/2023/novak"_s, record(u"Novák, Jiří"_s, 4)); // saved without an extension
    save(u"pacienti/svoboda.txt"_s, record(u"Svoboda Petr"_s, 6));
    writeAll(path(u"pacienti/poznamka.txt"_s), "Objednat na kontrolu.\n");
    ASSERT_TRUE(QDir().mkpath(path(u"prazdna"_s)));
    // The output lies inside the searched folder, which the second run below relies on.
    const QString output = path(u"pacienti/export.csv"_s);

    // The folder also given as one of its files: that file is exported once.
    EXPECT_EQ(run({u"--csv"_s, output, path(u"pacienti"_s), path(u"pacienti/svoboda.txt"_s), path(u"prazdna"_s)}),
              ExportCommand::kAllExported)
        << m_err.toStdString();
    const QString csv = QString::fromUtf8(readAll(output));
    // Twenty rows each: svoboda.txt, found in the folder and also named on its own, is not
    // doubled.
    EXPECT_EQ(csv.count(u"Novák"_s), 20);
    EXPECT_EQ(csv.count(u"Svoboda"_s), 20);
    // Sorted by path within the folder.
    EXPECT_LT(csv.indexOf(u"2023"_s), csv.indexOf(u"svoboda.txt"_s));
    // poznamka.txt is the one non-patient file counted; the empty folder gets a message of its
    // own.
    EXPECT_TRUE(m_err.contains(u"přeskočeno souborů, které nejsou soubory pacienta: 1."_s)) << m_err.toStdString();
    EXPECT_TRUE(m_err.contains(u"Ve složce „%1“ není žádný soubor pacienta."_s.arg(path(u"prazdna"_s))));

    // An export written into the folder is passed over the next time, not taken for damage.
    EXPECT_EQ(run({u"--fhir"_s, path(u"export.json"_s), path(u"pacienti"_s)}), ExportCommand::kAllExported)
        << m_err.toStdString();
    // Now poznamka.txt and the export.csv written by the first run are both counted as non-patient
    // files, and the run still ends with everything exported.
    EXPECT_TRUE(m_err.contains(u"nejsou soubory pacienta: 2."_s)) << m_err.toStdString();
}

TEST_F(ExportCommandTest, WhatAFileDoesNotHoldIsSaid)
{
    PatientRecord leftOnly = record(u"Novák, Jiří"_s, 0);
    // Left ear all at 5 steps, right ear all at 0: the right ear counts as untested and is named
    // in a message, the left ear is not.
    std::fill(leftOnly.thresholds.begin(), leftOnly.thresholds.begin() + 10, 5);
    const QString novak = save(u"novak.txt"_s, leftOnly);
    QByteArray olderForm = PatientFile::encode(record(u"Starý Karel"_s, 2));
    // Cut by 40 bytes, the encoding still reads as a file of the older form, whose right ear is
    // missing.
    olderForm.chop(40);
    writeAll(path(u"stary.txt"_s), olderForm);

    EXPECT_EQ(run({u"--fhir"_s, path(u"vystup.json"_s), novak, path(u"stary.txt"_s)}), ExportCommand::kAllExported);
    EXPECT_TRUE(m_err.contains(u"Soubor „%1“: pravé ucho má všech deset prahů slyšení 0 dB HL"_s.arg(novak))) << m_err.toStdString();
    EXPECT_FALSE(m_err.contains(u"„%1“: levé"_s.arg(novak)));
    EXPECT_TRUE(m_err.contains(u"„%1“ je ve starší podobě a pravé ucho neobsahuje"_s.arg(path(u"stary.txt"_s))))
        << m_err.toStdString();
    // Some message about these files must mention the time of last change.
    EXPECT_TRUE(m_err.contains(u"čas poslední změny"_s)) << m_err.toStdString();
}

// An ear with manual points is not unexamined: its points are exported, and the note says so
// and counts them, also for the right ear of a file of the older form.
TEST_F(ExportCommandTest, AnEarWithManualPointsIsNotCalledUnexamined)
{
    PatientRecord points = record(u"Bodová, Eva"_s, 0);
    points.manualThresholds[3] = 8; // left ear, 1000 Hz
    points.manualThresholds[4] = 9; // left ear, 1500 Hz
    std::fill(points.thresholds.begin() + 10, points.thresholds.end(), 6);
    const QString bodova = save(u"bodova.txt"_s, points);
    PatientRecord older = record(u"Starý Karel"_s, 0);
    std::fill(older.thresholds.begin(), older.thresholds.begin() + 10, 2);
    older.hasRightEar = false;
    older.manualThresholds[12] = 6; // right ear, 500 Hz
    const QString stary = save(u"stary.txt"_s, older);

    // Uses ASSERT because without a successful run the CSV counts below mean nothing.
    ASSERT_EQ(run({u"--csv"_s, path(u"vystup.csv"_s), bodova, stary}), ExportCommand::kAllExported) << m_err.toStdString();
    const QString csv = QString::fromUtf8(readAll(path(u"vystup.csv"_s)));
    // Two left-ear points of bodova and the one right-ear point of the older file.
    EXPECT_EQ(csv.count(u"manuální vyšetření"_s), 3) << csv.toStdString();

    EXPECT_FALSE(m_err.contains(u"bere se jako nevyšetřené a neexportuje se"_s)) << m_err.toStdString();
    EXPECT_FALSE(m_err.contains(u"exportuje se jen levé"_s)) << m_err.toStdString();
    // The note tells the automatic zeros apart from the manual points and counts the points, two
    // here.
    EXPECT_TRUE(m_err.contains(u"Soubor „%1“: levé ucho má všech deset prahů slyšení z automatického vyšetření 0 dB HL; "
                               "ty se berou jako nevyšetřené a neexportují se. Exportují se body manuálního "
                               "vyšetření tohoto ucha (2 body)."_s.arg(bodova)))
        << m_err.toStdString();
    EXPECT_FALSE(m_err.contains(u"„%1“: pravé"_s.arg(bodova)));
    EXPECT_TRUE(m_err.contains(u"Soubor „%1“ je ve starší podobě a prahy pravého ucha z automatického vyšetření "
                               "neobsahuje; z pravého ucha se exportují jen body manuálního vyšetření (1 bod)."_s.arg(stary)))
        << m_err.toStdString();
}

TEST_F(ExportCommandTest, AMistakenCommandLineWritesNothing)
{
    const QString novak = save(u"novak.txt"_s, record(u"Novák, Jiří"_s, 4));
    const QString svoboda = save(u"svoboda.txt"_s, record(u"Svoboda, Petr"_s, 6));
    const QString output = path(u"vystup.json"_s);
    // Each pair is a command line and a text its error message must contain; no case may write
    // output or change a patient file.
    const std::pair<QStringList, QString> cases[] = {
        {{novak}, u"Chybí výstup"_s},
        {{u"--fhir"_s, output}, u"Chybí soubory pacienta"_s},
        {{novak, u"--csv"_s}, u"Za volbou „--csv“ chybí název"_s},
        {{u"--fhir"_s, output, u"--csv"_s, output, novak}, u"jen jeden výstup"_s},
        {{u"--xml"_s, output, novak}, u"Neznámá volba „--xml“"_s},
        // A slip that would overwrite a patient file with the export.
        {{u"--csv"_s, novak, novak}, u"je zároveň jedním ze souborů pacienta"_s},
        // The output's name forgotten: the first patient file would take its place.
        {{u"--csv"_s, novak, svoboda}, u"je soubor pacienta; export ho nepřepíše"_s},
    };
    // Read once so that every case can check that novak.txt kept its bytes, including the cases
    // that name it as the output.
    const QByteArray patientBytes = readAll(novak);
    for (const auto &[arguments, message] : cases) {
        EXPECT_EQ(run(arguments), ExportCommand::kNothingWritten) << arguments.join(u' ').toStdString();
        EXPECT_TRUE(m_err.contains(message)) << m_err.toStdString();
        EXPECT_FALSE(QFile::exists(output));
        EXPECT_EQ(readAll(novak), patientBytes);
    }

    // A file whose name begins with a dash, after "--".
    save(u"-novak.txt"_s, record(u"Novák, Jiří"_s, 4));
    // The relative name is resolved against the current folder; the previous folder is restored
    // before any check, so a failure cannot leave it changed.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    // "--" ends the options, so "-novak.txt" is taken as a file, not as an unknown option.
    const int status = run({u"--csv"_s, output, u"--"_s, u"-novak.txt"_s});
    QDir::setCurrent(previous);
    EXPECT_EQ(status, ExportCommand::kAllExported) << m_err.toStdString();
    // The file's name appears in all twenty rows.
    EXPECT_EQ(QString::fromUtf8(readAll(output)).count(u"-novak.txt"_s), 20);
}
