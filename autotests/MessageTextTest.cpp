// Every message a window shows the examiner, driven into showing it, read as a Czech clinician
// reads it: no layout name, levels as "N dB HL" and never an index, no English, the future after
// "až", a question only at the end, one word for each thing, and a title that is the program's or
// the window's own Czech name.

#include "app/MainWindow.h"
#include "outputchain/OutputChain.h"
#include "outputchain/OutputChainFingerprint.h"
#include "outputchain/OutputChainGuard.h"
#include "sound/ToneOutputCheck.h"
#include "tones/UncalibratedEntries.h"
#include "audiogram/AudiogramChartModel.h"
#include "autotests/support/EnglishWords.h"
#include "autotests/support/FormFixture.h"
#include "autotests/support/IdentifiableTables.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "autotests/support/ScriptedMixer.h"
#include "autotests/support/TestTones.h"
#include "autotests/support/VirtualClock.h"
#include "calibration/CalibrationWindow.h"
#include "examinations/FowlerWindow.h"
#include "examinations/LuWindow.h"
#include "examinations/ManualWindow.h"
#include "startgate/OutputChainGate.h"
#include "examinations/ResultBoard.h"
#include "examinations/SisiWindow.h"
#include "patient/PatientFile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// One message as the examiner meets it; the title is empty where only the text is built here.
struct Shown
{
    QString title;
    QString text;
    QStringList buttons;
};

QRegularExpression unicodeRegex(const QString &pattern)
{
    return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption);
}

// Titles a message box may carry: the program's name, the save question's own ("Varování"), and
// the Czech names of the windows.
const QStringList kTitles{QStringLiteral("Tonvera"),           QStringLiteral("Varování"),
                          QStringLiteral("Kalibrace"),         QStringLiteral("Fowlerova zkouška"),
                          QStringLiteral("Manualní vyšetření"), QStringLiteral("Lu Zkouška")};

// Words the examiner reads in one form only; each stands for the word it replaces.
const QStringList kOffWords{QStringLiteral("prahy sluchu"),   QStringLiteral("práh frekvence"),
                            QStringLiteral("pomocný proces"), QStringLiteral("neodpovídá"),
                            QStringLiteral("Pokračovat vědomě"), QStringLiteral("chybí k nim"),
                            QStringLiteral("Záznam vznikne při příštím uložení"), QStringLiteral("úrov")};

// What is wrong with the message by the house rules; empty when nothing is. allowTest: the SISI
// window, whose own name is a "test".
QStringList faultsOf(const Shown &shown, bool allowTest)
{
    QStringList faults;
    const QString &text = shown.text;
    // Quoted names („1000.wav“, „Ulož do souboru“) are the names of things, not the message's words.
    QString words = text;
    words.remove(QRegularExpression(QStringLiteral("„[^“]*“")));

    static const QRegularExpression layoutName = unicodeRegex(QStringLiteral(
        "\\b(?:T?Form\\d+|RichEdit\\d+|Edit\\d+|Button\\d+|ComboBox\\d+|TrackBar\\d+|Label\\d+|RadioButton\\w*|"
        "StaticText\\d+|UpDown\\d+|GroupBox\\d+|CheckBox\\d+|ProgressBar\\d+|MainMenu\\d+|Series\\d+|"
        "Tlacitko\\w+|Vysledek\\w+)\\b"));
    if (const auto match = layoutName.match(text); match.hasMatch())
        faults << QStringLiteral("layout name %1").arg(match.captured());

    // A level is "25 dB HL"; a bare number where a level is meant, or the 0..20 of the index, is not.
    static const QRegularExpression decibelsWithoutHl =
        unicodeRegex(QStringLiteral("\\d+\\s*(?:–\\s*\\d+\\s*)?(?:dB|db|DB)\\b(?!\\s*HL)"));
    if (const auto match = decibelsWithoutHl.match(words); match.hasMatch())
        faults << QStringLiteral("level without HL: %1").arg(match.captured());
    static const QRegularExpression levelIndex = unicodeRegex(
        QStringLiteral("\\b(?:hodnot\\w*|index\\w*|stupe\\w*|úrov\\w*)\\s+\\d+(?!\\s*(?:dB|Hz|%))|\\b0 až 20\\b"));
    if (const auto match = levelIndex.match(words); match.hasMatch())
        faults << QStringLiteral("index where a level is meant: %1").arg(match.captured());

    if (const QStringList english = englishWordsIn(text); !english.isEmpty())
        faults << QStringLiteral("English: %1").arg(english.join(QLatin1Char(' ')));
    static const QRegularExpression englishCaption = unicodeRegex(
        QStringLiteral("\\b(?:Warning|Error|Information|Question|Cancel|Failed|Device|Output|Sound)\\b"));
    if (const auto match = englishCaption.match(words); match.hasMatch())
        faults << QStringLiteral("English: %1").arg(match.captured());
    // The automatic test is "Automatické vyšetření", the Fowler and LU procedures are "zkouška".
    static const QRegularExpression testWord = unicodeRegex(QStringLiteral("\\b[Tt]est\\w*"));
    if (const auto match = testWord.match(words); !allowTest && match.hasMatch())
        faults << QStringLiteral("\"%1\" for an examination").arg(match.captured());

    // After "až" (when, once) the future: "až bude zvuk opět hrát", never "až zvuk opět hraje".
    static const QRegularExpression presentAfterAz = unicodeRegex(QStringLiteral(
        "\\b[Aa]ž\\b(?!\\s+\\d)[^.,;:!?\\n]*\\b(?:hraje|hrají|zní|funguje|fungují|běží|reaguje|je|jsou)\\b"));
    if (const auto match = presentAfterAz.match(words); match.hasMatch())
        faults << QStringLiteral("present tense after \"až\": %1").arg(match.captured());

    // A question ends the message: nothing is said after it.
    if (const qsizetype question = words.indexOf(QLatin1Char('?'));
        question >= 0 && !words.mid(question + 1).trimmed().isEmpty())
        faults << QStringLiteral("a question before the end");

    for (const QString &off : kOffWords)
        if (words.contains(off, Qt::CaseInsensitive))
            faults << QStringLiteral("\"%1\"").arg(off);

    if (!shown.title.isNull() && !kTitles.contains(shown.title))
        faults << QStringLiteral("title \"%1\"").arg(shown.title);
    for (const QString &button : shown.buttons) {
        if (!englishWordsIn(button).isEmpty() || englishCaption.match(button).hasMatch()
            || button.contains(QStringLiteral("vědomě")))
            faults << QStringLiteral("button \"%1\"").arg(button);
    }
    return faults;
}

// Answers the real message boxes a window opens: each is read and closed by its default button
// (or its escape), from inside its own event loop, so that nothing blocks.
class BoxReader
{
public:
    BoxReader()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { readOpenBox(); });
        m_timer.start();
    }

    // Which button answers a box; the default one when this gives none.
    std::function<QAbstractButton *(QMessageBox &)> answer;
    std::vector<Shown> shown;

private:
    void readOpenBox()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        Shown seen{box->windowTitle(), box->text(), {}};
        for (QAbstractButton *button : box->buttons())
            seen.buttons << button->text().remove(QLatin1Char('&'));
        shown.push_back(seen);
        QAbstractButton *chosen = answer ? answer(*box) : nullptr;
        if (!chosen)
            chosen = box->defaultButton() ? static_cast<QAbstractButton *>(box->defaultButton()) : box->escapeButton();
        if (chosen)
            chosen->click();
        else
            box->done(0);
    }

    QTimer m_timer;
};

QString quietTablesDirectory(const QTemporaryDir &dir, const std::function<void(CalibrationTables &)> &gaps = {})
{
    CalibrationTables tables = identifiableTables();
    if (gaps)
        gaps(tables);
    writeTableFiles(tables, dir.path());
    return dir.path();
}

// A sound output that played and then was lost: "Zvukový výstup „…“ nehraje".
void loseOutput(RecordingSoundOutput &sound)
{
    sound.reportLost(QStringLiteral("zařízení odpojeno"));
    sound.reportPlaying(QStringLiteral("USB sluchátka"));
    sound.reportLost(QStringLiteral("zařízení odpojeno"));
}

class IgnoredResults final : public ResultBoard
{
public:
    void showSisiResult(const QString &) override {}
    void showLuResult(const QString &) override {}
};

// A calibration made at 100 % through a scripted sink that now stands elsewhere: every start asks.
struct ChangedOutput
{
    explicit ChangedOutput(MixerSetting now)
        : mixer(new ScriptedMixer(ScriptedMixer::sinkAt(100))),
          chain({QStringLiteral("default"), QStringLiteral("ALSA"), 48000}, std::unique_ptr<OutputMixer>(mixer))
    {
        CalibrationTables tables = identifiableTables();
        writeTableFiles(tables, dir.path());
        EXPECT_TRUE(chain.saveFingerprint(dir.path(), tables.left.toBytes(), tables.right.toBytes()));
        mixer->set(std::move(now));
        guard = std::make_unique<OutputChainGuard>(chain, dir.path());
        gate = std::make_unique<OutputChainGate>(*guard);
    }

    QTemporaryDir dir;
    ScriptedMixer *mixer; // owned by the chain
    OutputChain chain;
    std::unique_ptr<OutputChainGuard> guard;
    std::unique_ptr<OutputChainGate> gate;
};

struct MessageCase
{
    const char *name;
    // Where the message comes from, for the report of a failure: a file of the program.
    const char *from;
    std::function<std::vector<Shown>()> show;
    QStringList mustContain; // the words that say it right (singular, the run's own name)
    bool allowTest = false;
};

void PrintTo(const MessageCase &c, std::ostream *os)
{
    *os << c.name;
}

// --- the calibration window ------------------------------------------------------------------

std::vector<Shown> calibrationStartWithoutToneFile()
{
    QTemporaryDir dir;
    RecordingSoundOutput sound;
    CalibrationWindow form(sound, toneCatalogueLacking(dir.filePath(QStringLiteral("tones")), 9), dir.path());
    BoxReader reader;
    form.startCalibration();
    return reader.shown;
}

std::vector<Shown> calibrationWithoutSound()
{
    QTemporaryDir dir;
    RecordingSoundOutput sound;
    loseOutput(sound);
    CalibrationWindow form(sound, testToneCatalogue(), dir.path());
    BoxReader reader;
    form.startCalibration();
    return reader.shown;
}

std::vector<Shown> calibrationEntryLostWithTheOutput()
{
    QTemporaryDir dir;
    RecordingSoundOutput sound;
    CalibrationWindow form(sound, testToneCatalogue(), dir.path());
    BoxReader reader;
    form.startCalibration();
    // The notice the sound output's watch shows, and the refusal of the entry that was being set.
    std::vector<Shown> shown{{QString(), form.endOnOutputLoss(), {}}};
    form.storeEntry();
    shown.insert(shown.end(), reader.shown.begin(), reader.shown.end());
    return shown;
}

std::vector<Shown> calibrationEntryEndedByAChangedOutput()
{
    QTemporaryDir dir;
    RecordingSoundOutput sound;
    CalibrationWindow form(sound, testToneCatalogue(), dir.path());
    BoxReader reader;
    form.startCalibration();
    // The changed chain is told over the main window; here, the refusal of the entry being set.
    form.endRunForUntrustedOutput();
    form.storeEntry();
    return reader.shown;
}

std::vector<Shown> calibrationSaveQuestionAndResult(int entriesStored)
{
    QTemporaryDir dir;
    RecordingSoundOutput sound;
    CalibrationWindow form(sound, testToneCatalogue(), dir.path());
    form.startCalibration();
    for (int i = 0; i < entriesStored; ++i)
        form.storeEntry();
    BoxReader reader;
    reader.answer = [](QMessageBox &box) { return box.button(QMessageBox::Yes); };
    form.saveToFiles();
    return reader.shown;
}

std::vector<Shown> calibrationSaveFails()
{
    QTemporaryDir dir;
    RecordingSoundOutput sound;
    // A folder where the left table file should be: it cannot be written.
    EXPECT_TRUE(QDir(dir.path()).mkdir(CalibrationTables::leftFileName()));
    CalibrationWindow form(sound, testToneCatalogue(), dir.path());
    BoxReader reader;
    reader.answer = [](QMessageBox &box) { return box.button(QMessageBox::Yes); };
    form.saveToFiles();
    return reader.shown;
}

std::vector<Shown> calibrationStoreAfterTheOutputChanged()
{
    ChangedOutput output(ScriptedMixer::sinkAt(100));
    QTemporaryDir dir;
    RecordingSoundOutput sound;
    CalibrationWindow form(sound, testToneCatalogue(), dir.path());
    form.setOutputChain(&output.chain);
    form.startCalibration();
    form.storeEntry();
    output.mixer->set(ScriptedMixer::sinkAt(74));
    BoxReader reader;
    form.storeEntry();
    reader.answer = [](QMessageBox &box) { return box.button(QMessageBox::Yes); };
    form.saveToFiles();
    return reader.shown;
}

// --- the manual examination ------------------------------------------------------------------

std::vector<Shown> manualStart(const std::function<void(CalibrationTables &)> &gaps, ToneCatalogue catalogue,
                               bool lost = false)
{
    QTemporaryDir dir;
    RecordingSoundOutput sound;
    if (lost)
        loseOutput(sound);
    AudiogramChartModel chart;
    ManualWindow form(sound, std::move(catalogue), quietTablesDirectory(dir, gaps), chart);
    BoxReader reader;
    findControl<QPushButton>(form, "Button1")->click();
    std::vector<Shown> shown = reader.shown;
    if (!lost) {
        // Whatever started is stopped by a lost output: the watch names it.
        if (const QString stopped = form.endOnOutputLoss(); !stopped.isEmpty())
            shown.push_back({QString(), stopped, {}});
    }
    return shown;
}

std::vector<Shown> manualStartOverAChangedOutput(MixerSetting now)
{
    ChangedOutput output(std::move(now));
    RecordingSoundOutput sound;
    AudiogramChartModel chart;
    ManualWindow form(sound, testToneCatalogue(), output.dir.path(), chart);
    form.setOutputChainGate(output.gate.get());
    BoxReader reader;
    findControl<QPushButton>(form, "Button1")->click();
    return reader.shown;
}

// --- texts the windows show as they are built ------------------------------------------------

std::vector<Shown> startUpNotice(const OutputDeviceStatus &device, const QString &failure,
                                 const std::function<void(const QTemporaryDir &)> &layout)
{
    QTemporaryDir dir;
    layout(dir);
    return {{QString(), describeMissingToneOutput(device, toneCatalogueLacking(dir.filePath(QStringLiteral("tones")), 3),
                                                  dir.path(), failure),
             {}}};
}

std::vector<Shown> soundNotice(bool opening)
{
    struct OpeningOutput final : SoundOutput
    {
        OpeningOutput() : SoundOutput(State::Opening) {}
        void playLooped(const QString &) override {}
        void stop() override {}
        void setVolume(VolumeWord) override {}
    };
    if (opening) {
        OpeningOutput sound;
        return {{QString(), checkSoundBeforeStart(sound), {}}};
    }
    RecordingSoundOutput sound;
    loseOutput(sound);
    return {{QString(), checkSoundBeforeStart(sound), {}}};
}

std::vector<Shown> mixerDifferences()
{
    const OutputChainFingerprint reference{QStringLiteral("default"), QStringLiteral("ALSA"), 48000,
                                           ScriptedMixer::sinkAt(100), {}, {}};
    OutputChainFingerprint silent = reference;
    silent.mixer->readable = false;
    OutputChainFingerprint turnedDown = reference;
    turnedDown.mixer = ScriptedMixer::sinkAt(74, true);
    std::vector<Shown> shown;
    for (const OutputChainFingerprint *now : {&silent, &turnedDown})
        for (const OutputChainDifference &difference : compareOutputChains(reference, *now))
            shown.push_back({QString(), difference.text, {}});
    return shown;
}

// --- the other windows -----------------------------------------------------------------------

std::vector<Shown> automaticStartOverUncalibratedLevels()
{
    QTemporaryDir dir;
    VirtualClock clock;
    RecordingSoundOutput sound(&clock);
    MainWindow form(sound, clock, testToneCatalogue(),
                    quietTablesDirectory(dir, [](CalibrationTables &t) { t.right.setWord(3, 8, kVolumeSilent); }));
    std::vector<Shown> shown;
    form.setTellFunction([&shown](const QString &title, const QString &text) { shown.push_back({title, text, {}}); });
    findControl<QRadioButton>(form, "RadioButtonPraveUcho")->click();
    findControl<QPushButton>(form, "TlacitkoTest")->click();
    return shown;
}

template <typename Window, typename... Extra>
std::vector<Shown> toneWindowStartOverNoTables(const char *startButton, Extra &&...extra)
{
    QTemporaryDir dir; // no table files: nothing is calibrated
    VirtualClock clock;
    RecordingSoundOutput sound(&clock);
    std::unique_ptr<Window> form;
    if constexpr (std::is_constructible_v<Window, SoundOutput &, Clock &, ToneCatalogue, QString, Extra...>)
        form = std::make_unique<Window>(sound, clock, testToneCatalogue(), dir.path(), std::forward<Extra>(extra)...);
    else
        form = std::make_unique<Window>(sound, testToneCatalogue(), dir.path(), std::forward<Extra>(extra)...);
    std::vector<Shown> shown;
    const QString title = form->messageTitle();
    form->setTellFunction([&shown, title](const QString &text) { shown.push_back({title, text, {}}); });
    findControl<QPushButton>(*form, startButton)->click();
    return shown;
}

std::vector<Shown> patientFileRead(const std::function<void(QByteArray &)> &damage)
{
    PatientRecord record;
    record.name = QStringLiteral("Nováková, Jana");
    QByteArray bytes = PatientFile::encode(record);
    damage(bytes);
    QString error;
    EXPECT_FALSE(PatientFile::decode(bytes, &error).has_value());
    return {{QString(), error, {}}};
}

std::vector<Shown> unverifiedCalibrationNotice()
{
    QTemporaryDir dir;
    writeTableFiles(identifiableTables(), dir.path()); // tables without their output record
    OutputChain chain({QStringLiteral("default"), QStringLiteral("ALSA"), 48000}, nullptr);
    OutputChainGuard guard(chain, dir.path());
    return {{QString(), guard.unverifiedNotice(), {}}};
}

AudiogramChartModel &sharedChart()
{
    static AudiogramChartModel chart;
    return chart;
}

IgnoredResults &sharedResults()
{
    static IgnoredResults results;
    return results;
}

const auto lackingTone = [] { return toneCatalogueLacking(QDir::temp().filePath(QStringLiteral("no-tones")), 0); };

class MessageText : public ::testing::TestWithParam<MessageCase>
{
};

TEST_P(MessageText, ReadsAsTheExaminerExpects)
{
    const MessageCase &c = GetParam();
    const std::vector<Shown> shown = c.show();
    ASSERT_FALSE(shown.empty()) << "nothing was shown; from " << c.from;
    QString all;
    for (const Shown &message : shown) {
        ASSERT_FALSE(message.text.trimmed().isEmpty()) << "an empty message; from " << c.from;
        const QStringList faults = faultsOf(message, c.allowTest);
        EXPECT_TRUE(faults.isEmpty()) << c.from << ": " << faults.join(QStringLiteral("; ")).toStdString() << "\n  "
                                      << message.text.toStdString();
        all += message.text + QLatin1Char('\n') + message.buttons.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    for (const QString &words : c.mustContain)
        EXPECT_TRUE(all.contains(words)) << c.from << ": lacks \"" << words.toStdString() << "\"\n  " << all.toStdString();
}

const MessageCase kCases[] = {
    // The calibration window.
    {"CalibrationStartWithoutOneToneFile", "calibration/CalibrationWindow.cpp", calibrationStartWithoutToneFile,
     {QStringLiteral("Kalibrace se nespustí, protože soubor tónu „8000.wav“ chybí")}},
    {"CalibrationWithoutSound", "sound/ToneOutputCheck.cpp", calibrationWithoutSound,
     {QStringLiteral("až bude zvuk opět hrát")}},
    {"CalibrationEntryLostWithTheOutput", "calibration/CalibrationWindow.cpp", calibrationEntryLostWithTheOutput,
     {QStringLiteral("Až bude zvuk opět hrát"), QStringLiteral("neuložila")}},
    {"CalibrationEntryEndedByAChangedOutput", "calibration/CalibrationWindow.cpp", calibrationEntryEndedByAChangedOutput,
     {QStringLiteral("se během nastavování této položky změnilo"), QStringLiteral("neuložila")}},
    {"CalibrationSaveIncompleteAsksLast", "calibration/CalibrationProcedure.cpp",
     [] { return calibrationSaveQuestionAndResult(3); },
     {QStringLiteral("chybí 417 položek z 420"), QStringLiteral("Kalibrace obou sluchátek byla uložena")}},
    {"CalibrationSaveFails", "calibration/CalibrationProcedure.cpp", calibrationSaveFails,
     {QStringLiteral("nepodařilo zapsat")}},
    {"CalibrationStoreAfterTheOutputChanged", "calibration/CalibrationProcedure.cpp",
     calibrationStoreAfterTheOutputChanged, {QStringLiteral("Hlasitost výstupu: nyní 74 %")}},

    // The manual examination.
    {"ManualStartOverOneUncalibratedLevel", "tones/UncalibratedEntries.cpp",
     [] { return manualStart([](CalibrationTables &t) { t.left.setWord(0, 0, kVolumeSilent); }, testToneCatalogue()); },
     {QStringLiteral("Tón se nespustí, protože tato intenzita není zkalibrovaná"),
      QStringLiteral("Levé ucho: 125 Hz (0 dB HL)")}},
    {"ManualStartWithoutItsToneFile", "tones/UncalibratedEntries.cpp", [] { return manualStart({}, lackingTone()); },
     {QStringLiteral("soubor tónu „125.wav“ chybí")}},
    {"ManualToneStoppedByALostOutput", "examinations/ManualWindow.cpp",
     [] { return manualStart({}, testToneCatalogue()); }, {QStringLiteral("Tón manuálního vyšetření byl zastaven")}},
    {"ManualStartWithoutSound", "sound/ToneOutputCheck.cpp", [] { return manualStart({}, testToneCatalogue(), true); },
     {QStringLiteral("„USB sluchátka“")}},
    {"ManualStartOverAChangedVolume", "startgate/OutputChainGate.cpp",
     [] { return manualStartOverAChangedOutput(ScriptedMixer::sinkAt(74)); },
     {QStringLiteral("Přesto pokračovat"), QStringLiteral("Hlasitost výstupu: nyní 74 %, při kalibraci 100 %")}},
    {"ManualStartOverAMixerThatDoesNotAnswer", "outputchain/OutputChainFingerprint.cpp",
     [] {
         MixerSetting silent = ScriptedMixer::sinkAt(100);
         silent.readable = false;
         return manualStartOverAChangedOutput(silent);
     },
     {QStringLiteral("nereaguje")}},

    // What the tone windows and the start-up checks build.
    {"StartUpNoticeNoOutput", "sound/ToneOutputCheck.cpp",
     [] { return startUpNotice({false, {}, false}, {}, [](const QTemporaryDir &) {}); },
     {QStringLiteral("žádný zvukový výstup"), QStringLiteral("soubor tónu „1000.wav“")}},
    {"StartUpNoticeOutputFailed", "sound/ToneOutputCheck.cpp",
     [] {
         return startUpNotice({false, {}, false}, QStringLiteral("pomocný program zvuku nelze spustit"),
                              [](const QTemporaryDir &) {});
     },
     {QStringLiteral("Zvukový výstup se nepodařilo otevřít: pomocný program zvuku nelze spustit")}},
    {"StartUpNoticeOneEntryMissing", "sound/ToneOutputCheck.cpp",
     [] {
         return startUpNotice({true, QStringLiteral("Výchozí"), true}, {}, [](const QTemporaryDir &dir) {
             quietTablesDirectory(dir, [](CalibrationTables &t) { t.left.setWord(2, 4, kVolumeSilent); });
         });
     },
     {QStringLiteral("chybí 1 položka z 210"), QStringLiteral("tuto položku")}},
    {"SoundStillOpening", "sound/ToneOutputCheck.cpp", [] { return soundNotice(true); }, {}},
    {"SoundLost", "sound/ToneOutputCheck.cpp", [] { return soundNotice(false); }, {}},
    {"MixerDifferences", "outputchain/OutputChainFingerprint.cpp", mixerDifferences,
     {QStringLiteral("nereaguje"), QStringLiteral("Ztlumení výstupu")}},
    {"RunEndedOverOneLevel", "tones/UncalibratedEntries.cpp",
     [] {
         UncalibratedEntries unset;
         unset.check(CalibrationTables(), Ear::Right, 3, 8, 8);
         return std::vector<Shown>{{QString(), unset.runEndNotice(QStringLiteral("Zkouška byla ukončena")), {}}};
     },
     {QStringLiteral("zněla tato nezkalibrovaná intenzita"), QStringLiteral("Pravé ucho: 1000 Hz (40 dB HL)")}},

    // Other windows' messages.
    {"AutomaticStartOverUncalibratedLevels", "app/MainWindow.cpp", automaticStartOverUncalibratedLevels,
     {QStringLiteral("Automatické vyšetření se nespustí"), QStringLiteral("1000 Hz (40 dB HL)")}},
    {"FowlerStartOverNoTables", "examinations/FowlerWindow.cpp",
     [] { return toneWindowStartOverNoTables<FowlerWindow>("TlacitkoStart", sharedChart()); },
     {QStringLiteral("Fowlerova zkouška se nespustí")}},
    {"LuStartOverNoTables", "examinations/LuWindow.cpp",
     [] { return toneWindowStartOverNoTables<LuWindow>("Button1", sharedResults()); },
     {QStringLiteral("LU zkouška se nespustí")}},
    {"SisiStartOverNoTables", "examinations/SisiWindow.cpp",
     [] { return toneWindowStartOverNoTables<SisiWindow>("TlacitkoStart", sharedResults()); }, {}, true},
    {"PatientFileThresholdOutOfRange", "patient/PatientFile.cpp",
     [] {
         return patientFileRead([](QByteArray &bytes) {
             bytes[bytes.size() - PatientFile::kBothEarsBytes] = char(25); // the left ear's 125 Hz
         });
     },
     {QStringLiteral("125 Hz")}},
    {"PatientFileBrokenDiagnosisRecord", "patient/PatientFile.cpp",
     [] {
         return patientFileRead([](QByteArray &bytes) { bytes.replace(bytes.indexOf("TPF0"), 4, "XXXX"); });
     },
     {QStringLiteral("diagnóza")}},
    {"UnverifiedCalibrationNotice", "outputchain/OutputChainGuard.cpp", unverifiedCalibrationNotice,
     {QStringLiteral("HlasitostVystup2.json")}},
};

INSTANTIATE_TEST_SUITE_P(EveryWindow, MessageText, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MessageCase> &info) { return std::string(info.param.name); });

} // namespace
