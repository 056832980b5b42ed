#include "registerwindows/FindPatientWindow.h"

#include "app/MainWindow.h"
#include "app/Program.h"
#include "autotests/support/FormFixture.h"
#include "autotests/support/IdentifiableTables.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "autotests/support/RenderedSound.h"
#include "autotests/support/TestTones.h"
#include "autotests/support/VirtualClock.h"
#include "patient/PatientFile.h"
#include "register/PatientRegister.h"
#include "register/RegisterRecorder.h"
#include "registerwindows/RegisterSession.h"

#include <QAction>
#include <QApplication>
#include <QRadioButton>
#include <QTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

struct Patient
{
    const char *name;
    const char *birthNumber;
    QDate examined;
};

const Patient kPatients[] = {
    {"Novák, Jiří", "806215/1234", QDate(2026, 12, 17)},
    {"Nováková, Eva", "855101/0007", QDate(2026, 11, 3)},
    {"Svoboda, Petr", "700312/4321", QDate(2026, 12, 17)},
};

PatientRecord recordOf(const Patient &patient)
{
    PatientRecord record;
    record.name = QString::fromUtf8(patient.name);
    record.birthNumber = QString::fromUtf8(patient.birthNumber);
    // Left ear: 500, 1000, 2000 and 4000 Hz at 20, 25, 30 and 35 dB HL; the right ear untested.
    record.thresholds[2] = 4;
    record.thresholds[3] = 5;
    record.thresholds[5] = 6;
    record.thresholds[7] = 7;
    return record;
}

class FindPatientWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        location.engine = RegisterLocation::Engine::Sqlite;
        location.sqlitePath = dir.filePath(QStringLiteral("registr.sqlite"));
        options.queuePath = dir.filePath(QStringLiteral("fronta.json"));
        ASSERT_TRUE(patientRegister.open(location));
        for (const Patient &patient : kPatients) {
            ExaminationContext context;
            context.takenAt = QDateTime(patient.examined, QTime(9, 30), Qt::UTC);
            context.station = QStringLiteral("ambulance-1");
            context.sourceFile = dir.filePath(QString::fromUtf8(patient.birthNumber).remove(QLatin1Char('/')) +
                                              QStringLiteral(".txt"));
            ASSERT_TRUE(PatientFile::save(context.sourceFile, recordOf(patient), nullptr));
            ASSERT_EQ(patientRegister.record(recordOf(patient), context).outcome, PatientRegister::Outcome::Added);
        }
    }

    // Types as the examiner does and waits for the search that follows the last key.
    static QStringList typeAndList(FindPatientWindow &window, const QString &text)
    {
        auto *edit = findControl<QLineEdit>(window, "SearchEdit");
        edit->clear();
        // Key by key, so that each one starts the delay afresh (keyClicks takes ASCII only).
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        EXPECT_EQ(edit->text(), text);
        auto *results = findControl<QTreeWidget>(window, "Results");
        QTest::qWait(FindPatientWindow::kSearchDelayMs + 150);
        QStringList patients;
        for (int i = 0; i < results->topLevelItemCount(); ++i)
            patients << results->topLevelItem(i)->text(0);
        return patients;
    }

    QTemporaryDir dir;
    RegisterLocation location;
    PatientRegister::Options options;
    PatientRegister patientRegister{options};
};

TEST_F(FindPatientWindowTest, FindsPatientsAsTheExaminerTypes)
{
    const QString jiri = QStringLiteral("Novák, Jiří (806215/1234)");
    const QString eva = QStringLiteral("Nováková, Eva (855101/0007)");
    const QString petr = QStringLiteral("Svoboda, Petr (700312/4321)");
    const struct
    {
        QString typed;
        QStringList found;
    } cases[] = {
        {QStringLiteral("novak"), {jiri, eva}},
        {QStringLiteral("NOVÁKOVÁ"), {eva}},
        {QStringLiteral("jiri"), {jiri}},
        {QStringLiteral("806215/1234"), {jiri}},
        {QStringLiteral("8062151234"), {jiri}},
        {QStringLiteral("17.12.2026"), {jiri, petr}},
        {QStringLiteral("dvořák"), {}},
    };
    FindPatientWindow window(patientRegister);
    window.show();
    for (const auto &c : cases)
        EXPECT_EQ(typeAndList(window, c.typed), c.found) << c.typed.toStdString();
    EXPECT_FALSE(findControl<QLabel>(window, "Status")->text().isEmpty()) << "nothing found, nothing said";
}

TEST_F(FindPatientWindowTest, ListsEachEarsAverageAndGradeUnderItsOwnEar)
{
    FindPatientWindow window(patientRegister);
    typeAndList(window, QStringLiteral("svoboda"));
    const QTreeWidgetItem *examination = findControl<QTreeWidget>(window, "Results")->topLevelItem(0)->child(0);
    ASSERT_NE(examination, nullptr);
    EXPECT_EQ(examination->text(1), QStringLiteral("ambulance-1"));
    EXPECT_EQ(examination->text(2), QStringLiteral("neměřeno")) << "Pravé ucho";
    EXPECT_EQ(examination->text(3), QStringLiteral("27,5 dB HL, mírná")) << "Levé ucho";
    EXPECT_EQ(window.chosenExamination(), examination->data(0, Qt::UserRole + 1).toLongLong());
}

// "Otevřít" in the Find window opens the examination in the main window as "Otevřít" opens a
// file, and a save from there is recorded in the register.
class FindIntoMainWindowTest : public FindPatientWindowTest
{
protected:
    void SetUp() override
    {
        FindPatientWindowTest::SetUp();
        writeTableFiles(identifiableTables(), dir.path());
        // The register settings of this account name the test's register.
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
        RegisterSettings settings;
        settings.database = location.sqlitePath;
        ASSERT_TRUE(settings.save(nullptr));
        form = std::make_unique<MainWindow>(sound, clock, testToneCatalogue(), dir.path());
        form->setAskFunction([this](const QString &, const QString &text) {
            questions << text;
            return QMessageBox::No;
        });
        form->setSaveFileFunction([this](const QString &) { return saveChoice; });
        session = startRegister(*form, dir.path());
        session->setTellFunction([this](const QString &, const QString &text) { told << text; });
    }

    void TearDown() override
    {
        session.reset();
        form.reset();
        qunsetenv("XDG_CONFIG_HOME");
    }

    // button: "OpenButton" ("Otevřít") or "CompareButton" ("Porovnat").
    void chooseFirstFound(const QString &text, const char *button = "OpenButton")
    {
        FindPatientWindow &window = session->findWindow();
        window.show();
        typeAndList(window, text);
        QTest::mouseClick(findControl<QPushButton>(window, button), Qt::LeftButton);
        EXPECT_FALSE(window.isVisible());
    }

    VirtualClock clock;
    RecordingSoundOutput sound{&clock};
    std::unique_ptr<MainWindow> form;
    std::unique_ptr<RegisterSession> session;
    QStringList questions, told;
    QString saveChoice;
};

TEST_F(FindIntoMainWindowTest, OpensTheExaminationAsAnOpenedFileAndRecordsItsNextSave)
{
    ASSERT_NE(form->findChild<QAction *>(QStringLiteral("Najit1")), nullptr);
    findControl<QLineEdit>(*form, "Edit1")->setText(QStringLiteral("Dvořák, Karel"));

    chooseFirstFound(QStringLiteral("svoboda"));
    EXPECT_EQ(questions, QStringList{PatientCommands::saveQuestion()}) << "changed data replaced unasked";
    EXPECT_EQ(findControl<QLineEdit>(*form, "Edit1")->text(), QStringLiteral("Svoboda, Petr"));
    EXPECT_EQ(form->currentRecord().thresholds, recordOf(kPatients[2]).thresholds);
    EXPECT_EQ(form->patientCommands().recordFile(), dir.filePath(QStringLiteral("7003124321.txt")))
        << "saves go back to the file the examination was saved in";
    EXPECT_TRUE(form->dataChanged());

    // Its file gone, the examination still opens; "Ulož" then asks for a file.
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("8062151234.txt"))));
    chooseFirstFound(QStringLiteral("jiri"));
    EXPECT_EQ(findControl<QLineEdit>(*form, "Edit1")->text(), QStringLiteral("Novák, Jiří"));
    EXPECT_TRUE(form->patientCommands().recordFile().isEmpty());

    findControl<QLineEdit>(*form, "Edit2")->setText(QStringLiteral("806215/1234"));
    form->findChild<QTextEdit *>(QStringLiteral("RichEdit1"))->setPlainText(QStringLiteral("Kontrola"));
    QSignalSpy recorded(&session->recorder(), &RegisterRecorder::recorded);
    saveChoice = dir.filePath(QStringLiteral("novak-kontrola.txt"));
    ASSERT_TRUE(form->save());
    ASSERT_TRUE(recorded.wait(10000));
    EXPECT_EQ(recorded.at(0).at(0).value<PatientRegister::Outcome>(), PatientRegister::Outcome::Added);
    const std::vector<PatientSummary> found = patientRegister.find(QStringLiteral("8062151234"));
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].examinations.size(), 2u);
    const std::optional<StoredExamination> latest = patientRegister.examination(found[0].examinations[0].id);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->record.diagnosisLines, QStringList{QStringLiteral("Kontrola")});
    EXPECT_EQ(latest->context.sourceFile, saveChoice);
    EXPECT_FALSE(latest->context.calibrationDigest.isEmpty()) << "the calibration's tables are not named";
}

TEST_F(FindIntoMainWindowTest, ComparesOnlyAnExaminationOfTheOpenPatientUntilTheRecordIsReplaced)
{
    chooseFirstFound(QStringLiteral("svoboda"));
    AudiogramChartModel &chart = form->chartModel();
    EXPECT_FALSE(chart.earlierExamination());

    chooseFirstFound(QStringLiteral("novak"), "CompareButton");
    EXPECT_FALSE(chart.earlierExamination()) << "another patient's examination drawn as this one's history";
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QStringLiteral("Novák, Jiří"))) << told[0].toStdString();

    chooseFirstFound(QStringLiteral("svoboda"), "CompareButton");
    ASSERT_TRUE(chart.earlierExamination());
    EXPECT_EQ(chart.earlierExamination()->date, QDate(2026, 12, 17));
    EXPECT_EQ(chart.earlierExamination()->record.thresholds, recordOf(kPatients[2]).thresholds);
    auto *shifts = form->findChild<QWidget *>(QStringLiteral("ThresholdShifts"));
    ASSERT_NE(shifts, nullptr);
    EXPECT_TRUE(shifts->isVisible());

    questions.clear();
    form->newPatient();
    EXPECT_FALSE(chart.earlierExamination()) << "the new patient's chart keeps the previous one's history";
    EXPECT_FALSE(shifts->isVisible());
}

// Neither register window lets a run go on behind it: the automatic test ends before the window
// is up, and what was played until then leaves the earphones silent.
TEST_F(FindIntoMainWindowTest, RegisterWindowsEndARunFirst)
{
    for (const char *menu : {"Najit1", "NastaveniRegistru1"}) {
        SCOPED_TRACE(menu);
        form->thresholdProcedure().setThresholds({});
        findControl<QRadioButton>(*form, "RadioButtonLeveUcho1")->click();
        const std::uint32_t start = clock.now();
        const std::uint32_t shownAt = start + 40500; // the second frequency under way
        bool silentWhileUp = false, windowUp = false;
        clock.scheduleAt(shownAt, [&] {
            QMetaObject::invokeMethod(
                form.get(),
                [&] {
                    QTimer::singleShot(0, [&] {
                        QWidget *window = QApplication::activeModalWidget();
                        windowUp = window != nullptr;
                        silentWhileUp = RenderedSound(sound.events(), shownAt + 200).silentFrom(shownAt + 100);
                        if (window)
                            window->close();
                    });
                    form->findChild<QAction *>(QLatin1String(menu))->trigger();
                },
                Qt::BlockingQueuedConnection);
        });
        findControl<QPushButton>(*form, "TlacitkoTest")->click();
        while (!form->thresholdProcedure().isReady())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        form->thresholdProcedure().waitForRunEnd();
        EXPECT_TRUE(windowUp);
        EXPECT_TRUE(silentWhileUp) << "a tone sounded behind the window";
        EXPECT_EQ(form->thresholdProcedure().threshold(0), 19);
        for (int i = 1; i < 10; ++i)
            EXPECT_EQ(form->thresholdProcedure().threshold(i), 0) << i;
    }
}

} // namespace
