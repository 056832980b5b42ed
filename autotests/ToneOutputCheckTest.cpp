#include "tones/CalibrationTable.h"
#include "tones/ToneCatalogue.h"
#include "autotests/ToneFixtures.h"
#include "sound/ToneOutputCheck.h"
#include "autotests/support/UnprivilegedUser.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
const QString kDefaultDevice = QStringLiteral("Výchozí výstup (ALSA)");

struct Layout
{
    OutputDeviceStatus device{true, kDefaultDevice, true};
    QStringList missingTones;  // file names not written at all
    QStringList garbageTones;  // written, but not sound
    QStringList missingTables; // table file names not written
    QHash<QString, QByteArray> tableBytes; // in place of a complete table
    QString deviceFailure;                 // why the output did not open, as the sound output says
};

Layout noDevice() { Layout s; s.device = {false, QString(), false}; return s; }
Layout deviceFailed(QString why)
{
    Layout s = noDevice();
    s.deviceFailure = std::move(why);
    return s;
}
Layout device(QString name, bool systemDefault) { Layout s; s.device = {true, std::move(name), systemDefault}; return s; }
Layout tones(QStringList missing, QStringList garbage = {})
{
    Layout s;
    s.missingTones = std::move(missing);
    s.garbageTones = std::move(garbage);
    return s;
}
Layout tables(QStringList missing) { Layout s; s.missingTables = std::move(missing); return s; }
Layout tableBytes(QHash<QString, QByteArray> bytes) { Layout s; s.tableBytes = std::move(bytes); return s; }

// 210 calibrated words, none of them 0, with the given entries left at 0.
QByteArray calibratedTable(std::initializer_list<int> unsetEntries = {})
{
    QByteArray bytes(840, '\x40');
    for (int entry : unsetEntries)
        bytes.replace(4 * entry, 4, QByteArray(4, '\0'));
    return bytes;
}

struct Case
{
    const char *name;
    Layout setup;
    QStringList mustContain;
    QStringList mustNotContain;
};

QStringList allToneFiles()
{
    QStringList names;
    for (FrequencyIndex f = 0; f < kFrequencyCount; ++f)
        names << ToneCatalogue::toneFileName(f);
    return names;
}

QString describe(const QTemporaryDir &dir, const Layout &setup)
{
    QDir(dir.path()).mkpath(QStringLiteral("tones"));
    const ToneCatalogue catalogue(dir.filePath(QStringLiteral("tones")));
    for (FrequencyIndex f = 0; f < kFrequencyCount; ++f) {
        const QString name = ToneCatalogue::toneFileName(f);
        if (setup.missingTones.contains(name))
            continue;
        if (setup.garbageTones.contains(name)) {
            QFile file(catalogue.toneFilePath(f));
            file.open(QIODevice::WriteOnly);
            file.write("not sound");
        } else {
            ToneFixtures::writeSineFile(catalogue.toneFilePath(f), 48000, {1000}, 0.01);
        }
    }
    for (const QString &table : {CalibrationTables::rightFileName(), CalibrationTables::leftFileName()}) {
        if (setup.missingTables.contains(table))
            continue;
        QFile file(dir.filePath(table));
        file.open(QIODevice::WriteOnly);
        file.write(setup.tableBytes.value(table, calibratedTable()));
    }
    return describeMissingToneOutput(setup.device, catalogue, dir.path(), setup.deviceFailure);
}
} // namespace

TEST(ToneOutputCheckTest, EverythingPresentGivesNoNotice)
{
    QTemporaryDir dir;
    EXPECT_EQ(describe(dir, Layout()), QString());
}

TEST(ToneOutputCheckTest, NoticeNamesWhatIsMissingAndWhatFollows)
{
    const QString tablesMissing = QStringLiteral(
        "Na tomto uchu se vyšetření ani zkouška nespustí, dokud sluchátka nezkalibrujete a program znovu nespustíte.");
    // Where the files belong ({folder}: the table folder's full path) and what makes them.
    const QString whereAndHow = QStringLiteral("ve složce „{folder}“. Vytvoří");
    const QString makesThem = QStringLiteral("kalibrace: nabídka „Kalibrace“, pak „Ulož do souboru“.");
    const QString levelsMissing = QStringLiteral(
        "přehrály, se nespustí, dokud sluchátka nezkalibrujete a program znovu nespustíte.");
    const QString right = CalibrationTables::rightFileName();
    const QString left = CalibrationTables::leftFileName();
    const std::vector<Case> cases{
        {"no sound device", noDevice(), {QStringLiteral("Není k dispozici žádný zvukový výstup.")}, {QStringLiteral(".wav"), QStringLiteral(".dat")}},
        // The cause, when known, in place of a card the examiner may well have plugged in.
        {"no sound output, the cause known", deviceFailed(QStringLiteral("pomocný program zvuku nelze spustit")),
         {QStringLiteral("Zvukový výstup se nepodařilo otevřít: pomocný program zvuku nelze spustit. Žádný tón "
                         "nezazní, dokud příčinu neodstraníte")},
         {QStringLiteral("zvukovou kartu"), QStringLiteral(".wav")}},
        {"a cause is not told while the output plays", [] {
             Layout s;
             s.deviceFailure = QStringLiteral("pomocný program zvuku nelze spustit");
             return s;
         }(), {}, {QStringLiteral("pomocný program")}},
        {"one tone missing", tones({QStringLiteral("1000.wav")}),
         {QStringLiteral("chybí soubor tónu „1000.wav“ nebo ho nelze přečíst. Vyšetření, zkouška ani kalibrace, "
                         "které by tuto frekvenci přehrály, se nespustí.")},
         {QStringLiteral("soubory")}},
        {"one tone missing, one not sound",
         tones({QStringLiteral("125.wav")}, {QStringLiteral("8000.wav")}),
         {QStringLiteral("„125.wav“"), QStringLiteral("„8000.wav“"), QStringLiteral("chybějí soubory tónů „125.wav“, „8000.wav“ nebo je nelze přečíst."), QStringLiteral("Vyšetření, zkouška ani kalibrace, které by tyto frekvence přehrály, se nespustí.")},
         {QStringLiteral("1000.wav"), QStringLiteral("zařízení"), QStringLiteral(".dat")}},
        {"whole tone library missing", tones(allToneFiles()), {QStringLiteral("všechny soubory tónů")}, {QStringLiteral("1000.wav")}},
        {"right table missing", tables({CalibrationTables::rightFileName()}),
         {QStringLiteral("„HlasitostPrave2.dat“ (pravé ucho) ") + whereAndHow, makesThem, tablesMissing},
         {QStringLiteral("HlasitostLeve2.dat"), QStringLiteral(".wav")}},
        {"left table missing", tables({CalibrationTables::leftFileName()}),
         {QStringLiteral("„HlasitostLeve2.dat“ (levé ucho) ") + whereAndHow, makesThem, tablesMissing},
         {QStringLiteral("HlasitostPrave2.dat")}},
        {"both tables missing",
         tables({CalibrationTables::rightFileName(), CalibrationTables::leftFileName()}),
         {QStringLiteral("HlasitostPrave2.dat"), QStringLiteral("„HlasitostLeve2.dat“ (levé ucho) ") + whereAndHow, makesThem,
          QStringLiteral("Na žádném uchu")},
         {}},
        {"two zero entries in the right table", tableBytes({{right, calibratedTable({0, 209})}}),
         {QStringLiteral("„HlasitostPrave2.dat“ (pravé ucho) chybějí 2 položky z 210. Vyšetření ani zkouška, které by některou z nich přehrály"), levelsMissing},
         {QStringLiteral("HlasitostLeve2.dat"), QStringLiteral("levé ucho")}},
        {"left table one entry short", tableBytes({{left, calibratedTable().left(836)}}),
         {QStringLiteral("„HlasitostLeve2.dat“ (levé ucho) chybí 1 položka z 210. Vyšetření ani zkouška, které by tuto položku přehrály"), levelsMissing},
         {QStringLiteral("HlasitostPrave2.dat"), QStringLiteral("pravé ucho")}},
        {"both tables all zero, as an early save writes them",
         tableBytes({{right, QByteArray(840, '\0')}, {left, QByteArray(840, '\0')}}),
         {QStringLiteral("(pravé ucho) chybí 210 položek z 210"), QStringLiteral("(levé ucho) chybí 210 položek z 210")},
         {QStringLiteral("Chybí kalibrační"), QStringLiteral("ve složce")}},
        {"missing right table, left with five zero entries",
         [&] {
             Layout s = tables({right});
             s.tableBytes = {{left, calibratedTable({1, 2, 3, 4, 5})}};
             return s;
         }(),
         {QStringLiteral("Chybí kalibrační soubor „HlasitostPrave2.dat“"), QStringLiteral("(levé ucho) chybí 5 položek z 210")},
         {QStringLiteral("(pravé ucho) chybí")}},
        {"a device other than the system's default", device(QStringLiteral("USB Audio (JACK)"), false),
         {QStringLiteral("„USB Audio (JACK)“"), QStringLiteral("není výchozím zvukovým výstupem")},
         {QStringLiteral(".dat"), QStringLiteral(".wav")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString notice = describe(dir, c.setup);
        for (QString text : c.mustContain) {
            text.replace(QStringLiteral("{folder}"), QDir::toNativeSeparators(dir.path()));
            EXPECT_TRUE(notice.contains(text)) << notice.toStdString() << "\n  lacks: " << text.toStdString();
        }
        for (const QString &text : c.mustNotContain)
            EXPECT_FALSE(notice.contains(text)) << notice.toStdString() << "\n  has: " << text.toStdString();
    }
}

#ifdef TONVERA_HAS_UNPRIVILEGED_USER
// A table file that is there but may not be read needs its permissions put right, not a new
// calibration: the notice says so. Run as an ordinary user, as root reads everything.
TEST(ToneOutputCheckTest, UnreadableTableIsToldApartFromAMissingOne)
{
    QTemporaryDir dir;
    describe(dir, Layout());
    const QFile::Permissions readAndEnter = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                            | QFile::ReadOther | QFile::ExeOther;
    for (const QString &path : {dir.path(), dir.filePath(QStringLiteral("tones"))})
        ASSERT_TRUE(QFile::setPermissions(path, readAndEnter));
    ASSERT_TRUE(QFile::setPermissions(dir.filePath(CalibrationTables::leftFileName()), QFile::WriteOwner));
    ASSERT_TRUE(QFile::remove(dir.filePath(CalibrationTables::rightFileName())));

    QString notice;
    {
        UnprivilegedUser user;
        ASSERT_TRUE(user.active());
        notice = describeMissingToneOutput(Layout().device, ToneCatalogue(dir.filePath(QStringLiteral("tones"))), dir.path());
    }
    EXPECT_EQ(notice.toStdString(),
              "Chybí kalibrační soubor „HlasitostPrave2.dat“ (pravé ucho) ve složce „" + dir.path().toStdString()
                  + "“. Vytvoří ho kalibrace: nabídka „Kalibrace“, pak „Ulož do souboru“. Na tomto uchu se vyšetření ani "
                    "zkouška nespustí, dokud sluchátka nezkalibrujete a program znovu nespustíte.\n"
              "Kalibrační soubor „HlasitostLeve2.dat“ (levé ucho) nelze přečíst: chybí oprávnění ke čtení. "
              "Na tomto uchu se vyšetření ani zkouška nespustí.");
}
#endif
