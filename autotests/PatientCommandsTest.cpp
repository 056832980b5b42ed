#include "patient/PatientCommands.h"

#include "patient/PatientFile.h"
#include "autotests/support/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Answer = PatientCommands::Answer;

namespace {

// The commands with every seam recorded: the questions asked, the messages told, the record the
// window would show, and what the window's controls hold.
class PatientCommandsFixture : public ::testing::Test
{
protected:
    PatientCommandsFixture()
    {
        PatientCommands::Seams seams;
        seams.ask = [this](const QString &title, const QString &text) {
            questions.push_back(title + QLatin1Char('|') + text);
            return answer;
        };
        seams.tell = [this](const QString &, const QString &text) { messages.push_back(text); };
        seams.chooseSaveFile = [this](const QString &filter) {
            filters.push_back(filter);
            return saveChoice;
        };
        seams.chooseOpenFile = [this](const QString &filter) {
            filters.push_back(filter);
            return openChoice;
        };
        seams.currentRecord = [this] { return window; };
        seams.clearRecord = [this] {
            window = PatientRecord{};
            ++cleared;
        };
        seams.showRecord = [this](const PatientRecord &record) { window = record; };
        commands = std::make_unique<PatientCommands>(std::move(seams));
        window.name = QStringLiteral("Novák, Jan");
    }

    QString path(const QString &name) const { return dir.filePath(name); }
    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray readFile(const QString &name)
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    std::unique_ptr<PatientCommands> commands;
    PatientRecord window;
    int cleared = 0;
    std::vector<QString> questions, messages, filters;
    Answer answer = Answer::Cancel;
    QString saveChoice, openChoice;
};

TEST_F(PatientCommandsFixture, NothingIsAskedUntilTheRecordChangesAndTheFlagIsNeverCleared)
{
    commands->startNew();
    commands->open(); // dialog cancelled
    EXPECT_TRUE(commands->mayExit());
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(cleared, 1);

    commands->markChanged();
    saveChoice = path(QStringLiteral("a.txt"));
    ASSERT_TRUE(commands->save());
    EXPECT_TRUE(commands->dataChanged()) << "a save does not clear the flag";
    answer = Answer::Cancel;
    EXPECT_FALSE(commands->mayExit());
    EXPECT_EQ(questions, (std::vector<QString>{QStringLiteral("Varování|Chcete uložit stávající data?")}));
}

// The question before "Nový" and "Otevřít": "Ano" saves and stops there, "Ne" carries the command
// out, "Zrušit" does nothing.
TEST_F(PatientCommandsFixture, QuestionAnswerTableForNewAndOpen)
{
    PatientRecord stored;
    stored.name = QStringLiteral("Uložený, Pacient");
    ASSERT_TRUE(PatientFile::save(path(QStringLiteral("stored.txt")), stored, nullptr));
    commands->markChanged();

    struct Case
    {
        Answer answer;
        bool carriedOut;
        bool saved;
    };
    const Case cases[] = {{Answer::Yes, false, true}, {Answer::No, true, false}, {Answer::Cancel, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        answer = c.answer;
        saveChoice = path(QStringLiteral("saved.txt"));
        QFile::remove(saveChoice);
        window.name = QStringLiteral("Novák, Jan");
        cleared = 0;
        commands->startNew();
        EXPECT_EQ(cleared, c.carriedOut ? 1 : 0);
        EXPECT_EQ(QFile::exists(saveChoice), c.saved);

        QFile::remove(saveChoice);
        window.name = QStringLiteral("Novák, Jan");
        openChoice = path(QStringLiteral("stored.txt"));
        filters.clear();
        commands->open();
        EXPECT_EQ(window.name == stored.name, c.carriedOut);
        EXPECT_EQ(QFile::exists(saveChoice), c.saved);
        // After "Ano" no open dialog follows the save dialog; "Zrušit" shows no dialog at all.
        EXPECT_EQ(filters.size(), c.answer == Answer::Cancel ? 0u : 1u);
    }
    EXPECT_EQ(questions.size(), 6u);
    EXPECT_TRUE(messages.empty());
}

// The exit decision: the program ends only when the record is safe or the examiner lets it go.
TEST_F(PatientCommandsFixture, ExitDecisionTable)
{
    struct Case
    {
        Answer answer;
        bool saveSucceeds;
        bool exits;
    };
    const Case cases[] = {{Answer::Cancel, false, false},
                          {Answer::No, false, true},
                          {Answer::Yes, true, true},
                          // A cancelled save dialog keeps the program and the data.
                          {Answer::Yes, false, false}};
    commands->markChanged();
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        answer = c.answer;
        saveChoice = c.saveSucceeds ? path(QStringLiteral("exit.txt")) : QString();
        QFile::remove(path(QStringLiteral("exit.txt")));
        EXPECT_EQ(commands->mayExit(), c.exits);
        EXPECT_EQ(QFile::exists(path(QStringLiteral("exit.txt"))), c.saveSucceeds);
    }
}

TEST_F(PatientCommandsFixture, DamagedFileIsToldWithItsReasonAndChangesNothing)
{
    PatientRecord record;
    record.name = QStringLiteral("Celý, Záznam");
    const QByteArray good = PatientFile::encode(record);
    struct Case
    {
        const char *name;
        QByteArray bytes;
        const char *reason;
    };
    const Case cases[] = {
        {"prosty-text", QByteArray("Toto je obyčejný text.\r\n"), "není platný soubor pacienta"},
        {"zkraceny", good.left(good.size() - 20), "zkrácené"},
        {"useknuty-zaznam", good.left(30), "není platný soubor pacienta"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        writeFile(QString::fromLatin1(c.name), c.bytes);
        openChoice = path(QString::fromLatin1(c.name));
        commands->open();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].contains(QString::fromLatin1(c.name))) << messages[0].toStdString();
        EXPECT_TRUE(messages[0].contains(QString::fromUtf8(c.reason))) << messages[0].toStdString();
        EXPECT_EQ(window.name, QStringLiteral("Novák, Jan"));
    }
    messages.clear();
    openChoice = path(QStringLiteral("chybi.txt"));
    commands->open();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("neexistuje"))) << messages[0].toStdString();
}

#ifdef TONVERA_HAS_FILE_SIZE_LIMIT
// A save that fails on the very file it replaces is told, and the old patient file stays whole.
TEST_F(PatientCommandsFixture, FailedSaveIsToldAndKeepsTheOldFile)
{
    PatientRecord old;
    old.name = QStringLiteral("Starý, Záznam");
    const QByteArray oldBytes = PatientFile::encode(old);
    writeFile(QStringLiteral("pacient.txt"), oldBytes);
    window.diagnosisLines = QStringList(200, QStringLiteral("dlouhá diagnóza, která se na plný disk nevejde"));
    saveChoice = path(QStringLiteral("pacient.txt"));
    answer = Answer::Yes; // replace it
    bool saved = true;
    {
        FileSizeLimit full(64);
        ASSERT_TRUE(full.active());
        saved = commands->save();
    }
    EXPECT_FALSE(saved);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains(QDir::toNativeSeparators(saveChoice))) << messages[0].toStdString();
    EXPECT_EQ(readFile(QStringLiteral("pacient.txt")), oldBytes);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("pacient.txt")});
}
#endif

// A click on another patient's file in the save dialog must not replace it unasked; the record's
// own file is saved again without a question.
TEST_F(PatientCommandsFixture, SavingOverAnotherPatientsFileAsksFirst)
{
    PatientRecord other;
    other.name = QStringLiteral("Svoboda, Petr");
    const QByteArray otherBytes = PatientFile::encode(other);
    writeFile(QStringLiteral("svoboda.txt"), otherBytes);
    writeFile(QStringLiteral("novak.txt"), PatientFile::encode(window));
    openChoice = path(QStringLiteral("novak.txt"));
    commands->open();
    window.thresholds[0] = 4;

    struct Step
    {
        const char *what;
        const char *file;
        Answer answer;
        bool asked;
        bool saved;
    };
    const Step steps[] = {
        {"the record's own file", "novak.txt", Answer::Cancel, false, true},
        {"another patient's file, Ne", "svoboda.txt", Answer::No, true, false},
        {"another patient's file, Zrušit", "svoboda.txt", Answer::Cancel, true, false},
        {"a new file", "novy.txt", Answer::Cancel, false, true},
        {"another patient's file, Ano", "svoboda.txt", Answer::Yes, true, true},
        {"that file again, now the record's own", "svoboda.txt", Answer::Cancel, false, true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        questions.clear();
        answer = step.answer;
        saveChoice = path(QString::fromLatin1(step.file));
        EXPECT_EQ(commands->save(), step.saved);
        ASSERT_EQ(questions.size(), step.asked ? 1u : 0u);
        if (step.asked) {
            EXPECT_EQ(questions[0], QStringLiteral("Varování|") + PatientCommands::replaceQuestion(saveChoice));
        }
        if (!step.saved) {
            EXPECT_EQ(readFile(QString::fromLatin1(step.file)), otherBytes);
        } else {
            EXPECT_EQ(readFile(QString::fromLatin1(step.file)), PatientFile::encode(window));
        }
    }
    // A new record owns no file.
    answer = Answer::No;
    commands->startNew();
    questions.clear();
    saveChoice = path(QStringLiteral("svoboda.txt"));
    EXPECT_FALSE(commands->save());
    EXPECT_EQ(questions.size(), 1u);
}

TEST_F(PatientCommandsFixture, SaveWritesTheWindowsRecordAndOpenShowsIt)
{
    window.birthNumber = QStringLiteral("480101/001");
    window.thresholds[3] = 8;
    window.thresholds[13] = 12;
    saveChoice = path(QStringLiteral("pacient")); // no extension is added
    ASSERT_TRUE(commands->save());
    EXPECT_EQ(filters.back(), QStringLiteral("Textové soubory (*.txt)"));
    const PatientRecord saved = window;

    commands->startNew();
    EXPECT_EQ(window, PatientRecord{});
    openChoice = saveChoice;
    commands->open();
    EXPECT_EQ(filters.back(), QStringLiteral("Textové soubory -  (*.txt);;Vše (*)"));
    EXPECT_EQ(window, saved);
}

} // namespace
